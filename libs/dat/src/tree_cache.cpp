/*
 * Caches byte buffers by node and parked PartReader objects by handle under one memory budget, in
 * a single most-recent-first list shared by both kinds, with two maps pointing into it. Buffers
 * stay findable through weak pointers in live_ after eviction, as long as callers still hold them.
 * Evicted items are spliced into a local list declared before the lock, so they are destroyed only
 * after the mutex is released.
 */
#include "tree_cache.hpp"

#include <algorithm>
#include <iterator>

namespace dat {

std::shared_ptr<const Bytes> TreeCache::find(std::uint64_t node) {
    std::lock_guard lock(mutex_);
    if (auto kept = files_.find(node); kept != files_.end()) {
        // A hit moves the item to the front, so it is evicted last.
        recent_.splice(recent_.begin(), recent_, kept->second);
        return kept->second->bytes;
    }
    if (auto live = live_.find(node); live != live_.end()) {
        if (auto bytes = live->second.lock()) return bytes;
        live_.erase(live);
    }
    return nullptr;
}

std::shared_ptr<const Bytes> TreeCache::keep(std::uint64_t node, std::shared_ptr<const Bytes> bytes) {
    Recent dropped;
    std::lock_guard lock(mutex_);
    // Another thread may have stored this node first; its buffer is returned so that callers share
    // one copy.
    if (auto kept = files_.find(node); kept != files_.end()) return kept->second->bytes;
    if (auto live = live_.find(node); live != live_.end()) {
        if (auto held = live->second.lock()) return held;
    }
    live_[node] = bytes;
    add(Item{Kind::Bytes, node, bytes->size(), bytes, nullptr}, dropped);
    // Expired weak entries are swept only once live_ outgrows twice the kept count plus 1024,
    // which keeps the sweep rare.
    if (live_.size() > 2 * files_.size() + 1024) std::erase_if(live_, [](const auto& item) { return item.second.expired(); });
    return bytes;
}

std::unique_ptr<PartReader> TreeCache::take(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    const auto parked = readers_.find(handle);
    if (parked == readers_.end()) return nullptr;
    // A taken reader leaves the cache entirely and its cost is released.
    auto reader = std::move(parked->second->reader);
    held_ -= parked->second->cost;
    recent_.erase(parked->second);
    readers_.erase(parked);
    return reader;
}

void TreeCache::park(std::uint64_t handle, std::unique_ptr<PartReader> reader) {
    Recent dropped;
    const std::size_t cost = reader->memory();
    std::lock_guard lock(mutex_);
    if (readers_.contains(handle)) return;  // `reader` goes once the lock is released
    add(Item{Kind::Reader, handle, cost, nullptr, std::move(reader)}, dropped);
}

void TreeCache::forget(std::uint64_t handle) {
    Recent dropped;
    std::lock_guard lock(mutex_);
    if (const auto parked = readers_.find(handle); parked != readers_.end()) {
        unlink(parked->second, dropped);
    }
}

void TreeCache::add(Item item, Recent& dropped) {
    held_ += item.cost;
    recent_.push_front(std::move(item));
    (recent_.front().kind == Kind::Bytes ? files_ : readers_)[recent_.front().key] = recent_.begin();
    while (held_ > budget_ && !recent_.empty()) unlink(std::prev(recent_.end()), dropped);
}

void TreeCache::unlink(Recent::iterator item, Recent& into) {
    held_ -= item->cost;
    (item->kind == Kind::Bytes ? files_ : readers_).erase(item->key);
    into.splice(into.end(), recent_, item);
}

}  // namespace dat
