// add: loose files, folders of them, or the namespace folders of an
// unpacked archive, added to an archive in place as one edit
// (dat/archive/editor.hpp says how an edit stays safe).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/archive_edit.hpp"
#include "commands/command_helpers.hpp"
#include "commands/compression_options.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/archive/edit_inputs.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Binds its command-line values to the members below in declare(), then in run() checks the
// namespace, opens the archive for editing, lists the input files and adds them as one edit.
class Add final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(archive_, "ARCHIVE", "Archive to add the files to")
            .paths(inputs_, "PATH",
                   "Files named [ID].[TYPE] (hex), folders of them, or a folder of namespace folders as unpack "
                   "writes them")
            .namespace_label(namespace_,
                             "Namespace of the added files (default: the archive's only one; for an empty archive, "
                             "eor/cell when its name mentions \"cell\", else eor/portal)");
        // The compression flags go first, then --replace and --quiet, and the level after them.
        compression_.declare(arguments, CompressionOptions::Checksum::Offered);
        arguments.flag(replace_, "--replace", "Give files the archive holds already the new bytes (else they fail the edit)")
            .flag(quiet_, "-q,--quiet", "No progress line and no summary");
        compression_.declare_level(arguments);
        edit_.declare(arguments);
    }

    CommandResult run() override {
        std::optional<dat::ResourceNamespace> ns;
        // The label is checked as a namespace name and for control characters before the archive
        // is opened, so a bad --namespace fails without taking the edit lock.
        if (namespace_) {
            auto label = checked(dat::ResourceNamespace::new_(*namespace_));
            if (!label) return std::unexpected(label.error());
            if (auto plain = dat::refuse_control_characters(*namespace_); !plain) {
                return std::unexpected(Failure(plain.error()));
            }
            ns = *label;
        }
        // Fails at once if another process is editing the archive, unless --wait was given.
        auto editor = edit_.open(archive_);
        if (!editor) return std::unexpected(editor.error());

        auto& out = standard_output();
        // With no --namespace, ns stays empty and list_added_files chooses the namespace; each
        // name not in [ID].[TYPE] form is skipped, and reported unless -q is given.
        auto files = dat::list_added_files(*editor, inputs_, ns, [&](std::string_view name) {
            if (!quiet_) out.print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
        });
        if (!files) return std::unexpected(listing_failure(files.error()));
        ProgressLine progress = ProgressLine::on_terminal(quiet_);
        const dat::AddOptions options{compression_.chosen(), replace_};
        auto added = editor->add(std::move(*files), options, progress.callback());
        // Clears the progress line before the error check, so a failure message or the summary
        // does not print over it.
        progress.clear();
        if (!added) return std::unexpected(job_failure(added.error()));
        if (!quiet_) out.print("added {} files, replaced {}: {}\n", added->added, added->replaced, archive_.string());
        return {};
    }

private:
    std::filesystem::path archive_;
    std::vector<std::filesystem::path> inputs_;
    std::optional<std::string> namespace_;
    CompressionOptions compression_;
    bool replace_ = false;
    bool quiet_ = false;
    EditOptions edit_;
};

}  // namespace

// Registered here under "add"; it appears in the table once it is listed in command_list.def.
extern const CommandInfo add_command = command<Add>("add", "Add files to an archive in place, or replace them");

}  // namespace app
