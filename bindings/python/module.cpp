// The Python module `dattool`: open a DAT file or ZRA archive, walk and read
// its entries, decode weenies, landblocks and the spell table into plain
// dicts and lists, and edit an archive in place.

#include "bindings.hpp"
#include "dattool/version.hpp"

PYBIND11_MODULE(dattool, module) {
    namespace bindings = dattool_python;
    module.doc() = "Read DAT databases and ZRA archives, decode their game records and edit archives in place.";
    module.attr("__version__") = dattool::kVersion;
    bindings::define_error(module);
    bindings::define_container(module);
    bindings::define_editor(module);
    bindings::define_records(module);
    bindings::define_workflows(module);
}
