#pragma once
// The DAT database as a container: its directory as the entries (ascending
// id, each with the namespace and type its dataset gives), its block chains
// as stored bytes, LRS as the codec of compressed files.

#include <memory>
#include <optional>

#include "dattool/dat/container_backend.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/file_type.hpp"

namespace dat {

class DatBackend final : public ContainerBackend {
public:
    explicit DatBackend(DatDatabase database);

    ContainerKind kind() const override { return ContainerKind::Dat; }
    std::string_view kind_label() const override { return "DAT"; }
    std::uint64_t file_count() const override { return database_.file_count(); }
    std::uint64_t file_len() const override { return database_.file_len(); }

    std::unique_ptr<EntryCursor> walk(WalkChecks checks) const override;
    Expected<ContainerEntry> entry_at(std::uint64_t position) const override;
    Expected<ContainerEntry> find(std::optional<std::string_view> namespace_label, std::uint32_t id) const override;

    Expected<Bytes> read(const ContainerEntry& entry, DataChecks checks) const override;
    Expected<Bytes> read_prefix(const ContainerEntry& entry, std::size_t count) const override;
    Expected<std::optional<std::uint32_t>> stream_declared_size(const ContainerEntry& entry) const override;
    Expected<StoredStream> stored_stream(const ContainerEntry& entry) const override;
    Expected<std::unique_ptr<PartReader>> stored_part_reader(const ContainerEntry& entry,
                                                             std::uint64_t position) const override;

    std::unique_ptr<VerifyChecks> verify_checks() const override;

    std::optional<ResourceNamespace> dataset_namespace() const override { return dataset_namespace_; }
    bool stores_namespaces() const override { return false; }
    std::vector<ResourceNamespace> namespaces() const override;
    bool holds_namespace(const ResourceNamespace& ns) const override { return dataset_namespace_ == ns; }
    std::vector<TableCandidate> table_candidates() const override;

    Expected<std::vector<MetaField>> meta_fields() const override;
    Expected<std::optional<std::uint64_t>> reclaimable_bytes() const override { return std::nullopt; }
    std::span<const EntryField> entry_fields() const override;
    const ContainerDescriber& describer() const override { return *describer_; }

    const DatDatabase& database() const { return database_; }
    DatasetKind dataset_kind() const { return dataset_kind_; }
    // Every field set where it is made, so a view built in place (a walk's)
    // is neither cleared first nor copied.
    ContainerEntry entry_of(const DatFileEntry& record) const {
        const bool lrs = record.is_lrs_compressed();
        return ContainerEntry{.ns = dataset_namespace_,
                              .namespace_bytes = {},
                              .id = record.id,
                              .type = static_cast<std::uint32_t>(record.file_type_in_dat(dataset_kind_)),
                              .size = record.size,
                              .stored_size = record.size,
                              .offset = record.offset,
                              .flags = record.bit_flags,
                              .compressed = lrs,
                              .lrs = lrs,
                              .pruned = false};
    }
    // The directory entry an entry view was made from.
    static DatFileEntry record_of(const ContainerEntry& entry);

private:
    // The first `stored` bytes of the entry's chain as they are stored,
    // held to the same checks as a whole read of them.
    Expected<Bytes> stored_head(const ContainerEntry& entry, std::uint32_t stored) const;

    DatDatabase database_;
    DatasetKind dataset_kind_;
    std::optional<ResourceNamespace> dataset_namespace_;
    std::unique_ptr<ContainerDescriber> describer_;
};

// The members of a DAT entry's document, in order.
std::span<const EntryField> dat_entry_fields();

// The pieces of the DAT backend that live in files of their own.
std::unique_ptr<ContainerDescriber> make_dat_describer(const DatBackend& backend);
std::unique_ptr<VerifyChecks> make_dat_verify_checks(const DatBackend& backend);
Expected<std::unique_ptr<PartReader>> make_chain_reader(const DatBackend& backend, const ContainerEntry& entry);

}  // namespace dat
