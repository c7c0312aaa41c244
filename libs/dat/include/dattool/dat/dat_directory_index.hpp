#pragma once
// Where the entries of a well-formed directory tree lie, in ascending id
// order, kept instead of the entries themselves: a leaf's entries as a
// reference to the leaf (they are read from it again when asked for), an
// inner node's entries held here (one per child, a sixty-second of them).
// A million entries then cost about a megabyte instead of 24, and opening
// touches no memory per entry.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/dat_file_entry.hpp"

namespace dat {

class DirectoryIndex {
public:
    // A run of entries in ascending id order: a whole leaf, or one held entry.
    struct Piece {
        std::uint32_t first_id;
        std::uint32_t last_id;
        std::uint32_t node;   // the leaf's offset; 0 for a held entry
        std::uint32_t count;  // the leaf's entries, or the held entry's place
        // What the leaf's entries summed to when the tree was walked: a leaf
        // read again must give the same entries, not merely the same ids.
        std::uint64_t checksum;
        // Where the run of nodes stored after the leaf ends (a read hint).
        std::uint64_t run_end;

        bool held() const { return node == 0; }
    };

    void add_leaf(std::uint32_t node, std::uint64_t run_end, std::span<const DatFileEntry> entries);
    void add_held(const DatFileEntry& entry);

    std::size_t size() const { return entries_; }
    std::span<const Piece> pieces() const { return pieces_; }
    const DatFileEntry& held(const Piece& piece) const { return held_[piece.count]; }
    // The piece whose id range would hold `id`, if any could.
    const Piece* piece_for(std::uint32_t id) const;

    static std::uint64_t checksum_of(std::span<const DatFileEntry> entries);

private:
    std::vector<Piece> pieces_;
    std::vector<DatFileEntry> held_;
    std::size_t entries_ = 0;
};

}  // namespace dat
