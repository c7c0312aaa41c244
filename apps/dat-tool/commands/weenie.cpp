// weenie: one file decoded as a weenie template, with its property counts.

#include "commands/file_command.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

void print_weenie(std::uint32_t file_id, const dat::Weenie& weenie) {
    auto& out = standard_output();
    out.print("File ID:         {:08X}\n", file_id);
    out.print("Weenie Class ID: {:08X}\n", weenie.wcid);
    out.print("Weenie Type:     {}\n", weenie.weenie_type);
    if (const auto name = weenie.name()) out.print("Name:            {}\n", *name);
    if (const auto icon = weenie.icon_id()) out.print("Icon ID:         {:08X}\n", *icon);
    const auto& p = weenie.properties;
    out.print("Properties (Int):    {}\n", p.int_properties.size());
    out.print("Properties (Float):  {}\n", p.float_properties.size());
    out.print("Properties (String): {}\n", p.string_properties.size());
    out.print("Properties (DID):    {}\n", p.did_properties.size());
}

// The file decoded as one weenie record; why it failed does not matter.
std::optional<dat::Weenie> fetch_weenie(const dat::Container& container,
                                        const std::optional<std::string>& namespace_label, std::uint32_t id) {
    const auto bytes = container.read_file(namespace_label, id);
    if (!bytes) return std::nullopt;
    auto weenie = dat::Weenie::unpack(*bytes);
    if (!weenie) return std::nullopt;
    return std::move(*weenie);
}

class WeenieCommand final : public FileCommand {
    // A missing or undecodable record is this one line, not an error.
    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        if (const auto weenie = fetch_weenie(container, namespace_label(), id)) {
            print_weenie(id, *weenie);
        } else {
            standard_output().print("Could not decode a Weenie record from ID {:08X}.\n", id);
        }
        return {};
    }
};

}  // namespace

extern const CommandInfo weenie_command = command<WeenieCommand>("weenie", "Inspect a Weenie template");

}  // namespace app
