// verify of an archive: every index record held to the index checks (in
// index order, on the calling thread), every entry's stored bytes read and
// its frames decoded in a window (on the workers), then the repeats and
// overlaps that lie apart.

#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "archive/archive_backend.hpp"
#include "archive/index_check.hpp"
#include "held_runs.hpp"
#include "verify_words.hpp"

namespace dat {
namespace {

class ArchiveVerifyChecks final : public VerifyChecks {
public:
    explicit ArchiveVerifyChecks(const ArchiveBackend& backend)
        : backend_(backend), walker_(backend.reader()), index_(backend.reader()) {}

    JobResult<std::optional<VerifyItem>> next() override {
        const std::uint32_t position = walker_.position();
        auto record = walker_.next();
        if (!record) {
            return job_failure(std::move(record.error()), fmt::format("could not read index record {}", position));
        }
        if (!*record) return std::nullopt;
        VerifyItem item;
        item.position = position;
        item.entry = ArchiveBackend::entry_of(**record, std::nullopt);
        problems_.clear();
        index_.check(position, **record, problems_);
        for (auto& problem : problems_) item.problems.push_back(std::move(problem.what));
        name_if_found(item);
        item.weight = (*record)->comp_size;
        item.bytes = (*record)->size;
        return item;
    }

    void check(VerifyItem& item) const override { check_stored(item, std::nullopt); }

    // Entries whose stored bytes follow each other are read with one read
    // (HeldRuns). An entry in no run, or in a run whose read fails, is read
    // on its own, so that a read error is its own problem.
    void check_batch(std::span<VerifyItem> items) const override {
        HeldRuns runs;
        runs.read(backend_, items.size(), [&](std::size_t i) { return &items[i].entry; });
        for (std::size_t i = 0; i < items.size(); ++i) check_stored(items[i], runs[i]);
    }

    // What the stored bytes say: within the file, sizes consistent with the
    // flag, and a compressed entry's frames decoding to exactly `size` bytes.
    void check_stored(VerifyItem& item, std::optional<std::span<const std::uint8_t>> stored) const {
        const ZraEntry record = ArchiveBackend::record_of(item.entry);
        if (record.compressed() && record.comp_size >= record.size) {
            item.problems.push_back(
                fmt::format("compressed, but comp_size {} is not below size {}", record.comp_size, record.size));
        }
        if (auto too_large = too_large_problem(record.size)) item.problems.push_back(std::move(*too_large));
        if (auto in_file = backend_.reader().check_stored_range(record); !in_file) {
            item.problems.push_back(one_line(in_file.error().message()));
            return name_if_found(item);
        }
        // Stored bytes of an uncompressed entry are only read; a size that
        // differs is the index check's problem already.
        ContainerEntry entry = item.entry;
        if (!entry.compressed) entry.size = entry.stored_size;
        auto stream = stored ? backend_.stored_stream(entry, *stored) : backend_.stored_stream(entry);
        auto decoded = stream ? decoding_problem(EntryStream::open(std::move(*stream), entry.id))
                              : decoding_problem(fail(std::move(stream.error())));
        if (decoded) item.problems.push_back(std::move(*decoded));
        name_if_found(item);
    }

    JobResult<std::vector<VerifyProblem>> after_walk() override {
        auto apart = index_.after_walk();
        if (!apart) return job_failure(std::move(apart.error()), "could not read the index");
        std::vector<VerifyProblem> problems;
        for (auto& problem : *apart) problems.push_back({std::move(problem.name), std::move(problem.what)});
        return problems;
    }

private:
    // Only a record with a problem is named in the report: a million sound
    // ones cost no formatting.
    static void name_if_found(VerifyItem& item) {
        if (item.problems.empty() || !item.name.empty()) return;
        item.name = ZraIndexCheck::record_name(item.position, ArchiveBackend::record_of(item.entry));
    }

    const ArchiveBackend& backend_;
    ZraIndexWalker walker_;
    ZraIndexCheck index_;
    std::vector<RecordProblem> problems_;
};

}  // namespace

std::unique_ptr<VerifyChecks> make_archive_verify_checks(const ArchiveBackend& backend) {
    return std::make_unique<ArchiveVerifyChecks>(backend);
}

}  // namespace dat
