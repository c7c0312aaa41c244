#pragma once
// The two archive writers.
//
// ZraStreamWriter writes each resource's bytes as soon as it is added and
// keeps only the index records; finish() appends the sorted namespace block
// and index and rewrites the header. ZraWriter collects whole resources in
// memory and writes them, sorted, through a ZraStreamWriter.
//
// Both refuse a repeated (namespace, file id), a resource of 4 GiB or more
// and more entries than a reader accepts. Compression failures are not
// errors: the resource is stored as it is and a warning goes to the hook of
// warning_hook.hpp.
//
// Compressing and writing are two steps: ZraResourceEncoder makes a
// resource's stored form (on any thread, one encoder per thread) and
// ZraStreamWriter::write_encoded writes it. Resources handed over in the same
// order give the same archive however many threads encoded them.
//
// A caller that already holds the keys of its resources, in index order
// (the whole-container jobs), places resources instead
// (ZraStreamWriter::place): the writer keeps no index of its own, the
// caller keeps where each went beside its key, and finish_with() reads the
// records back from it, so that the index is not held twice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/archive/key_ledger.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/namespace.hpp"
#include "dattool/dat/output.hpp"

namespace dat {

struct ZraKey {
    ResourceNamespace ns;
    std::uint32_t file_id = 0;
    friend bool operator==(const ZraKey&, const ZraKey&) = default;
    friend auto operator<=>(const ZraKey&, const ZraKey&) = default;  // namespace bytes, then id
};

struct ZraKeyHash {
    std::size_t operator()(const ZraKey& key) const noexcept {
        return std::hash<ResourceNamespace>{}(key.ns) * 31 + key.file_id;
    }
};

// How resources are stored.
struct ZraCompression {
    bool enabled = false;   // a zstd frame where that makes the resource shorter
    bool checksum = false;  // frames end with zstd's content checksum
    int level = kDefaultCompressionLevel;  // zstd's level of every frame
};

// A resource in the form the archive stores it.
struct ZraEncodedResource {
    Bytes stored;  // the zstd frame, or the resource's own bytes
    std::uint64_t size = 0;  // the resource's length
    bool compressed = false;
    // The compressor's error text when compression failed (then `stored`
    // holds the resource as it is).
    std::optional<std::string> compression_failure;
};

// Makes stored forms: a frame at the chosen level, kept only when strictly
// shorter.
// Holds a compression context, so each thread needs its own.
class ZraResourceEncoder {
public:
    explicit ZraResourceEncoder(ZraCompression compression = {})
        : compression_(compression), compressor_(compression.checksum, compression.level) {}

    ZraEncodedResource encode(Bytes data);

private:
    ZraCompression compression_;
    ZstdCompressor compressor_;
};

// Where a placed resource went: what its index record adds to its key.
struct ZraPlacement {
    std::uint64_t offset = 0;
    std::uint32_t comp_size = 0;
    std::uint8_t flags = 0;
};

// The index records of the resources placed, in the order placed.
class ZraIndexSource {
public:
    virtual ~ZraIndexSource() = default;
    virtual std::size_t size() const = 0;
    virtual ZraEntry record(std::size_t index) const = 0;
};

class ZraStreamWriter {
public:
    // Creates or truncates `path` and writes a placeholder header.
    static Expected<ZraStreamWriter> create(const std::filesystem::path& path, bool compress);
    // The same on a file the caller opened (positioned at its start).
    static Expected<ZraStreamWriter> create(OutputFile file, bool compress);
    static Expected<ZraStreamWriter> create(OutputFile file, ZraCompression compression);

    Expected<void> add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data);
    Expected<void> add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data);
    Expected<void> write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data,
                               bool pruned);
    // write_entry for a resource encoded elsewhere (with the same
    // compression settings, for an archive that does not depend on where).
    Expected<void> write_encoded(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                 ZraEncodedResource resource, bool pruned);

    // Writes a resource encoded elsewhere and says where it went, keeping
    // no record of it: keys must come in index order (namespace bytes, then
    // id), each above the one before; a repeated key is refused as add
    // refuses it. Not to be mixed with the calls that keep records.
    Expected<ZraPlacement> place(const ResourceNamespace& ns, std::uint32_t file_id, ZraEncodedResource resource);

    // Writes the namespace block, the index and the final header, then
    // closes the file.
    Expected<void> finish() &&;
    // The same for placed resources, whose records `records` holds (as
    // many as were placed, in the same order).
    Expected<void> finish_with(const ZraIndexSource& records) &&;

    // Room for this many entries (more may still be added): a writer that
    // knows its count need not grow the index by doubling.
    void reserve(std::size_t entries) {
        entries_.reserve(entries);
        keys_.reserve(entries);
    }

    // The records written so far, in the order added.
    const std::vector<ZraEntry>& entries() const { return entries_; }

private:
    ZraStreamWriter(OutputFile file, ZraCompression compression) : file_(std::move(file)), encoder_(compression) {}

    // The checks every resource passes before anything is written for it.
    Expected<ResourceNamespace> admit(std::string_view ns, std::uint32_t file_id, std::uint64_t size);
    Expected<void> fits(std::string_view ns, std::uint32_t file_id, std::uint64_t size) const;
    // Writes the stored bytes; where they went.
    Expected<ZraPlacement> append_resource(std::string_view ns, std::uint32_t file_id,
                                           const ZraEncodedResource& resource);
    // The namespace block, `count` records from `record(i)` and the header.
    template <class Record>
    Expected<void> write_index(std::size_t count, const Record& record);
    Expected<void> store(std::string_view ns, const ResourceNamespace& resource_ns, std::uint32_t file_id,
                         std::uint32_t type_id, ZraEncodedResource resource, bool pruned);
    // Stored bytes go out through a 1 MiB buffer: a write per small file
    // is most of packing's system time.
    Expected<void> append_stored(std::span<const std::uint8_t> stored);
    Expected<void> flush_stored();

    static constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

    OutputFile file_;
    ZraResourceEncoder encoder_;
    std::vector<ZraEntry> entries_;
    ZraKeyLedger keys_;
    std::size_t placed_ = 0;                // resources placed (place)
    std::optional<ZraKey> last_placed_;     // the key of the last one
    Bytes pending_;                    // stored bytes not yet written
    std::optional<std::uint64_t> end_;  // where the next stored bytes go
};

class ZraWriter {
public:
    static ZraWriter new_() { return ZraWriter(); }

    // Whether resources are stored compressed where that makes them shorter.
    bool compress = true;

    Expected<void> add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data);
    Expected<void> insert(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data,
                          bool pruned);

    // Writes the archive, resources in (namespace, file id) order. On failure
    // the file is left incomplete.
    Expected<void> write(const std::filesystem::path& path) &&;
    Expected<void> write_to(OutputFile file) &&;

    std::size_t size() const { return entries_.size(); }

private:
    struct Item {
        std::uint32_t type_id = 0;
        Bytes data;
        bool pruned = false;
    };
    Expected<void> write_with(ZraStreamWriter stream);

    std::unordered_map<ZraKey, Item, ZraKeyHash> entries_;
};

}  // namespace dat
