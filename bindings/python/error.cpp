#include "error.hpp"

#include <pybind11/stl.h>

#include "bindings.hpp"

namespace dattool_python {

LibraryError::LibraryError(const dat::DatError& error) {
    chain.push_back(error.message());
    if (auto cause = error.cause()) chain.push_back(std::move(*cause));
}

LibraryError::LibraryError(const dat::JobError& error) : LibraryError(error.error) {
    if (!error.detail.empty()) chain.insert(chain.begin(), error.detail);
    if (!error.context.empty()) chain.insert(chain.begin(), error.context);
}

void define_error(py::module_& module) {
    // Lives as long as the interpreter: the translator below may run until
    // the module is gone, so the reference is deliberately never released.
    static py::handle error_type = py::exception<LibraryError>(module, "Error").release();
    module.attr("Error").attr("__doc__") =
        "A library error. str() gives the outermost message; `chain` lists it and its causes, "
        "outermost first, as dat-tool's error report shows them.";

    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const LibraryError& error) {
            py::object instance = error_type(error.chain.front());
            instance.attr("chain") = py::tuple(py::cast(error.chain));
            PyErr_SetObject(error_type.ptr(), instance.ptr());
        }
    });
}

}  // namespace dattool_python
