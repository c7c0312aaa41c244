#pragma once
// Comparing two containers file by file, keyed by (namespace, id). A file is
// added, removed, changed (its decoded bytes or its type code differ) or
// unchanged; where and how it is stored (offsets, stored sizes, flags,
// compression) does not count, so a DAT and an archive packed from it
// compare as the same.
//
// Neither container is loaded: both are walked in (namespace bytes, id)
// order side by side, like a merge of two sorted lists. Sizes are compared
// first where both entries state them; only files of equal (or unknown)
// size are read, on `jobs` threads, and a file is only ever reported
// unchanged after its bytes were read and compared in full.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// Where an entry sorts: its namespace bytes (all zero for a DAT of an
// unknown dataset, which has none, so it sorts first), then its id.
struct EntryKey {
    ResourceNamespace::Raw ns{};
    std::uint32_t id = 0;

    static EntryKey of(const ContainerEntry& entry);
    friend auto operator<=>(const EntryKey&, const EntryKey&) = default;
};

enum class FileChange { Added, Removed, Changed, Unchanged };

// One side of a compared file: its type code and decoded size.
struct FileVersion {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct FileComparison {
    FileChange change = FileChange::Unchanged;
    std::optional<ResourceNamespace> ns;  // none for a DAT of an unknown dataset
    std::uint32_t id = 0;
    std::optional<FileVersion> old_version;  // absent for an added file
    std::optional<FileVersion> new_version;  // absent for a removed file
};

struct DiffCounts {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0;

    bool same() const { return added == 0 && removed == 0 && changed == 0; }
    friend bool operator==(const DiffCounts&, const DiffCounts&) = default;
};

struct DiffOptions {
    std::optional<ResourceNamespace> only;  // compare the files of this namespace alone
    unsigned jobs = 1;
    // How failures name the inputs: "could not read the entries of NAME",
    // "could not read eor/portal:0000002A of NAME".
    std::string old_name = "old";
    std::string new_name = "new";
};

// Called for every compared file, unchanged ones included, in ascending
// key order; returning false stops the comparison there (the counts then
// cover the files reported so far).
using DiffReport = std::function<bool(const FileComparison&)>;

// Compares `old_container` with `new_container`, `options.jobs` files at
// once in the window every job keeps (files_and_bytes_in_flight). An index
// that its strict walk refuses, an entry that cannot be read and a file
// whose bytes cannot be decoded all end the comparison with a JobError
// naming the input and the file; the files before it have been reported.
JobResult<DiffCounts> diff_containers(const Container& old_container, const Container& new_container,
                                      const DiffOptions& options, const DiffReport& report);

}  // namespace dat
