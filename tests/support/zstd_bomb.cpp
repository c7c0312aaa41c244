#include "support/zstd_bomb.hpp"

#include <algorithm>

namespace support {

dat::Bytes zstd_rle_frame(std::uint64_t decoded_size, std::uint8_t byte, bool declare_size) {
    constexpr std::uint64_t kBlock = 128 * 1024;  // the largest block a frame may hold
    dat::Bytes frame = {0x28, 0xB5, 0x2F, 0xFD};  // magic
    // Frame header descriptor: an 8-byte content size (flag 3) or none
    // (flag 0), never a single segment, so a window descriptor follows:
    // 2^17 = 128 KiB, enough for the largest block.
    frame.push_back(declare_size ? 0xC0 : 0x00);
    frame.push_back(7 << 3);
    if (declare_size) {
        for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(decoded_size >> (8 * i)));
    }
    std::uint64_t left = decoded_size;
    do {
        const std::uint64_t block = std::min(left, kBlock);
        left -= block;
        // Block header: last-block bit, type 1 (RLE), the block's decoded size.
        const auto header = static_cast<std::uint32_t>((block << 3) | (1 << 1) | (left == 0 ? 1 : 0));
        frame.push_back(static_cast<std::uint8_t>(header));
        frame.push_back(static_cast<std::uint8_t>(header >> 8));
        frame.push_back(static_cast<std::uint8_t>(header >> 16));
        frame.push_back(byte);
    } while (left > 0);
    return frame;
}

}  // namespace support
