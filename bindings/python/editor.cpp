// dattool.edit(path) and the ArchiveEditor it returns: an archive edited in
// place (add, add_data, remove, compact), locked until the editor is closed
// (close(), or the end of a `with` block).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "bytes_view.hpp"
#include "dattool/common/parse_id.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/archive/edit_inputs.hpp"
#include "dattool/dat/archive/editor.hpp"
#include "dattool/tools/edit_json.hpp"
#include "document.hpp"
#include "error.hpp"

namespace dattool_python {
namespace {

using dat::ArchiveEditor;
using OptionalNamespace = std::optional<std::string_view>;

// The editor, or nothing once it was closed.
struct Editor {
    // nullopt once close_editor() has run. Every method goes through open(), so any use after
    // close raises.
    std::optional<ArchiveEditor> editor;

    ArchiveEditor& open() {
        // This error carries no path, because the editor does not keep one.
        if (!editor) throw LibraryError(dat::DatError::other("the archive editor is closed"));
        return *editor;
    }
};

// The GIL is released only for the call, which must not touch Python objects. Conversion happens
// after it returns.
template <class Call>
auto unlocked(Call call) {
    py::gil_scoped_release released;
    return call();
}

Editor edit(const std::filesystem::path& path, bool wait) {
    // An error from open raises through unwrap. A result with no editor is treated below as the
    // archive being locked by another process.
    auto editor = unwrap(unlocked([&] { return ArchiveEditor::open(path, wait); }));
    if (!editor) {
        throw LibraryError(dat::DatError::other(fmt::format(
            "another process is editing {}; edits run one at a time (wait=True waits for it to finish)",
            common::quoted(path))));
    }
    return Editor{std::move(*editor)};
}

// A namespace the caller names, checked as the writers check new labels.
std::optional<dat::ResourceNamespace> chosen_namespace(OptionalNamespace label) {
    // No label gives nullopt, which leaves the choice of namespace to the caller.
    if (!label) return std::nullopt;
    // The label is validated as a new namespace first, and then refused separately if it contains
    // control characters; either failure raises dattool.Error.
    auto ns = unwrap(dat::ResourceNamespace::new_(*label));
    if (auto plain = dat::refuse_control_characters(*label); !plain) throw LibraryError(plain.error());
    return ns;
}

dat::AddOptions add_options(bool compress, bool checksum, bool replace) {
    // Checksums need compression to be enabled. For example, compress=False with checksum=True
    // still enables it, with the checksum on.
    return {{.enabled = compress || checksum, .checksum = checksum}, replace};
}

// The listing's error as the library's: a name that is not hexadecimal is
// its "Invalid hex ..." line over the parse error.
[[noreturn]] void raise_listing_error(const dat::PackListingError& error) {
    // The first message names the bad file through the parse error's context, and the second
    // describes the parse error, giving an Error whose chain has two lines.
    if (const auto* bad = std::get_if<dat::BadPackName>(&error)) {
        throw LibraryError({bad->error.context(bad->name), std::string(common::describe(bad->error.error))});
    }
    throw LibraryError(std::get<dat::JobError>(error));
}

py::dict add_paths(Editor& self, const std::vector<std::filesystem::path>& paths, OptionalNamespace label,
                   bool compress, bool checksum, bool replace) {
    ArchiveEditor& editor = self.open();
    const auto ns = chosen_namespace(label);
    // Listing and adding run in a single GIL-free call. An error thrown inside is a C++ exception,
    // and the GIL is held again by the time it reaches Python.
    auto summary = unlocked([&]() -> dat::JobResult<dat::EditSummary> {
        // A nullopt namespace is passed through unchanged, so the listing decides where each file
        // goes.
        auto files = dat::list_added_files(editor, paths, ns);
        if (!files) raise_listing_error(files.error());
        return editor.add(std::move(*files), add_options(compress, checksum, replace));
    });
    return to_python(tools::edit_summary_json(unwrap(std::move(summary))));
}

py::dict add_data(Editor& self, const py::iterable& files, OptionalNamespace label, bool compress, bool checksum,
                  bool replace) {
    ArchiveEditor& editor = self.open();
    const auto chosen = chosen_namespace(label);
    // Resolved before any item is read, so a missing default namespace raises before the iterable
    // is consumed.
    const dat::ResourceNamespace ns = chosen ? *chosen : unwrap(editor.default_namespace());
    std::vector<dat::AddedResource> resources;
    // This loop touches Python objects, so it runs with the GIL held. An item that is not an (int,
    // int, bytes-like) triple raises before anything is added.
    for (const auto& file : files) {
        const auto [id, type, data] = file.cast<std::tuple<std::uint32_t, std::uint32_t, py::object>>();
        const BytesView view(data);
        // The bytes are copied, and the buffer is released at the end of each pass. After this
        // loop, the edit no longer depends on the Python objects.
        resources.push_back({ns, id, type, dat::Bytes(view.bytes().begin(), view.bytes().end())});
    }
    // All items go to the editor in one add, so they land as a single edit.
    auto summary = unlocked([&] { return editor.add(std::move(resources), add_options(compress, checksum, replace)); });
    return to_python(tools::edit_summary_json(unwrap(std::move(summary))));
}

void close_editor(Editor& self) {
    // Calling it twice does nothing the second time, because the optional is already empty.
    if (self.editor) self.editor->close();
    self.editor.reset();
}

}  // namespace

void define_editor(py::module_& module) {
    py::class_<Editor>(module, "ArchiveEditor",
                       "An archive open for editing in place, locked against other editors until close(). Every "
                       "edit is safe against a kill or a full disk: the archive holds the old or the new entries.")
        .def("add", &add_paths, py::arg("paths"), py::kw_only(), py::arg("namespace") = py::none(),
             py::arg("compress") = false, py::arg("checksum") = false, py::arg("replace") = false,
             "Adds files named [ID].[TYPE] (hex), folders of them, or a folder of namespace folders as unpack "
             "writes them, as dat-tool add does. A file the archive holds already is an Error unless replace=True. "
             "Returns {'added', 'replaced', 'removed'}.")
        .def("add_data", &add_data, py::arg("files"), py::kw_only(), py::arg("namespace") = py::none(),
             py::arg("compress") = false, py::arg("checksum") = false, py::arg("replace") = false,
             "Adds (id, type, data) tuples, data any bytes-like object, as one edit; without a namespace, to the "
             "archive's only one (or, for an empty archive, the one its file name suggests).")
        .def(
            "remove",
            [](Editor& self, const std::vector<std::uint32_t>& ids, OptionalNamespace label) {
                ArchiveEditor& editor = self.open();
                // The label goes to the editor as given, without the checks that chosen_namespace
                // applies on add.
                return to_python(tools::edit_summary_json(unwrap(unlocked([&] { return editor.remove(ids, label); }))));
            },
            py::arg("ids"), py::kw_only(), py::arg("namespace") = py::none(),
            "Removes the files of these ids as one edit; an id that is not there is an Error and nothing changes.")
        .def(
            "compact",
            [](Editor& self, std::optional<std::filesystem::path> output) {
                ArchiveEditor& editor = self.open();
                // output=None becomes nullopt, and the archive is compacted in place.
                return to_python(tools::compact_summary_json(unwrap(unlocked([&] { return editor.compact(output); }))));
            },
            py::arg("output") = py::none(),
            "Rewrites the archive without its reclaimable bytes, in place or into `output`. Returns {'files', "
            "'removed_bytes'}.")
        .def_property_readonly(
            "reclaimable_bytes",
            [](Editor& self) {
                ArchiveEditor& editor = self.open();
                // Runs without the GIL, because working out the free space reads the archive.
                return unwrap(unlocked([&] { return editor.space(); })).reclaimable();
            },
            "Bytes of the archive that no entry uses (what compact removes).")
        .def("__len__", [](Editor& self) { return self.open().file_count(); })
        .def("close", &close_editor, "Releases the archive's lock; the editor can do nothing more.")
        .def("__enter__", [](Editor& self) -> Editor& { return self; }, py::return_value_policy::reference)
        .def("__exit__", [](Editor& self, const py::args&) { close_editor(self); });

    // `wait` is keyword-only and defaults to False, so a locked archive raises at once unless
    // asked to wait.
    module.def("edit", &edit, py::arg("path"), py::kw_only(), py::arg("wait") = false,
               "Opens an archive for editing, locked: an Error when another process edits it, unless wait=True, "
               "which waits for it. A DAT is never edited.");
}

}  // namespace dattool_python
