// dattool.open(path) and what it returns: a Container with `kind`, len(),
// iteration over its entries in list's order, find() and read(), and the
// reports of one container as documents: meta(), weenie(), weenie_find(),
// landblock().

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/decoded_size.hpp"
#include "dattool/dat/record_files.hpp"
#include "dattool/dat/weenie_find.hpp"
#include "dattool/tools/container_json.hpp"
#include "dattool/tools/record_json.hpp"
#include "document.hpp"
#include "error.hpp"

namespace dattool_python {

void define_workflow_methods(py::class_<dat::Container>& container);

namespace {

using dat::Container;
using dat::ContainerEntry;
using OptionalNamespace = std::optional<std::string_view>;

dat::DecodedSizes decoded_sizes(bool from_streams) {
    return from_streams ? dat::DecodedSizes::FromStreams : dat::DecodedSizes::Stated;
}

// One entry and the Container object it came from, which it keeps alive:
// read() takes only entries of its own container.
struct Entry {
    ContainerEntry entry;
    tools::EntryFields fields;  // its kind's, held by the container this keeps alive
    std::optional<std::uint32_t> decoded_size;
    py::object container;

    tools::doc::Object document() const { return tools::entry_json(entry, fields, decoded_size); }
};

// The entry as its container gives it, with the decoded size as asked for.
Entry make_entry(const py::object& owner, ContainerEntry entry, dat::DecodedSizes sizes) {
    const auto& container = owner.cast<const Container&>();
    std::optional<std::uint32_t> decoded;
    if (sizes == dat::DecodedSizes::Stated) {
        decoded = entry.decoded_size();
    } else {
        py::gil_scoped_release unlocked;  // reads the container
        decoded = unwrap(dat::decoded_size(container, entry, sizes));
    }
    return Entry{std::move(entry), container.backend().entry_fields(), decoded, owner};
}

// Python's iterator over the strict walk (an index that repeats a file or
// puts one outside its namespace's span raises at that entry); the walker
// refers to the container, which `owner` keeps alive.
struct EntryIterator {
    py::object owner;
    dat::EntryWalker walker;
    dat::DecodedSizes sizes;

    Entry next() {
        auto entry = unwrap(walker.next());
        if (!entry) throw py::stop_iteration();
        return make_entry(owner, std::move(*entry), sizes);
    }
};

EntryIterator iterate(const py::object& self, dat::DecodedSizes sizes) {
    return EntryIterator{self, self.cast<const Container&>().walk(dat::WalkChecks::Strict), sizes};
}

// The document member `name`, as an attribute.
py::object entry_attribute(const Entry& self, std::string_view name) {
    for (const auto& member : self.document()) {
        if (member.key == name) return to_python(member.value);
    }
    throw py::attribute_error(fmt::format("'Entry' object has no attribute '{}'", name));
}

py::list entry_dir(const Entry& self) {
    py::list names;
    names.append("document");
    for (const auto& member : self.document()) names.append(member.key);
    return names;
}

std::string entry_repr(const Entry& self) {
    const auto& entry = self.entry;
    const std::string ns = entry.label() ? fmt::format("'{}'", *entry.label()) : "None";
    return fmt::format("Entry(namespace={}, id=0x{:08X}, type=0x{:04X}, size={}, flags=0x{:X})", ns, entry.id,
                       entry.type, entry.size, entry.flags);
}

// Work on the container with the GIL released, so other Python threads run
// during the file I/O; the result is converted after.
template <class Call>
auto unlocked(Call call) {
    py::gil_scoped_release released;
    return call();
}

py::bytes bytes_of(const dat::Bytes& data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

py::bytes read_entry(const py::object& self, const Entry& entry) {
    if (!entry.container.is(self)) {
        throw LibraryError(dat::DatError::other(
            fmt::format("the entry of file {:08X} belongs to another container", entry.entry.id)));
    }
    const auto& container = self.cast<const Container&>();
    return bytes_of(unlocked([&] { return unwrap(container.read(entry.entry)); }));
}

void define_entry(py::module_& module) {
    py::class_<Entry>(module, "Entry",
                      "One file of a container. Its attributes are the members of its document(): "
                      "id, type, type_label, size, stored_size, decoded_size, ... as list --json names them.")
        .def(
            "document", [](const Entry& self) { return to_python(self.document()); },
            "The entry as list --json shows it, as a dict.")
        .def("__getattr__", &entry_attribute)
        .def("__dir__", &entry_dir)
        .def("__repr__", &entry_repr);
}

void define_reports(py::class_<Container>& container) {
    container
        .def(
            "meta",
            [](const Container& self) {
                return to_python(unwrap(unlocked([&] { return tools::meta_json(self); })));
            },
            "What meta --json reports, as a dict.")
        .def(
            "weenie",
            [](const Container& self, std::uint32_t id, OptionalNamespace ns) {
                return to_python(
                    tools::weenie_file_json(id, unlocked([&] { return dat::read_weenie_file(self, ns, id); })));
            },
            py::arg("id"), py::arg("namespace") = py::none(),
            "The file decoded as a weenie, as weenie --json shows it: 'decoded' is False when it cannot be.")
        .def(
            "weenie_find",
            [](const Container& self, std::uint32_t wcid) {
                const auto search = unlocked([&] { return dat::find_weenie(self, wcid); });
                py::list hits;
                for (const auto& [table, weenie] : search.hits) {
                    hits.append(to_python(tools::weenie_hit_json(table.namespace_label, table.file_id, weenie)));
                }
                return hits;
            },
            py::arg("wcid"), "Every weenie table holding the class id: the hits of weenie-find --json.")
        .def(
            "landblock",
            [](const Container& self, std::uint32_t id, OptionalNamespace ns) {
                return to_python(
                    tools::landblock_json(unwrap(unlocked([&] { return dat::read_landblock(self, ns, id); }))));
            },
            py::arg("id"), py::arg("namespace") = py::none(),
            "A landblock and its info record, as landblock --json shows them.");
}

void define_container_class(py::module_& module) {
    py::class_<EntryIterator>(module, "EntryIterator")
        .def("__iter__", [](EntryIterator& self) -> EntryIterator& { return self; })
        .def("__next__", &EntryIterator::next);

    py::class_<Container> container(module, "Container", "An open DAT file or ZRA archive.");
    container.def_property_readonly("kind", &Container::kind_label, "'DAT' or 'ZRA'")
        .def("__len__", &Container::file_count)
        .def(
            "__iter__", [](const py::object& self) { return iterate(self, dat::DecodedSizes::Stated); },
            "The entries in list's order: ascending id (DAT), namespace then id (archive).")
        .def(
            "entries",
            [](const py::object& self, bool from_streams) { return iterate(self, decoded_sizes(from_streams)); },
            py::kw_only(), py::arg("decoded_sizes") = false,
            "The entries in list's order; with decoded_sizes=True an LRS-compressed DAT file's decoded_size "
            "is read from its data (None otherwise).")
        .def(
            "find",
            [](const py::object& self, std::uint32_t id, OptionalNamespace ns, bool from_streams) {
                const auto& container = self.cast<const Container&>();
                auto entry = unwrap(unlocked([&] { return container.find(ns, id); }));
                return make_entry(self, std::move(entry), decoded_sizes(from_streams));
            },
            py::arg("id"), py::arg("namespace") = py::none(), py::kw_only(), py::arg("decoded_sizes") = false,
            "The entry of a file id; an archive with several namespaces needs the namespace.")
        .def(
            "read",
            [](const Container& self, std::uint32_t id, OptionalNamespace ns) {
                return bytes_of(unlocked([&] { return unwrap(self.read_file(ns, id)); }));
            },
            py::arg("id"), py::arg("namespace") = py::none(), "The file's decoded bytes (LRS or zstd undone).")
        .def("read", &read_entry, py::arg("entry"),
             "The decoded bytes of an entry this container gave; an entry of another container is an Error.")
        .def("__repr__", [](const Container& self) {
            return fmt::format("<dattool.Container {} with {} files>", self.kind_label(), self.file_count());
        });
    define_reports(container);
    define_workflow_methods(container);

    module.def(
        "open", [](const std::filesystem::path& path) { return unwrap(unlocked([&] { return Container::open(path); })); },
        py::arg("path"),
        "Opens a DAT file or ZRA archive: by its extension, else its '.zra' sibling, then its '.dat' sibling.");
}

}  // namespace

void define_container(py::module_& module) {
    define_entry(module);
    define_container_class(module);
}

}  // namespace dattool_python
