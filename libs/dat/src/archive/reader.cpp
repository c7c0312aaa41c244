/*
 * Opens an archive, checks its header and namespace block against the file length, and serves
 * lookups and reads from it. open and from_source validate these once, so
 * find_entry_with_namespace_id can binary-search one namespace's span of index records, read one
 * record per probe. The read_entry_* methods check each entry's stored range before reading.
 * ZraIndexWalker reads the index in blocks through read_entry_bytes and falls back to single
 * records to locate a failure, and namespace_runs scans the index in blocks to count the records
 * of each namespace.
 */
#include "dattool/dat/archive/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/cursor.hpp"

namespace dat {

namespace {

constexpr std::uint64_t kHeaderSize = ZraHeader::kSize;

// Bytewise order of namespace bytes, the order in which the namespace block and the index are
// sorted.
int compare_namespace(const ResourceNamespace::Raw& a, const ResourceNamespace::Raw& b) {
    return std::memcmp(a.data(), b.data(), ResourceNamespace::kSize);
}

// Reads and checks the namespace block: valid labels in strictly ascending
// order whose spans cover the index contiguously from record 0.
Expected<std::vector<ZraNamespaceIndexEntry>> read_namespace_spans(const ByteSource& source,
                                                                  std::uint64_t metadata_offset,
                                                                  std::uint32_t metadata_size,
                                                                  std::uint32_t total_entries) {
    std::vector<ZraNamespaceIndexEntry> spans;
    // An empty block means no spans; from_source accepts that only for an index with no records.
    if (metadata_size == 0) return spans;

    // The block lies inside the file (checked by the caller), so its size is
    // bounded by the file length.
    Bytes block(metadata_size);
    if (auto read = source.read_exact_at_compat(block, metadata_offset); !read) return fail(read.error());

    ByteCursor cursor(block);
    // The count opens the block.
    auto count = cursor.u32();
    if (!count) return fail(count.error());
    // With 3 spans the block must be exactly kZraNamespaceCountSize + 3 *
    // ZraNamespaceIndexEntry::kSize bytes; any extra or missing byte is corruption.
    const std::uint64_t required = kZraNamespaceCountSize + std::uint64_t{ZraNamespaceIndexEntry::kSize} * *count;
    if (required != metadata_size) {
        return fail(DatError::corruption(fmt::format(
            "ZRA metadata size mismatch: header says {}, metadata contents require {}", metadata_size, required)));
    }

    // The count was tied to metadata_size above, so this reservation is bounded by the block
    // already read.
    spans.reserve(*count);
    // Carries the previous span's end.
    std::uint32_t expected_start = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto span = ZraNamespaceIndexEntry::decode(cursor);
        if (!span) return fail(span.error());
        // Each label must form a valid namespace, so from_bytes on a stored span cannot fail
        // later.
        if (auto ns = ResourceNamespace::from_bytes(span->namespace_bytes); !ns) return fail(ns.error());
        // Strictly ascending labels let find_entry_with_namespace_id use lower_bound; an equal
        // neighbour fails too.
        if (i > 0 && compare_namespace(spans.back().namespace_bytes, span->namespace_bytes) >= 0) {
            return fail(DatError::corruption("ZRA namespace metadata is not strictly sorted"));
        }
        if (span->start_index != expected_start) {
            return fail(DatError::corruption(fmt::format(
                "ZRA namespace metadata is not contiguous: expected start {}, found {}", expected_start,
                span->start_index)));
        }
        // Checked before the sum, so start_index + entry_count cannot wrap.
        if (span->entry_count > UINT32_MAX - span->start_index) {
            return fail(DatError::corruption("ZRA namespace span overflow"));
        }
        const std::uint32_t end = span->start_index + span->entry_count;
        if (end > total_entries) {
            return fail(DatError::corruption(
                fmt::format("ZRA namespace span exceeds total entry count ({} > {})", end, total_entries)));
        }
        spans.push_back(*span);
        expected_start = end;
    }
    // The spans must reach the last record: spans covering 8 of 10 records are corruption.
    if (expected_start != total_entries) {
        return fail(DatError::corruption(fmt::format(
            "ZRA namespace metadata covered {} entries but header declares {}", expected_start, total_entries)));
    }
    return spans;
}

}  // namespace

Expected<ZraReader> ZraReader::open(const std::filesystem::path& path) {
    auto file = PositionalFile::open(path);
    // A failure to open is reported with the path.
    if (!file) return fail(DatError::path_error(path, file.error()));
    return from_source(std::make_unique<PositionalFile>(std::move(*file)));
}

Expected<ZraReader> ZraReader::from_source(std::unique_ptr<ByteSource> source) {
    std::array<std::uint8_t, ZraHeader::kSize> raw{};
    // The header is the first ZraHeader::kSize bytes; a shorter file fails this read.
    if (auto read = source->read_exact_at_compat(raw, 0); !read) return fail(read.error());
    ByteCursor cursor(raw);
    auto header = ZraHeader::decode(cursor);
    if (!header) return fail(header.error());

    // Magic and version are checked before any offset in the header is trusted.
    if (header->magic != kZraMagic) return fail(DatError::invalid_magic("ZRA"));
    if (header->version != kZraVersion) return fail(DatError::unsupported_version(header->version));

    auto file_len = source->len_compat();
    if (!file_len) return fail(file_len.error());

    // Capping entry_count bounds index_size before the range checks.
    if (header->entry_count > kZraMaxEntries) return fail(DatError::corruption("ZRA index size overflow"));
    const std::uint64_t index_size = std::uint64_t{header->entry_count} * ZraEntry::kSize;
    // Guards index_offset + index_size against wrapping.
    if (header->index_offset > UINT64_MAX - index_size) return fail(DatError::corruption("ZRA index range overflow"));
    const std::uint64_t index_end = header->index_offset + index_size;
    // The index must end within the file, so reading any record below entry_count stays inside it.
    if (index_end > *file_len) {
        return fail(DatError::corruption(
            fmt::format("ZRA index extends beyond file size ({} > {})", index_end, *file_len)));
    }
    // The namespace block ends where the index starts and runs metadata_size bytes before it.
    if (header->index_offset < header->metadata_size) {
        return fail(DatError::corruption("ZRA metadata offset underflow"));
    }
    const std::uint64_t metadata_offset = header->index_offset - header->metadata_size;
    // A block starting below kHeaderSize would overlap the header.
    if (metadata_offset < kHeaderSize) {
        return fail(DatError::corruption(fmt::format("ZRA metadata offset {} is within header area", metadata_offset)));
    }
    // Records are found only through spans, so an index with records but no block is rejected.
    if (header->entry_count > 0 && header->metadata_size == 0) {
        return fail(DatError::corruption("ZRA v2 archives with entries must include namespace metadata"));
    }

    auto spans = read_namespace_spans(*source, metadata_offset, header->metadata_size, header->entry_count);
    if (!spans) return fail(spans.error());
    // The file length is kept for the stored-range checks of later reads.
    return ZraReader(std::move(source), *header, std::move(*spans), *file_len);
}

// Lookup by file id alone, allowed only when the archive has exactly one namespace.
Expected<ZraEntry> ZraReader::find_entry(std::uint32_t file_id) const {
    // An empty archive has no spans, so nothing is found.
    if (namespace_spans_.empty()) return fail(DatError::not_found(file_id));
    if (namespace_spans_.size() > 1) {
        return fail(DatError::other(
            "ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required"));
    }
    auto ns = ResourceNamespace::from_bytes(namespace_spans_.front().namespace_bytes);
    if (!ns) return fail(ns.error());  // cannot happen: checked at open
    return find_entry_with_namespace_id(*ns, file_id);
}

Expected<ZraEntry> ZraReader::find_entry_with_namespace_id(const ResourceNamespace& ns, std::uint32_t file_id) const {
    // Finds the span of ns by binary search over the sorted labels.
    const auto span = std::lower_bound(
        namespace_spans_.begin(), namespace_spans_.end(), ns.bytes(),
        [](const ZraNamespaceIndexEntry& s, const ResourceNamespace::Raw& key) {
            return compare_namespace(s.namespace_bytes, key) < 0;
        });
    // Not found when no span has exactly these bytes, or when the span holds no records.
    if (span == namespace_spans_.end() || span->namespace_bytes != ns.bytes() || span->entry_count == 0) {
        return fail(DatError::not_found(file_id));
    }
    // Within a span records are sorted by file_id, so the search reads only about
    // log2(entry_count) records.
    std::uint32_t lo = span->start_index;
    // Inclusive upper bound; entry_count is nonzero here, so this cannot wrap.
    std::uint32_t hi = span->start_index + span->entry_count - 1;
    while (lo <= hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        // Each probe reads one record from the source; a read or decode error ends the search with
        // that error.
        auto entry = read_entry_at(mid);
        if (!entry) return entry;
        if (entry->file_id == file_id) return entry;
        if (entry->file_id > file_id) {
            // hi = mid - 1 would fall below the span, and wrap when the span starts at record 0,
            // so the search ends instead.
            if (mid == span->start_index) break;
            hi = mid - 1;
        } else {
            // Prevents mid + 1 from wrapping.
            if (mid == UINT32_MAX) break;
            lo = mid + 1;
        }
    }
    return fail(DatError::not_found(file_id));
}

// Does not check index itself; find_entry_with_namespace_id and ZraIndexWalker pass only indices
// below entry_count.
Expected<ZraEntry> ZraReader::read_entry_at(std::uint32_t index) const {
    std::array<std::uint8_t, ZraEntry::kSize> raw{};
    // 64-bit arithmetic keeps index * ZraEntry::kSize from wrapping.
    const std::uint64_t offset = header_.index_offset + std::uint64_t{index} * ZraEntry::kSize;
    if (auto read = source_->read_exact_at_compat(raw, offset); !read) return fail(read.error());
    ByteCursor cursor(raw);
    auto entry = ZraEntry::decode(cursor);
    if (!entry) return fail(entry.error());
    return *entry;
}

Expected<void> ZraReader::read_entry_bytes(std::uint32_t first, std::span<std::uint8_t> out) const {
    const std::uint64_t count = out.size() / ZraEntry::kSize;
    // first is compared with entry_count before the subtraction, so it cannot wrap: with 10
    // records, first 8 and out holding 3 records fails because 3 > 2. A size that is not a whole
    // number of records fails too.
    if (out.size() % ZraEntry::kSize != 0 || first > header_.entry_count || count > header_.entry_count - first) {
        return fail(DatError::other(fmt::format("index records {}..{} lie beyond the {} records of the index", first,
                                                first + count, header_.entry_count)));
    }
    const std::uint64_t offset = header_.index_offset + std::uint64_t{first} * ZraEntry::kSize;
    if (auto read = source_->read_exact_at_compat(out, offset); !read) return fail(read.error());
    return {};
}

// The stored bytes, decompressed for a compressed entry and checked against entry.size.
Expected<Bytes> ZraReader::read_entry_data(const ZraEntry& entry) const {
    auto stored = read_entry_stored(entry);
    // A failed read, or an entry stored uncompressed, is returned as it is.
    if (!stored || !entry.compressed()) return stored;

    // entry.size is passed as the most to decode; a result of any other length is still rejected
    // below.
    auto decoded = decompress_zstd(*stored, entry.size);
    // A decoding failure is reported for this file id rather than with the library's own error.
    if (!decoded) return fail(DatError::decompression_failed(entry.file_id));
    if (decoded->size() != entry.size) {
        return fail(DatError::corruption(fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}",
                                                     entry.file_id, entry.size, decoded->size())));
    }
    return std::move(*decoded);
}

Expected<Bytes> ZraReader::read_entry_checked(const ZraEntry& entry) const {
    // For an uncompressed entry the stored size and the original size must agree.
    if (!entry.compressed() && entry.comp_size != entry.size) {
        return fail(DatError::corruption(fmt::format("Entry size mismatch for 0x{:08X}: the index says {} bytes, the data {}",
                                                     entry.file_id, entry.size, entry.comp_size)));
    }
    // Refuses entries above kMaxFileInMemory before any buffer is allocated for them.
    if (entry.size > kMaxFileInMemory) return fail(too_large_to_hold(entry.file_id, entry.size));
    return read_entry_data(entry);
}

// Checks that the entry's stored bytes lie inside the file as measured at open.
Expected<void> ZraReader::check_stored_range(const ZraEntry& entry) const {
    // Checked before the sum, so offset + comp_size cannot wrap.
    if (entry.offset > UINT64_MAX - entry.comp_size) {
        return fail(DatError::corruption(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}",
                                                     entry.file_id, entry.offset, entry.comp_size)));
    }
    if (entry.offset + entry.comp_size > file_len_) {
        return fail(DatError::corruption(
            fmt::format("Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
                        entry.file_id, entry.offset, entry.comp_size, file_len_)));
    }
    return {};
}

// Reads out.size() bytes beginning position bytes into the entry's stored data.
Expected<void> ZraReader::read_entry_stored_at(const ZraEntry& entry, std::uint64_t position,
                                               std::span<std::uint8_t> out) const {
    if (auto in_file = check_stored_range(entry); !in_file) return in_file;
    // The piece must lie within the stored bytes; position is checked first, then the remaining
    // length, so nothing wraps.
    if (position > entry.comp_size || out.size() > entry.comp_size - position) {
        return fail(DatError::other(fmt::format("bytes {}..{} lie beyond the {} stored bytes of 0x{:08X}", position,
                                                position + out.size(), entry.comp_size, entry.file_id)));
    }
    if (auto read = source_->read_exact_at_compat(out, entry.offset + position); !read) return fail(read.error());
    return {};
}

Expected<Bytes> ZraReader::read_entry_stored(const ZraEntry& entry) const {
    // The range check bounds the allocation below by the file length.
    if (auto in_file = check_stored_range(entry); !in_file) return fail(std::move(in_file.error()));
    Bytes stored(entry.comp_size);
    if (auto read = source_->read_exact_at_compat(stored, entry.offset); !read) return fail(read.error());
    return stored;
}

std::optional<Bytes> ZraReader::decompress_zstd(std::span<const std::uint8_t> data, std::uint32_t expected_size) {
    return zstd_decompress_at_most(data, expected_size);
}

// Wraps next_into: an error, nullopt when the index is exhausted, or the next record.
Expected<std::optional<ZraEntry>> ZraIndexWalker::next() {
    ZraEntry record;
    auto more = next_into(record);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return std::nullopt;
    return record;
}

Expected<bool> ZraIndexWalker::next_into(ZraEntry& record) {
    const auto take = [&] {
        // Byte offset of the record within the current block; position_ moves past it.
        const std::size_t at = std::size_t{position_++ - block_first_} * ZraEntry::kSize;
        record = ZraEntry::decode_whole(std::span(block_).subspan(at).first<ZraEntry::kSize>());
        return true;
    };
    // Records left in the current block are decoded without another read.
    if (position_ - block_first_ < block_records_) return take();
    const std::uint32_t total = reader_.header().entry_count;
    if (position_ >= total) return false;

    if (!one_by_one_) {
        // Up to records_per_read_ records, fewer at the end of the index.
        const std::uint32_t count = std::min(records_per_read_, total - position_);
        block_.resize(std::size_t{count} * ZraEntry::kSize);
        // A failed block read is not returned; the records are retried one at a time below.
        if (reader_.read_entry_bytes(position_, block_)) {
            block_first_ = position_;
            block_records_ = count;
            return take();
        }
        // Find the record that fails by reading one at a time from here on.
        one_by_one_ = true;
        // With no records in the block, every later call reads through read_entry_at.
        block_records_ = 0;
        block_ = {};
    }
    // Reports the error of the exact record that cannot be read or decoded.
    auto entry = reader_.read_entry_at(position_);
    if (!entry) return fail(entry.error());
    ++position_;
    record = *entry;
    return true;
}

namespace {

// Records per read of namespace_runs: about 256 KiB, so that the block the
// kernel copies in is still in the core's cache when it is scanned (a
// block the size of the cache is read back from memory).
constexpr std::uint32_t kRunRecordsPerRead = (256 * 1024) / ZraEntry::kSize;  // 4369

// The length of the run of records from `bytes` on (`count` of them) whose
// namespace bytes are `run`: the first that differs, or `count`.
std::size_t same_namespace_prefix(const std::uint8_t* bytes, std::size_t count, const ResourceNamespace::Raw& run) {
#if defined(__SSE2__)
    // The run's bytes as two 16-byte halves; this path compares 32 bytes per record.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data()));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data() + 16));
    // A lane is all ones only where the byte matches in both halves, so a mask of 0xFFFF means all
    // 32 bytes match.
    const auto equal = [&](const std::uint8_t* record) {
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record)), low);
        const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 16)), high);
        return _mm_and_si128(a, b);
    };
    std::size_t i = 0;
    // Four records per test: a run is usually the whole index.
    for (; i + 4 <= count; i += 4, bytes += 4 * ZraEntry::kSize) {
        const __m128i all = _mm_and_si128(_mm_and_si128(equal(bytes), equal(bytes + ZraEntry::kSize)),
                                          _mm_and_si128(equal(bytes + 2 * ZraEntry::kSize), equal(bytes + 3 * ZraEntry::kSize)));
        // A mismatch in the four leaves i at the group's first record, and the loop below finds
        // which record it is.
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
    }
    // Also covers the last count % 4 records.
    for (; i < count; ++i, bytes += ZraEntry::kSize) {
        if (_mm_movemask_epi8(equal(bytes)) != 0xFFFF) return i;
    }
    return count;
#else
    // Without SSE2, one memcmp per record.
    for (std::size_t i = 0; i < count; ++i, bytes += ZraEntry::kSize) {
        if (std::memcmp(bytes, run.data(), run.size()) != 0) return i;
    }
    return count;
#endif
}

}  // namespace

// Counts consecutive index records per namespace, reading kRunRecordsPerRead records at a time
// into one reused buffer; run_bytes persists across reads, so a run crossing two reads continues.
Expected<std::vector<ZraNamespaceRun>> namespace_runs(const ZraReader& reader) {
    std::vector<ZraNamespaceRun> runs;
    const std::uint32_t total = reader.header().entry_count;
    // Not zeroed: every byte scanned was read first.
    const std::size_t capacity = std::size_t{std::min(kRunRecordsPerRead, total)} * ZraEntry::kSize;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    // The namespace bytes of the current run.
    ResourceNamespace::Raw run_bytes{};
    for (std::uint32_t first = 0; first < total;) {
        const std::uint32_t count = std::min(kRunRecordsPerRead, total - first);
        const std::span<std::uint8_t> records(block.get(), std::size_t{count} * ZraEntry::kSize);
        if (auto read = reader.read_entry_bytes(first, records); !read) return fail(std::move(read.error()));
        // The namespace bytes open each record.
        for (std::size_t at = 0; at < count;) {
            const std::uint8_t* bytes = records.data() + at * ZraEntry::kSize;
            if (!runs.empty()) {
                // Extends the current run by the number of records from here that share its bytes.
                const std::size_t same = same_namespace_prefix(bytes, count - at, run_bytes);
                runs.back().length += static_cast<std::uint32_t>(same);
                at += same;
                // The read ended inside the run; the next read continues it.
                if (at == count) break;
                bytes += same * ZraEntry::kSize;
            }
            // The first record, or one that differs, opens a new run; its bytes are validated once
            // per run, not once per record.
            std::memcpy(run_bytes.data(), bytes, run_bytes.size());
            auto ns = ResourceNamespace::from_bytes(run_bytes);
            if (!ns) return fail(std::move(ns.error()));
            runs.push_back({std::move(*ns), 1});
            ++at;
        }
        first += count;
    }
    return runs;
}

}  // namespace dat
