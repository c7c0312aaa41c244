#include "dattool/dat/workflows/archive_output.hpp"

#include <vector>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/output.hpp"

namespace dat {

JobResult<ArchiveSummary> write_archive(const std::filesystem::path& output, const ArchiveSources& sources,
                                        const ArchiveJob& job, const ProgressCallback& progress) {
    const auto write_failure = [&](DatError error) { return job_failure(std::move(error), job.write_context); };
    if (auto seekable = refuse_unseekable(output); !seekable) return write_failure(seekable.error());
    if (job.inputs) {
        if (auto refused = refuse_input(output, *job.inputs); !refused) return write_failure(refused.error());
    }
    auto replacement = ReplacementFile::open(output, {.inputs = job.inputs});
    if (!replacement) return write_failure(replacement.error());
    // From here on, a failure may concern a file the user never named.
    const std::string detail = replacement->in_place() ? std::string() : job.temporary_detail;
    const auto late_failure = [&](DatError error) {
        return std::unexpected(JobError{std::move(error), job.write_context, detail});
    };
    auto writer = ZraStreamWriter::create(replacement->take_file(), job.compression);
    if (!writer) return late_failure(writer.error());
    writer->reserve(sources.size());

    const unsigned jobs = std::max(job.jobs, 1u);
    // One compression context per worker: contexts are not shared between threads.
    std::vector<ZraResourceEncoder> encoders;
    encoders.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) encoders.emplace_back(job.compression);
    JobProgress done{.files_total = sources.size()};
    std::optional<JobError> failure;
    std::size_t next = 0;
    std::size_t written = 0;
    common::run_ordered<std::size_t, JobResult<ZraEncodedResource>>(
        jobs, files_in_flight(jobs),
        [&]() -> std::optional<std::size_t> {
            if (next == sources.size()) return std::nullopt;
            return next++;
        },
        [&](std::size_t& index, unsigned worker) -> JobResult<ZraEncodedResource> {
            auto bytes = sources.read(index);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return encoders[worker].encode(std::move(*bytes));
        },
        [&](JobResult<ZraEncodedResource>&& encoded) {
            if (!encoded) {
                failure = std::move(encoded.error());
                return false;
            }
            const std::uint64_t size = encoded->size;
            const ArchiveResource resource = sources.resource(written++);
            if (auto stored = writer->write_encoded(resource.label, resource.id, resource.type, std::move(*encoded),
                                                    resource.pruned);
                !stored) {
                failure = JobError{std::move(stored.error()), job.write_context, detail};
                return false;
            }
            ++done.files_done;
            done.bytes_done += size;
            if (progress) progress(done);
            return true;
        });
    if (failure) return std::unexpected(std::move(*failure));

    if (auto finished = std::move(*writer).finish(); !finished) return late_failure(finished.error());
    if (auto committed = replacement->commit(); !committed) return late_failure(committed.error());
    return ArchiveSummary{done.files_done, done.bytes_done};
}

}  // namespace dat
