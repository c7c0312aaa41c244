#include "dattool/dat/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

namespace dat {
namespace {

// What libpng's callbacks reach: the bytes written so far and, after a
// failure, libpng's message. A libpng error jumps (longjmp) from inside
// libpng back to write_png, so no frame it crosses may hold anything with
// a destructor: the message is a plain array and the bytes live with the
// caller.
struct PngSink {
    Bytes* out = nullptr;
    char message[200] = {};
};

void note(PngSink& sink, const char* message) { std::snprintf(sink.message, sizeof sink.message, "%s", message); }

void on_error(png_structp png, png_const_charp message) {
    note(*static_cast<PngSink*>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

// The library never prints; libpng's warnings about settings we chose
// ourselves carry nothing a user could act on.
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // Outside the handler: the jump must not leave an exception behind.
    if (!stored) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

int color_type(Image::Format format) {
    return format == Image::Format::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
}

// Writes the whole file into sink.out; false with sink.message set when
// libpng fails. Only plain values live in this frame (see PngSink).
bool write_png(const Image& image, PngSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (png == nullptr) {
        note(sink, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        note(sink, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, image.width, image.height, 8, color_type(image.format), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Heights and colours change gradually: the Paeth filter leaves mostly
    // runs of small values, which run-length matching packs as well as
    // libpng's defaults (every filter tried on each row, full matching) in
    // a quarter of the time: 0.11 s for the whole world's gray map, against
    // 0.44 s, and 6% smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Image Image::blank(std::uint32_t width, std::uint32_t height, Format format) {
    Image image{width, height, format, {}};
    image.pixels.assign(image.row_bytes() * height, 0);
    return image;
}

Expected<Bytes> encode_png(const Image& image) {
    if (image.pixels.size() != image.row_bytes() * image.height) {
        return fail(DatError::other("could not encode the PNG: the pixels do not fill the image"));
    }
    Bytes out;
    PngSink sink{&out};
    if (!write_png(image, sink)) return fail(DatError::other("could not encode the PNG: " + std::string(sink.message)));
    return out;
}

}  // namespace dat
