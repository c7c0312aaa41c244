// export: a file's bytes as they are, to -o or a name made from its id.

#include "commands/fetch.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/loose_names.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// An archive entry is named after its namespace: "eor/portal" gives
// "eor_portal_{id}.bin"; a DAT file, or an entry whose namespace bytes are
// no valid label, is named by its id alone.
std::filesystem::path default_name(const dat::Container& container, const dat::ContainerEntry& entry) {
    if (container.kind() == dat::ContainerKind::Archive && entry.ns) {
        return dat::export_file_name(entry.ns->as_str(), entry.id);
    }
    return dat::id_file_name(entry.id, "bin");
}

class Export final : public FetchCommand {
    CommandResult write_out(const dat::Container& container, const dat::ContainerEntry& entry,
                            const dat::Bytes& bytes) override {
        const std::filesystem::path path = output() ? *output() : default_name(container, entry);
        auto& report = report_output(path);
        if (auto written = write_output(path, bytes, inputs()); !written) return written;
        report.print("Exported {:08X} to {}\n", entry.id, common::quoted(path));
        return {};
    }
};

}  // namespace

extern const CommandInfo export_command = command<Export>("export", "Export a file to disk");

}  // namespace app
