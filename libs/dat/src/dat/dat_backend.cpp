#include "dat/dat_backend.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "dattool/dat/cursor.hpp"
#include "dattool/dat/lrs.hpp"
#include "dattool/dat/table_candidates.hpp"
#include "dattool/dat/well_known.hpp"

namespace dat {
namespace {

// An LRS stream yields at least one byte per stored byte after its 4-byte
// size, less one flag byte per eight tokens.
constexpr std::size_t lrs_stored_bytes_for(std::size_t count) { return 4 + 2 * count + 16; }
constexpr std::uint32_t kLrsSizeField = 4;

constexpr std::array kEntryFields = {EntryField::Id,         EntryField::Type,       EntryField::TypeLabel,
                                     EntryField::Size,       EntryField::Offset,     EntryField::Flags,
                                     EntryField::Compressed, EntryField::StoredSize, EntryField::DecodedSize};

// Turns into the entry view of a record wherever it initializes one.
struct ViewOf {
    const DatBackend& backend;
    const DatFileEntry& record;
    operator ContainerEntry() const { return backend.entry_of(record); }  // NOLINT(google-explicit-constructor)
};

// The directory in ascending id order, a run of entries (a leaf's) at a
// time: a leaf read again that no longer holds what the open found fails
// the walk there. A walk that takes the entries as files (every check but
// AsStored: unpack, convert, the mount) goes on to reach them by position
// or id, so it keeps what it read as the sorted array; list and the other
// plain walks hold no more than a leaf.
class DirectoryCursor final : public EntryCursor {
public:
    DirectoryCursor(const DatBackend& backend, bool gather)
        : backend_(backend), stream_(backend.database().entries()),
          gather_(gather && !backend.database().directory_kept()) {}

    Expected<std::optional<ContainerEntry>> next() override {
        if (position_ == run_.size()) {
            auto run = next_run();
            if (!run) return fail(std::move(run.error()));
            if (run->empty()) return std::nullopt;
            run_ = *run;
            position_ = 0;
        }
        // Made where it is returned (a view filled elsewhere and copied out
        // makes the copy wait on the writes of its fields).
        return Expected<std::optional<ContainerEntry>>(std::in_place, std::in_place,
                                                        ViewOf{backend_, run_[position_++]});
    }
    const std::optional<DatError>& damage() const override { return no_damage_; }
    Expected<std::vector<EntryDamage>> damage_after_walk() override { return std::vector<EntryDamage>{}; }

private:
    Expected<std::span<const DatFileEntry>> next_run() {
        auto run = stream_.next();
        if (!run || !gather_) return run;
        if (run->empty()) {
            backend_.database().keep_directory(std::move(gathered_));
            gather_ = false;
        } else {
            gathered_.append(*run);
        }
        return run;
    }

    const DatBackend& backend_;
    DatDatabase::EntryStream stream_;
    bool gather_;
    EntryList gathered_;
    std::span<const DatFileEntry> run_;
    std::size_t position_ = 0;
    std::optional<DatError> no_damage_;
};

class ChainPieces final : public StoredPieces {
public:
    explicit ChainPieces(DatChainReader chain) : chain_(std::move(chain)) {}
    Expected<std::span<const std::uint8_t>> next() override { return chain_.next(kStoredPiece); }

private:
    static constexpr std::size_t kStoredPiece = 256 * 1024;
    DatChainReader chain_;
};

}  // namespace

DatBackend::DatBackend(DatDatabase database)
    : database_(std::move(database)), dataset_kind_(dataset_kind_from_header(database_.header())) {
    if (const auto label = namespace_of_dataset(dataset_kind_)) dataset_namespace_ = ResourceNamespace::new_(*label).value();
    describer_ = make_dat_describer(*this);
}

DatFileEntry DatBackend::record_of(const ContainerEntry& entry) {
    DatFileEntry record;
    record.id = entry.id;
    record.offset = static_cast<std::uint32_t>(entry.offset);
    record.size = entry.stored_size;
    record.bit_flags = entry.flags;
    return record;
}

std::unique_ptr<EntryCursor> DatBackend::walk(WalkChecks checks) const {
    return std::make_unique<DirectoryCursor>(*this, checks != WalkChecks::AsStored);
}

Expected<ContainerEntry> DatBackend::entry_at(std::uint64_t position) const {
    if (position >= file_count()) {
        return fail(DatError::other(fmt::format("entry {} lies beyond the {} entries", position, file_count())));
    }
    // Reached by position only by callers that visit many entries: the
    // sorted array is built once for them.
    auto directory = database_.directory();
    if (!directory) return fail(std::move(directory.error()));
    return entry_of((*directory)->entries()[position]);
}

Expected<ContainerEntry> DatBackend::find(std::optional<std::string_view>, std::uint32_t id) const {
    auto record = database_.find(id);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return fail(DatError::not_found(id));
    return entry_of(**record);
}

Expected<Bytes> DatBackend::read(const ContainerEntry& entry, DataChecks checks) const {
    return database_.read_entry(record_of(entry), checks);
}

Expected<Bytes> DatBackend::stored_head(const ContainerEntry& entry, std::uint32_t stored) const {
    DatFileEntry record = record_of(entry);
    record.size = std::min(record.size, stored);
    record.bit_flags &= ~DatFileEntry::kLrsCompressed;
    return database_.read_entry(record, DataChecks::Strict);
}

// A stored file's first bytes are its chain's; an LRS stream decodes from
// its start, so its first stored bytes are read and decoded.
Expected<Bytes> DatBackend::read_prefix(const ContainerEntry& entry, std::size_t count) const {
    if (!entry.lrs) return stored_head(entry, static_cast<std::uint32_t>(std::min<std::size_t>(count, entry.stored_size)));
    const auto stored = std::min<std::size_t>(lrs_stored_bytes_for(count), entry.stored_size);
    auto head = stored_head(entry, static_cast<std::uint32_t>(stored));
    if (!head) return head;
    Bytes decoded = decompress_lrs(*head);
    if (decoded.size() > count) decoded.resize(count);
    return decoded;
}

// An LRS stream's size field, read from the first block of its chain. A
// stream shorter than its size field decodes to its stored bytes unchanged,
// so that is its length.
Expected<std::optional<std::uint32_t>> DatBackend::stream_declared_size(const ContainerEntry& entry) const {
    if (const auto stated = entry.decoded_size()) return stated;
    auto stored = stored_head(entry, kLrsSizeField);
    if (!stored) return fail(std::move(stored.error()));
    if (stored->size() < kLrsSizeField) return static_cast<std::uint32_t>(stored->size());
    return ByteCursor(*stored).u32().value();
}

Expected<StoredStream> DatBackend::stored_stream(const ContainerEntry& entry) const {
    auto chain = database_.chain(record_of(entry), ChainEnd::Complete);
    if (!chain) return fail(std::move(chain.error()));
    StoredStream stream;
    stream.pieces = std::make_unique<ChainPieces>(std::move(*chain));
    if (entry.lrs) {
        stream.codec = StoredCodec::Lrs;
    } else {
        stream.declared = entry.stored_size;
    }
    return stream;
}

Expected<std::unique_ptr<PartReader>> DatBackend::stored_part_reader(const ContainerEntry& entry,
                                                                     std::uint64_t) const {
    return make_chain_reader(*this, entry);
}

std::unique_ptr<VerifyChecks> DatBackend::verify_checks() const { return make_dat_verify_checks(*this); }

std::vector<ResourceNamespace> DatBackend::namespaces() const {
    if (!dataset_namespace_ || database_.file_count() == 0) return {};
    return {*dataset_namespace_};
}

std::vector<TableCandidate> DatBackend::table_candidates() const { return dat_table_candidates(database_); }

Expected<std::vector<MetaField>> DatBackend::meta_fields() const {
    const auto& header = database_.header();
    const auto label = namespace_of_dataset(dataset_kind_);
    return std::vector<MetaField>{
        {"magic", std::uint64_t{header.magic}},
        {"block_size", std::uint64_t{header.block_size}},
        {"dataset", std::uint64_t{header.dataset}},
        {"namespace", label ? MetaValue(std::string(*label)) : MetaValue(std::monostate{})}};
}

std::span<const EntryField> dat_entry_fields() { return kEntryFields; }
std::span<const EntryField> DatBackend::entry_fields() const { return kEntryFields; }

}  // namespace dat
