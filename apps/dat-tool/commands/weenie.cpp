// weenie: one file decoded as a weenie template, with its property counts,
// or with --json the whole record.

#include "commands/file_command.hpp"
#include "dattool/dat/record_files.hpp"
#include "dattool/tools/record_json.hpp"
#include "json_output.hpp"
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

class WeenieCommand final : public FileCommand {
    void declare_more(Arguments& arguments) override { arguments.json(json_); }

    // A missing or undecodable record is one line ({"decoded": false} in
    // JSON), not an error.
    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        const auto weenie = dat::read_weenie_file(container, namespace_label(), id);
        if (json_) return print_json_document(tools::weenie_file_json(id, weenie));
        if (weenie) {
            print_weenie(id, *weenie);
        } else {
            standard_output().print("Could not decode a Weenie record from ID {:08X}.\n", id);
        }
        return {};
    }

    bool json_ = false;
};

}  // namespace

extern const CommandInfo weenie_command = command<WeenieCommand>("weenie", "Inspect a Weenie template");

}  // namespace app
