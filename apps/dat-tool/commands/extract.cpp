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

// Where the file goes: -o, or the name made from the id; and the container,
// which the output must not be.
struct Destination {
    const std::optional<Path>& output;
    const dat::InputFiles& inputs;

    Path or_named(std::uint32_t id, std::string_view extension) const {
        return output ? *output : Path(dat::id_file_name(id, extension));
    }
};

// Written, then announced (JPEG and WAVE files).
CommandResult write_and_report(const Path& path, std::span<const std::uint8_t> bytes,
                               const dat::InputFiles& inputs, std::string_view what, std::uint32_t id) {
    auto& report = report_output(path);
    if (auto written = write_output(path, bytes, inputs); !written) return written;
    report.print("Extracted {} {:08X} to {}\n", what, id, common::quoted(path));
    return {};
}

// Announced first, then written: a failed write leaves the announcement.
template <class... Args>
CommandResult announce_and_write_raw(const Path& path, std::span<const std::uint8_t> bytes,
                                     const dat::InputFiles& inputs, fmt::format_string<Args...> announcement,
                                     Args&&... args) {
    report_output(path).print(announcement, std::forward<Args>(args)...);
    return write_output(path, bytes, inputs);
}

CommandResult extract_texture(std::uint32_t id, const dat::Bytes& record, const Destination& to) {
    const auto format = dat::texture_format(record);
    const auto image = dat::jpeg_image(record);
    if (!format || (*format == dat::kJpegTextureFormat && !image)) {
        return announce_and_write_raw(to.or_named(id, "bin"), record, to.inputs,
                                      "Texture {:08X} is too short for its format ({} bytes), exporting as .bin\n", id,
                                      record.size());
    }
    if (!image) {
        return announce_and_write_raw(to.or_named(id, "bin"), record, to.inputs,
                                      "Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id, *format);
    }
    return write_and_report(to.or_named(id, "jpg"), *image, to.inputs, "JPEG texture", id);
}

CommandResult extract_sound(std::uint32_t id, const dat::Bytes& record, const Destination& to) {
    const auto wave = dat::wave_file(record);
    if (!wave) {
        return announce_and_write_raw(to.or_named(id, "bin"), record, to.inputs,
                                      "Sound {:08X} is too short for a WAV file ({} bytes), exporting as .bin\n", id,
                                      record.size());
    }
    return write_and_report(to.or_named(id, "wav"), *wave, to.inputs, "WAV audio", id);
}

CommandResult extract_by_kind(std::uint32_t id, const dat::Bytes& bytes, const Destination& to) {
    const auto prefix = dat::resource_prefix(id);
    switch (prefix) {
        case dat::kModelPrefix:
            return announce_and_write_raw(to.or_named(id, "bin"), bytes, to.inputs,
                                          "Model {:08X} (GraphicsObject) exported as .bin (client custom format)\n",
                                          id);
        case dat::kTexturePrefix: return extract_texture(id, bytes, to);
        case dat::kSoundPrefix: return extract_sound(id, bytes, to);
        default:
            return announce_and_write_raw(to.or_named(id, "bin"), bytes, to.inputs,
                                          "No extraction specialist for type {:02X}, exporting raw .bin\n", prefix);
    }
}

class Extract final : public FetchCommand {
    CommandResult write_out(const dat::Container&, const dat::ContainerEntry& entry, const dat::Bytes& bytes) override {
        return extract_by_kind(entry.id, bytes, {output(), inputs()});
    }
};

}  // namespace

extern const CommandInfo extract_command =
    command<Extract>("extract", "Extract a file to its native format if possible");

}  // namespace app
