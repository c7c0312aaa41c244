#include "dattool/dat/workflows/verify.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "archive/index_check.hpp"
#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/dat_header.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "dattool/dat/lrs.hpp"

namespace dat {
namespace {

// One entry's problems, reported together.
struct Findings {
    std::string entry;
    std::vector<std::string> problems;
    std::uint64_t bytes = 0;  // the entry's size, for progress
    std::vector<std::uint32_t> blocks;  // DAT: its chain's blocks, for the overlap check
};

// Decodes the entry piece by piece, as much of it as there is, holding a
// window of it at a time: a frame that decodes to gigabytes costs time,
// never memory. The problem, if any, in verify's words.
std::optional<std::string> decoding_problem(const Container& container, const ContainerEntry& entry) {
    auto stream = EntryStream::open(container, entry);
    if (!stream) return one_line(stream.error().message());
    for (;;) {
        auto piece = stream->next();
        if (!piece) return stream->explanation().empty() ? one_line(piece.error().message()) : stream->explanation();
        if (piece->empty()) return std::nullopt;
    }
}

// Entries too large to hold whole are fine to verify, but the commands that
// hold a file whole (export, unpack, convert) will refuse them.
std::optional<std::string> size_problem(std::optional<std::uint64_t> declared) {
    if (!declared || *declared <= kMaxFileInMemory) return std::nullopt;
    return fmt::format("declares {} bytes, more than the {} that export, unpack and convert hold in memory",
                       *declared, kMaxFileInMemory);
}

// Runs `check` over the items of `next` on the workers and reports the
// findings in the items' order; `also` sees every finding first.
template <class Item, class Next, class Check, class Weigh, class Also>
VerifySummary report_in_order(unsigned jobs, std::uint64_t total, Next&& next, Check&& check, Weigh&& weigh,
                              Also&& also, const ProblemCallback& report, const ProgressCallback& progress) {
    VerifySummary summary;
    JobProgress done{.files_total = total};
    common::run_ordered<Item, Findings>(
        jobs, files_and_bytes_in_flight(jobs), next, check,
        [&](Findings&& findings) {
            also(findings);
            ++summary.files;
            for (auto& what : findings.problems) {
                if (report) report({findings.entry, std::move(what)});
                ++summary.problems;
            }
            ++done.files_done;
            done.bytes_done += findings.bytes;
            if (progress) progress(done);
            return true;
        },
        weigh);
    return summary;
}

// ---- DAT files ----

// Blocks of every chain, with the file that uses each (its place in the
// walk), to find blocks that two files share or that reach into the header.
// A file holds at most length / block_size distinct blocks, so past that
// many some are shared: collecting stops there, and what was collected
// already shows it.
class BlockOwners {
public:
    BlockOwners(std::uint64_t file_len, std::uint32_t block_size)
        : block_size_(block_size), most_(file_len / std::max<std::uint32_t>(block_size, 1) + 1) {}

    void add(std::span<const std::uint32_t> blocks, std::uint32_t owner) {
        for (const std::uint32_t block : blocks) {
            if (blocks_.size() > most_) return;
            blocks_.push_back({block, owner});
        }
    }

    // (later file, earlier file) for pairs of files that share bytes (each
    // block is compared with the one reaching furthest before it), and every
    // file with a block in the header.
    void find(std::vector<std::pair<std::uint32_t, std::uint32_t>>& shared, std::vector<std::uint32_t>& in_header) {
        std::sort(blocks_.begin(), blocks_.end());
        const std::uint64_t header_start = DatHeader::kOffset;
        const std::uint64_t header_end = DatHeader::kOffset + DatHeader::kSize;
        std::optional<std::pair<std::uint64_t, std::uint32_t>> furthest;  // (end, owner)
        for (const auto& [offset, owner] : blocks_) {
            const std::uint64_t end = std::uint64_t{offset} + block_size_;
            if (offset < header_end && end > header_start) in_header.push_back(owner);
            // A chain's own blocks meet only in a loop, which its read reported.
            if (furthest && offset < furthest->first && furthest->second != owner) {
                shared.emplace_back(std::max(owner, furthest->second), std::min(owner, furthest->second));
            }
            if (!furthest || end > furthest->first) furthest.emplace(end, owner);
        }
        std::sort(shared.begin(), shared.end());
        shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
        std::sort(in_header.begin(), in_header.end());
        in_header.erase(std::unique(in_header.begin(), in_header.end()), in_header.end());
    }

private:
    std::uint64_t block_size_;
    std::size_t most_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks_;  // (offset, owner)
};

// The chain read once: its blocks, its bytes fed to the LRS counter when
// the file is compressed.
std::vector<std::string> dat_file_problems(const DatDatabase& database, const ContainerEntry& entry,
                                           std::vector<std::uint32_t>& blocks) {
    DatFileEntry record;
    record.id = entry.id;
    record.offset = static_cast<std::uint32_t>(entry.offset);
    record.size = entry.stored_size;
    record.bit_flags = entry.flags;
    if (!entry.lrs) {
        if (auto too_large = size_problem(entry.size)) return {std::move(*too_large)};
    }
    auto chain = database.chain(record, ChainEnd::Complete);
    if (!chain) return {one_line(chain.error().message())};
    LrsStreamDecoder lrs;
    for (;;) {
        auto piece = chain->next();
        if (!piece) {
            blocks = chain->blocks();
            return {one_line(piece.error().message())};
        }
        if (piece->empty()) break;
        if (entry.lrs) lrs.feed(*piece, nullptr);
    }
    blocks = chain->blocks();
    if (!entry.lrs) return {};
    lrs.finish(nullptr);
    if (auto wrong = lrs.length_problem(entry.stored_size)) return {std::move(*wrong)};
    if (auto too_large = size_problem(lrs.declared())) return {std::move(*too_large)};
    return {};
}

JobResult<VerifySummary> verify_dat(const Container& container, unsigned jobs, const ProblemCallback& report,
                                    const ProgressCallback& progress) {
    const DatDatabase& database = *container.dat();
    auto walker = container.walk();  // the directory is in memory: the walk cannot fail
    std::vector<std::string> names;  // by place in the walk, for the overlap report
    BlockOwners owners(container.file_len(), database.header().block_size);
    auto summary = report_in_order<ContainerEntry>(
        jobs, container.file_count(),
        [&]() -> std::optional<ContainerEntry> {
            auto entry = walker.next();
            if (!entry || !*entry) return std::nullopt;
            return std::move(**entry);
        },
        [&](ContainerEntry& entry) {
            Findings findings{entry_name(entry), {}, entry.size, {}};
            findings.problems = dat_file_problems(database, entry, findings.blocks);
            return findings;
        },
        [](const ContainerEntry& entry) -> std::uint64_t { return entry.stored_size; },
        [&](Findings& findings) {
            owners.add(findings.blocks, static_cast<std::uint32_t>(names.size()));
            names.push_back(findings.entry);
        },
        report, progress);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
    std::vector<std::uint32_t> in_header;
    owners.find(shared, in_header);
    std::vector<std::pair<std::uint32_t, std::string>> problems;
    for (const auto owner : in_header) problems.emplace_back(owner, "a block of its chain reaches into the header");
    for (const auto& [later, earlier] : shared) problems.emplace_back(later, "shares stored bytes with " + names[earlier]);
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [owner, what] : problems) {
        if (report) report({names[owner], std::move(what)});
        ++summary.problems;
    }
    return summary;
}

// ---- archive entries ----

// An index record with what the index alone says about it.
struct IndexedRecord {
    ZraEntry record;
    std::string name;
    std::vector<std::string> problems;
};

ContainerEntry entry_of(const ZraEntry& record) {
    ContainerEntry entry;
    entry.namespace_bytes = record.namespace_bytes;
    entry.id = record.file_id;
    entry.type = record.type_id;
    entry.size = record.size;
    entry.stored_size = record.comp_size;
    entry.offset = record.offset;
    entry.flags = record.flags;
    entry.compressed = record.compressed();
    return entry;
}

// What the stored bytes say: within the file, sizes consistent with the
// flag, and a compressed entry's frames decoding to exactly `size` bytes.
void check_stored(const Container& container, IndexedRecord& indexed) {
    const ZraEntry& record = indexed.record;
    auto& problems = indexed.problems;
    if (record.compressed() && record.comp_size >= record.size) {
        problems.push_back(
            fmt::format("compressed, but comp_size {} is not below size {}", record.comp_size, record.size));
    }
    if (auto too_large = size_problem(record.size)) problems.push_back(std::move(*too_large));
    if (auto in_file = container.zra()->check_stored_range(record); !in_file) {
        problems.push_back(one_line(in_file.error().message()));
        return;
    }
    // Stored bytes of an uncompressed entry are only read; a size that
    // differs is the index check's problem already.
    ContainerEntry entry = entry_of(record);
    if (!record.compressed()) entry.size = entry.stored_size;
    if (auto decoded = decoding_problem(container, entry)) problems.push_back(std::move(*decoded));
}

JobResult<VerifySummary> verify_archive(const Container& container, unsigned jobs, const ProblemCallback& report,
                                        const ProgressCallback& progress) {
    const ZraReader& reader = *container.zra();
    ZraIndexWalker walker(reader);
    ZraIndexCheck index(reader);
    std::optional<JobError> failure;
    auto summary = report_in_order<IndexedRecord>(
        jobs, container.file_count(),
        [&]() -> std::optional<IndexedRecord> {
            const std::uint32_t position = walker.position();
            auto record = walker.next();
            if (!record) {
                failure = JobError{std::move(record.error()), fmt::format("could not read index record {}", position)};
                return std::nullopt;
            }
            if (!*record) return std::nullopt;
            IndexedRecord indexed{**record, {}, {}};
            std::vector<RecordProblem> problems;
            indexed.name = index.check(position, **record, problems);
            for (auto& problem : problems) indexed.problems.push_back(std::move(problem.what));
            return indexed;
        },
        [&](IndexedRecord& indexed) {
            check_stored(container, indexed);
            return Findings{std::move(indexed.name), std::move(indexed.problems), indexed.record.size, {}};
        },
        [](const IndexedRecord& indexed) -> std::uint64_t { return indexed.record.comp_size; }, [](Findings&) {},
        report, progress);
    if (failure) return std::unexpected(std::move(*failure));

    auto apart = index.after_walk();
    if (!apart) return job_failure(std::move(apart.error()), "could not read the index");
    for (const auto& problem : *apart) {
        if (report) report({problem.name, problem.what});
        ++summary.problems;
    }
    return summary;
}

}  // namespace

JobResult<VerifySummary> verify(const Container& container, unsigned jobs, const ProblemCallback& report,
                                const ProgressCallback& progress) {
    jobs = std::max(jobs, 1u);
    if (container.dat()) return verify_dat(container, jobs, report, progress);
    return verify_archive(container, jobs, report, progress);
}

}  // namespace dat
