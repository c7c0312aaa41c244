#include "dattool/dat/dat_directory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>

namespace dat {
namespace {

// Sort keys: the id in the high half, the entry's position in the walk in
// the low half, so equal ids stay in walk order.
using SortKey = std::uint64_t;

SortKey key_of(std::uint32_t id, std::size_t walk_index) { return (SortKey{id} << 32) | walk_index; }
std::uint32_t id_of(SortKey key) { return static_cast<std::uint32_t>(key >> 32); }
std::size_t walk_index_of(SortKey key) { return static_cast<std::size_t>(key & 0xFFFFFFFF); }

// Stable least-significant-digit radix sort by the id half, 11 bits per
// pass (three passes; the counts stay in the first-level cache); a pass
// whose digit is the same for every key is skipped. Sorting 8-byte keys
// instead of the 24-byte entries moves a third of the bytes.
void radix_sort_by_id(std::vector<SortKey>& keys) {
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    std::vector<SortKey> scratch(keys.size());
    std::vector<std::size_t> starts(kBuckets + 1);
    for (unsigned shift = 32; shift < 64; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const SortKey key : keys) ++starts[((key >> shift) & (kBuckets - 1)) + 1];
        const bool one_digit =
            std::any_of(starts.begin() + 1, starts.end(), [&](std::size_t count) { return count == keys.size(); });
        if (one_digit) continue;
        for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        for (const SortKey key : keys) scratch[starts[(key >> shift) & (kBuckets - 1)]++] = key;
        keys.swap(scratch);
    }
}

bool strictly_ascending(const std::vector<DatFileEntry>& entries) {
    return std::adjacent_find(entries.begin(), entries.end(), [](const DatFileEntry& a, const DatFileEntry& b) {
               return a.id >= b.id;
           }) == entries.end();
}

}  // namespace

void EntryList::append(std::span<const DatFileEntry> more) {
    static_assert(std::is_trivially_copyable_v<DatFileEntry>);
    if (more.empty()) return;
    std::memcpy(grow(more.size()).data(), more.data(), more.size_bytes());
}

std::span<DatFileEntry> EntryList::grow(std::size_t count) {
    if (count > capacity_ - size_) {
        const std::size_t wanted = std::max(size_ + count, std::max<std::size_t>(capacity_ * 2, 1024));
        void* grown = std::realloc(data_.get(), wanted * sizeof(DatFileEntry));
        if (grown == nullptr) throw std::bad_alloc();
        (void)data_.release();
        data_.reset(static_cast<DatFileEntry*>(grown));
        capacity_ = wanted;
    }
    const std::span<DatFileEntry> added(data_.get() + size_, count);
    size_ += count;
    return added;
}

namespace {

EntryList list_of(const std::vector<DatFileEntry>& entries) {
    EntryList list;
    list.append(entries);
    return list;
}

}  // namespace

DatDirectory DatDirectory::from_walk_order(std::vector<DatFileEntry> walk, std::vector<DatFileEntry> key_order) {
    if (key_order.size() == walk.size() && strictly_ascending(key_order)) return DatDirectory(list_of(key_order));
    if (strictly_ascending(walk)) return DatDirectory(list_of(walk));
    std::vector<SortKey> keys(walk.size());
    for (std::size_t i = 0; i < walk.size(); ++i) keys[i] = key_of(walk[i].id, i);
    radix_sort_by_id(keys);
    EntryList sorted;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Of a run of equal ids the last was met last in the walk: it wins.
        const bool last_of_run = i + 1 == keys.size() || id_of(keys[i + 1]) != id_of(keys[i]);
        if (last_of_run) sorted.append({&walk[walk_index_of(keys[i])], 1});
    }
    return DatDirectory(std::move(sorted));
}

const DatFileEntry* DatDirectory::find(std::uint32_t id) const {
    const auto it = std::lower_bound(begin(), end(), id,
                                     [](const DatFileEntry& entry, std::uint32_t key) { return entry.id < key; });
    return it != end() && it->id == id ? it : nullptr;
}

}  // namespace dat
