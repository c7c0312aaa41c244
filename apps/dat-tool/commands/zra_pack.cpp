// zra-pack: every regular file named "<hex id>.<hex type>" in a directory
// becomes one resource of a new archive. The folder is listed and every
// name checked first; then the files are read one at a time per job, in id
// order, and written at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "command.hpp"
#include "commands/job_options.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/common/utf8.hpp"
#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/workflows/pack.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

constexpr const char* kWriteContext = "Failed to write ZRA file";

Failure name_failure(const dat::PackNameError& error, std::string_view name) {
    return Failure::message(std::string(common::describe(error.error))).with_context(error.context(name));
}

// The files to pack, in the order the system lists them: names that are not
// "<hex id>.<hex type>" are reported ("Skipping ...") or fail, and so does a
// repeated id, before any file is read.
class PackListing {
public:
    explicit PackListing(std::string_view label) : label_(label) {}

    CommandResult take(const std::filesystem::path& path, Output& out) {
        const std::string raw_name = path.filename().native();
        const std::string name = common::is_valid_utf8(raw_name) ? raw_name : std::string();
        auto parsed = dat::parse_pack_file_name(name);
        if (!parsed) return std::unexpected(name_failure(parsed.error(), name));
        if (!*parsed) {
            out.print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
            return {};
        }
        const auto [id, type] = **parsed;
        if (!ids_.insert(id).second) {
            return std::unexpected(Failure(dat::DatError::duplicate_namespaced_id(std::string(label_), id)));
        }
        // A file too large for the archive is refused now, as when files were
        // read while listing; one whose size cannot be read fails when read.
        std::error_code unknown;
        const auto size = std::filesystem::file_size(path, unknown);
        if (auto fits = dat::zra_resource_fits(label_, id, unknown ? 0 : size); !fits) {
            return std::unexpected(Failure(fits.error()));
        }
        if (auto fits = dat::zra_entry_count_fits(files_.size() + 1); !fits) {
            return std::unexpected(Failure(fits.error()));
        }
        files_.push_back({id, type, path});
        return {};
    }

    std::vector<dat::LooseFile> files() && { return std::move(files_); }

private:
    std::string_view label_;
    std::unordered_set<std::uint32_t> ids_;
    std::vector<dat::LooseFile> files_;
};

class ZraPack final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(input_, "INPUT", "Input directory containing files named [ID].[TYPE] (hex)")
            .path(output_, "OUTPUT", "Output ZRA file")
            .flag(compress_, "-c,--compress", "Enable compression")
            .namespace_label(namespace_,
                             "Namespace of the packed files (default: eor/cell when the output's name "
                             "mentions \"cell\", else eor/portal)");
        job_.declare(arguments);
    }

    CommandResult run() override {
        // The writer seeks back to the header at the end: a pipe would get a
        // broken archive, so it is refused before anything is written.
        if (auto seekable = dat::refuse_unseekable(output_); !seekable) {
            return std::unexpected(Failure(dat::DatError(seekable.error())).with_context(kWriteContext));
        }
        const std::string label = namespace_ ? *namespace_ : std::string(dat::pack_namespace_for(output_));
        if (auto valid = dat::ResourceNamespace::new_(label); !valid) return std::unexpected(Failure(valid.error()));

        auto& out = standard_output();
        if (!job_.quiet()) {
            out.print("Packing files from {} into {}\n", common::quoted(input_), common::quoted(output_));
        }
        std::error_code error;
        std::filesystem::directory_iterator listing(input_, error);
        if (error) {
            return std::unexpected(
                Failure(dat::IoError::from_errno(error.value())).with_context("Failed to read input directory"));
        }
        PackListing files(label);
        for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
            if (error) break;
            std::error_code not_a_file;
            if (!std::filesystem::is_regular_file(listing->path(), not_a_file)) continue;
            if (auto taken = files.take(listing->path(), out); !taken) return taken;
        }
        if (error) return std::unexpected(Failure(dat::IoError::from_errno(error.value())));

        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        const dat::ArchiveJob job{{.enabled = compress_}, job_.jobs(), kWriteContext};
        auto packed = dat::pack_loose_files(std::move(files).files(), label, output_, job, progress.callback());
        progress.clear();
        if (!packed) return std::unexpected(job_failure(packed.error(), false));
        if (!job_.quiet()) out.print("Successfully packed {} files into {}\n", packed->files, common::quoted(output_));
        return {};
    }

private:
    std::filesystem::path input_;
    std::filesystem::path output_;
    bool compress_ = false;
    std::optional<std::string> namespace_;
    JobOptions job_{1};
};

}  // namespace

extern const CommandInfo zra_pack_command = command<ZraPack>("zra-pack", "Pack a directory into an ZRA archive");

}  // namespace app
