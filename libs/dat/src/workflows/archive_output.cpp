#include "dattool/dat/workflows/archive_output.hpp"

#include <optional>
#include <vector>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/output.hpp"

namespace dat {
namespace {

// Resources go to the workers in batches of neighbours, by count and by
// bytes: a hundred thousand small files handed over one by one spend more
// time waking threads than compressing, while one large file still goes
// alone.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchWeight = std::uint64_t{1} << 20;
// A few batches a job in flight, and 8 MiB of reads at most: enough that no
// worker waits for the next batch, little beside the index.
constexpr common::InFlight batches_in_flight(unsigned jobs) {
    return {.items = std::size_t{jobs} * 4, .weight = std::uint64_t{8} << 20};
}

struct Batch {
    std::size_t first = 0;  // the index of its first resource
    std::size_t count = 0;
    std::uint64_t weight = 0;
    // Stored forms in order; a failure ends the batch.
    std::vector<JobResult<ZraEncodedResource>> encoded;
};

// The namespace of each resource, checked once per run of one label.
class LabelCache {
public:
    Expected<ResourceNamespace> of(std::string_view label) const {
        if (!last_ || label != last_->as_str()) {
            auto ns = ResourceNamespace::new_(label);
            if (!ns) return fail(ns.error());
            last_ = *ns;
        }
        return *last_;
    }

private:
    mutable std::optional<ResourceNamespace> last_;
};

// Where a resource went, in 16 bytes. A resource is stored compressed
// exactly when its stored form is shorter: the encoder keeps a frame only
// when it is strictly shorter, and stores the bytes as they are otherwise.
struct Placed {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t comp_size = 0;
};

// The index records: each resource's key from the sources, where it went
// from the placements.
class PlacedRecords final : public ZraIndexSource {
public:
    PlacedRecords(const ArchiveSources& sources, const std::vector<Placed>& placed)
        : sources_(sources), placed_(placed) {}

    std::size_t size() const override { return placed_.size(); }
    ZraEntry record(std::size_t index) const override {
        const ArchiveResource resource = sources_.resource(index);
        const Placed& placed = placed_[index];
        ZraEntry entry;
        // Each label was checked when its resources were placed.
        entry.namespace_bytes = labels_.of(resource.label).value().bytes();
        entry.file_id = resource.id;
        entry.type_id = resource.type;
        entry.offset = placed.offset;
        entry.size = placed.size;
        entry.comp_size = placed.comp_size;
        entry.flags = static_cast<std::uint8_t>((placed.comp_size < placed.size ? kZraFlagCompressed : 0) |
                                                (resource.pruned ? kZraFlagPruned : 0));
        return entry;
    }

private:
    const ArchiveSources& sources_;
    const std::vector<Placed>& placed_;
    LabelCache labels_;
};

}  // namespace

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

    const unsigned jobs = std::max(job.jobs, 1u);
    // One compression context per worker: contexts are not shared between threads.
    std::vector<ZraResourceEncoder> encoders;
    encoders.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) encoders.emplace_back(job.compression);
    JobProgress done{.files_total = sources.size()};
    std::optional<JobError> failure;
    LabelCache labels;
    std::vector<Placed> placed;
    placed.reserve(sources.size());
    std::size_t next = 0;
    const auto deliver_one = [&](JobResult<ZraEncodedResource>& encoded) {
        if (!encoded) {
            failure = std::move(encoded.error());
            return false;
        }
        const std::uint64_t size = encoded->size;
        const ArchiveResource resource = sources.resource(placed.size());
        auto ns = labels.of(resource.label);
        auto placement = ns ? writer->place(*ns, resource.id, std::move(*encoded))
                            : Expected<ZraPlacement>(std::unexpected(ns.error()));
        if (!placement) {
            failure = JobError{std::move(placement.error()), job.write_context, detail};
            return false;
        }
        placed.push_back({placement->offset, static_cast<std::uint32_t>(size), placement->comp_size});
        ++done.files_done;
        done.bytes_done += size;
        if (progress) progress(done);
        return true;
    };
    common::run_ordered<Batch, Batch>(
        jobs, batches_in_flight(jobs),
        [&]() -> std::optional<Batch> {
            Batch batch;
            batch.first = next;
            while (next < sources.size() && batch.count < kBatchFiles && batch.weight < kBatchWeight) {
                batch.weight += sources.weight(next++);
                ++batch.count;
            }
            if (batch.count == 0) return std::nullopt;
            return batch;
        },
        [&](Batch& batch, unsigned worker) {
            batch.encoded.reserve(batch.count);
            for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
                auto bytes = sources.read(i);
                if (!bytes) {
                    batch.encoded.push_back(std::unexpected(std::move(bytes.error())));
                    break;
                }
                batch.encoded.push_back(encoders[worker].encode(std::move(*bytes)));
            }
            return std::move(batch);
        },
        [&](Batch&& batch) {
            for (auto& encoded : batch.encoded) {
                if (!deliver_one(encoded)) return false;
            }
            return true;
        },
        [](const Batch& batch) { return batch.weight; });
    if (failure) return std::unexpected(std::move(*failure));

    if (auto finished = std::move(*writer).finish_with(PlacedRecords(sources, placed)); !finished) {
        return late_failure(finished.error());
    }
    if (auto committed = replacement->commit(); !committed) return late_failure(committed.error());
    return ArchiveSummary{done.files_done, done.bytes_done};
}

}  // namespace dat
