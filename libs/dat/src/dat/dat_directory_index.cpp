#include "dattool/dat/dat_directory_index.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace dat {

void DirectoryIndex::add_leaf(std::uint32_t node, std::uint64_t run_end, std::span<const DatFileEntry> entries) {
    if (entries.empty()) return;
    pieces_.push_back({.first_id = entries.front().id,
                       .last_id = entries.back().id,
                       .node = node,
                       .count = static_cast<std::uint32_t>(entries.size()),
                       .checksum = checksum_of(entries),
                       .run_end = run_end});
    entries_ += entries.size();
}

void DirectoryIndex::add_held(const DatFileEntry& entry) {
    pieces_.push_back({.first_id = entry.id,
                       .last_id = entry.id,
                       .node = 0,
                       .count = static_cast<std::uint32_t>(held_.size()),
                       .checksum = 0,
                       .run_end = 0});
    held_.push_back(entry);
    ++entries_;
}

const DirectoryIndex::Piece* DirectoryIndex::piece_for(std::uint32_t id) const {
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), id,
                                        [](std::uint32_t key, const Piece& piece) { return key < piece.first_id; });
    if (after == pieces_.begin()) return nullptr;
    const Piece& piece = *(after - 1);
    return id <= piece.last_id ? &piece : nullptr;
}

// A position-weighted sum (Fletcher's, in two lanes of 64-bit words): a
// changed field, or two entries trading places, changes it. It guards
// against a file rewritten under an open database, not against a forger;
// the lanes let a million entries be summed in a few instructions each.
std::uint64_t DirectoryIndex::checksum_of(std::span<const DatFileEntry> entries) {
    static_assert(std::is_trivially_copyable_v<DatFileEntry> && sizeof(DatFileEntry) % 8 == 0);
    using Lanes = std::uint64_t __attribute__((vector_size(16)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(entries.data());
    const std::size_t size = entries.size_bytes();
    Lanes sum{};
    Lanes weighted{};
    std::size_t at = 0;
    // Two vectors a step: half the loop's own instructions.
    for (; at + 2 * sizeof(Lanes) <= size; at += 2 * sizeof(Lanes)) {
        Lanes first;
        Lanes second;
        std::memcpy(&first, bytes + at, sizeof first);
        std::memcpy(&second, bytes + at + sizeof first, sizeof second);
        sum += first;
        weighted += sum;
        sum += second;
        weighted += sum;
    }
    // The rest (up to 31 bytes), zero-filled to whole vectors.
    while (at < size) {
        Lanes words{};
        const std::size_t piece = std::min(sizeof words, size - at);
        std::memcpy(&words, bytes + at, piece);
        sum += words;
        weighted += sum;
        at += piece;
    }
    const std::uint64_t mixed = (weighted[0] + 3 * weighted[1]) * 0x9E3779B97F4A7C15ull;
    return (sum[0] + 7 * sum[1]) ^ mixed ^ (mixed >> 29);
}

}  // namespace dat
