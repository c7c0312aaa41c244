/*
 * Turns a library document into plain Python values. The Value overload visits the variant and
 * hands each object to the Object overload, which builds a dict one member at a time, so nested
 * arrays and objects recurse through both overloads down to their leaves.
 */
#include "document.hpp"

#include "dattool/common/overloaded.hpp"

namespace dattool_python {

namespace py = pybind11;

py::object to_python(const tools::doc::Value& value) {
    // Both integer alternatives become a Python int, which has no fixed width, so a uint64 above
    // the int64 range comes through unchanged; a double becomes a float.
    return std::visit(common::overloaded{
                          [](const tools::doc::Null&) -> py::object { return py::none(); },
                          [](bool flag) -> py::object { return py::bool_(flag); },
                          [](std::uint64_t number) -> py::object { return py::int_(number); },
                          [](std::int64_t number) -> py::object { return py::int_(number); },
                          [](double number) -> py::object { return py::float_(number); },
                          [](const std::string& text) -> py::object { return py::str(text); },
                          [](const tools::doc::Array& items) -> py::object {
                              // The list is created with one slot per item and then filled by
                              // index, rather than grown one append at a time.
                              py::list list(items.size());
                              for (std::size_t i = 0; i < items.size(); ++i) list[i] = to_python(items[i]);
                              return list;
                          },
                          [](const tools::doc::Object& members) -> py::object { return to_python(members); },
                      },
                      value.data());
}

py::dict to_python(const tools::doc::Object& members) {
    py::dict dict;
    // A dict keeps its insertion order, so Python sees the members in the document's order. A key
    // that appears twice keeps the value of its last member.
    for (const auto& member : members) dict[py::str(member.key)] = to_python(member.value);
    return dict;
}

}  // namespace dattool_python
