#pragma once
// The ZRA archive as a container: its index records as the entries (index
// order, each with its own namespace and stored type), stored bytes raw or
// as zstd frames.

#include <memory>
#include <optional>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/container_backend.hpp"

namespace dat {

class ArchiveBackend final : public ContainerBackend {
public:
    explicit ArchiveBackend(ZraReader reader);

    ContainerKind kind() const override { return ContainerKind::Archive; }
    std::string_view kind_label() const override { return "ZRA"; }
    std::uint64_t file_count() const override { return reader_.header().entry_count; }
    std::uint64_t file_len() const override { return reader_.file_len(); }

    std::unique_ptr<EntryCursor> walk(WalkChecks checks) const override;
    Expected<ContainerEntry> entry_at(std::uint64_t position) const override;
    Expected<ContainerEntry> find(std::optional<std::string_view> namespace_label, std::uint32_t id) const override;

    Expected<Bytes> read(const ContainerEntry& entry, DataChecks checks) const override;
    Expected<Bytes> read_prefix(const ContainerEntry& entry, std::size_t count) const override;
    Expected<std::optional<std::uint32_t>> stream_declared_size(const ContainerEntry& entry) const override {
        return entry.decoded_size();
    }
    Expected<StoredStream> stored_stream(const ContainerEntry& entry) const override;
    // Runs of neighbouring entries read at once (verify, diff).
    std::optional<StoredRange> stored_range(const ContainerEntry& entry) const override;
    bool read_stored_run(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    Expected<StoredStream> stored_stream(const ContainerEntry& entry,
                                         std::span<const std::uint8_t> stored) const override;
    Expected<std::unique_ptr<PartReader>> stored_part_reader(const ContainerEntry& entry,
                                                             std::uint64_t position) const override;

    std::unique_ptr<VerifyChecks> verify_checks() const override;

    std::optional<ResourceNamespace> dataset_namespace() const override { return std::nullopt; }
    bool stores_namespaces() const override { return true; }
    std::vector<ResourceNamespace> namespaces() const override;
    bool holds_namespace(const ResourceNamespace& ns) const override;
    std::vector<TableCandidate> table_candidates() const override;

    Expected<std::vector<MetaField>> meta_fields() const override;
    Expected<std::optional<std::uint64_t>> reclaimable_bytes() const override;
    std::span<const EntryField> entry_fields() const override;
    const ContainerDescriber& describer() const override { return *describer_; }

    const ZraReader& reader() const { return reader_; }
    // Entries per namespace label, counted from the index records, not the
    // namespace block.
    Expected<NamespaceCounts> namespace_counts() const;
    static ContainerEntry entry_of(const ZraEntry& record, std::optional<ResourceNamespace> ns);
    // The index record an entry view was made from.
    static ZraEntry record_of(const ContainerEntry& entry);

private:
    template <class MakePieces>
    Expected<StoredStream> stream_of(const ContainerEntry& entry, MakePieces&& make_pieces) const;

    ZraReader reader_;
    std::unique_ptr<ContainerDescriber> describer_;
};

// The members of an archive entry's document, in order.
std::span<const EntryField> archive_entry_fields();

// The pieces of the archive backend that live in files of their own.
std::unique_ptr<ContainerDescriber> make_archive_describer(const ArchiveBackend& backend);
std::unique_ptr<VerifyChecks> make_archive_verify_checks(const ArchiveBackend& backend);

}  // namespace dat
