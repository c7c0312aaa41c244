#pragma once
// Reading only the first decoded bytes of an entry (the mount's native
// views), reading no more of the container than they need.

#include <cstddef>

#include "dattool/dat/container.hpp"

namespace dat {

// The first `count` decoded bytes of the entry, or all of them when it is
// shorter. Only the blocks, stored bytes or leading frame data that hold
// them are read: a DAT chain's first blocks (an LRS stream decodes from its
// start), an archive entry's leading bytes, decoded as a zstd stream when
// it is compressed.
Expected<Bytes> read_entry_prefix(const Container& container, const ContainerEntry& entry, std::size_t count);

}  // namespace dat
