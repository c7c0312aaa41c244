#pragma once
// An open ZRA archive. Opening validates the header and the namespace block
// and keeps both in memory; index records and entry bytes are read from the
// source on each request, always at an absolute offset.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/namespace.hpp"

namespace dat {

class ZraReader {
public:
    // PathError when the file cannot be opened; otherwise as from_source.
    static Expected<ZraReader> open(const std::filesystem::path& path);
    static Expected<ZraReader> from_source(std::unique_ptr<ByteSource> source);

    const ZraHeader& header() const { return header_; }
    const std::vector<ZraNamespaceIndexEntry>& namespace_spans() const { return namespace_spans_; }
    std::uint64_t file_len() const { return file_len_; }

    // The only lookup for an archive of one namespace; an archive of several
    // needs find_entry_with_namespace_id.
    Expected<ZraEntry> find_entry(std::uint32_t file_id) const;
    // Binary search of the namespace's span, one index record per step.
    Expected<ZraEntry> find_entry_with_namespace_id(const ResourceNamespace& ns, std::uint32_t file_id) const;

    // The index record at `index` (below header().entry_count), unvalidated.
    Expected<ZraEntry> read_entry_at(std::uint32_t index) const;
    // The bytes of out.size() / 60 consecutive index records from `first`,
    // as stored, in one read; a range beyond the index fails with an Other
    // error.
    Expected<void> read_entry_bytes(std::uint32_t first, std::span<std::uint8_t> out) const;

    // The resource's bytes: stored bytes as they are, or the decoded frame
    // of a compressed entry, which must decode to exactly `size` bytes.
    Expected<Bytes> read_entry_data(const ZraEntry& entry) const;
    // The same, held to everything the record declares: an entry stored as
    // it is must hold exactly `size` bytes (read_entry_data returns whatever
    // `comp_size` holds), and an entry of more than kMaxFileInMemory bytes
    // is refused before anything is read or allocated.
    Expected<Bytes> read_entry_checked(const ZraEntry& entry) const;
    // The `comp_size` bytes stored at the entry's offset, not decoded; a
    // range beyond the file is Corruption.
    Expected<Bytes> read_entry_stored(const ZraEntry& entry) const;
    // Reads `out.size()` stored bytes of the entry from `position` on (within
    // its stored range, which must lie in the file), for streaming readers.
    Expected<void> read_entry_stored_at(const ZraEntry& entry, std::uint64_t position, std::span<std::uint8_t> out) const;
    // Whether the entry's stored range lies in the file: Corruption when
    // offset + comp_size overflows or runs past the file's end.
    Expected<void> check_stored_range(const ZraEntry& entry) const;

    // Decodes zstd frames into at most `expected_size` bytes, allocating no
    // more than the frames can produce; nothing on any zstd error.
    static std::optional<Bytes> decompress_zstd(std::span<const std::uint8_t> data, std::uint32_t expected_size);

private:
    ZraReader(std::unique_ptr<ByteSource> source, ZraHeader header, std::vector<ZraNamespaceIndexEntry> spans,
              std::uint64_t file_len)
        : source_(std::move(source)), header_(header), namespace_spans_(std::move(spans)), file_len_(file_len) {}

    std::unique_ptr<ByteSource> source_;
    ZraHeader header_;
    std::vector<ZraNamespaceIndexEntry> namespace_spans_;
    std::uint64_t file_len_ = 0;
};

// Walks the index in order, reading many records per read. It yields the
// same records and the same error, at the same position, as reading them
// one by one with read_entry_at.
class ZraIndexWalker {
public:
    // One read of about 1 MiB: a million-entry index takes 58 reads, and a
    // record is decoded only when it is asked for.
    static constexpr std::uint32_t kRecordsPerRead = (1024 * 1024) / ZraEntry::kSize;  // 17476

    explicit ZraIndexWalker(const ZraReader& reader, std::uint32_t records_per_read = kRecordsPerRead)
        : reader_(reader), records_per_read_(records_per_read == 0 ? 1 : records_per_read) {}

    // The next record, nothing after the last, or the error of reading it.
    Expected<std::optional<ZraEntry>> next();
    // The same without the wrapping: fills `record` and says whether there
    // was one.
    Expected<bool> next_into(ZraEntry& record);
    // Position of the record that next() returns.
    std::uint32_t position() const { return position_; }

private:
    const ZraReader& reader_;
    std::uint32_t records_per_read_;
    std::uint32_t position_ = 0;
    Bytes block_;  // the stored records from block_first_ on
    std::uint32_t block_first_ = 0;
    std::uint32_t block_records_ = 0;
    bool one_by_one_ = false;  // after a failed block read: find the failing record
};

// One run of consecutive index records with the same namespace bytes.
struct ZraNamespaceRun {
    ResourceNamespace ns;
    std::uint32_t length = 0;
};

// The index's runs of equal namespace bytes, in order, from the raw records
// read in blocks of about 256 KiB: per record only its
// namespace bytes are compared, and each run's namespace is checked once.
// Any failure (a short read, an invalid namespace) ends the walk with that
// error; a caller that must name the failing record walks the index again.
Expected<std::vector<ZraNamespaceRun>> namespace_runs(const ZraReader& reader);

}  // namespace dat
