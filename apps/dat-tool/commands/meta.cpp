// meta: what kind of container this is, its header values and counts.

#include <map>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/dat/well_known.hpp"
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

// Counts entries per namespace from the index records themselves, not from
// the namespace block.
CommandResult print_archive_meta(const dat::Container& container) {
    const auto& header = container.zra()->header();
    auto& out = standard_output();
    out.print("Version:     {}\n", header.version);
    out.print("Index Offs:  0x{:08X}\n", header.index_offset);
    out.print("Meta Size:   {}\n", header.metadata_size);

    std::map<std::string, std::uint64_t, std::less<>> counts;  // ascending bytewise
    std::optional<dat::ResourceNamespace> run_namespace;
    std::uint64_t run_length = 0;
    const auto close_run = [&] {
        if (run_length == 0) return;
        counts[std::string(run_namespace->as_str())] += run_length;
        run_length = 0;
    };
    for (auto walker = container.walk();;) {
        auto entry = checked(walker.next());
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) break;
        if ((*entry)->ns != run_namespace) {
            close_run();
            run_namespace = (*entry)->ns;
        }
        ++run_length;
    }
    close_run();

    out.print("Namespaces:  {}\n", counts.size());
    for (const auto& [label, count] : counts) out.print("  {} -> {} entries\n", label, count);
    return {};
}

class Meta final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_); }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        auto& out = standard_output();
        out.print("Loaded {} provider with {} files.\n", container->kind_label(), container->file_count());
        out.print("--- Meta Information ---\n");
        out.print("Provider:    {}\n", container->kind_label());
        out.print("File Count:  {}\n", container->file_count());
        if (const auto* database = container->dat()) {
            print_dat_meta(*database);
            return {};
        }
        return print_archive_meta(*container);
    }

private:
    std::filesystem::path path_;
};

}  // namespace

extern const CommandInfo meta_command = command<Meta>("meta", "List meta info about the ZRA/DAT file itself");

}  // namespace app
