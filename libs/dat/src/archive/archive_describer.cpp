// How the text reports show an archive: its header values and its entries
// per namespace in meta, a line per index record in list (namespace and the
// stored type), info's eight lines; a missing id is an error.
//
// list: "{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n"
// (the offset is 64-bit: at least 8 digits)

#include <fmt/format.h>

#include "archive/archive_backend.hpp"
#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/loose_names.hpp"
#include "text_columns.hpp"

namespace dat {
namespace {

constexpr std::size_t kTypeWidth = 28;
constexpr std::size_t kSizeWidth = 10;

class ArchiveListLines final : public ListLineWriter {
public:
    void append(std::string& out, const ContainerEntry& entry) override {
        using namespace columns;
        const std::string_view namespace_label = entry.label().value_or("");
        const std::string_view type = labels_.of(entry.type);
        constexpr std::size_t kFixed = 1 + 8 + 3 + 9 + kSizeWidth + 11 + 16 + 10 + 2 + 1;
        append_written(out, kFixed + namespace_label.size() + std::max(kTypeWidth, type.size()), [&](char* at) {
            at = put(at, namespace_label);
            *at++ = ':';
            at = put_hex8(at, entry.id);
            at = put(at, " - ");
            at = put_padded(at, type, kTypeWidth);
            at = put(at, " - Size: ");
            at = put_decimal_padded(at, entry.size, kSizeWidth);
            at = put(at, " - Offset: ");
            at = put_hex_min(at, entry.offset, 8);
            at = put(at, " - Flags: ");
            at = put_hex_min(at, entry.flags, 2);
            *at++ = '\n';
            return at;
        });
    }

private:
    TypeLabels labels_;
};

class ArchiveDescriber final : public ContainerDescriber {
public:
    explicit ArchiveDescriber(const ArchiveBackend& backend) : backend_(backend) {}

    // The header lines stay printed when counting the namespaces fails.
    Expected<void> meta_lines(const std::function<void(std::string_view)>& line) const override {
        const auto& header = backend_.reader().header();
        line(fmt::format("Version:     {}\n", header.version));
        line(fmt::format("Index Offs:  0x{:08X}\n", header.index_offset));
        line(fmt::format("Meta Size:   {}\n", header.metadata_size));
        auto counts = backend_.namespace_counts();
        if (!counts) return fail(std::move(counts.error()));
        line(fmt::format("Namespaces:  {}\n", counts->size()));
        for (const auto& [label, count] : *counts) line(fmt::format("  {} -> {} entries\n", label, count));
        return {};
    }

    std::unique_ptr<ListLineWriter> list_lines() const override { return std::make_unique<ArchiveListLines>(); }

    // An entry found whose stored namespace bytes are no label: why.
    Expected<std::string> info_text(const ContainerEntry& entry) const override {
        if (!entry.ns) {
            auto ns = ResourceNamespace::from_bytes(entry.namespace_bytes);
            return fail(ns ? DatError::other("an entry without a namespace") : ns.error());
        }
        return fmt::format(
            "Namespace: {}\nFile ID:   {:08X}\nType:      {}\nSize:      {}\nOffset:    {:08X}\nFlags:     {:02X}\n"
            "Pruned:    {}\nCompressed:{}\n",
            entry.ns->as_str(), entry.id, format_type_label(entry.type), entry.size, entry.offset, entry.flags,
            entry.pruned, entry.compressed);
    }

    std::optional<std::string> missing_info_text(std::uint32_t) const override { return std::nullopt; }

    // An archive's files are named after their namespace ("eor/portal" gives
    // "eor_portal_{id}.bin"); one whose bytes are no label by its id alone.
    std::string export_file_name(const ContainerEntry& entry) const override {
        if (entry.ns) return dat::export_file_name(entry.ns->as_str(), entry.id);
        return id_file_name(entry.id, "bin");
    }

private:
    const ArchiveBackend& backend_;
};

}  // namespace

std::unique_ptr<ContainerDescriber> make_archive_describer(const ArchiveBackend& backend) {
    return std::make_unique<ArchiveDescriber>(backend);
}

}  // namespace dat
