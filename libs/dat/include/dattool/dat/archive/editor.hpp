#pragma once
// An archive edited in place: entries added, replaced and removed, and the
// archive compacted. No kill, power cut or full disk at any moment can
// leave it holding anything but exactly the old or exactly the new set of
// entries, with their bytes.
//
// How an edit is written. The stored bytes of new entries are appended
// after the current end of the file, then a complete new namespace block
// and index, laid out as the writers lay them out (archive/writer.hpp);
// all of it is forced to storage. Only then is the 24-byte header
// rewritten in place to point at the new index, and forced. Until that
// write the file opens as the old archive (readers allow bytes after the
// index), after it as the new one. Nothing is ever overwritten but the
// header, so a reader that opened the archive before (a mount, another
// process) keeps a consistent view of the old archive. An edit that fails
// before the header is written cuts the file back to its old length; one
// that is killed leaves unreferenced bytes at the end, which the next
// edits keep and compaction removes (archive/space.hpp).
//
// Compaction writes the same entries, their stored bytes copied as they
// are, into a new file laid out as a new archive (the very bytes the
// writers give: data in index order, no gaps), forced to storage, then
// renamed over the archive (or written to another output).
//
// One editor at a time: an editor holds the exclusive advisory lock
// (flock) of the archive from open() until it is closed; a second one is
// told so at once, or waits. Readers take no lock. Every edit first walks
// the index, held to verify's index checks (archive/index_check.hpp) and
// to stored ranges within the file: an archive that does not pass them is
// never edited, and neither is a DAT.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/archive/space.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/namespace.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// One resource for add(): its key, its type code and its bytes, from a
// file read when the edit writes it or held in memory.
struct AddedResource {
    ResourceNamespace ns;
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::variant<std::filesystem::path, Bytes> data;
};

struct AddOptions {
    // As convert stores resources: compressed where that makes them
    // shorter, frames with zstd's checksum.
    ZraCompression compression;
    // A key the archive holds already gets the new bytes; without it, such
    // a key fails the edit (DuplicateNamespacedId) and nothing changes.
    bool replace = false;
};

struct EditSummary {
    std::uint64_t added = 0;     // keys the archive did not hold before
    std::uint64_t replaced = 0;  // keys whose bytes were replaced
    std::uint64_t removed = 0;
};

struct CompactSummary {
    std::uint64_t files = 0;
    std::uint64_t removed_bytes = 0;  // how much shorter the result is than the archive was
};

class ArchiveEditor {
public:
    // The archive at `path` (the file itself, no sibling), locked for
    // editing; nothing when another editor holds it and `wait` is off. With
    // `wait`, waits for that editor to finish. A DAT is refused (Other), as
    // is anything but a regular file.
    static Expected<std::optional<ArchiveEditor>> open(const std::filesystem::path& path, bool wait = false);

    ArchiveEditor(ArchiveEditor&&) noexcept;
    ArchiveEditor& operator=(ArchiveEditor&&) noexcept;
    ~ArchiveEditor();

    const std::filesystem::path& path() const { return path_; }
    // The archive as it stands, after the last edit.
    const ZraReader& reader() const { return *reader_; }
    std::uint64_t file_count() const { return reader().header().entry_count; }
    // The archive file's identity: an input of add() that is the archive
    // itself is refused.
    std::optional<FileIdentity> identity() const;
    // Where files go when no namespace is named: the archive's only
    // namespace; zra-pack's choice by the archive's file name when it holds
    // none; an Other error when it holds several.
    Expected<ResourceNamespace> default_namespace() const;
    Expected<ArchiveSpace> space() const { return archive_space(reader()); }

    // Adds the resources as one edit, in key order. Two of them with the
    // same key fail as zra-pack fails (DuplicateNamespacedId), before
    // anything is read. A resource file that cannot be read fails the edit
    // with its path as the context.
    JobResult<EditSummary> add(std::vector<AddedResource> resources, const AddOptions& options,
                               const ProgressCallback& progress = {});
    // Removes the entries of `ids` as one edit, found as lookups find them:
    // in the namespace `label` names, or without one in the archive's only
    // namespace (several are an Other error). An id that is not there fails
    // with NotFound (the first, in the order given) and nothing changes.
    JobResult<EditSummary> remove(std::span<const std::uint32_t> ids, std::optional<std::string_view> label);
    // Rewrites the archive without its reclaimable bytes: in place through a
    // temporary file beside it, renamed over it (the editor then edits the
    // new file, still locked), or into `output`, which must not be the
    // archive itself.
    JobResult<CompactSummary> compact(const std::optional<std::filesystem::path>& output = std::nullopt,
                                      const ProgressCallback& progress = {});

    // Releases the lock; the editor can do nothing more.
    void close();

private:
    struct Open;
    ArchiveEditor(std::filesystem::path path, Open open);
    Expected<void> reopen_reader();
    Expected<void> adopt_compacted(OutputFile file);

    std::filesystem::path path_;
    // Reads go through `source_` (the reader refers to it, so it has a fixed
    // place), writes through `file_`, which holds the lock.
    std::unique_ptr<PositionalFile> source_;
    std::optional<OutputFile> file_;
    std::optional<ZraReader> reader_;
};

}  // namespace dat
