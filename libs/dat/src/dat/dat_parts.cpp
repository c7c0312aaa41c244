// The mount's reads of a DAT file stored as it is: its block chain walked
// from the first block as far as reads have reached, each block checked
// once (a return to one is Corruption, as is a chain that ends early), the
// blocks walked remembered, so a read behind the furthest one starts at
// its own block.

#include <optional>

#include "dat/dat_backend.hpp"
#include "part_readers.hpp"

namespace dat {
namespace {

// A DAT chain walk's read window (ReadWindow::kMaxWindow) and block buffer.
constexpr std::size_t kChainWalkMemory = (std::size_t{1} << 20) + 64 * 1024;
// A read this far past where a walk stopped continues it; farther ones
// start again at their own block.
constexpr std::uint64_t kWalkOnLimit = 256 * 1024;

// Pieces of a file in order from a DAT chain walk: [end - piece.size(), end).
struct ChainWalk {
    DatChainReader chain;
    std::uint64_t end = 0;
    std::span<const std::uint8_t> piece;

    std::uint64_t piece_start() const { return end - piece.size(); }

    // The next block's payload.
    Expected<void> advance(std::uint64_t payload, const ContainerEntry& entry, std::uint64_t size) {
        auto next = chain.next(static_cast<std::size_t>(payload));
        if (!next) return fail(std::move(next.error()));
        if (next->empty()) return fail(ends_early(entry, end, size));
        piece = *next;
        end += piece.size();
        return {};
    }
};

class ChainReader final : public PartReader {
public:
    ChainReader(const DatDatabase& database, const ContainerEntry& entry, DatChainReader first)
        : database_(database),
          entry_(entry),
          payload_(database.header().block_size - 4),
          frontier_{std::move(first), 0, {}} {}

    Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        while (!out.empty()) {
            auto walk = walk_for(offset);
            if (!walk) return fail(std::move(walk.error()));
            ChainWalk& at = **walk;
            while (offset >= at.end) {
                if (auto moved = at.advance(payload_, entry_, entry_.stored_size); !moved) return moved;
            }
            take_from(at.piece, at.piece_start(), offset, out);
        }
        return {};
    }

    std::size_t memory() const override {
        return kChainWalkMemory * (behind_ ? 2 : 1) + frontier_.chain.blocks().capacity() * sizeof(std::uint32_t);
    }

private:
    // The frontier (the walk from the first block) for what lies at or past
    // its last piece; before that, a walk from the block that holds
    // `offset`, among the blocks the frontier has checked.
    Expected<ChainWalk*> walk_for(std::uint64_t offset) {
        const std::uint64_t checked = frontier_.piece_start();
        if (offset >= checked) return &frontier_;
        if (behind_ && offset >= behind_->piece_start() && offset <= behind_->end + kWalkOnLimit &&
            offset < behind_limit_) {
            return &*behind_;
        }
        const std::uint64_t block = offset / payload_;
        DatFileEntry from;
        from.id = entry_.id;
        from.offset = frontier_.chain.blocks()[static_cast<std::size_t>(block)];
        from.size = static_cast<std::uint32_t>(checked - block * payload_);
        auto chain = database_.chain(from, ChainEnd::Complete);
        if (!chain) return fail(std::move(chain.error()));
        behind_.emplace(ChainWalk{std::move(*chain), block * payload_, {}});
        behind_limit_ = checked;
        return &*behind_;
    }

    const DatDatabase& database_;
    ContainerEntry entry_;
    std::uint64_t payload_;
    ChainWalk frontier_;
    std::optional<ChainWalk> behind_;
    std::uint64_t behind_limit_ = 0;
};

}  // namespace

Expected<std::unique_ptr<PartReader>> make_chain_reader(const DatBackend& backend, const ContainerEntry& entry) {
    const DatDatabase& database = backend.database();
    auto chain = database.chain(DatBackend::record_of(entry), ChainEnd::Complete);
    if (!chain) return fail(std::move(chain.error()));
    return std::make_unique<ChainReader>(database, entry, std::move(*chain));
}

}  // namespace dat
