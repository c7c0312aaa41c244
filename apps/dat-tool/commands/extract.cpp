// extract: textures as JPEG files, sounds as WAVE files, everything else
// raw. The kind of resource is the id's top byte, whatever the container
// stores as its type.

#include "commands/fetch.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/dat/well_known.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

using Path = std::filesystem::path;

Path output_or(const std::optional<Path>& output, std::uint32_t id, std::string_view extension) {
    return output ? *output : Path(dat::id_file_name(id, extension));
}

// Announced first, then written: a failed write leaves the announcement.
template <class... Args>
CommandResult announce_and_write_raw(const Path& path, std::span<const std::uint8_t> bytes,
                                     fmt::format_string<Args...> announcement, Args&&... args) {
    standard_output().print(announcement, std::forward<Args>(args)...);
    return write_output(path, bytes);
}

CommandResult extract_texture(std::uint32_t id, const dat::Bytes& record, const std::optional<Path>& output) {
    const auto format = dat::texture_format(record);
    const auto image = dat::jpeg_image(record);
    if (!format || (*format == dat::kJpegTextureFormat && !image)) {
        return announce_and_write_raw(output_or(output, id, "bin"), record,
                                      "Texture {:08X} is too short for its format ({} bytes), exporting as .bin\n", id,
                                      record.size());
    }
    if (!image) {
        return announce_and_write_raw(output_or(output, id, "bin"), record,
                                      "Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id, *format);
    }
    const Path path = output_or(output, id, "jpg");
    if (auto written = write_output(path, *image); !written) return written;
    standard_output().print("Extracted JPEG texture {:08X} to {}\n", id, common::quoted(path));
    return {};
}

CommandResult extract_sound(std::uint32_t id, const dat::Bytes& record, const std::optional<Path>& output) {
    const auto wave = dat::wave_file(record);
    if (!wave) {
        return announce_and_write_raw(output_or(output, id, "bin"), record,
                                      "Sound {:08X} is too short for a WAV file ({} bytes), exporting as .bin\n", id,
                                      record.size());
    }
    const Path path = output_or(output, id, "wav");
    if (auto written = write_output(path, *wave); !written) return written;
    standard_output().print("Extracted WAV audio {:08X} to {}\n", id, common::quoted(path));
    return {};
}

CommandResult extract_by_kind(std::uint32_t id, const dat::Bytes& bytes, const std::optional<Path>& output) {
    const auto prefix = dat::resource_prefix(id);
    switch (prefix) {
        case dat::kModelPrefix:
            return announce_and_write_raw(output_or(output, id, "bin"), bytes,
                                          "Model {:08X} (GraphicsObject) exported as .bin (client custom format)\n",
                                          id);
        case dat::kTexturePrefix: return extract_texture(id, bytes, output);
        case dat::kSoundPrefix: return extract_sound(id, bytes, output);
        default:
            return announce_and_write_raw(output_or(output, id, "bin"), bytes,
                                          "No extraction specialist for type {:02X}, exporting raw .bin\n", prefix);
    }
}

class Extract final : public FetchCommand {
    CommandResult write_out(const dat::Container&, const dat::ContainerEntry& entry, const dat::Bytes& bytes) override {
        return extract_by_kind(entry.id, bytes, output());
    }
};

}  // namespace

extern const CommandInfo extract_command =
    command<Extract>("extract", "Extract a file to its native format if possible");

}  // namespace app
