#pragma once
// Commands that take several containers (verify), as zstd -t or head take
// several files. One path is the command as it always was. With
// several, each container's output follows a heading "==> PATH <==" (a
// blank line between them); a container that fails has its error reported
// on standard error where its output would be, and the others still run:
// the exit status is then 1.

#include <filesystem>
#include <functional>
#include <vector>

#include "dattool/common/quoted_path.hpp"
#include "report.hpp"
#include "standard_output.hpp"

namespace app {

class EachContainer {
public:
    using One = std::function<CommandResult(const std::filesystem::path&)>;

    CommandResult run(const std::vector<std::filesystem::path>& paths, const One& one) {
        if (paths.size() == 1) return one(paths.front());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            standard_output().print("{}==> {} <==\n", i == 0 ? "" : "\n", common::quoted(paths[i]));
            auto result = one(paths[i]);
            if (result) continue;
            failed_ = true;
            // In place, between the outputs it belongs between.
            (void)standard_output().flush();
            standard_error().write(render_report(result.error()));
            (void)standard_error().flush();
        }
        return {};
    }

    bool any_failed() const { return failed_; }

private:
    bool failed_ = false;
};

}  // namespace app
