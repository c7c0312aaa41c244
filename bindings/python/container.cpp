// dattool.open(path) and what it returns: a Container with `kind`, len(),
// iteration over its entries in list's order (all, or those of a namespace
// and type codes), `in`, c[id] and c[namespace, id], find() and read(), the
// reports of one container as documents (meta(), weenie(), weenie_find(),
// landblock()) and close() / `with` to release it.

#include "container.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "dattool/common/overloaded.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/decoded_size.hpp"
#include "dattool/dat/record_files.hpp"
#include "dattool/dat/weenie_find.hpp"
#include "dattool/tools/container_json.hpp"
#include "dattool/tools/record_json.hpp"
#include "document.hpp"
#include "error.hpp"

namespace dattool_python {

// Returns a copy of the shared pointer, so the caller holds the container for the rest of its call
// even if another thread runs close() meanwhile. close() only drops this object's own share.
SharedContainer OpenContainer::share() const {
    if (!container_) {
        // Sets `path` so the exception's attribute names the container, but not
        // `named_in_message`, so str() is just this message.
        LibraryError error(dat::DatError::other(fmt::format("the container {} is closed", common::quoted(std::filesystem::path(path_)))));
        error.path = path_;
        throw error;
    }
    return container_;
}

namespace {

using dat::Container;
using dat::ContainerEntry;
using OptionalNamespace = std::optional<std::string_view>;
using TypeCodes = std::optional<std::variant<std::uint32_t, std::vector<std::uint32_t>>>;

// Maps the Python flag decoded_sizes to the library's choice: True reads each size from the file's
// data, False takes the size the entry states.
dat::DecodedSizes decoded_sizes(bool from_streams) {
    return from_streams ? dat::DecodedSizes::FromStreams : dat::DecodedSizes::Stated;
}

// A file of the container, as a call names it.
struct FileKey {
    // nullopt when the call named no namespace: a plain int key, a None label, or namespace=None.
    OptionalNamespace ns;
    std::uint32_t id;
};

// The value of a call about one file; its error names the container and
// the file (in str() as well when `in_message`).
template <class T>
T unwrap_about(const OpenContainer& self, FileKey key, dat::Expected<T> result, bool in_message = false) {
    // On success the value is moved out. On failure the DatError's kind decides the exception
    // type: NotFound becomes dattool.NotFound, which is also a KeyError.
    if (result) return std::move(*result);
    LibraryError error(result.error());
    error.path = self.path();
    if (key.ns) error.namespace_label = std::string(*key.ns);
    error.id = key.id;
    // With `in_message`, c[("x", 0x10)] failing gives str() "PATH: x:0x00000010: MESSAGE". Without
    // it, str() is only the message, and the same names appear only as attributes.
    error.named_in_message = in_message;
    throw error;
}

// One entry, the Container object it came from (read() takes only entries
// of its own container, and none once it is closed) and a share of the
// C++ container, which its fields refer to.
struct Entry {
    ContainerEntry entry;
    tools::EntryFields fields;
    // With Stated sizes this is whatever the entry states, which may be None. With FromStreams it
    // is read from the file's data.
    std::optional<std::uint32_t> decoded_size;
    SharedContainer held;
    py::object owner;

    tools::doc::Object document() const {
        // The returned share is discarded. The call is made only so that it throws, so an Entry
        // raises dattool.Error once its Container is closed, even though `held` still keeps the
        // memory alive.
        owner.cast<const OpenContainer&>().share();  // raises once closed
        return tools::entry_json(entry, fields, decoded_size);
    }
};

// The entry as its container gives it, with the decoded size as asked for.
Entry make_entry(const py::object& owner, const SharedContainer& held, ContainerEntry entry, dat::DecodedSizes sizes) {
    std::optional<std::uint32_t> decoded;
    // Only the FromStreams branch does file I/O, so only that branch lets go of the GIL.
    if (sizes == dat::DecodedSizes::Stated) {
        decoded = entry.decoded_size();
    } else {
        // The GIL is taken back when `unlocked` goes out of scope, including when unwrap throws.
        py::gil_scoped_release unlocked;  // reads the container
        decoded = unwrap(dat::decoded_size(*held, entry, sizes));
    }
    // This runs with the GIL held again, which copying the py::object `owner` needs because the
    // copy changes its reference count.
    return Entry{std::move(entry), held->backend().entry_fields(), decoded, held, owner};
}

// Which entries an iteration gives: all, or those of one namespace and of
// some type codes. Tested here, so a filtered walk over a million entries
// makes Python objects only of the ones it keeps.
struct EntryFilter {
    std::optional<std::string> ns;
    std::vector<std::uint32_t> types;

    bool keeps(const ContainerEntry& entry) const {
        // An entry with no label never equals a requested namespace, so a namespace filter drops
        // it.
        if (ns && entry.label() != std::optional<std::string_view>(*ns)) return false;
        // An empty type list keeps every type. For example, with types {0x1, 0x5} an entry of type
        // 0x5 is kept and one of type 0x2 is skipped.
        return types.empty() || std::ranges::find(types, entry.type) != types.end();
    }
};

// Python's iterator over the strict walk (an index that repeats a file or
// puts one outside its namespace's span raises at that entry); the walker
// refers to the container that `held` keeps alive.
struct EntryIterator {
    py::object owner;
    SharedContainer held;
    // Declared after `held`, so it is destroyed first and never outlives the container it walks.
    dat::EntryWalker walker;
    dat::DecodedSizes sizes;
    EntryFilter filter;

    Entry next() {
        // Checked on every step, so iterating after close() raises instead of running on through
        // `held`.
        owner.cast<const OpenContainer&>().share();  // raises once closed
        while (true) {
            // The walk runs with the GIL held. An index error raises here, at the entry where it
            // is found; an empty result is the end of the walk.
            auto entry = unwrap(walker.next());
            if (!entry) throw py::stop_iteration();
            // Rejected entries are skipped inside this loop, so Python only ever sees the entries
            // that are kept.
            if (filter.keeps(*entry)) return make_entry(owner, held, std::move(*entry), sizes);
        }
    }
};

EntryIterator iterate(const py::object& self, dat::DecodedSizes sizes, EntryFilter filter = {}) {
    // The share is taken before the walker is made, and moving the shared_ptr into the iterator
    // leaves the container at the same address the walker refers to.
    auto held = self.cast<const OpenContainer&>().share();
    auto walker = held->walk(dat::WalkChecks::Strict);
    return EntryIterator{self, std::move(held), std::move(walker), sizes, std::move(filter)};
}

EntryIterator filtered_entries(const py::object& self, OptionalNamespace ns, const TypeCodes& types, bool from_streams) {
    EntryFilter filter;
    // The iterator outlives this call, so the label is copied into a string rather than kept as a
    // view of the argument.
    if (ns) filter.ns = std::string(*ns);
    if (types) {
        // A single int becomes a one-element list. An empty list passed as type= leaves `types`
        // empty, which keeps every type.
        std::visit(common::overloaded{[&](std::uint32_t type) { filter.types = {type}; },
                                      [&](const std::vector<std::uint32_t>& codes) { filter.types = codes; }},
                   *types);
    }
    return iterate(self, decoded_sizes(from_streams), std::move(filter));
}

// The document member `name`, as an attribute.
py::object entry_attribute(const Entry& self, std::string_view name) {
    // Python calls __getattr__ only after normal lookup fails, so the method `document` is found
    // first. Every attribute access builds the whole document and searches its members in order.
    for (const auto& member : self.document()) {
        if (member.key == name) return to_python(member.value);
    }
    // The wording matches Python's own, and the exception is an AttributeError, so hasattr() and
    // getattr() with a default work as usual.
    throw py::attribute_error(fmt::format("'Entry' object has no attribute '{}'", name));
}

// This also raises once the container is closed, because document() does.
py::list entry_dir(const Entry& self) {
    py::list names;
    names.append("document");
    for (const auto& member : self.document()) names.append(member.key);
    return names;
}

std::string entry_repr(const Entry& self) {
    const auto& entry = self.entry;
    // Reads only the Entry's own copy and makes no share() check. For example, id 0x06000001 with
    // type 0x10 prints as "id=0x06000001, type=0x0010".
    const std::string ns = entry.label() ? fmt::format("'{}'", *entry.label()) : "None";
    return fmt::format("Entry(namespace={}, id=0x{:08X}, type=0x{:04X}, size={}, flags=0x{:X})", ns, entry.id,
                       entry.type, entry.size, entry.flags);
}

// Work on the container with the GIL released, so other Python threads run
// during the file I/O; the result is converted after.
template <class Call>
auto unlocked(Call call) {
    // The call must not touch Python objects. It returns library values, which the caller converts
    // after the GIL is held again.
    py::gil_scoped_release released;
    return call();
}

py::bytes bytes_of(const dat::Bytes& data) {
    // Copies the data into a new Python bytes object. This needs the GIL, so callers run it
    // outside `unlocked`.
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

py::bytes read_entry(const py::object& self, const Entry& entry) {
    const auto& open = self.cast<const OpenContainer&>();
    // The share is taken before the ownership test, so an entry read from a closed container
    // reports the closed container.
    const auto held = open.share();
    // Ownership is decided by Python object identity. An entry from a second Container opened on
    // the same path is refused too, and that error carries no path or id.
    if (!entry.owner.is(self)) {
        throw LibraryError(dat::DatError::other(
            fmt::format("the entry of file {:08X} belongs to another container", entry.entry.id)));
    }
    // Built from the entry's own label and id, so a failed read names the file it was reading.
    const FileKey key{entry.entry.label(), entry.entry.id};
    return bytes_of(unwrap_about(open, key, unlocked([&] { return held->read(entry.entry); })));
}

py::bytes read_file(const OpenContainer& self, FileKey key, bool in_message) {
    const auto held = self.share();
    // `in_message` is true only for c[...]. read() leaves the names to the exception's attributes.
    return bytes_of(unwrap_about(self, key, unlocked([&] { return held->read_file(key.ns, key.id); }), in_message));
}

// c[id] and c[namespace, id]: an int, or a pair of a label (or None) and an int.
FileKey file_key(const py::handle& key) {
    // An int outside the uint32 range fails the cast instead of wrapping around.
    if (py::isinstance<py::int_>(key)) return {std::nullopt, key.cast<std::uint32_t>()};
    // Only a tuple of exactly two items is accepted. A list, or a tuple of any other length, is a
    // TypeError.
    if (py::isinstance<py::tuple>(key) && py::len(key) == 2) {
        const auto pair = key.cast<py::tuple>();
        // A None label means the same as a bare id.
        if (pair[0].is_none()) return {std::nullopt, pair[1].cast<std::uint32_t>()};
        return {pair[0].cast<std::string_view>(), pair[1].cast<std::uint32_t>()};
    }
    throw py::type_error("a file is named by an id or a (namespace, id) pair");
}

bool contains(const OpenContainer& self, const py::handle& key) {
    // The key is parsed before share(), so a malformed key is a TypeError even on a closed
    // container.
    const FileKey file = file_key(key);
    const auto held = self.share();
    auto found = unlocked([&] { return held->find(file.ns, file.id); });
    // Only a NotFound error means False. Any other error from find raises through unwrap_about
    // below, with the path and id attached.
    if (!found && found.error().kind() == dat::DatErrorKind::NotFound) return false;
    unwrap_about(self, file, std::move(found));
    return true;
}

void define_entry(py::module_& module) {
    // No constructor is bound, so Python gets Entry objects only from iteration or find().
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

void define_reports(py::class_<OpenContainer>& container) {
    container
        .def(
            "meta",
            [](const OpenContainer& self) {
                const auto held = self.share();
                // Errors from meta carry no path or id, because the call is about the whole
                // container.
                return to_python(unwrap(unlocked([&] { return tools::meta_json(*held); })));
            },
            "What meta --json reports, as a dict.")
        .def(
            "weenie",
            [](const OpenContainer& self, std::uint32_t id, OptionalNamespace ns) {
                const auto held = self.share();
                // The result is handed on without unwrap, so a file that cannot be decoded as a
                // weenie is reported inside the dict rather than raised.
                return to_python(
                    tools::weenie_file_json(id, unlocked([&] { return dat::read_weenie_file(*held, ns, id); })));
            },
            py::arg("id"), py::arg("namespace") = py::none(),
            "The file decoded as a weenie, as weenie --json shows it: 'decoded' is False when it cannot be.")
        .def(
            "weenie_find",
            [](const OpenContainer& self, std::uint32_t wcid) {
                const auto held = self.share();
                // The search returns its hits and no error. Each hit becomes one dict, labelled
                // with its table's namespace and file id.
                const auto search = unlocked([&] { return dat::find_weenie(*held, wcid); });
                py::list hits;
                for (const auto& [table, weenie] : search.hits) {
                    hits.append(to_python(tools::weenie_hit_json(table.namespace_label, table.file_id, weenie)));
                }
                return hits;
            },
            py::arg("wcid"), "Every weenie table holding the class id: the hits of weenie-find --json.")
        .def(
            "landblock",
            [](const OpenContainer& self, std::uint32_t id, OptionalNamespace ns) {
                const auto held = self.share();
                return to_python(tools::landblock_json(
                    unwrap_about(self, {ns, id}, unlocked([&] { return dat::read_landblock(*held, ns, id); }))));
            },
            py::arg("id"), py::arg("namespace") = py::none(),
            "A landblock and its info record, as landblock --json shows them.");
}

void define_mapping(py::class_<OpenContainer>& container) {
    container
        .def("__contains__", &contains, py::arg("key"),
             "`id in c`, `(namespace, id) in c`: whether the container holds the file.")
        .def(
            "__getitem__", [](const OpenContainer& self, const py::handle& key) { return read_file(self, file_key(key), true); },
            py::arg("key"),
            "c[id], c[namespace, id]: the file's decoded bytes, as read() gives them; a file that is not there "
            "is a NotFound (a KeyError), and the message of any error starts with the path and the id.")
        .def("close", &OpenContainer::close,
             "Releases the container (once no iterator or entry of it is left); any use after is an Error. "
             "Closing again does nothing.")
        .def("__enter__", [](const py::object& self) { return self; })
        .def("__exit__", [](OpenContainer& self, const py::args&) { self.close(); });
}

void define_container_class(py::module_& module) {
    py::class_<EntryIterator>(module, "EntryIterator")
        .def("__iter__", [](EntryIterator& self) -> EntryIterator& { return self; })
        .def("__next__", &EntryIterator::next);

    py::class_<OpenContainer> container(module, "Container", "An open DAT file or ZRA archive.");
    container
        .def_property_readonly(
            "kind", [](const OpenContainer& self) { return std::string(self.share()->kind_label()); }, "'DAT' or 'ZRA'")
        .def("__len__", [](const OpenContainer& self) { return self.share()->file_count(); })
        .def(
            "__iter__", [](const py::object& self) { return iterate(self, dat::DecodedSizes::Stated); },
            "The entries in list's order: ascending id (DAT), namespace then id (archive).")
        .def("entries", &filtered_entries, py::kw_only(), py::arg("namespace") = py::none(),
             py::arg("type") = py::none(), py::arg("decoded_sizes") = false,
             "The entries in list's order, those of a namespace and of a type code (or a list of them) when "
             "given (a DAT's are of the namespace its meta() names); with decoded_sizes=True an LRS-compressed DAT file's "
             "decoded_size is read from its data (None otherwise).")
        .def(
            "find",
            [](const py::object& self, std::uint32_t id, OptionalNamespace ns, bool from_streams) {
                const auto& open = self.cast<const OpenContainer&>();
                const auto held = open.share();
                // A NotFound here reaches Python as dattool.NotFound, with the id and namespace as
                // attributes.
                auto entry = unwrap_about(open, {ns, id}, unlocked([&] { return held->find(ns, id); }));
                // The Entry's owner is `self`, which is what lets read(entry) check later that the
                // entry belongs to this container.
                return make_entry(self, held, std::move(entry), decoded_sizes(from_streams));
            },
            py::arg("id"), py::arg("namespace") = py::none(), py::kw_only(), py::arg("decoded_sizes") = false,
            "The entry of a file id; an archive with several namespaces needs the namespace.")
        .def(
            "read",
            [](const OpenContainer& self, std::uint32_t id, OptionalNamespace ns) { return read_file(self, {ns, id}, false); },
            py::arg("id"), py::arg("namespace") = py::none(), "The file's decoded bytes (LRS or zstd undone).")
        .def("read", &read_entry, py::arg("entry"),
             "The decoded bytes of an entry this container gave; an entry of another container is an Error.")
        .def("__repr__", [](const OpenContainer& self) {
            // Checks closed() first, so repr() of a closed container prints its path instead of
            // raising.
            if (self.closed()) return fmt::format("<dattool.Container {} closed>", common::quoted(std::filesystem::path(self.path())));
            const auto held = self.share();
            return fmt::format("<dattool.Container {} with {} files>", held->kind_label(), held->file_count());
        });
    define_mapping(container);
    define_reports(container);
    define_workflow_methods(container);

    module.def(
        "open",
        [](const std::filesystem::path& path) {
            // The file is opened without the GIL. The OpenContainer is built after `unlocked`
            // returns, with the GIL held again, and keeps the path as given for later messages.
            return OpenContainer(unwrap(unlocked([&] { return Container::open(path); })), path.string());
        },
        py::arg("path"),
        "Opens a DAT file or ZRA archive: by its extension, else its '.zra' sibling, then its '.dat' sibling. "
        "Use it in a `with` block, or close() it, to release the file.");
}

}  // namespace

void define_container(py::module_& module) {
    // Entry is registered before Container.
    define_entry(module);
    define_container_class(module);
}

}  // namespace dattool_python
