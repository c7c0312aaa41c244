#pragma once
// Generated terrain for a rectangle of cell landblocks: the bundled sample
// world and the benchmarks' full world. A vertex's height depends only on
// its place in the world's grid (smooth value noise under an island's
// shape), so two blocks that share an edge agree on every vertex of it.
// The same region and seed give the same bytes on every run.

#include <cstdint>
#include <vector>

#include "support/record_builders.hpp"

namespace support {

struct WorldRegion {
    std::uint32_t x = 0;       // the south-west block
    std::uint32_t y = 0;
    std::uint32_t width = 1;   // blocks eastwards, x + width <= 256
    std::uint32_t height = 1;  // blocks northwards, y + height <= 256
    std::uint32_t seed = 1;
};

// The height byte of grid vertex (column, row) = (8x + c, 8y + r): land
// rises towards the middle of the region, water lies around it.
std::uint8_t world_height(const WorldRegion& region, std::uint32_t column, std::uint32_t row);

// The cell landblock of block (x, y) of the region, id XXYYFFFF.
CellLandblockRecord world_block(const WorldRegion& region, std::uint32_t x, std::uint32_t y);

// Every block of the region, by ascending id.
std::vector<CellLandblockRecord> world_blocks(const WorldRegion& region);

}  // namespace support
