#pragma once
// Everything that differs between the kinds of container, as one interface.
// A Container holds one backend; each kind has its own in its own folder
// (libs/dat/src/dat/, libs/dat/src/archive/), and the registry of kinds
// (container_kinds.hpp) says which kind opens a path. Nothing outside a
// backend asks which kind it has: a third kind is one more folder and one
// more line in the registry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dattool/dat/container_entry.hpp"
#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// ---- walking ----

// An index problem of one entry of a WalkChecks::Marked walk, by its place.
struct EntryDamage {
    std::uint64_t position = 0;
    DatError error;
};

// A walk's cursor: entries in list's order.
class EntryCursor {
public:
    virtual ~EntryCursor() = default;
    virtual Expected<std::optional<ContainerEntry>> next() = 0;
    // WalkChecks::Marked: the problem of the entry next() just returned.
    virtual const std::optional<DatError>& damage() const = 0;
    // WalkChecks::Marked, after the last entry: the problems that needed
    // the whole index (repeats and overlaps whose records lie apart).
    virtual Expected<std::vector<EntryDamage>> damage_after_walk() = 0;
};

// ---- reading ----

// Stored bytes of one entry in order, a piece at a time; each piece stays
// valid until the next call; empty after the last.
class StoredPieces {
public:
    virtual ~StoredPieces() = default;
    virtual Expected<std::span<const std::uint8_t>> next() = 0;
};

// How stored bytes decode.
enum class StoredCodec { Plain, ZstdFrames, Lrs };

// What a stream of an entry reads: its stored pieces, how they decode and
// the decoded length the entry declares (none for an LRS stream, which
// declares its own).
struct StoredStream {
    std::unique_ptr<StoredPieces> pieces;
    StoredCodec codec = StoredCodec::Plain;
    std::optional<std::uint64_t> declared;
};

// Reading one file at any offset without decoding it whole (the mount's
// open files). A reader gives exactly the bytes a strict whole read gives,
// or an error where that read fails.
class PartReader {
public:
    virtual ~PartReader() = default;
    // Fills `out` with the decoded bytes from `offset`; the range lies within
    // the file's decoded length. A read that reaches the end of the file
    // also checks that the data ends there.
    virtual Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Bytes held between reads: buffers, decoder state, walked blocks.
    virtual std::size_t memory() const = 0;
};

// ---- verifying ----

// One file for verify: its name, its problems so far, and what its check
// reads (for the window) and covers (for progress).
struct VerifyItem {
    ContainerEntry entry;
    std::uint64_t position = 0;  // in the walk
    std::string name;  // by the time it is delivered with problems (a kind may name only those)
    std::vector<std::string> problems;
    std::uint64_t weight = 0;  // bytes its check reads
    std::uint64_t bytes = 0;   // its size, for progress
    std::vector<std::uint32_t> blocks;  // what a kind's whole-container check needs of it
};

struct VerifyProblem {
    // The entry's name, or "index record {n}" for an archive record whose
    // namespace is no label (or one that would break the report line).
    std::string entry;
    std::string what;  // one line
};

// A kind's checks, in the order verify runs them: items taken in walk order
// on the calling thread (with what the index alone says), each checked on
// a worker, each delivered in order, then the checks that need every file.
class VerifyChecks {
public:
    virtual ~VerifyChecks() = default;
    virtual JobResult<std::optional<VerifyItem>> next() = 0;
    virtual void check(VerifyItem& item) const = 0;  // any worker thread
    // Items that follow each other in walk order, on one worker thread: a
    // kind may read what they share at once.
    virtual void check_batch(std::span<VerifyItem> items) const {
        for (auto& item : items) check(item);
    }
    virtual void delivered(const VerifyItem& item) { (void)item; }
    virtual JobResult<std::vector<VerifyProblem>> after_walk() = 0;
};

// ---- describing ----

// Entries per namespace label, in label order.
using NamespaceCounts = std::vector<std::pair<std::string, std::uint64_t>>;
// A value meta reports: a number, a text, nothing (null), or counts per
// namespace.
using MetaValue = std::variant<std::monostate, std::uint64_t, std::string, NamespaceCounts>;
struct MetaField {
    std::string_view key;  // its member in meta's document
    MetaValue value;
};

// The members of an entry's document (list --json, info --json, Python), in
// the order a kind shows them.
enum class EntryField { Namespace, Id, Type, TypeLabel, Size, StoredSize, Offset, Flags, Compressed, Pruned, DecodedSize };

// Lines of list, written into the caller's buffer; keeps what it can reuse
// between lines (labels formatted once).
class ListLineWriter {
public:
    virtual ~ListLineWriter() = default;
    virtual void append(std::string& out, const ContainerEntry& entry) = 0;
};

// The text reports of one kind: meta's lines after its first four, list's
// lines, info's lines, and export's default file name.
class ContainerDescriber {
public:
    virtual ~ContainerDescriber() = default;
    // Each line (with its newline) is handed out as it is made, so the lines
    // before a failure stay printed.
    virtual Expected<void> meta_lines(const std::function<void(std::string_view)>& line) const = 0;
    virtual std::unique_ptr<ListLineWriter> list_lines() const = 0;
    // list's whole text, handed to `write` a block at a time, for a kind
    // that makes it faster than a line per walked entry; false when it does
    // not (list then walks). The blocks before a failure stay written.
    virtual Expected<bool> write_listing(const std::function<void(std::string_view)>& write) const {
        (void)write;
        return false;
    }
    // A record info cannot describe (an archive entry whose namespace is no
    // label) is an error.
    virtual Expected<std::string> info_text(const ContainerEntry& entry) const = 0;
    // What info prints for an id that is not there; none when a missing id
    // is an error.
    virtual std::optional<std::string> missing_info_text(std::uint32_t id) const = 0;
    virtual std::string export_file_name(const ContainerEntry& entry) const = 0;
};

// ---- records ----

// A weenie table weenie-find reads; an archive's carries its namespace.
struct TableCandidate {
    std::optional<std::string> namespace_label;
    std::uint32_t file_id = 0;
    std::uint64_t stored_size = 0;  // bytes the container stores for it

    friend bool operator==(const TableCandidate&, const TableCandidate&) = default;
};

// The members of the documents of a kind's entries, as its backend gives
// them (for documents made without an open container).
std::span<const EntryField> entry_fields_of(ContainerKind kind);

// ---- the backend ----

class ContainerBackend {
public:
    virtual ~ContainerBackend() = default;

    virtual ContainerKind kind() const = 0;
    virtual std::string_view kind_label() const = 0;  // "DAT" or "ZRA"
    virtual std::uint64_t file_count() const = 0;
    virtual std::uint64_t file_len() const = 0;

    virtual std::unique_ptr<EntryCursor> walk(WalkChecks checks) const = 0;
    virtual Expected<ContainerEntry> entry_at(std::uint64_t position) const = 0;
    virtual Expected<ContainerEntry> find(std::optional<std::string_view> namespace_label, std::uint32_t id) const = 0;

    virtual Expected<Bytes> read(const ContainerEntry& entry, DataChecks checks) const = 0;
    // The decoded bytes of `entries`, which follow each other in walk order,
    // handed to `take` with their index, in order, until it returns false:
    // each exactly what read() gives, error included. Runs of neighbours
    // are read at once where the kind says where stored bytes lie
    // (stored_range below; unpacking a million small files would otherwise
    // make a million reads); an entry whose bytes there do not decode is read
    // again alone, for read()'s own error.
    using TakeRead = std::function<bool(std::size_t, Expected<Bytes>)>;
    void read_each(std::span<const ContainerEntry> entries, DataChecks checks, const TakeRead& take) const;
    // The first `count` decoded bytes (all, when shorter), reading no more
    // of the container than they need.
    virtual Expected<Bytes> read_prefix(const ContainerEntry& entry, std::size_t count) const = 0;
    // The stored bytes of an LRS stream's size field, or none for an entry
    // that states its decoded size.
    virtual Expected<std::optional<std::uint32_t>> stream_declared_size(const ContainerEntry& entry) const = 0;
    virtual Expected<StoredStream> stored_stream(const ContainerEntry& entry) const = 0;
    // Reading neighbours at once (HeldRuns, for a kind whose entries' stored
    // bytes each lie in one range of its file): where an entry's stored bytes
    // lie, none for a kind that stores them otherwise or a range beyond the
    // file; `out.size()` bytes of the file from `offset`, false on any
    // failure (the caller then reads each entry on its own, so that a failure
    // is its entry's); and the stream of an entry over its stored bytes read
    // so (`stored` must outlive it), which holds the entry to what
    // stored_stream(entry) holds it to.
    struct StoredRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    virtual std::optional<StoredRange> stored_range(const ContainerEntry& entry) const {
        (void)entry;
        return std::nullopt;
    }
    virtual bool read_stored_run(std::uint64_t offset, std::span<std::uint8_t> out) const {
        (void)offset;
        (void)out;
        return false;
    }
    virtual Expected<StoredStream> stored_stream(const ContainerEntry& entry, std::span<const std::uint8_t> stored) const {
        (void)stored;
        return stored_stream(entry);
    }
    // A reader for an entry stored as it is (none for a compressed one,
    // which is read as a stream); `position` is its place in the walk.
    virtual Expected<std::unique_ptr<PartReader>> stored_part_reader(const ContainerEntry& entry,
                                                                     std::uint64_t position) const = 0;

    virtual std::unique_ptr<VerifyChecks> verify_checks() const = 0;

    // The namespace every entry has, for a kind whose files take theirs from
    // the container (a DAT's dataset); none where each entry stores its own.
    virtual std::optional<ResourceNamespace> dataset_namespace() const = 0;
    // Whether the entries store their own namespaces (an archive).
    virtual bool stores_namespaces() const = 0;
    // The namespaces that hold at least one entry, in the order the walk
    // meets them.
    virtual std::vector<ResourceNamespace> namespaces() const = 0;
    virtual bool holds_namespace(const ResourceNamespace& ns) const = 0;

    // The weenie tables weenie-find reads, in the order it reads them.
    virtual std::vector<TableCandidate> table_candidates() const = 0;

    // meta's values after the provider and the file count, in order. Some
    // need a walk over the entries (an archive's namespace counts and
    // reclaimable bytes), which can fail.
    virtual Expected<std::vector<MetaField>> meta_fields() const = 0;
    // Bytes of the file that nothing refers to (what edits leave behind),
    // which compaction removes; never a problem. None for a kind that is
    // never edited.
    virtual Expected<std::optional<std::uint64_t>> reclaimable_bytes() const = 0;
    virtual std::span<const EntryField> entry_fields() const = 0;
    virtual const ContainerDescriber& describer() const = 0;
};

}  // namespace dat
