// remove: entries of an archive removed in place as one edit
// (dat/archive/editor.hpp says how an edit stays safe).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/archive_edit.hpp"
#include "commands/command_helpers.hpp"
#include "commands/job_options.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

class Remove final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(archive_, "ARCHIVE", "Archive to remove the files from")
            .texts(id_texts_, "ID", "Ids of the files to remove")
            .namespace_label(namespace_);
        edit_.declare(arguments);
    }

    // The archive is opened before any id is read, so a bad archive is reported ahead of a bad id.
    CommandResult run() override {
        auto editor = edit_.open(archive_);
        if (!editor) return std::unexpected(editor.error());
        std::vector<std::uint32_t> ids;
        // Every id is parsed before anything is removed, so a bad id anywhere in the list leaves
        // the archive unchanged.
        for (const auto& text : id_texts_) {
            auto id = id_argument(text);
            if (!id) return std::unexpected(id.error());
            ids.push_back(*id);
        }
        // All ids are removed as one edit, each under the same namespace.
        auto removed = editor->remove(ids, namespace_);
        if (!removed) return std::unexpected(job_failure(removed.error()));
        standard_output().print("removed {} files: {}\n", removed->removed, archive_.string());
        return {};
    }

private:
    std::filesystem::path archive_;
    std::vector<std::string> id_texts_;
    std::optional<std::string> namespace_;
    // Declares the edit's own options after --namespace and opens the archive for run.
    EditOptions edit_;
};

}  // namespace

extern const CommandInfo remove_command = command<Remove>("remove", "Remove files from an archive in place");

}  // namespace app
