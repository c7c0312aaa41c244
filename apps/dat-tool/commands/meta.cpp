// meta: what kind of container this is, its header values and counts.

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/container_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

void print_dat_meta(const dat::DatDatabase& database) {
    const auto& header = database.header();
    auto& out = standard_output();
    out.print("Magic:       0x{:08X}\n", header.magic);
    out.print("Block Size:  {}\n", header.block_size);
    out.print("Dataset:     {}\n", header.dataset);
    const auto ns = dat::namespace_of_dataset(dat::dataset_kind_from_header(header));
    out.print("Namespace:   {}\n", ns.value_or("<unknown retail dataset>"));
}

// The header lines stay printed when counting the namespaces fails.
CommandResult print_archive_meta(const dat::Container& container) {
    const auto& header = container.zra()->header();
    auto& out = standard_output();
    out.print("Version:     {}\n", header.version);
    out.print("Index Offs:  0x{:08X}\n", header.index_offset);
    out.print("Meta Size:   {}\n", header.metadata_size);
    const auto counts = checked(tools::count_entries_per_namespace(container));
    if (!counts) return std::unexpected(counts.error());
    out.print("Namespaces:  {}\n", counts->size());
    for (const auto& [label, count] : *counts) out.print("  {} -> {} entries\n", label, count);
    return {};
}

CommandResult print_meta(const dat::Container& container) {
    auto& out = standard_output();
    out.print("Loaded {} provider with {} files.\n", container.kind_label(), container.file_count());
    out.print("--- Meta Information ---\n");
    out.print("Provider:    {}\n", container.kind_label());
    out.print("File Count:  {}\n", container.file_count());
    if (const auto* database = container.dat()) {
        print_dat_meta(*database);
        return {};
    }
    return print_archive_meta(container);
}

class Meta final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_).json(json_); }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        if (!json_) return print_meta(*container);
        const auto document = checked(tools::meta_json(*container));
        if (!document) return std::unexpected(document.error());
        return print_json_document(*document);
    }

private:
    std::filesystem::path path_;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo meta_command = command<Meta>("meta", "List meta info about the ZRA/DAT file itself");

}  // namespace app
