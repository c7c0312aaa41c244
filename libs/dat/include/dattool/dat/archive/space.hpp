#pragma once
// Which bytes of an archive are in use. The header, the namespace block, the
// index and the stored bytes its records point at are referenced; the rest
// is reclaimable: what edits leave behind (the stored bytes of replaced and
// removed entries, the indexes before the current one, the tail of an edit
// that was cut short) and any gap a writer left. Readers never look there;
// compaction removes it. It is never a problem.

#include <cstdint>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/error.hpp"

namespace dat {

struct ArchiveSpace {
    std::uint64_t file_len = 0;
    std::uint64_t referenced = 0;  // bytes within the file that something points at, each counted once
    std::uint64_t reclaimable() const { return file_len - referenced; }
};

// One walk over the index; stored ranges that overlap or leave the file
// count only where they lie within it, once.
Expected<ArchiveSpace> archive_space(const ZraReader& reader);

}  // namespace dat
