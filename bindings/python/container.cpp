// dattool.open(path) and what it returns: a Container with `kind`, len(),
// iteration over its entries in list's order, find() and read().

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
#include "dattool/dat/file_type.hpp"
#include "error.hpp"

namespace dattool_python {
namespace {

using dat::Container;
using dat::ContainerEntry;
using OptionalNamespace = std::optional<std::string_view>;

// Python's iterator over walk(): keeps the container alive (keep_alive on
// __iter__) because the walker refers to it.
struct EntryIterator {
    dat::EntryWalker walker;

    ContainerEntry next() {
        auto entry = unwrap(walker.next());
        if (!entry) throw py::stop_iteration();
        return std::move(*entry);
    }
};

// A file's bytes, read with the GIL released so other Python threads run
// during the file I/O.
template <class Read>
py::bytes read_unlocked(Read read) {
    dat::Bytes data;
    {
        py::gil_scoped_release unlocked;
        data = unwrap(read());
    }
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

std::optional<std::string_view> type_label(const ContainerEntry& entry) {
    if (auto type = dat::dat_file_type_from_code(entry.type)) return dat::label(*type);
    return std::nullopt;
}

std::string entry_repr(const ContainerEntry& entry) {
    const std::string ns = entry.label() ? fmt::format("'{}'", *entry.label()) : "None";
    return fmt::format("Entry(namespace={}, id=0x{:08X}, type=0x{:04X}, size={}, flags=0x{:X})", ns, entry.id,
                       entry.type, entry.size, entry.flags);
}

void define_entry(py::module_& module) {
    py::class_<ContainerEntry>(module, "Entry", "One file of a container, as list shows it.")
        .def_property_readonly("namespace", &ContainerEntry::label,
                               "Namespace label ('eor/portal', 'eor/cell'), or None for a DAT of another dataset")
        .def_readonly("id", &ContainerEntry::id)
        .def_readonly("type", &ContainerEntry::type, "Type code (DAT: by the dataset's id scheme)")
        .def_property_readonly("type_label", &type_label, "Type name such as 'Texture (DDS/JPG)', or None")
        .def_readonly("size", &ContainerEntry::size,
                      "DAT: size in the directory (stored bytes); archive: decoded size")
        .def_readonly("stored_size", &ContainerEntry::stored_size)
        .def_readonly("offset", &ContainerEntry::offset)
        .def_readonly("flags", &ContainerEntry::flags)
        .def_readonly("compressed", &ContainerEntry::compressed)
        .def("__repr__", &entry_repr);
}

void define_container_class(py::module_& module) {
    py::class_<EntryIterator>(module, "EntryIterator")
        .def("__iter__", [](EntryIterator& self) -> EntryIterator& { return self; })
        .def("__next__", &EntryIterator::next);

    py::class_<Container>(module, "Container", "An open DAT file or ZRA archive.")
        .def_property_readonly("kind", &Container::kind_label, "'DAT' or 'ZRA'")
        .def("__len__", &Container::file_count)
        .def(
            "__iter__", [](const Container& self) { return EntryIterator{self.walk()}; }, py::keep_alive<0, 1>(),
            "The entries in list's order: ascending id (DAT), namespace then id (archive).")
        .def(
            "find",
            [](const Container& self, std::uint32_t id, OptionalNamespace ns) { return unwrap(self.find(ns, id)); },
            py::arg("id"), py::arg("namespace") = py::none(),
            "The entry of a file id; an archive with several namespaces needs the namespace.")
        .def(
            "read",
            [](const Container& self, std::uint32_t id, OptionalNamespace ns) {
                return read_unlocked([&] { return self.read_file(ns, id); });
            },
            py::arg("id"), py::arg("namespace") = py::none(),
            "The file's decoded bytes (LRS or zstd undone).")
        .def(
            "read",
            [](const Container& self, const ContainerEntry& entry) {
                return read_unlocked([&] { return self.read(entry); });
            },
            py::arg("entry"), "The decoded bytes of an entry this container gave.")
        .def("__repr__", [](const Container& self) {
            return fmt::format("<dattool.Container {} with {} files>", self.kind_label(), self.file_count());
        });

    module.def(
        "open",
        [](const std::filesystem::path& path) {
            py::gil_scoped_release unlocked;
            return unwrap(Container::open(path));
        },
        py::arg("path"),
        "Opens a DAT file or ZRA archive: by its extension, else its '.zra' sibling, then its '.dat' sibling.");
}

}  // namespace

void define_container(py::module_& module) {
    define_entry(module);
    define_container_class(module);
}

}  // namespace dattool_python
