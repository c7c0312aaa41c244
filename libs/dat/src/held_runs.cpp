#include "held_runs.hpp"

#include "dattool/dat/entry_stream.hpp"

namespace dat {
namespace {

// An entry's bytes decoded from its stored bytes read already; none when
// they do not decode (or decode to more than a run holds: the entry is then
// read alone, within read()'s own bounds).
std::optional<Bytes> decode_held(const ContainerBackend& backend, const ContainerEntry& entry,
                                 std::span<const std::uint8_t> stored) {
    if (entry.size > HeldRuns::kRun) return std::nullopt;
    auto held = backend.stored_stream(entry, stored);
    if (!held) return std::nullopt;
    auto stream = EntryStream::open(std::move(*held), entry.id);
    if (!stream) return std::nullopt;
    Bytes decoded;
    decoded.reserve(entry.size);
    for (;;) {
        auto piece = stream->next();
        if (!piece) return std::nullopt;
        if (piece->empty()) return decoded;
        decoded.insert(decoded.end(), piece->begin(), piece->end());
    }
}

}  // namespace

void ContainerBackend::read_each(std::span<const ContainerEntry> entries, DataChecks checks,
                                 const TakeRead& take) const {
    // A piece of about a run's bytes at a time: what is held stays bounded
    // however many entries a caller hands over.
    HeldRuns runs;
    for (std::size_t first = 0; first < entries.size();) {
        std::size_t past = first + 1;
        for (std::uint64_t weight = entries[first].stored_size;
             past < entries.size() && weight + entries[past].stored_size <= HeldRuns::kRun; ++past) {
            weight += entries[past].stored_size;
        }
        const auto piece = entries.subspan(first, past - first);
        runs.read(*this, piece.size(), [&](std::size_t i) { return &piece[i]; });
        for (std::size_t i = 0; i < piece.size(); ++i, ++first) {
            const HeldBytes held = runs[i];
            auto decoded = held ? decode_held(*this, piece[i], *held) : std::nullopt;
            if (!take(first, decoded ? std::move(*decoded) : read(piece[i], checks))) return;
        }
    }
}

}  // namespace dat
