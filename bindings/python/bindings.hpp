#pragma once
// The pieces of the Python module `dattool`, each defined in its own file
// and added to the module by module.cpp. They hold no logic of their own:
// every answer comes from the library and every dict from the document
// builders of the tools library; these files only translate values.

#include <pybind11/pybind11.h>

namespace dattool_python {

namespace py = pybind11;

// dattool.Error, the one exception type for library errors.
void define_error(py::module_& module);
// dattool.open, dattool.Container, dattool.Entry and the reports of a container.
void define_container(py::module_& module);
// dattool.pack, dattool.convert, dattool.diff.
void define_workflows(py::module_& module);
// dattool.edit and dattool.ArchiveEditor: an archive edited in place.
void define_editor(py::module_& module);
// dattool.weenie, dattool.landblock, dattool.landblock_info, dattool.spell_table,
// dattool.spell_export.
void define_records(py::module_& module);

}  // namespace dattool_python
