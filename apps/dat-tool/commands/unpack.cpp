// unpack: every file of a DAT or archive into a folder, as loose files that
// zra-pack packs back with the same ids and types.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/job_options.hpp"
#include "dattool/common/parse_id.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Its arguments fill the fields below; run then opens the container, turns the options into
// dat::UnpackOptions, hands the whole job to dat::unpack and prints the totals it returns.
class Unpack final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(path_)
            .path(output_, "OUTDIR", "Folder to write the files into (created with its parents)")
            .namespace_label(namespace_, "Only this namespace of an archive, straight into OUTDIR")
            .list(types_, "--type", "CODES", "Only files of these type codes (hexadecimal)", is_type_code,
                  "a hexadecimal type code")
            .flag(native_, "--native", "Write JPEG textures as .jpg and sounds as .wav, as extract does");
        job_.declare(arguments);
    }

    CommandResult run() override {
        auto container = open_named_container(path_);
        if (!container) return std::unexpected(container.error());
        // Fields in UnpackOptions order: namespace, type codes (empty here and filled by the next
        // loop), native conversion, job count.
        dat::UnpackOptions options{namespace_, {}, native_, job_.jobs()};
        // The dereference relies on the --type list having been checked by is_type_code at parse
        // time, so each code parses as hexadecimal; "1A" becomes 26.
        for (const auto& type : types_) options.types.push_back(*common::parse_u32_radix(type, 16));

        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        auto unpacked = dat::unpack(*container, output_, options, progress.callback());
        // Cleared before an error or the summary is printed, so neither lands on a half-drawn
        // progress line.
        progress.clear();
        if (!unpacked) return std::unexpected(job_failure(unpacked.error()));
        // Quiet mode drops only the summary; a failure is still returned above.
        if (!job_.quiet()) {
            standard_output().print("Unpacked {} files ({} bytes) into {}\n", unpacked->files, unpacked->bytes,
                                    common::quoted(output_));
        }
        return {};
    }

private:
    std::filesystem::path path_;
    std::filesystem::path output_;
    std::optional<std::string> namespace_;
    std::vector<std::string> types_;
    // Without --native, JPEG textures and sounds are not written as .jpg and .wav.
    bool native_ = false;
    JobOptions job_;
};

}  // namespace

// Registers the command as "unpack"; the external linkage lets the command table elsewhere refer
// to this object.
extern const CommandInfo unpack_command =
    command<Unpack>("unpack", "Write every file of a container into a folder, ready for zra-pack");

}  // namespace app
