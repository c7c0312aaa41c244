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

// A reader for the entry of `size` decoded bytes at `position` of its
// container's walk. A compressed one (zstd frames, an LRS stream) is decoded
// as a stream that each read continues from where the last one stopped (a
// read before that point starts it again); one stored as it is reads its
// own range, as its kind's backend knows how.
Expected<std::unique_ptr<PartReader>> part_reader(const Container& container, const ContainerEntry& entry,
                                                  std::uint64_t position, std::uint64_t size);

// For the readers: copies the part of `piece` (which holds the bytes from
// `piece_start`) that `out` wants from `offset`; advances both.
void take_from(std::span<const std::uint8_t> piece, std::uint64_t piece_start, std::uint64_t& offset,
               std::span<std::uint8_t>& out);
// The error of a file whose data ends at `at` of its `size` bytes.
DatError ends_early(const ContainerEntry& entry, std::uint64_t at, std::uint64_t size);

}  // namespace dat
