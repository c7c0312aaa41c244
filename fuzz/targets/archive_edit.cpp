// The archive editor on arbitrary bytes: the walk that finds reclaimable
// bytes, and an edit and a compaction of whatever opens. An archive is
// refused, or edited into one that holds what was asked and compacts into
// one without reclaimable bytes.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "dattool/dat/archive/editor.hpp"
#include "dattool/dat/archive/space.hpp"

namespace {

// A folder of this process for the archive the editor works on, removed
// when the process ends.
struct Folder {
    std::filesystem::path path;
    Folder() {
        char pattern[] = "/tmp/fuzz-archive-edit-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static const Folder made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dat::Bytes bytes(data, data + size);
    if (auto reader = dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(bytes))) {
        if (auto space = dat::archive_space(*reader); space && space->referenced > space->file_len) __builtin_trap();
    }
    if (folder().empty()) return 0;
    const auto path = folder() / "fuzz.zra";
    {
        auto file = dat::OutputFile::create(path);
        if (!file || !file->write_all(bytes) || !file->close()) return 0;
    }
    auto opened = dat::ArchiveEditor::open(path);
    if (!opened || !*opened) return 0;
    dat::ArchiveEditor& editor = **opened;
    (void)editor.space();

    const auto ns = dat::ResourceNamespace::new_("eor/portal").value();
    std::vector<dat::AddedResource> added;
    added.push_back({ns, 0x1234, 6, dat::Bytes{1, 2, 3}});
    if (!editor.add(std::move(added), {.compression = {}, .replace = true})) {
        (void)editor.compact(folder() / "out.zra");
        return 0;
    }
    // The archive passed the index checks: what was added is there, and it
    // compacts.
    auto found = editor.reader().find_entry_with_namespace_id(ns, 0x1234);
    if (!found || editor.reader().read_entry_data(*found) != dat::Bytes{1, 2, 3}) __builtin_trap();
    const std::uint32_t ids[] = {0x1234};
    if (!editor.remove(ids, "eor/portal")) __builtin_trap();
    if (!editor.compact()) __builtin_trap();
    if (editor.space().value().reclaimable() != 0) __builtin_trap();
    return 0;
}
