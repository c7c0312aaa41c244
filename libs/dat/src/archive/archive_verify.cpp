// verify of an archive: every index record held to the index checks (in
// index order, on the calling thread), every entry's stored bytes read and
// its frames decoded in a window (on the workers), then the repeats and
// overlaps that lie apart.

#include <fmt/format.h>

#include "archive/archive_backend.hpp"
#include "archive/index_check.hpp"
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
        std::vector<RecordProblem> problems;
        index_.check(position, **record, problems);
        item.name = ZraIndexCheck::record_name(position, **record);
        for (auto& problem : problems) item.problems.push_back(std::move(problem.what));
        item.weight = (*record)->comp_size;
        item.bytes = (*record)->size;
        return item;
    }

    // What the stored bytes say: within the file, sizes consistent with the
    // flag, and a compressed entry's frames decoding to exactly `size` bytes.
    void check(VerifyItem& item) const override {
        const ZraEntry record = ArchiveBackend::record_of(item.entry);
        if (record.compressed() && record.comp_size >= record.size) {
            item.problems.push_back(
                fmt::format("compressed, but comp_size {} is not below size {}", record.comp_size, record.size));
        }
        if (auto too_large = too_large_problem(record.size)) item.problems.push_back(std::move(*too_large));
        if (auto in_file = backend_.reader().check_stored_range(record); !in_file) {
            return item.problems.push_back(one_line(in_file.error().message()));
        }
        // Stored bytes of an uncompressed entry are only read; a size that
        // differs is the index check's problem already.
        ContainerEntry entry = item.entry;
        if (!entry.compressed) entry.size = entry.stored_size;
        if (auto decoded = decoding_problem(backend_, entry)) item.problems.push_back(std::move(*decoded));
    }

    JobResult<std::vector<VerifyProblem>> after_walk() override {
        auto apart = index_.after_walk();
        if (!apart) return job_failure(std::move(apart.error()), "could not read the index");
        std::vector<VerifyProblem> problems;
        for (auto& problem : *apart) problems.push_back({std::move(problem.name), std::move(problem.what)});
        return problems;
    }

private:
    const ArchiveBackend& backend_;
    ZraIndexWalker walker_;
    ZraIndexCheck index_;
};

}  // namespace

std::unique_ptr<VerifyChecks> make_archive_verify_checks(const ArchiveBackend& backend) {
    return std::make_unique<ArchiveVerifyChecks>(backend);
}

}  // namespace dat
