#pragma once
// The stored bytes of neighbouring entries, read at once. Where a kind keeps
// each entry's stored bytes in one range of its file
// (ContainerBackend::stored_range), entries stored one after another form
// runs that one read of up to kRun bytes brings in: a million small files
// read one by one would cost a million reads (unpack, verify and diff read
// runs). An entry in no run, or in a run whose read fails, is not held: its
// reader reads it alone, so that a failure is its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/container_backend.hpp"

namespace dat {

// An entry's stored bytes, when they were read with its neighbours'.
using HeldBytes = std::optional<std::span<const std::uint8_t>>;

class HeldRuns {
public:
    static constexpr std::uint64_t kRun = std::uint64_t{1} << 20;

    // Reads the runs among `count` entries, the i-th given by `entry_at(i)`
    // (null: not wanted). The bytes held before are let go.
    template <class EntryAt>
    void read(const ContainerBackend& backend, std::size_t count, EntryAt&& entry_at) {
        held_.assign(count, std::nullopt);
        used_ = 0;
        for (std::size_t first = 0; first < count;) {
            const ContainerEntry* opening = entry_at(first);
            const auto start = opening ? backend.stored_range(*opening) : std::nullopt;
            if (!start || start->length > kRun) {
                ++first;
                continue;
            }
            // The run: the entries from `first` to `past` whose ranges follow each other.
            std::uint64_t end = start->offset + start->length;
            std::size_t past = first + 1;
            for (const ContainerEntry* next; past < count && (next = entry_at(past)) != nullptr; ++past) {
                const auto range = backend.stored_range(*next);
                if (!range || range->offset != end || range->length > kRun - (end - start->offset)) break;
                end += range->length;
            }
            if (past - first >= 2) hold(backend, first, past, start->offset, end, entry_at);
            first = past;
        }
    }

    HeldBytes operator[](std::size_t i) const { return i < held_.size() ? held_[i] : std::nullopt; }

private:
    template <class EntryAt>
    void hold(const ContainerBackend& backend, std::size_t first, std::size_t past, std::uint64_t start,
              std::uint64_t end, EntryAt& entry_at) {
        const auto bytes = buffer(static_cast<std::size_t>(end - start));
        if (!backend.read_stored_run(start, bytes)) return;
        ++used_;
        for (std::size_t i = first; i < past; ++i) {
            const auto range = backend.stored_range(*entry_at(i));
            held_[i] = bytes.subspan(static_cast<std::size_t>(range->offset - start),
                                     static_cast<std::size_t>(range->length));
        }
    }

    // The next unused buffer, of `size` bytes at least. Buffers are kept from
    // read to read and never zeroed (the read fills them): a new megabyte
    // for each run of small entries cost more than their checks.
    std::span<std::uint8_t> buffer(std::size_t size) {
        if (used_ == buffers_.size()) buffers_.emplace_back();
        Buffer& buffer = buffers_[used_];
        if (buffer.capacity < size) {
            buffer.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            buffer.capacity = size;
        }
        return {buffer.bytes.get(), size};
    }

    struct Buffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
    };
    std::vector<HeldBytes> held_;
    std::vector<Buffer> buffers_;  // the first used_ hold the runs read last
    std::size_t used_ = 0;
};

}  // namespace dat
