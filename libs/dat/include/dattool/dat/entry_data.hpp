#pragma once
// Reading an entry's decoded bytes for jobs that compare or serve them:
// the whole file, checked against the length its entry declares, or only
// its first bytes, reading no more of the container than they need.

#include <cstddef>

#include "dattool/dat/container.hpp"

namespace dat {

// The entry's decoded bytes. When the entry states its decoded length (an
// archive entry, a DAT file stored without LRS), the bytes must have that
// length: an uncompressed archive entry whose index size and stored size
// disagree is Corruption, so a size shown without reading never differs
// from the bytes a read returns.
Expected<Bytes> read_entry_checked(const Container& container, const ContainerEntry& entry);

// The first `count` decoded bytes of the entry, or all of them when it is
// shorter. Only the blocks, stored bytes or leading frame data that hold
// them are read: a DAT chain's first blocks (an LRS stream decodes from its
// start), an archive entry's leading bytes, decoded as a zstd stream when
// it is compressed.
Expected<Bytes> read_entry_prefix(const Container& container, const ContainerEntry& entry, std::size_t count);

}  // namespace dat
