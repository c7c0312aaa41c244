#pragma once
// Runs of entries whose stored bytes follow each other in the archive, read
// with one read of at most kStoredRun bytes: a million small entries read
// one by one would cost a million reads (verify and unpack read runs).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dattool/dat/archive/reader.hpp"

namespace dat {

inline constexpr std::uint64_t kStoredRun = std::uint64_t{1} << 20;

struct StoredRun {
    std::size_t count = 0;  // entries in it
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The run that opens `count` entries, whose records `record_at(i)` gives:
// each stored right after the one before, within the file, and accepted by
// `joins(record)`, up to kStoredRun bytes in all. A count below 2 is no run.
template <class RecordAt, class Joins>
StoredRun stored_run(const ZraReader& reader, std::size_t count, RecordAt&& record_at, Joins&& joins) {
    StoredRun run;
    for (; run.count < count; ++run.count) {
        const ZraEntry record = record_at(run.count);
        if (run.count == 0) run.start = run.end = record.offset;
        if (record.offset != run.end || record.comp_size > kStoredRun - (run.end - run.start) ||
            !reader.check_stored_range(record) || !joins(record)) {
            break;
        }
        run.end += record.comp_size;
    }
    return run;
}

// A run's bytes, not zeroed (the read fills them), in a buffer kept for a
// batch's next runs: zeroing a megabyte for each run of small entries cost
// more than their checks.
class RunBuffer {
public:
    std::span<std::uint8_t> resize(std::size_t size) {
        if (size > capacity_) {
            bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity_ = size;
        }
        size_ = size;
        return bytes();
    }
    std::span<std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// The stored bytes of `run`, which lie within the file; false when the
// read fails (each entry is then read on its own, to report its error).
inline bool read_stored_run(const ZraReader& reader, const StoredRun& run, RunBuffer& buffer) {
    ZraEntry span;
    span.offset = run.start;
    span.comp_size = static_cast<std::uint32_t>(run.end - run.start);  // at most kStoredRun
    return reader.read_entry_stored_at(span, 0, buffer.resize(span.comp_size)).has_value();
}

}  // namespace dat
