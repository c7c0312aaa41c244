#pragma once
// Records fetched from a container by file id, the way the weenie and
// landblock reports fetch them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dattool/dat/container.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/records/weenie.hpp"

namespace dat {

// The file decoded as one weenie record; none when it cannot be read or
// decoded, whatever the reason.
std::optional<Weenie> read_weenie_file(const Container& container, std::optional<std::string_view> namespace_label,
                                       std::uint32_t id);

// The cell landblock `cell_id`; failing to read or decode it is the error.
Expected<CellLandblock> read_cell_landblock(const Container& container,
                                            std::optional<std::string_view> namespace_label, std::uint32_t cell_id);

// The landblock info `info_id`: none when the container cannot give its
// bytes (most blocks have none), an error when they do not decode.
Expected<std::optional<LandblockInfo>> read_landblock_info(const Container& container,
                                                           std::optional<std::string_view> namespace_label,
                                                           std::uint32_t info_id);

// Both records of a block, as landblock shows them.
struct LandblockRecords {
    std::uint32_t cell_id = 0;
    CellLandblock cell;
    std::uint32_t info_id = 0;
    std::optional<LandblockInfo> info;
};

// `id` is a bare block number (low half 0) or any id taken as the cell
// landblock's (well_known.hpp).
Expected<LandblockRecords> read_landblock(const Container& container, std::optional<std::string_view> namespace_label,
                                          std::uint32_t id);

}  // namespace dat
