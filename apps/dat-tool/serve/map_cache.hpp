#pragma once
// The world maps a container has served, kept as their PNG files: a map is
// a walk of every cell landblock and an image of four to twelve megabytes,
// while its PNG is mostly a few hundred kilobytes, and the container never
// changes while it is served.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dattool/dat/io.hpp"
#include "serve/reply.hpp"

namespace serve {

class MapCache {
public:
    using Png = std::shared_ptr<const dat::Bytes>;

    // Files kept at most, all maps together: past it a map is drawn for each
    // request (a container holds as many namespaces as it likes).
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    // The PNG kept under `key`, or the one `draw` makes (kept when it
    // fits). One map is drawn at a time, so memory holds one image however
    // many requests ask; those for a map being drawn wait and take it.
    Answer<Png> get(const std::string& key, const std::function<Answer<dat::Bytes>()>& draw);

private:
    Png kept(const std::string& key) const;

    std::mutex drawing_;
    mutable std::mutex mutex_;  // guards what follows
    std::map<std::string, Png> pngs_;
    std::size_t bytes_ = 0;
};

}  // namespace serve
