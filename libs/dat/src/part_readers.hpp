#pragma once
// Reading one file of a container at any offset without decoding it whole:
// what the mount's open files keep between reads. A reader gives exactly
// the bytes a strict whole read (Container::read) gives, or an error where
// that read fails; memory() is what it holds between reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dattool/dat/container.hpp"

namespace dat {

class PartReader {
public:
    virtual ~PartReader() = default;
    // Fills `out` with the decoded bytes from `offset`; the range lies within
    // the file's decoded length. A read that reaches the end of the file
    // also checks that the data ends there.
    virtual Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Bytes held between reads: buffers, decoder state, walked blocks.
    virtual std::size_t memory() const = 0;
};

// An archive entry stored as it is: each read reads its range. Fails as a
// whole read fails when the stored length differs from the size or the
// stored bytes leave the file. `position` is the entry's index record.
Expected<std::unique_ptr<PartReader>> stored_reader(const Container& container, const ContainerEntry& entry,
                                                    std::uint32_t position);

// A DAT file stored as it is: its block chain is walked from the first
// block as far as reads have reached, each block checked once (a return to
// one is Corruption, as is a chain that ends early), and the blocks walked
// are remembered, so a read behind the furthest one starts at its own block.
Expected<std::unique_ptr<PartReader>> chain_reader(const Container& container, const ContainerEntry& entry);

// A compressed entry (zstd frames, an LRS stream) of `size` decoded bytes:
// decoded as a stream that each read continues from where the last one
// stopped; a read before that point starts the stream again.
Expected<std::unique_ptr<PartReader>> stream_reader(const Container& container, const ContainerEntry& entry,
                                                    std::uint64_t size);

}  // namespace dat
