#pragma once
// What the whole-container commands (zra-pack, unpack, convert, verify,
// diff) share: --jobs, -q/--quiet, their progress line, and the library's job
// and listing errors as the command's failure.

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "arguments.hpp"
#include "dattool/common/parse_id.hpp"
#include "dattool/dat/workflows/job.hpp"
#include "dattool/dat/workflows/pack.hpp"
#include "progress.hpp"
#include "report.hpp"

namespace app {

class JobOptions {
public:
    // The help of --jobs and -q, where a command words them its own way.
    struct Help {
        const char* jobs;
        const char* quiet;
    };

    // `default_jobs` 0 means the number of cores.
    explicit JobOptions(unsigned default_jobs = 0, std::optional<Help> help = std::nullopt)
        : default_jobs_(default_jobs), help_(help) {}

    // --jobs, then -q; or one at a time, in the order a command's help shows them.
    void declare(Arguments& arguments) {
        declare_jobs(arguments);
        declare_quiet(arguments);
    }
    void declare_jobs(Arguments& arguments) {
        arguments.jobs(jobs_, help_                ? help_->jobs
                              : default_jobs_ == 0 ? "Files handled at once (default: the number of cores)"
                                                   : "Files handled at once (default: 1)");
    }
    void declare_quiet(Arguments& arguments) {
        arguments.flag(quiet_, "-q,--quiet", help_ ? help_->quiet : "No progress line and no summary");
    }

    unsigned jobs() const {
        if (jobs_) return *jobs_;
        if (default_jobs_ != 0) return default_jobs_;
        return std::max(1u, std::thread::hardware_concurrency());
    }
    bool quiet() const { return quiet_; }

private:
    unsigned default_jobs_;
    std::optional<Help> help_;
    std::optional<unsigned> jobs_;
    bool quiet_ = false;
};

// How a job's I/O error shows under its context line.
enum class IoUnderContext {
    SystemMessage,  // the system's message alone: "could not write "x": File too large"
    FullError,      // the library's error as it is: "IO error: ..." (zra-pack, diff, mount)
};

// A library job's error, with its detail and context lines over it when it
// has them.
inline Failure job_failure(const dat::JobError& error, IoUnderContext io_shown = IoUnderContext::SystemMessage) {
    const dat::IoError* io = error.error.kind() == dat::DatErrorKind::Io ? error.error.io_error() : nullptr;
    const bool bare = io && (error.context.empty() || io_shown == IoUnderContext::SystemMessage);
    Failure failure = bare ? Failure(*io) : Failure(error.error);
    if (!error.detail.empty()) failure = std::move(failure).with_context(error.detail);
    if (error.context.empty()) return failure;
    return std::move(failure).with_context(error.context);
}

// Why a folder of loose files cannot be taken (zra-pack, add): a name that
// is not hexadecimal, under its "Invalid hex ..." line, or a job error.
inline Failure listing_failure(const dat::PackListingError& error) {
    if (const auto* bad = std::get_if<dat::BadPackName>(&error)) {
        return Failure::message(std::string(common::describe(bad->error.error)))
            .with_context(bad->error.context(bad->name));
    }
    return job_failure(std::get<dat::JobError>(error));
}

}  // namespace app
