// compact: an archive rewritten without the bytes that edits left
// unreferenced, in place (a temporary file renamed over it) or into another
// file; the stored bytes are copied as they are.

#include <filesystem>
#include <optional>

#include "command.hpp"
#include "commands/archive_edit.hpp"
#include "commands/job_options.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

class Compact final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(archive_, "ARCHIVE", "Archive to compact")
            .output(output_, "Write the compacted archive here instead of replacing ARCHIVE")
            .flag(quiet_, "-q,--quiet", "No progress line and no summary");
        edit_.declare(arguments);
    }

    CommandResult run() override {
        auto editor = edit_.open(archive_);
        if (!editor) return std::unexpected(editor.error());
        ProgressLine progress = ProgressLine::on_terminal(quiet_);
        auto compacted = editor->compact(output_, progress.callback());
        progress.clear();
        if (!compacted) return std::unexpected(job_failure(compacted.error()));
        const auto& written = output_ ? *output_ : archive_;
        if (!quiet_) {
            report_output(written).print("compacted {} files, {} reclaimable bytes removed: {}\n", compacted->files,
                                         compacted->removed_bytes, written.string());
        }
        return {};
    }

private:
    std::filesystem::path archive_;
    std::optional<std::filesystem::path> output_;
    bool quiet_ = false;
    EditOptions edit_;
};

}  // namespace

extern const CommandInfo compact_command =
    command<Compact>("compact", "Rewrite an archive without the bytes its edits left unreferenced");

}  // namespace app
