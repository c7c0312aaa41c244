#include "support/world_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace support {
namespace {

constexpr std::uint32_t kStep = 8;  // vertex steps a block spans

// A value in [0, 1) for a lattice point, from an integer hash (no library
// function whose result could differ between machines).
double lattice(std::uint32_t seed, std::int64_t x, std::int64_t y) {
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(x) * 0xC2B2AE3D27D4EB4FULL ^
                      static_cast<std::uint64_t>(y) * 0x165667B19E3779F9ULL;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<double>(h >> 11) / static_cast<double>(1ULL << 53);
}

double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise of one octave: lattice values every `period` vertices,
// blended smoothly between them.
double octave(std::uint32_t seed, double column, double row, double period) {
    const double fx = column / period;
    const double fy = row / period;
    const auto x0 = static_cast<std::int64_t>(std::floor(fx));
    const auto y0 = static_cast<std::int64_t>(std::floor(fy));
    const double tx = smooth(fx - static_cast<double>(x0));
    const double ty = smooth(fy - static_cast<double>(y0));
    const double south = lattice(seed, x0, y0) + tx * (lattice(seed, x0 + 1, y0) - lattice(seed, x0, y0));
    const double north = lattice(seed, x0, y0 + 1) + tx * (lattice(seed, x0 + 1, y0 + 1) - lattice(seed, x0, y0 + 1));
    return south + ty * (north - south);
}

// Several octaves, each half the size and weight of the one before, in [0, 1).
double noise(std::uint32_t seed, double column, double row) {
    constexpr std::array<double, 5> kPeriods{96, 48, 24, 12, 6};
    double sum = 0;
    double weight = 1;
    double total = 0;
    for (std::size_t i = 0; i < kPeriods.size(); ++i) {
        sum += weight * octave(seed + static_cast<std::uint32_t>(i), column, row, kPeriods[i]);
        total += weight;
        weight /= 2;
    }
    return sum / total;
}

}  // namespace

std::uint8_t world_height(const WorldRegion& region, std::uint32_t column, std::uint32_t row) {
    // 0 at the region's middle, 1 at the middle of its edges.
    const double half_width = kStep * region.width / 2.0;
    const double half_height = kStep * region.height / 2.0;
    const double dx = (column - (kStep * region.x + half_width)) / half_width;
    const double dy = (row - (kStep * region.y + half_height)) / half_height;
    const double island = 1 - (dx * dx + dy * dy);
    const double relief = 2 * (noise(region.seed, column, row) - 0.5);
    const double elevation = 40 + 200 * (0.55 * island + 0.8 * relief + 0.02);
    return static_cast<std::uint8_t>(std::clamp(elevation, 4.0, 255.0));
}

CellLandblockRecord world_block(const WorldRegion& region, std::uint32_t x, std::uint32_t y) {
    CellLandblockRecord block;
    block.id = x << 24 | y << 16 | 0xFFFF;
    for (std::uint32_t c = 0; c <= kStep; ++c) {
        for (std::uint32_t r = 0; r <= kStep; ++r) {
            const std::uint8_t height = world_height(region, kStep * x + c, kStep * y + r);
            block.height[r + 9 * c] = height;
            // A terrain kind by height band, in the word's upper bits.
            block.terrain[r + 9 * c] = static_cast<std::uint16_t>((height / 32) << 2);
        }
    }
    return block;
}

std::vector<CellLandblockRecord> world_blocks(const WorldRegion& region) {
    std::vector<CellLandblockRecord> blocks;
    for (std::uint32_t x = region.x; x < region.x + region.width; ++x) {
        for (std::uint32_t y = region.y; y < region.y + region.height; ++y) blocks.push_back(world_block(region, x, y));
    }
    return blocks;
}

}  // namespace support
