// extract: textures as JPEG files, sounds as WAVE files, everything else
// raw. The kind of resource is the id's top byte, whatever the container
// stores as its type.

#include <fmt/format.h>

#include "commands/fetch.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/dat/well_known.hpp"

namespace app {
namespace {

// A JPEG or WAVE file: announced only once written.
FetchedFile converted(std::uint32_t id, std::string_view extension, dat::Bytes bytes, std::string_view what) {
    return {dat::id_file_name(id, extension), std::move(bytes), {}, fmt::format("Extracted {} {:08X} to ", what, id)};
}

// The record as it is: announced first, so a failed write leaves the
// announcement.
FetchedFile raw(std::uint32_t id, dat::Bytes bytes, std::string announcement) {
    return {dat::id_file_name(id, "bin"), std::move(bytes), std::move(announcement), {}};
}

FetchedFile texture(std::uint32_t id, dat::Bytes record) {
    const auto format = dat::texture_format(record);
    const auto image = dat::jpeg_image(record);
    if (!format || (*format == dat::kJpegTextureFormat && !image)) {
        const auto size = record.size();
        return raw(id, std::move(record),
                   fmt::format("Texture {:08X} is too short for its format ({} bytes), exporting as .bin\n", id, size));
    }
    if (!image) {
        return raw(id, std::move(record),
                   fmt::format("Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id, *format));
    }
    return converted(id, "jpg", dat::Bytes(image->begin(), image->end()), "JPEG texture");
}

FetchedFile sound(std::uint32_t id, dat::Bytes record) {
    auto wave = dat::wave_file(record);
    if (!wave) {
        const auto size = record.size();
        return raw(id, std::move(record),
                   fmt::format("Sound {:08X} is too short for a WAV file ({} bytes), exporting as .bin\n", id, size));
    }
    return converted(id, "wav", std::move(*wave), "WAV audio");
}

class Extract final : public FetchCommand {
    FetchedFile shape(const dat::Container&, const dat::ContainerEntry& entry, dat::Bytes bytes) const override {
        const std::uint32_t id = entry.id;
        const auto prefix = dat::resource_prefix(id);
        switch (prefix) {
            case dat::kModelPrefix:
                return raw(id, std::move(bytes),
                           fmt::format("Model {:08X} (GraphicsObject) exported as .bin (client custom format)\n", id));
            case dat::kTexturePrefix: return texture(id, std::move(bytes));
            case dat::kSoundPrefix: return sound(id, std::move(bytes));
            default:
                return raw(id, std::move(bytes),
                           fmt::format("No extraction specialist for type {:02X}, exporting raw .bin\n", prefix));
        }
    }
    // "{id}.jpg" is the same name in every namespace.
    bool names_carry_namespace() const override { return false; }
};

}  // namespace

extern const CommandInfo extract_command =
    command<Extract>("extract", "Extract a file to its native format if possible");

}  // namespace app
