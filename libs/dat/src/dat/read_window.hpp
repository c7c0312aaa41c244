#pragma once
// Positional reads served from one window of a file. A DAT chain whose
// blocks follow each other (the usual case), or a run of directory nodes
// stored side by side, then costs one read instead of one per block. A
// request the window cannot hold is read from the source as it is, and so
// is one whose refill failed, so every failure is exactly the one a direct
// read gives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dattool/dat/io.hpp"

namespace dat {

class ReadWindow {
public:
    enum class Sizing {
        // No window: every request is one read of the source.
        None,
        // Refills span exactly what the caller says it will read next: for
        // readers that know where they go (the directory walk).
        AsHinted,
        // Refills shrink after reads that jump elsewhere and grow again
        // while reads follow on, so a chain scattered over the file costs
        // little more than one read per block.
        Adaptive,
    };

    static constexpr std::size_t kMaxWindow = std::size_t{1} << 20;

    ReadWindow(const ByteSource& source, std::uint64_t length, Sizing sizing)
        : source_(source), length_(length), sizing_(sizing) {}

    // Fills `out` with the bytes at `offset`. `ahead_end` is where the caller
    // expects its following reads to end: on a miss the window is refilled
    // from `offset` up to there (within the limit and the file's length).
    IoResult<void> read(std::span<std::uint8_t> out, std::uint64_t offset, std::uint64_t ahead_end);

    // The `size` bytes at `offset` where the window holds them, refilled as
    // read() would on a miss, for a caller that takes them apart in place;
    // valid until the next call. Nothing where they cannot be had in one
    // piece (past the file's end, a failed read, no window): the caller
    // then reads them with read(), which meets the exact error if any.
    std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t size, std::uint64_t ahead_end);

private:
    bool holds(std::uint64_t offset, std::size_t size) const {
        return offset >= start_ && offset - start_ <= filled_ && size <= filled_ - (offset - start_);
    }
    void adapt_limit(std::uint64_t offset);
    enum class Refill {
        ToReadAhead,  // only when it reads more than the request (read())
        ToHold,       // also when it reads just the request (view())
    };
    // Reads the window from `offset` to where a request of `size` bytes
    // followed by `ahead_end` wants it; false when it cannot hold the
    // request, gains nothing as `when` says, or fails (the window is then
    // empty).
    bool refill(std::uint64_t offset, std::size_t size, std::uint64_t ahead_end, Refill when);

    const ByteSource& source_;
    std::uint64_t length_;
    Sizing sizing_;
    std::size_t limit_ = kMaxWindow;
    std::unique_ptr<std::uint8_t[]> buffer_;  // not cleared: every byte used was read
    std::size_t capacity_ = 0;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace dat
