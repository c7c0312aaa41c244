#pragma once
// Runs of entries whose stored bytes follow each other in the archive, read
// with one read of at most kStoredRun bytes: a million small entries read
// one by one would cost a million reads (verify and unpack read runs).

#include <cstddef>
#include <cstdint>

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

// The stored bytes of `run`, which lie within the file; false when the
// read fails (each entry is then read on its own, to report its error).
inline bool read_stored_run(const ZraReader& reader, const StoredRun& run, Bytes& bytes) {
    ZraEntry span;
    span.offset = run.start;
    span.comp_size = static_cast<std::uint32_t>(run.end - run.start);  // at most kStoredRun
    bytes.resize(span.comp_size);
    return reader.read_entry_stored_at(span, 0, bytes).has_value();
}

}  // namespace dat
