#pragma once
// Documents (dattool/tools/document.hpp) as plain Python values, member for
// member: an object becomes a dict with the same keys in the same order, an
// array a list, numbers int or float, text str, null None. A dict from the
// module therefore has exactly the keys and value types of the JSON that
// dat-tool --json writes for the same document.

#include <pybind11/pybind11.h>

#include "dattool/tools/document.hpp"

namespace dattool_python {

pybind11::object to_python(const tools::doc::Value& value);
pybind11::dict to_python(const tools::doc::Object& members);

}  // namespace dattool_python
