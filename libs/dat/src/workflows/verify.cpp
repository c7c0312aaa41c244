#include "dattool/dat/workflows/verify.hpp"

#include <algorithm>

#include "dattool/common/ordered_pipeline.hpp"

namespace dat {

JobResult<VerifySummary> verify(const Container& container, unsigned jobs, const ProblemCallback& report,
                                const ProgressCallback& progress) {
    jobs = std::max(jobs, 1u);
    const auto checks = container.backend().verify_checks();
    VerifySummary summary;
    JobProgress done{.files_total = container.file_count()};
    std::optional<JobError> failure;
    const auto report_problem = [&](VerifyProblem problem) {
        if (report) report(problem);
        ++summary.problems;
    };
    common::run_ordered<VerifyItem, VerifyItem>(
        jobs, files_and_bytes_in_flight(jobs),
        [&]() -> std::optional<VerifyItem> {
            auto item = checks->next();
            if (!item) {
                failure = std::move(item.error());
                return std::nullopt;
            }
            return std::move(*item);
        },
        [&](VerifyItem& item) {
            checks->check(item);
            return std::move(item);
        },
        [&](VerifyItem&& item) {
            checks->delivered(item);
            ++summary.files;
            for (auto& what : item.problems) report_problem({item.name, std::move(what)});
            ++done.files_done;
            done.bytes_done += item.bytes;
            if (progress) progress(done);
            return true;
        },
        [](const VerifyItem& item) { return item.weight; });
    if (failure) return std::unexpected(std::move(*failure));

    auto whole = checks->after_walk();
    if (!whole) return std::unexpected(std::move(whole.error()));
    for (auto& problem : *whole) report_problem(std::move(problem));
    return summary;
}

}  // namespace dat
