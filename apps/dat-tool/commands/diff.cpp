// diff: which files two containers do not share, or hold with other bytes
// or another type, compared by (namespace, id) in that order. The exit
// status says whether they differ, like diff(1).

#include "command.hpp"
#include "commands/input_container.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/workflows/diff.hpp"
#include "dattool/tools/diff_json.hpp"
#include "dattool/tools/json_writer.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// exit_status returns this when the comparison found any difference, and 0 otherwise.
constexpr int kDifferStatus = 3;

// "+ eor/portal:0600001A 0006 512", "- ...", "~ ... 512 -> 640 (type 0006 -> 0007)";
// a file of a DAT without a namespace as "-:{id}".
void print_line(const dat::FileComparison& file) {
    auto& out = standard_output();
    const std::string key = dat::entry_name(file.ns ? file.ns->as_str() : "-", file.id);
    switch (file.change) {
        case dat::FileChange::Added:
            // Only new_version is read for an added file, and only old_version for a removed one,
            // as each has only that side.
            out.print("+ {} {:04X} {}\n", key, file.new_version->type, file.new_version->size);
            break;
        case dat::FileChange::Removed:
            out.print("- {} {:04X} {}\n", key, file.old_version->type, file.old_version->size);
            break;
        case dat::FileChange::Changed: {
            const auto& before = *file.old_version;
            const auto& after = *file.new_version;
            // The leading type is the newer one; for example, sizes 512 to 640 with types 0006 to
            // 0007 print "~ key 0007 512 -> 640" followed by the type note.
            out.print("~ {} {:04X} {} -> {}", key, after.type, before.size, after.size);
            if (before.type != after.type) out.print(" (type {:04X} -> {:04X})", before.type, after.type);
            out.write("\n");
            break;
        }
        // run's callback already skips unchanged files, so this case prints nothing and only
        // completes the switch.
        case dat::FileChange::Unchanged: break;
    }
}

// Each JSON value takes exactly one line of standard output.
void print_json(const tools::json::Value& value) {
    // Labels are valid UTF-8 and everything else is a number: nothing fails.
    standard_output().print("{}\n", tools::json::write_compact(value).value_or(""));
}

class Diff final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(old_path_, "OLD", "The older container (DAT or ZRA)")
            .path(new_path_, "NEW", "The newer container (DAT or ZRA)")
            .namespace_label(namespace_, "Compare only the files of this namespace")
            .flag(json_, "--json", "One JSON object per line for each difference, then one with the counts");
        job_.declare_quiet(arguments);
        job_.declare_jobs(arguments);
    }

    // Both containers are opened before anything is compared, OLD first, so an unreadable NEW ends
    // the run before any difference is printed.
    CommandResult run() override {
        auto old_container = open_input(old_path_);
        if (!old_container) return std::unexpected(old_container.error());
        auto new_container = open_input(new_path_);
        if (!new_container) return std::unexpected(new_container.error());
        // Without --namespace every file is compared; the quoted names make the library's messages
        // name the files the way this command does.
        dat::DiffOptions options{.only = std::nullopt,
                                 .jobs = job_.jobs(),
                                 .old_name = common::quoted(old_path_),
                                 .new_name = common::quoted(new_path_)};
        if (namespace_) {
            // checked turns an invalid label into a Failure before either container is searched.
            auto only = checked(dat::ResourceNamespace::new_(*namespace_));
            if (!only) return std::unexpected(only.error());
            // Comparing nothing would look like "no differences".
            if (!old_container->holds_namespace(*only) && !new_container->holds_namespace(*only)) {
                return std::unexpected(Failure::message(fmt::format("neither {} nor {} holds the namespace {}",
                                                                    common::quoted(old_path_),
                                                                    common::quoted(new_path_), *namespace_)));
            }
            // The filter is set only after the label is known to exist on at least one side.
            options.only = *only;
        }

        // Quiet, the first difference answers the question.
        const auto counts = dat::diff_containers(*old_container, *new_container, options,
                                                 [&](const dat::FileComparison& file) {
                                                     // The callback returns true to carry on; quiet mode
                                                     // returns false at the first difference, as the
                                                     // comment above says.
                                                     if (file.change == dat::FileChange::Unchanged) return true;
                                                     if (job_.quiet()) return false;
                                                     if (json_) {
                                                         print_json(tools::diff_file_json(file));
                                                     } else {
                                                         print_line(file);
                                                     }
                                                     return true;
                                                 });
        // The library's error in full under the context, as diff always showed it.
        if (!counts) return std::unexpected(job_failure(counts.error(), IoUnderContext::FullError));
        // This is set before the quiet return, so the exit status reports a difference even when
        // nothing is printed.
        differ_ = !counts->same();
        if (job_.quiet()) return {};
        if (json_) {
            print_json(tools::diff_summary_json(*counts));
        } else {
            // For example, "2 added, 0 removed, 1 changed, 40 unchanged".
            standard_output().print("{} added, {} removed, {} changed, {} unchanged\n", counts->added,
                                    counts->removed, counts->changed, counts->unchanged);
        }
        return {};
    }

    // A run that failed before comparing leaves differ_ false, so this returns 0 and the status
    // comes from the failure instead.
    int exit_status() const override { return differ_ ? kDifferStatus : 0; }

private:
    std::filesystem::path old_path_;
    std::filesystem::path new_path_;
    std::optional<std::string> namespace_;
    bool json_ = false;
    // Quiet, diff prints nothing at all: the first difference answers.
    JobOptions job_{0, JobOptions::Help{.jobs = "Files compared at once (default: one per processor)",
                                        .quiet = "Print nothing; the exit status says whether the files differ"}};
    // This stays false until run completes a comparison; exit_status reads it afterwards.
    bool differ_ = false;
};

}  // namespace

// Registers Diff under the name "diff" with its one-line help.
extern const CommandInfo diff_command = command<Diff>("diff", "Compare the files of two containers");

}  // namespace app
