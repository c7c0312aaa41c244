#pragma once
// What a resource tree keeps between requests, within one budget of bytes:
// decoded files by node, and the part readers that open files park between
// reads (decoders, read windows, walked blocks). The least recently used
// go first once the budget is passed. Safe from any thread.
//
// A reader is taken out while a read uses it and parked again after; one
// dropped meanwhile is made again by its open file when next needed, so
// dropping costs time, never correctness.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dattool/dat/io.hpp"
#include "part_readers.hpp"

namespace dat {

class TreeCache {
public:
    explicit TreeCache(std::size_t budget) : budget_(budget) {}

    // Decoded bytes of `node`, kept or still held by someone; null if neither.
    std::shared_ptr<const Bytes> find(std::uint64_t node);
    // Keeps `bytes` unless the node's bytes got there first; returns what is kept.
    std::shared_ptr<const Bytes> keep(std::uint64_t node, std::shared_ptr<const Bytes> bytes);

    // The reader parked for an open file, taken out; null if there is none.
    std::unique_ptr<PartReader> take(std::uint64_t handle);
    // Parks an open file's reader until its next read (one is enough: a
    // reader parked meanwhile by a read beside it stays).
    void park(std::uint64_t handle, std::unique_ptr<PartReader> reader);
    // Drops what an open file parked (it was closed).
    void forget(std::uint64_t handle);

private:
    enum class Kind : std::uint8_t { Bytes, Reader };
    struct Item {
        Kind kind;
        std::uint64_t key;
        std::size_t cost;
        std::shared_ptr<const Bytes> bytes;
        std::unique_ptr<PartReader> reader;
    };
    using Recent = std::list<Item>;

    // Adds an item at the front; drops the oldest while over budget into
    // `dropped`, to be freed once the lock is released.
    void add(Item item, Recent& dropped);
    void unlink(Recent::iterator item, Recent& into);

    std::mutex mutex_;
    std::size_t budget_;
    std::size_t held_ = 0;
    Recent recent_;  // most recently used first
    std::unordered_map<std::uint64_t, Recent::iterator> files_;
    std::unordered_map<std::uint64_t, Recent::iterator> readers_;
    // Bytes that left the budget but may still be held by a reader of them.
    std::unordered_map<std::uint64_t, std::weak_ptr<const Bytes>> live_;
};

}  // namespace dat
