// verify: every file of a DAT or archive read and decoded, and an archive's
// index checked; one line per problem, then a count, and for an archive
// without problems a note of its reclaimable bytes, if it has any.

#include <filesystem>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/each_container.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/workflows/verify.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

class Verify final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.paths(paths_, "PATH", kPathsHelp);
        job_.declare(arguments);
    }

    CommandResult run() override {
        return each_.run(paths_, [&](const std::filesystem::path& path) { return run_on(path); });
    }

    // A container with problems is a finding, not a failure to report.
    int exit_status() const override { return problems_ == 0 && !each_.any_failed() ? 0 : 1; }

private:
    CommandResult run_on(const std::filesystem::path& path) {
        auto container = open_named_container(path);
        if (!container) return std::unexpected(container.error());

        auto& out = standard_output();
        ProgressLine progress = ProgressLine::on_terminal(job_.quiet());
        auto checked = dat::verify(
            *container, job_.jobs(),
            [&](const dat::VerifyProblem& problem) {
                progress.clear();
                out.print("{}: {}\n", problem.entry, problem.what);
            },
            progress.callback());
        progress.clear();
        if (!checked) return std::unexpected(job_failure(checked.error()));
        if (!job_.quiet()) out.print("checked {} files: {} problems\n", checked->files, checked->problems);
        problems_ += checked->problems;
        // Unreferenced bytes are no problem. Only an index that passed every
        // check says truly which bytes nothing points at.
        if (checked->problems == 0 && !job_.quiet()) {
            auto reclaimable = app::checked(container->backend().reclaimable_bytes());
            if (!reclaimable) return std::unexpected(reclaimable.error());
            if (reclaimable->value_or(0) > 0) {
                out.print("note: {} reclaimable bytes, which no entry uses; compact removes them\n", **reclaimable);
            }
        }
        return {};
    }

    std::vector<std::filesystem::path> paths_;
    JobOptions job_;
    EachContainer each_;
    std::uint64_t problems_ = 0;
};

}  // namespace

extern const CommandInfo verify_command =
    command<Verify>("verify", "Read and decode every file of a container and check its index");

}  // namespace app
