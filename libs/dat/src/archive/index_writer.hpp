#pragma once
// How every writer ends an archive: the namespace block (a u32 count, then
// one record per run of equal namespace bytes in the sorted index) right
// before the index records, both written through 8 KiB buffers, and the
// 24-byte header that points at them. The stream writer, the editor and
// compaction share this, so that the archives they write cannot differ.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/output.hpp"

namespace dat {

// The index order: namespace bytes compared bytewise, then the file id.
// Inline: an edit compares each record of the index with its neighbours.
inline int compare_entry_keys(const ZraEntry& a, const ZraEntry& b) {
    if (!same_namespace_bytes(a.namespace_bytes, b.namespace_bytes)) {
        return std::memcmp(a.namespace_bytes.data(), b.namespace_bytes.data(), ResourceNamespace::kSize);
    }
    return a.file_id < b.file_id ? -1 : a.file_id > b.file_id ? 1 : 0;
}
inline bool entry_order(const ZraEntry& a, const ZraEntry& b) { return compare_entry_keys(a, b) < 0; }

// Adds the next record of the sorted index to the namespace records.
inline void extend_namespace_runs(std::vector<ZraNamespaceIndexEntry>& runs, const ResourceNamespace::Raw& ns) {
    if (runs.empty() || !same_namespace_bytes(runs.back().namespace_bytes, ns)) {
        const std::uint32_t start = runs.empty() ? 0 : runs.back().start_index + runs.back().entry_count;
        runs.push_back({ns, start, 0});
    }
    ++runs.back().entry_count;
}

// Collects fixed-size records and writes them in pieces of 8 KiB (or the
// capacity given, for one write per megabyte of a large index). A failed
// write while records are added is a record-writing error; the final flush
// reports a plain I/O error.
class RecordBuffer {
public:
    static constexpr std::size_t kCapacity = 8192;

    explicit RecordBuffer(OutputFile& file, std::size_t capacity = kCapacity) : file_(file), capacity_(capacity) {
        buffer_.reserve(2 * capacity);
    }

    template <class Record>
    Expected<void> put(const Record& record) {
        ByteWriter out(buffer_);
        record.encode(out);
        if (buffer_.size() < capacity_) return {};
        // A record never exceeds the capacity: write one full piece, keep the rest.
        auto written = file_.write_all(std::span(buffer_).first(capacity_));
        if (!written) return fail(RecordError::from_io(written.error()));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(capacity_));
        return {};
    }

    // Records already encoded (copied from another index), after those put
    // before them.
    Expected<void> put_encoded(std::span<const std::uint8_t> bytes);

    Expected<void> flush();

private:
    OutputFile& file_;
    std::size_t capacity_;
    Bytes buffer_;
};

// The count and the records, at the file's position.
Expected<void> write_namespace_block(OutputFile& file, std::span<const ZraNamespaceIndexEntry> runs);

Bytes encode_header(const ZraHeader& header);
// The header of a finished archive whose index of `entries` records starts
// at `index_offset`, right after the namespace block that starts at
// `metadata_offset`.
ZraHeader finished_header(std::uint32_t entries, std::uint64_t metadata_offset, std::uint64_t index_offset);
// The header at the file's position; a failure is a record-writing error.
Expected<void> write_header(OutputFile& file, const ZraHeader& header);

}  // namespace dat
