#pragma once
// What the commands that edit an archive in place (add, remove, compact)
// share: --wait, and the archive opened for editing, locked until the
// command ends.

#include <expected>
#include <filesystem>

#include <fmt/format.h>

#include "arguments.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/archive/editor.hpp"
#include "report.hpp"

namespace app {

class EditOptions {
public:
    void declare(Arguments& arguments) {
        arguments.flag(wait_, "--wait", "When another process is editing the archive, wait for it instead of failing");
    }

    std::expected<dat::ArchiveEditor, Failure> open(const std::filesystem::path& archive) const {
        auto editor = dat::ArchiveEditor::open(archive, wait_);
        if (!editor) return std::unexpected(Failure(editor.error()));
        if (!*editor) {
            return std::unexpected(Failure::message(fmt::format(
                "another process is editing {}; edits run one at a time (--wait waits for it to finish)",
                common::quoted(archive))));
        }
        return std::move(**editor);
    }

private:
    bool wait_ = false;
};

}  // namespace app
