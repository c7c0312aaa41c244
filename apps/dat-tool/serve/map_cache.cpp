/*
 * Lookups and drawing use two locks. A map already kept is returned under mutex_ alone. Otherwise
 * drawing_ lets one draw run at a time, the key is checked again once it is held, and the new PNG
 * is kept only while the total stays within kMaxBytes.
 */
#include "serve/map_cache.hpp"

namespace serve {

MapCache::Png MapCache::kept(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = pngs_.find(key);
    return found == pngs_.end() ? nullptr : found->second;
}

Answer<MapCache::Png> MapCache::get(const std::string& key, const std::function<Answer<dat::Bytes>()>& draw) {
    if (auto png = kept(key)) return png;
    const std::lock_guard drawing(drawing_);
    // Drawn by the request this one waited for.
    if (auto png = kept(key)) return png;
    auto bytes = draw();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto png = std::make_shared<const dat::Bytes>(std::move(*bytes));
    const std::lock_guard lock(mutex_);
    // A PNG that would pass the limit is still returned to this request, just not kept.
    if (bytes_ + png->size() <= kMaxBytes) {
        pngs_.emplace(key, png);
        bytes_ += png->size();
    }
    return png;
}

}  // namespace serve
