/*
 * Turns resource records into files other programs can read. A texture whose format field names
 * JPEG yields the image bytes that follow its header. A sound record yields a WAV file: a RIFF
 * header built around the record's 16-byte format block, then its samples. native_file picks the
 * conversion by the id's resource prefix.
 */
#include "dattool/dat/native_formats.hpp"

#include "dattool/dat/byte_writer.hpp"
#include "dattool/dat/cursor.hpp"
#include "dattool/dat/well_known.hpp"

namespace dat {
namespace {

constexpr std::size_t kSoundFormatOffset = 12;
constexpr std::size_t kSoundFormatSize = 16;
// 12 bytes of RIFF header, 8 of fmt chunk header, 16 of format and 8 of data chunk header make 44.
constexpr std::size_t kWaveHeaderSize = 44;

void tag(ByteWriter& out, std::string_view text) {
    out.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Gives nullopt when the cursor cannot read four bytes at the format offset.
std::optional<std::uint32_t> texture_format(std::span<const std::uint8_t> record) {
    ByteCursor cursor(record, kTextureFormatOffset);
    auto format = cursor.u32();
    if (!format) return std::nullopt;
    return *format;
}

std::optional<std::span<const std::uint8_t>> jpeg_image(std::span<const std::uint8_t> record) {
    // A missing format compares unequal, so short records fail the check too.
    if (texture_format(record) != kJpegTextureFormat || record.size() < kTextureImageOffset) return std::nullopt;
    return record.subspan(kTextureImageOffset);
}

std::optional<Bytes> wave_file(std::span<const std::uint8_t> record) {
    ByteCursor cursor(record, kSoundFormatOffset);
    auto format = cursor.bytes(kSoundFormatSize);
    // Both the format block and the start of the samples must lie within the record.
    if (!format || record.size() < kSoundSamplesOffset) return std::nullopt;
    const auto samples = record.subspan(kSoundSamplesOffset);
    Bytes file;
    file.reserve(kWaveHeaderSize + samples.size());
    ByteWriter out(file);
    tag(out, "RIFF");
    out.u32(static_cast<std::uint32_t>(record.size() + 6));  // the file length minus 8
    tag(out, "WAVEfmt ");
    out.u32(kSoundFormatSize);
    out.bytes(*format);
    tag(out, "data");
    out.u32(static_cast<std::uint32_t>(samples.size()));
    out.bytes(samples);
    return file;
}

// The JPEG bytes are copied out of the record. A WAV file is moved into the result.
std::optional<NativeFile> native_file(std::uint32_t id, std::span<const std::uint8_t> record) {
    switch (resource_prefix(id)) {
        case kTexturePrefix:
            if (const auto image = jpeg_image(record)) return NativeFile{"jpg", Bytes(image->begin(), image->end())};
            return std::nullopt;
        case kSoundPrefix:
            if (auto wave = wave_file(record)) return NativeFile{"wav", std::move(*wave)};
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace dat
