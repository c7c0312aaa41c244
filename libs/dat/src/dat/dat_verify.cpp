// verify of a DAT: every file's block chain read once (a chain that ends
// early or returns to its own blocks is a problem), every LRS stream
// decoded to the length it declares (counted, never held), then the blocks
// of all chains together: a block two files share, or one that reaches
// into the header.

#include <algorithm>

#include <fmt/format.h>

#include "dat/dat_backend.hpp"
#include "dattool/dat/dat_header.hpp"
#include "dattool/dat/lrs.hpp"
#include "verify_words.hpp"

namespace dat {
namespace {

// Blocks of every chain, with the file that uses each (its place in the
// walk). A file holds at most length / block_size distinct blocks, so past
// that many some are shared: collecting stops there, and what was
// collected already shows it.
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

class DatVerifyChecks final : public VerifyChecks {
public:
    explicit DatVerifyChecks(const DatBackend& backend)
        : backend_(backend), owners_(backend.file_len(), backend.database().header().block_size) {}

    JobResult<std::optional<VerifyItem>> next() override {
        auto directory = backend_.database().directory();
        if (!directory) return job_failure(std::move(directory.error()));
        const auto entries = (*directory)->entries();
        if (position_ >= entries.size()) return std::nullopt;
        VerifyItem item;
        item.position = position_;
        item.entry = backend_.entry_of(entries[position_++]);
        item.name = item.entry.name();
        item.weight = item.entry.stored_size;
        item.bytes = item.entry.size;
        return item;
    }

    // The chain read once: its blocks, its bytes fed to the LRS counter
    // when the file is compressed.
    void check(VerifyItem& item) const override {
        const ContainerEntry& entry = item.entry;
        if (!entry.lrs) {
            if (auto too_large = too_large_problem(entry.size)) return item.problems.push_back(std::move(*too_large));
        }
        auto chain = backend_.database().chain(DatBackend::record_of(entry), ChainEnd::Complete);
        if (!chain) return item.problems.push_back(one_line(chain.error().message()));
        LrsStreamDecoder lrs;
        for (;;) {
            auto piece = chain->next();
            if (!piece) {
                item.blocks = chain->blocks();
                return item.problems.push_back(one_line(piece.error().message()));
            }
            if (piece->empty()) break;
            if (entry.lrs) lrs.feed(*piece, nullptr);
        }
        item.blocks = chain->blocks();
        if (!entry.lrs) return;
        lrs.finish(nullptr);
        if (auto wrong = lrs.length_problem(entry.stored_size)) return item.problems.push_back(std::move(*wrong));
        if (auto too_large = too_large_problem(lrs.declared())) item.problems.push_back(std::move(*too_large));
    }

    void delivered(const VerifyItem& item) override {
        owners_.add(item.blocks, static_cast<std::uint32_t>(names_.size()));
        names_.push_back(item.name);
    }

    JobResult<std::vector<VerifyProblem>> after_walk() override {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
        std::vector<std::uint32_t> in_header;
        owners_.find(shared, in_header);
        std::vector<std::pair<std::uint32_t, std::string>> found;
        for (const auto owner : in_header) found.emplace_back(owner, "a block of its chain reaches into the header");
        for (const auto& [later, earlier] : shared) found.emplace_back(later, "shares stored bytes with " + names_[earlier]);
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<VerifyProblem> problems;
        for (auto& [owner, what] : found) problems.push_back({names_[owner], std::move(what)});
        return problems;
    }

private:
    const DatBackend& backend_;
    std::size_t position_ = 0;
    BlockOwners owners_;
    std::vector<std::string> names_;  // by place in the walk
};

}  // namespace

std::unique_ptr<VerifyChecks> make_dat_verify_checks(const DatBackend& backend) {
    return std::make_unique<DatVerifyChecks>(backend);
}

}  // namespace dat
