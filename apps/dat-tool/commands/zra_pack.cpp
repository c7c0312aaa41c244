// zra-pack: every regular file named "<hex id>.<hex type>" in a directory
// becomes one resource of a new archive. The folder is listed and every
// name checked first; then the files are read in batches per job, in id
// order, and written at once.

#include <filesystem>
#include <string>
#include <string_view>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/compression_options.hpp"
#include "commands/job_options.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/workflows/pack.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

constexpr const char* kWriteContext = "Failed to write ZRA file";

class ZraPack final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(input_, "INPUT", "Input directory containing files named [ID].[TYPE] (hex)")
            .path(output_, "OUTPUT", "Output ZRA file");
        compression_.declare(arguments, CompressionOptions::Checksum::NotOffered);
        arguments.namespace_label(namespace_,
                                  "Namespace of the packed files (default: eor/cell when the output's name "
                                  "mentions \"cell\", else eor/portal)");
        compression_.declare_level(arguments);
        job_.declare(arguments);
    }

    CommandResult run() override {
        // The writer seeks back to the header at the end: a pipe would get a
        // broken archive, so it is refused before anything is written.
        if (auto seekable = dat::refuse_unseekable(output_); !seekable) {
            return std::unexpected(Failure(dat::DatError(seekable.error())).with_context(kWriteContext));
        }
        auto label = checked(dat::pack_namespace(output_, namespace_));
        if (!label) return std::unexpected(label.error());

        auto& out = report_output(output_);
        if (!job_.quiet()) {
            out.print("Packing files from {} into {}\n", common::quoted(input_), common::quoted(output_));
        }
        auto folder = dat::list_pack_files(input_, *label, [&](std::string_view name) {
            out.print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
        });
        if (!folder) return std::unexpected(listing_failure(folder.error()));

        // Kept apart: the listing itself goes to the packing job.
        const dat::InputFiles inputs = std::move(folder->inputs);
        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        const dat::ArchiveJob job{.compression = compression_.chosen(),
                                  .jobs = job_.jobs(),
                                  .write_context = kWriteContext,
                                  .temporary_detail = "could not write " + common::quoted(output_),
                                  .inputs = &inputs};
        auto packed = dat::pack_listed_files(std::move(*folder), *label, output_, job, progress.callback());
        progress.clear();
        if (!packed) return std::unexpected(job_failure(packed.error(), IoUnderContext::FullError));
        if (!job_.quiet()) out.print("Successfully packed {} files into {}\n", packed->files, common::quoted(output_));
        return {};
    }

private:
    std::filesystem::path input_;
    std::filesystem::path output_;
    CompressionOptions compression_;
    std::optional<std::string> namespace_;
    JobOptions job_{1};
};

}  // namespace

extern const CommandInfo zra_pack_command = command<ZraPack>("zra-pack", "Pack a directory into an ZRA archive");

}  // namespace app
