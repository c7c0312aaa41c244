#pragma once
// An entry's decoded length, as documents show it beside its stored size.
// Archive entries and DAT files stored as they are state it; an
// LRS-compressed DAT file states only its stored size, and its decoded
// length is the size field that opens its stream.

#include <cstdint>
#include <optional>

#include "dattool/dat/container.hpp"

namespace dat {

enum class DecodedSizes {
    Stated,       // what the entry states: none for an LRS-compressed DAT file
    FromStreams,  // also an LRS stream's size field, read from its chain's first block
};

// With FromStreams, an LRS file's size field is read (four bytes, one block
// of the chain) and taken as it stands: a damaged stream that ends early
// decodes to fewer bytes, which verify reports. A stream shorter than its
// size field decodes to its stored bytes unchanged, so that is its length.
// Fails only when those stored bytes cannot be read.
Expected<std::optional<std::uint32_t>> decoded_size(const Container& container, const ContainerEntry& entry,
                                                    DecodedSizes sizes);

}  // namespace dat
