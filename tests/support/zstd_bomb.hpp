#pragma once
// Decompression bombs: valid zstd frames, a few bytes per 128 KiB of
// output, for tests of what reading a small file that decodes to gigabytes
// costs.

#include <cstdint>

#include "dattool/dat/io.hpp"

namespace support {

// One frame of RLE blocks (4 stored bytes per 128 KiB) that decodes to
// `decoded_size` copies of `byte`; 4 GiB − 1 takes about 128 KiB. With
// `declare_size`, the frame header records the content size.
dat::Bytes zstd_rle_frame(std::uint64_t decoded_size, std::uint8_t byte = 0x42, bool declare_size = true);

}  // namespace support
