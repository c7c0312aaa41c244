#pragma once
// The bytes of any Python object that offers them as one contiguous block
// (bytes, bytearray, memoryview, mmap), viewed without copying for as long
// as the view lives.

#include <cstdint>
#include <span>

#include <pybind11/pybind11.h>

namespace dattool_python {

class BytesView {
public:
    explicit BytesView(pybind11::handle object);
    ~BytesView() { PyBuffer_Release(&buffer_); }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
    }

private:
    Py_buffer buffer_{};
};

}  // namespace dattool_python
