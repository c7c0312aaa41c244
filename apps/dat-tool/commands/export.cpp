// export: a file's bytes as they are, to -o or a name made from its id.

#include <fmt/format.h>

#include "commands/fetch.hpp"

namespace app {
namespace {

class Export final : public FetchCommand {
    // Without -o, the name the container's kind gives its files
    // ("eor_portal_{id}.bin" in an archive, "{id}.bin" in a DAT).
    FetchedFile shape(const dat::Container& container, const dat::ContainerEntry& entry,
                      dat::Bytes bytes) const override {
        return {container.describer().export_file_name(entry), std::move(bytes), {},
                fmt::format("Exported {:08X} to ", entry.id)};
    }
    bool names_carry_namespace() const override { return true; }
};

}  // namespace

extern const CommandInfo export_command = command<Export>("export", "Export a file to disk");

}  // namespace app
