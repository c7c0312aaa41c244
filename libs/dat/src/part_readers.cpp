#include "part_readers.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "dattool/dat/entry_stream.hpp"

namespace dat {
namespace {

// What a stream holds between reads, counted whole rather than measured:
// its stored and decoded pieces and a zstd context with the window of a
// frame as our writers make it, or a DAT chain's read window and an LRS
// stream's output piece.
constexpr std::size_t kStreamMemory = std::size_t{4} << 20;

class StreamReader final : public PartReader {
public:
    StreamReader(const ContainerBackend& backend, const ContainerEntry& entry, EntryStream stream, std::uint64_t size)
        : backend_(backend), entry_(entry), stream_(std::move(stream)), size_(size) {}

    Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const bool to_the_end = offset + out.size() == size_;
        if (!stream_ || offset < start()) {
            auto again = EntryStream::open(backend_, entry_);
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

    const ContainerBackend& backend_;
    ContainerEntry entry_;
    std::optional<EntryStream> stream_;
    std::uint64_t size_;
    std::uint64_t end_ = 0;  // decoded bytes the stream has handed out
    std::span<const std::uint8_t> piece_;  // the last of them
};

}  // namespace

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

Expected<std::unique_ptr<PartReader>> part_reader(const Container& container, const ContainerEntry& entry,
                                                  std::uint64_t position, std::uint64_t size) {
    const ContainerBackend& backend = container.backend();
    if (!entry.compressed) return backend.stored_part_reader(entry, position);
    auto stream = EntryStream::open(backend, entry);
    if (!stream) return fail(std::move(stream.error()));
    return std::make_unique<StreamReader>(backend, entry, std::move(*stream), size);
}

}  // namespace dat
