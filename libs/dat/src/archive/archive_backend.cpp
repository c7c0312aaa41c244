#include "archive/archive_backend.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <zstd.h>

#include "archive/index_check.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/archive/space.hpp"
#include "dattool/dat/table_candidates.hpp"
#include "part_readers.hpp"

namespace dat {
namespace {

constexpr std::array kEntryFields = {EntryField::Namespace,  EntryField::Id,         EntryField::Type,
                                     EntryField::TypeLabel,  EntryField::Size,       EntryField::StoredSize,
                                     EntryField::Offset,     EntryField::Flags,      EntryField::Compressed,
                                     EntryField::Pruned,     EntryField::DecodedSize};

// The index in order, in reads of about 1 MiB. A strict or marked walk
// holds each record to the index checks; a strict one fails at the first
// problem, a marked one hands the entry out with it.
class IndexCursor final : public EntryCursor {
public:
    IndexCursor(const ZraReader& reader, WalkChecks checks) : walker_(reader), checks_(checks) {
        if (checks != WalkChecks::AsStored) index_check_.emplace(reader);
    }

    Expected<std::optional<ContainerEntry>> next() override {
        damage_.reset();
        const std::uint32_t position = walker_.position();
        auto more = walker_.next_into(record_);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return end_of_walk();
        if (index_check_) {
            if (auto problem = index_problem(position); problem) {
                // A record without a label cannot be taken as a file in any walk.
                if (checks_ == WalkChecks::Strict || !labels_.namespace_of(record_)) return fail(std::move(*problem));
                damage_ = std::move(problem);
            }
        }
        auto ns = labels_.checked_namespace_of(record_);
        if (!ns) return fail(std::move(ns.error()));
        return ArchiveBackend::entry_of(record_, **ns);
    }

    const std::optional<DatError>& damage() const override { return damage_; }

    Expected<std::vector<EntryDamage>> damage_after_walk() override {
        std::vector<EntryDamage> found;
        if (!index_check_) return found;
        auto apart = index_check_->after_walk();
        if (!apart) return fail(std::move(apart.error()));
        for (auto& problem : *apart) {
            found.push_back({problem.position, DatError::corruption(problem.name + " " + problem.what)});
        }
        return found;
    }

private:
    // The record's first index problem, in the words of a failed walk. A
    // record whose stored length differs from its size fails when it is
    // read, naming it like every other unreadable file; a label with control
    // characters is refused only where it would be written.
    std::optional<DatError> index_problem(std::uint32_t position) {
        problems_.clear();
        index_check_->check(position, record_, problems_);
        std::erase_if(problems_, [](const RecordProblem& p) {
            return p.kind == RecordProblem::Kind::Size || p.kind == RecordProblem::Kind::Label;
        });
        if (problems_.empty()) return std::nullopt;
        const RecordProblem& first = problems_.front();
        const std::string name = ZraIndexCheck::record_name(position, record_);
        // A failed walk says what it could not walk on; a marked record, what
        // is wrong with it.
        if (first.kind == RecordProblem::Kind::Order && checks_ == WalkChecks::Strict) {
            return DatError::corruption(
                fmt::format("entries out of order: {} at position {} follows {}", name, position, first.other));
        }
        return DatError::corruption(name + " " + first.what);
    }

    // A strict walk fails at its end on a repeat or an overlap whose records
    // lie apart; a marked one leaves them to damage_after_walk().
    Expected<std::optional<ContainerEntry>> end_of_walk() {
        if (checks_ == WalkChecks::Strict && index_check_->needs_second_pass()) {
            auto apart = index_check_->after_walk();
            if (!apart) return fail(std::move(apart.error()));
            if (!apart->empty()) return fail(DatError::corruption(apart->front().name + " " + apart->front().what));
        }
        return std::nullopt;
    }

    ZraIndexWalker walker_;
    WalkChecks checks_;
    std::optional<ZraIndexCheck> index_check_;
    std::vector<RecordProblem> problems_;
    EntryNamespaceLabel labels_;
    ZraEntry record_;
    std::optional<DatError> damage_;
};

class RangePieces final : public StoredPieces {
public:
    RangePieces(const ZraReader& reader, ZraEntry record) : reader_(reader), record_(record) {}

    Expected<std::span<const std::uint8_t>> next() override {
        const std::uint64_t left = record_.comp_size - position_;
        if (left == 0) return std::span<const std::uint8_t>();
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kStoredPiece)));
        if (auto read = reader_.read_entry_stored_at(record_, position_, buffer_); !read) return fail(read.error());
        position_ += buffer_.size();
        return std::span<const std::uint8_t>(buffer_);
    }

private:
    static constexpr std::size_t kStoredPiece = 256 * 1024;
    const ZraReader& reader_;
    ZraEntry record_;
    std::uint64_t position_ = 0;
    Bytes buffer_;
};

// Stored bytes read already, as one piece.
class HeldPieces final : public StoredPieces {
public:
    explicit HeldPieces(std::span<const std::uint8_t> stored) : stored_(stored) {}

    Expected<std::span<const std::uint8_t>> next() override { return std::exchange(stored_, {}); }

private:
    std::span<const std::uint8_t> stored_;
};

// An entry stored as it is: each read reads its range.
class RangeReader final : public PartReader {
public:
    RangeReader(const ZraReader& reader, ZraEntry record) : reader_(reader), record_(record) {}

    Expected<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return reader_.read_entry_stored_at(record_, offset, out);
    }
    std::size_t memory() const override { return sizeof *this; }

private:
    const ZraReader& reader_;
    ZraEntry record_;
};

// Stored bytes read for a prefix at first; a compressed entry is read
// further, four times as much each time, until the frame's first blocks
// yield the bytes asked for (zstd gives out nothing of a block until it
// has all of it).
constexpr std::uint32_t kFirstStoredRead = 4096;
constexpr std::uint32_t kStoredReadGrowth = 4;

struct DStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Decodes the zstd frames in `stored` until `count` bytes came out or the
// input ran out. No value when zstd reports an error.
std::optional<Bytes> zstd_head(std::span<const std::uint8_t> stored, std::size_t count) {
    std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
    if (!stream) return std::nullopt;
    Bytes out(count);
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    while (to.pos < to.size && in.pos < in.size) {
        const std::size_t result = ZSTD_decompressStream(stream.get(), &to, &in);
        if (ZSTD_isError(result)) return std::nullopt;
        if (result != 0 && in.pos == in.size) break;  // the frame needs more input
    }
    out.resize(to.pos);
    return out;
}

// With a label: that namespace's entry; without one: the archive's only
// namespace (an archive of several refuses).
Expected<ZraEntry> find_record(const ZraReader& reader, std::optional<std::string_view> label, std::uint32_t id) {
    if (!label) return reader.find_entry(id);
    auto ns = ResourceNamespace::new_(*label);
    if (!ns) return fail(ns.error());
    return reader.find_entry_with_namespace_id(*ns, id);
}

}  // namespace

ArchiveBackend::ArchiveBackend(ZraReader reader) : reader_(std::move(reader)) {
    describer_ = make_archive_describer(*this);
}

ContainerEntry ArchiveBackend::entry_of(const ZraEntry& record, std::optional<ResourceNamespace> ns) {
    ContainerEntry view;
    view.ns = std::move(ns);
    view.namespace_bytes = record.namespace_bytes;
    view.id = record.file_id;
    view.type = record.type_id;
    view.size = record.size;
    view.stored_size = record.comp_size;
    view.offset = record.offset;
    view.flags = record.flags;
    view.compressed = record.compressed();
    view.pruned = record.pruned();
    return view;
}

ZraEntry ArchiveBackend::record_of(const ContainerEntry& entry) {
    ZraEntry record;
    record.namespace_bytes = entry.namespace_bytes;
    record.file_id = entry.id;
    record.type_id = entry.type;
    record.offset = entry.offset;
    record.size = entry.size;
    record.comp_size = entry.stored_size;
    record.flags = static_cast<std::uint8_t>(entry.flags);
    return record;
}

std::unique_ptr<EntryCursor> ArchiveBackend::walk(WalkChecks checks) const {
    return std::make_unique<IndexCursor>(reader_, checks);
}

Expected<ContainerEntry> ArchiveBackend::entry_at(std::uint64_t position) const {
    if (position >= file_count()) {
        return fail(DatError::other(fmt::format("entry {} lies beyond the {} entries", position, file_count())));
    }
    auto record = reader_.read_entry_at(static_cast<std::uint32_t>(position));
    if (!record) return fail(std::move(record.error()));
    auto ns = record->namespace_id();
    if (!ns) return fail(std::move(ns.error()));
    return entry_of(*record, *ns);
}

Expected<ContainerEntry> ArchiveBackend::find(std::optional<std::string_view> namespace_label, std::uint32_t id) const {
    auto record = find_record(reader_, namespace_label, id);
    if (!record) return fail(std::move(record.error()));
    auto ns = record->namespace_id();
    return entry_of(*record, ns ? std::optional(*ns) : std::nullopt);
}

Expected<Bytes> ArchiveBackend::read(const ContainerEntry& entry, DataChecks) const {
    return reader_.read_entry_checked(record_of(entry));
}

Expected<Bytes> ArchiveBackend::read_prefix(const ContainerEntry& entry, std::size_t count) const {
    const ZraEntry record = record_of(entry);
    const auto head = [&](std::uint32_t stored) -> Expected<Bytes> {
        Bytes bytes(stored);
        if (auto read = reader_.read_entry_stored_at(record, 0, bytes); !read) return fail(std::move(read.error()));
        return bytes;
    };
    if (!entry.compressed) return head(static_cast<std::uint32_t>(std::min<std::size_t>(count, entry.stored_size)));
    for (std::uint32_t stored = std::min(entry.stored_size, kFirstStoredRead);;
         stored = static_cast<std::uint32_t>(
             std::min<std::uint64_t>(std::uint64_t{stored} * kStoredReadGrowth, entry.stored_size))) {
        auto stored_head = head(stored);
        if (!stored_head) return stored_head;
        auto decoded = zstd_head(*stored_head, std::min<std::size_t>(count, entry.size));
        if (!decoded) return fail(DatError::decompression_failed(entry.id));
        const bool complete = decoded->size() == std::min<std::size_t>(count, entry.size);
        if (complete || stored == entry.stored_size) {
            if (!complete) return fail(DatError::decompression_failed(entry.id));
            return std::move(*decoded);
        }
    }
}

Expected<StoredStream> ArchiveBackend::stored_stream(const ContainerEntry& entry) const {
    return stream_of(entry, [&](const ZraEntry& record) { return std::make_unique<RangePieces>(reader_, record); });
}

Expected<StoredStream> ArchiveBackend::stored_stream(const ContainerEntry& entry,
                                                     std::span<const std::uint8_t> stored) const {
    return stream_of(entry, [&](const ZraEntry&) { return std::make_unique<HeldPieces>(stored); });
}

std::optional<ContainerBackend::StoredRange> ArchiveBackend::stored_range(const ContainerEntry& entry) const {
    const ZraEntry record = record_of(entry);
    if (!reader_.check_stored_range(record)) return std::nullopt;
    return StoredRange{record.offset, record.comp_size};
}

bool ArchiveBackend::read_stored_run(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (out.size() > UINT32_MAX) return false;
    ZraEntry span;
    span.offset = offset;
    span.comp_size = static_cast<std::uint32_t>(out.size());
    return reader_.read_entry_stored_at(span, 0, out).has_value();
}

template <class MakePieces>
Expected<StoredStream> ArchiveBackend::stream_of(const ContainerEntry& entry, MakePieces&& make_pieces) const {
    const ZraEntry record = record_of(entry);
    if (auto in_file = reader_.check_stored_range(record); !in_file) return fail(std::move(in_file.error()));
    if (!record.compressed() && record.comp_size != record.size) {
        return fail(DatError::corruption(fmt::format("Entry size mismatch for 0x{:08X}: the index says {} bytes, the data {}",
                                                     record.file_id, record.size, record.comp_size)));
    }
    StoredStream stream;
    stream.pieces = make_pieces(record);
    stream.codec = record.compressed() ? StoredCodec::ZstdFrames : StoredCodec::Plain;
    stream.declared = record.size;
    return stream;
}

Expected<std::unique_ptr<PartReader>> ArchiveBackend::stored_part_reader(const ContainerEntry& entry,
                                                                         std::uint64_t) const {
    // Opening a stream holds the entry to what a whole read checks first.
    if (auto checked = stored_stream(entry); !checked) return fail(std::move(checked.error()));
    return std::make_unique<RangeReader>(reader_, record_of(entry));
}

std::unique_ptr<VerifyChecks> ArchiveBackend::verify_checks() const { return make_archive_verify_checks(*this); }

std::vector<ResourceNamespace> ArchiveBackend::namespaces() const {
    std::vector<ResourceNamespace> found;
    for (const auto& span : reader_.namespace_spans()) {
        if (span.entry_count == 0) continue;
        if (auto ns = ResourceNamespace::from_bytes(span.namespace_bytes)) found.push_back(*ns);  // valid: checked at open
    }
    return found;
}

bool ArchiveBackend::holds_namespace(const ResourceNamespace& ns) const {
    const auto& spans = reader_.namespace_spans();
    return std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return span.namespace_bytes == ns.bytes(); });
}

std::vector<TableCandidate> ArchiveBackend::table_candidates() const { return archive_table_candidates(reader_); }

// The header's values, the entries per namespace and, last, the bytes an
// edit left behind.
Expected<std::vector<MetaField>> ArchiveBackend::meta_fields() const {
    const auto& header = reader_.header();
    auto counts = namespace_counts();
    if (!counts) return fail(std::move(counts.error()));
    auto reclaimable = reclaimable_bytes();
    if (!reclaimable) return fail(std::move(reclaimable.error()));
    return std::vector<MetaField>{{"version", std::uint64_t{header.version}},
                                  {"index_offset", header.index_offset},
                                  {"metadata_size", std::uint64_t{header.metadata_size}},
                                  {"namespaces", std::move(*counts)},
                                  {"reclaimable_bytes", **reclaimable}};
}

Expected<std::optional<std::uint64_t>> ArchiveBackend::reclaimable_bytes() const {
    auto space = archive_space(reader_);
    if (!space) return fail(std::move(space.error()));
    return space->reclaimable();
}

// Runs of equal namespace bytes from the raw records (a compare per
// record); on failure the walk names the error where it meets it.
Expected<NamespaceCounts> ArchiveBackend::namespace_counts() const {
    NamespaceCounts counts;
    const auto add = [&](std::string_view label, std::uint64_t count) {
        const auto at = std::lower_bound(counts.begin(), counts.end(), label,
                                         [](const auto& pair, std::string_view key) { return pair.first < key; });
        if (at != counts.end() && at->first == label) {
            at->second += count;
        } else {
            counts.insert(at, {std::string(label), count});
        }
    };
    if (auto runs = namespace_runs(reader_)) {
        for (const auto& run : *runs) add(run.ns.as_str(), run.length);
        return counts;
    }
    for (auto cursor = walk(WalkChecks::AsStored);;) {
        auto entry = cursor->next();
        if (!entry) return fail(std::move(entry.error()));
        if (!*entry) break;
        add((*entry)->label().value_or(""), 1);
    }
    return counts;
}

std::span<const EntryField> archive_entry_fields() { return kEntryFields; }
std::span<const EntryField> ArchiveBackend::entry_fields() const { return kEntryFields; }

}  // namespace dat
