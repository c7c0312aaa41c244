#include "bytes_view.hpp"

namespace dattool_python {

BytesView::BytesView(pybind11::handle object) {
    // PyBUF_SIMPLE asks for one contiguous run of bytes; anything else
    // (a str, a strided view) fails with Python's own TypeError or BufferError.
    if (PyObject_GetBuffer(object.ptr(), &buffer_, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
}

}  // namespace dattool_python
