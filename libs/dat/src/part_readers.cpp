#include "part_readers.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "dattool/dat/dat_chain.hpp"
#include "dattool/dat/entry_stream.hpp"

namespace dat {
namespace {

// What a stream holds between reads, counted whole rather than measured:
// its stored and decoded pieces and a zstd context with the window of a
// frame as our writers make it, or a DAT chain's read window and an LRS
// stream's output piece.
constexpr std::size_t kStreamMemory = std::size_t{4} << 20;
// A DAT chain walk's read window (ReadWindow::kMaxWindow) and block buffer.
constexpr std::size_t kChainWalkMemory = (std::size_t{1} << 20) + 64 * 1024;
// A read this far past where a walk stopped continues it; farther ones
// start again at their own block.
constexpr std::uint64_t kWalkOnLimit = 256 * 1024;

// Copies the part of `piece`, which holds the bytes from `piece_start`,
// that `out` wants from `offset`; advances both.
void take_from(std::span<const std::uint8_t> piece, std::uint64_t piece_start, std::uint64_t& offset,
               std::span<std::uint8_t>& out) {
    const auto skip = static_cast<std::size_t>(offset - piece_start);
    const std::size_t count = std::min(out.size(), piece.size() - skip);
    std::memcpy(out.data(), piece.data() + skip, count);
    out = out.subspan(count);
    offset += count;
}

DatError ends_early(const ContainerEntry& entry, std::uint64_t at, std::uint64_t size) {
    return DatError::corruption(fmt::format("file {} ends after {} of its {} bytes", entry.name(), at, size));
}

class StoredReader final : public PartReader {
public:
    StoredReader(const ZraReader& reader, ZraEntry record) : reader_(reader), record_(record) {}

    Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return reader_.read_entry_stored_at(record_, offset, out);
    }
    std::size_t memory() const override { return sizeof *this; }

private:
    const ZraReader& reader_;
    ZraEntry record_;
};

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

class StreamReader final : public PartReader {
public:
    StreamReader(const Container& container, const ContainerEntry& entry, EntryStream stream, std::uint64_t size)
        : container_(container), entry_(entry), stream_(std::move(stream)), size_(size) {}

    Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const bool to_the_end = offset + out.size() == size_;
        if (!stream_ || offset < start()) {
            auto again = EntryStream::open(container_, entry_);
            if (!again) return fail(std::move(again.error()));
            stream_.emplace(std::move(*again));
            end_ = 0;
            piece_ = {};
        }
        while (!out.empty()) {
            while (offset >= end_) {
                if (auto moved = advance(); !moved) return moved;
                if (piece_.empty()) return fail(ends_early(entry_, end_, size_));
            }
            take_from(piece_, start(), offset, out);
        }
        if (!to_the_end) return {};
        // The data must end here: a stream with more (or an incomplete
        // frame, a wrong checksum) fails at its end, as a whole read does.
        if (auto moved = advance(); !moved) return moved;
        if (!piece_.empty()) {
            return fail(DatError::corruption(fmt::format("file {} holds more than its {} bytes", entry_.name(), size_)));
        }
        return {};
    }

    std::size_t memory() const override { return stream_ ? kStreamMemory : sizeof *this; }

private:
    std::uint64_t start() const { return end_ - piece_.size(); }

    Expected<void> advance() {
        auto next = stream_->next();
        if (!next) {
            stream_.reset();  // over: the next read starts again
            return fail(std::move(next.error()));
        }
        piece_ = *next;
        end_ += piece_.size();
        return {};
    }

    const Container& container_;
    ContainerEntry entry_;
    std::optional<EntryStream> stream_;
    std::uint64_t size_;
    std::uint64_t end_ = 0;  // decoded bytes the stream has handed out
    std::span<const std::uint8_t> piece_;  // the last of them
};

}  // namespace

Expected<std::unique_ptr<PartReader>> stored_reader(const Container& container, const ContainerEntry& entry,
                                                    std::uint32_t position) {
    // Opening a stream holds the entry to what a whole read checks first.
    if (auto checked = EntryStream::open(container, entry); !checked) return fail(std::move(checked.error()));
    auto record = container.zra()->read_entry_at(position);
    if (!record) return fail(std::move(record.error()));
    return std::make_unique<StoredReader>(*container.zra(), *record);
}

Expected<std::unique_ptr<PartReader>> chain_reader(const Container& container, const ContainerEntry& entry) {
    const DatDatabase& database = *container.dat();
    DatFileEntry record;
    record.id = entry.id;
    record.offset = static_cast<std::uint32_t>(entry.offset);
    record.size = entry.stored_size;
    record.bit_flags = entry.flags;
    auto chain = database.chain(record, ChainEnd::Complete);
    if (!chain) return fail(std::move(chain.error()));
    return std::make_unique<ChainReader>(database, entry, std::move(*chain));
}

Expected<std::unique_ptr<PartReader>> stream_reader(const Container& container, const ContainerEntry& entry,
                                                    std::uint64_t size) {
    auto stream = EntryStream::open(container, entry);
    if (!stream) return fail(std::move(stream.error()));
    return std::make_unique<StreamReader>(container, entry, std::move(*stream), size);
}

}  // namespace dat
