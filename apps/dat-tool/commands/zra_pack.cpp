// zra-pack: every regular file named "<hex id>.<hex type>" in a directory
// becomes one resource of a new archive.

#include <filesystem>
#include <string>
#include <string_view>

#include "command.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/common/utf8.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

Failure write_failure(const dat::DatError& error) { return Failure(error).with_context("Failed to write ZRA file"); }

// Writes the archive beside the output and moves it into place once it is
// complete, so a failure never damages an existing archive. Where no file can
// be made beside it, or the output is no regular file we may write, it is
// written in place.
CommandResult write_archive(dat::ZraWriter writer, const std::filesystem::path& output) {
    auto replacement = dat::ReplacementFile::open(output);
    if (!replacement) return std::unexpected(write_failure(replacement.error()));
    if (auto written = std::move(writer).write_to(replacement->take_file()); !written) {
        return std::unexpected(write_failure(written.error()));
    }
    if (auto committed = replacement->commit(); !committed) return std::unexpected(write_failure(committed.error()));
    return {};
}

Failure name_failure(const dat::PackNameError& error, std::string_view name) {
    return Failure::message(std::string(common::describe(error.error))).with_context(error.context(name));
}

class ZraPack final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(input_, "INPUT", "Input directory containing files named [ID].[TYPE] (hex)")
            .path(output_, "OUTPUT", "Output ZRA file")
            .flag(compress_, "-c,--compress", "Enable compression");
    }

    CommandResult run() override {
        // The writer seeks back to the header at the end: a pipe would get a
        // broken archive, so it is refused before anything is written.
        if (auto seekable = dat::refuse_unseekable(output_); !seekable) {
            return std::unexpected(write_failure(seekable.error()));
        }
        auto writer = dat::ZraWriter::new_();
        writer.compress = compress_;
        const std::string_view label = dat::pack_namespace_for(output_);

        auto& out = standard_output();
        out.print("Packing files from {} into {}\n", common::quoted(input_), common::quoted(output_));

        std::error_code error;
        std::filesystem::directory_iterator listing(input_, error);
        if (error) {
            return std::unexpected(
                Failure(dat::IoError::from_errno(error.value())).with_context("Failed to read input directory"));
        }
        std::size_t packed = 0;
        for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
            if (error) break;
            const auto& path = listing->path();
            std::error_code not_a_file;
            if (!std::filesystem::is_regular_file(path, not_a_file)) continue;

            const std::string raw_name = path.filename().native();
            const std::string name = common::is_valid_utf8(raw_name) ? raw_name : std::string();
            auto parsed = dat::parse_pack_file_name(name);
            if (!parsed) return std::unexpected(name_failure(parsed.error(), name));
            if (!*parsed) {
                out.print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
                continue;
            }
            auto bytes = dat::read_whole_file(path);
            if (!bytes) return std::unexpected(Failure(bytes.error()));
            if (auto added = writer.add(label, (*parsed)->id, (*parsed)->type, std::move(*bytes)); !added) {
                return std::unexpected(Failure(added.error()));
            }
            ++packed;
        }
        if (error) return std::unexpected(Failure(dat::IoError::from_errno(error.value())));

        if (auto written = write_archive(std::move(writer), output_); !written) return written;
        out.print("Successfully packed {} files into {}\n", packed, common::quoted(output_));
        return {};
    }

private:
    std::filesystem::path input_;
    std::filesystem::path output_;
    bool compress_ = false;
};

}  // namespace

extern const CommandInfo zra_pack_command = command<ZraPack>("zra-pack", "Pack a directory into an ZRA archive");

}  // namespace app
