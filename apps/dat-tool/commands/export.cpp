// export: a file's bytes as they are, to -o or a name made from its id.

#include "commands/fetch.hpp"
#include "dattool/common/quoted_path.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

class Export final : public FetchCommand {
    CommandResult write_out(const dat::Container& container, const dat::ContainerEntry& entry,
                            const dat::Bytes& bytes) override {
        // Without -o, the name the container's kind gives its files
        // ("eor_portal_{id}.bin" in an archive, "{id}.bin" in a DAT).
        const std::filesystem::path path =
            output() ? *output() : std::filesystem::path(container.describer().export_file_name(entry));
        auto& report = report_output(path);
        if (auto written = write_output(path, bytes, inputs()); !written) return written;
        report.print("Exported {:08X} to {}\n", entry.id, common::quoted(path));
        return {};
    }
};

}  // namespace

extern const CommandInfo export_command = command<Export>("export", "Export a file to disk");

}  // namespace app
