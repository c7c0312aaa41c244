#pragma once
// How strictly a read holds a file's data to what its container declares,
// and how much of one file a read may hold in memory.

#include <cstdint>

#include "dattool/dat/error.hpp"

namespace dat {

enum class DataChecks {
    // Everything must agree: a DAT block chain holds its whole file, an LRS
    // stream decodes to the size it declares, an archive entry stored as it
    // is holds exactly its size and a compressed one decodes to exactly it.
    // What every whole-container job, the mount and the Python module read.
    Strict,
    // The reading the original single-file commands keep for DAT files: a
    // chain whose last block comes early is read on contiguously past it,
    // and an LRS stream may decode to less than it declares. Archive entries
    // are held to the strict checks all the same, and a chain that returns
    // to one of its own blocks is corruption either way.
    DatClassic,
};

// The most decoded bytes of one file that a whole read holds in memory
// (256 MiB). A file that declares more is refused before anything is
// allocated: a compressed entry of a few kilobytes can declare gigabytes
// and decode to them. Streaming reads (verify, diff, the mount) have no such
// limit: they hold a window of the data, never the whole file.
inline constexpr std::uint64_t kMaxFileInMemory = std::uint64_t{256} << 20;

// The refusal of a file of `declared` bytes, more than kMaxFileInMemory.
DatError too_large_to_hold(std::uint32_t file_id, std::uint64_t declared);

}  // namespace dat
