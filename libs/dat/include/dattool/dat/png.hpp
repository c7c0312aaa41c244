#pragma once
// 8-bit raster images and their PNG files. The encoding goes through
// libpng (png.cpp is the only code that sees it), so every PNG the tool
// writes or serves is the same bytes for the same pixels.

#include <cstddef>
#include <cstdint>

#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"

namespace dat {

// Pixels row by row, top row first, each row `width * channels()` bytes.
struct Image {
    enum class Format : std::uint8_t { Gray = 1, Rgb = 3 };

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Format format = Format::Gray;
    Bytes pixels;

    // An image of the given size, every byte 0 (black).
    static Image blank(std::uint32_t width, std::uint32_t height, Format format);

    std::size_t channels() const { return static_cast<std::size_t>(format); }
    std::size_t row_bytes() const { return std::size_t{width} * channels(); }
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t{y} * row_bytes(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t{y} * row_bytes(); }
};

// The PNG file of `image`: 8 bits per channel, grayscale or RGB, not
// interlaced, no chunks but the image's own. Fails (an Other error with
// libpng's message) for an empty image, pixels that do not match the size,
// or memory that runs out.
Expected<Bytes> encode_png(const Image& image);

}  // namespace dat
