#pragma once
// What extract reads from texture and sound records, and the standard files
// it makes of them: a JPEG texture's image bytes, and a RIFF WAVE file built
// from a sound record. Nothing outside the record is ever read: a record too
// short for what is asked yields nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dattool/dat/io.hpp"

namespace dat {

constexpr std::uint32_t kJpegTextureFormat = 500;
constexpr std::size_t kTextureFormatOffset = 16;
constexpr std::size_t kTextureImageOffset = 24;  // a JPEG texture's image data starts here
constexpr std::size_t kSoundSamplesOffset = 30;

// The texture's format code (u32 at offset 16).
std::optional<std::uint32_t> texture_format(std::span<const std::uint8_t> record);

// The JPEG file inside a texture record of format 500: everything from
// offset 24 on.
std::optional<std::span<const std::uint8_t>> jpeg_image(std::span<const std::uint8_t> texture_record);

// The WAVE file of a sound record: the 16-byte format block at offset 12
// as the "fmt " chunk, the bytes from offset 30 as the "data" chunk.
std::optional<Bytes> wave_file(std::span<const std::uint8_t> sound_record);

// A resource in its standard format, as extract writes it: a JPEG texture
// (top byte 0x06, format 500) as ".jpg", a sound (top byte 0x0A) as ".wav".
struct NativeFile {
    std::string_view extension;  // "jpg" or "wav"
    Bytes bytes;
};
// The native file of resource `id`, or nothing when extract writes it raw
// (other kinds, other texture formats, records too short).
std::optional<NativeFile> native_file(std::uint32_t id, std::span<const std::uint8_t> record);

}  // namespace dat
