#include "error.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "bindings.hpp"

namespace dattool_python {

LibraryError::LibraryError(const dat::DatError& error) : not_found(error.kind() == dat::DatErrorKind::NotFound) {
    chain.push_back(error.message());
    if (auto cause = error.cause()) chain.push_back(std::move(*cause));
}

LibraryError::LibraryError(const dat::JobError& error) : LibraryError(error.error) {
    if (!error.detail.empty()) chain.insert(chain.begin(), error.detail);
    if (!error.context.empty()) chain.insert(chain.begin(), error.context);
}

namespace {

// "PATH: [NAMESPACE:]0xID: MESSAGE" when the error asks for it, else the
// outermost message as it is.
std::string message_of(const LibraryError& error) {
    if (!error.named_in_message || !error.path || !error.id) return error.chain.front();
    const std::string ns = error.namespace_label ? *error.namespace_label + ":" : "";
    return fmt::format("{}: {}0x{:08X}: {}", *error.path, ns, *error.id, error.chain.front());
}

py::object optional_object(const auto& value) { return value ? py::cast(*value) : py::none(); }

}  // namespace

void define_error(py::module_& module) {
    // Both live as long as the interpreter: the translator below may run
    // until the module is gone, so the references are deliberately never
    // released.
    static py::handle error_type = py::exception<LibraryError>(module, "Error").release();
    module.attr("Error").attr("__doc__") =
        "A library error. str() gives the outermost message; `chain` lists it and its causes, "
        "outermost first, as dat-tool's error report shows them. `path`, `namespace` and `id` name the "
        "container and the file a call on a container was about (None otherwise).";
    for (const char* name : {"path", "namespace", "id"}) module.attr("Error").attr(name) = py::none();

    // A KeyError as well, so that c[id] behaves as a mapping does; KeyError's
    // str() would quote the message, BaseException's keeps it plain.
    py::dict body;
    body["__str__"] = py::module_::import("builtins").attr("BaseException").attr("__str__");
    body["__doc__"] = "The file is not in the container: a dattool.Error and a KeyError.";
    static py::handle not_found_type = PyErr_NewException(
        "dattool.NotFound", py::make_tuple(error_type, py::handle(PyExc_KeyError)).ptr(), body.ptr());
    if (!not_found_type) throw py::error_already_set();
    module.attr("NotFound") = not_found_type;

    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const LibraryError& error) {
            const py::handle type = error.not_found ? not_found_type : error_type;
            py::object instance = type(message_of(error));
            instance.attr("chain") = py::tuple(py::cast(error.chain));
            instance.attr("path") = optional_object(error.path);
            instance.attr("namespace") = optional_object(error.namespace_label);
            instance.attr("id") = optional_object(error.id);
            PyErr_SetObject(type.ptr(), instance.ptr());
        }
    });
}

}  // namespace dattool_python
