/*
 * Checks every entry of a container with the backend's checks on several workers, reporting
 * problems and progress in walk order and then whole-archive problems. Batches are taken from
 * checks->next on the calling thread until they hold 64 items or at least 1 MiB of weight, checked
 * by check_batch on a worker, and delivered back in order, where delivered, the problem callback
 * and progress run.
 */
#include "dattool/dat/workflows/verify.hpp"

#include <algorithm>
#include <vector>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/entry_stream.hpp"

namespace dat {
namespace {

constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchWeight = std::uint64_t{1} << 20;

}  // namespace

JobResult<VerifySummary> verify(const Container& container, unsigned jobs, const ProblemCallback& report,
                                const ProgressCallback& progress) {
    jobs = std::max(jobs, 1u);
    const auto checks = container.backend().verify_checks();
    VerifySummary summary;
    JobProgress done{.files_total = container.file_count()};
    std::optional<JobError> failure;
    bool walked = false;  // the last item was taken
    const auto report_problem = [&](VerifyProblem problem) {
        if (report) report(problem);
        ++summary.problems;
    };
    // Files go to the workers in batches: a million small files handed over
    // one by one spend more time waking threads than checking.
    struct Batch {
        std::vector<VerifyItem> items;
        std::uint64_t weight = 0;
    };
    common::run_ordered<Batch, Batch>(
        jobs, files_and_bytes_in_flight(jobs),
        [&]() -> std::optional<Batch> {
            Batch batch;
            // An error from next stops the taking; batches already taken still go through and are
            // counted before the error is returned.
            while (!failure && !walked && batch.items.size() < kBatchFiles && batch.weight < kBatchWeight) {
                auto item = checks->next();
                if (!item) {
                    failure = std::move(item.error());
                    break;
                }
                // An empty item ends the walk.
                walked = !*item;
                if (walked) break;
                batch.weight += (*item)->weight;
                batch.items.push_back(std::move(**item));
            }
            if (batch.items.empty()) return std::nullopt;
            return batch;
        },
        [&](Batch& batch) {
            EntryStream::keep_decoders_on_this_thread();
            checks->check_batch(batch.items);
            return std::move(batch);
        },
        [&](Batch&& batch) {
            // Progress counts every item delivered, with or without problems.
            for (auto& item : batch.items) {
                checks->delivered(item);
                ++summary.files;
                for (auto& what : item.problems) report_problem({item.name, std::move(what)});
                ++done.files_done;
                done.bytes_done += item.bytes;
                if (progress) progress(done);
            }
            // Never stops the pipeline: problems are reported, not fatal.
            return true;
        },
        [](const Batch& batch) { return batch.weight; });
    if (failure) return std::unexpected(std::move(*failure));

    // Whole-archive checks run only after a walk without failure, so their problems follow every
    // per-file one.
    auto whole = checks->after_walk();
    if (!whole) return std::unexpected(std::move(whole.error()));
    for (auto& problem : *whole) report_problem(std::move(problem));
    return summary;
}

}  // namespace dat
