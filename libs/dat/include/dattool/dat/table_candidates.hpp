#pragma once
// The files weenie-find scans: in a DAT every entry with the table prefix
// 0x0E, in an archive every index record whose stored type is the table
// type, whatever its file id.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/container.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/well_known.hpp"

namespace dat {

// Every directory entry with the table prefix, in directory order (up to
// a leaf that can no longer be read as the open found it).
std::vector<TableCandidate> dat_table_candidates(const DatDatabase& database);

// Every index record, read by index, whose stored type is the table type.
// Records that cannot be read or whose namespace is not a valid label are
// left out without a word. `Archive` is the archive reader (header(),
// read_entry_at(i), and entries with type_id, file_id, comp_size,
// namespace_id()).
template <class Archive>
std::vector<TableCandidate> archive_table_candidates(const Archive& archive) {
    std::vector<TableCandidate> candidates;
    for (std::uint32_t index = 0; index < archive.header().entry_count; ++index) {
        const auto entry = archive.read_entry_at(index);
        if (!entry || entry->type_id != kTableTypeId) continue;
        const auto label = entry->namespace_id();
        if (!label) continue;
        candidates.push_back({std::string(label->as_str()), entry->file_id, entry->comp_size});
    }
    return candidates;
}

// The candidates of either kind of container.
std::vector<TableCandidate> table_candidates(const Container& container);

}  // namespace dat
