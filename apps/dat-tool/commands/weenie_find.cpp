// weenie-find: every weenie table of the container that holds a class id.

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/dat/weenie_find.hpp"
#include "dattool/tools/record_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Prints the text report: a header with the count of scanned tables, then each hit's table
// (namespace-qualified when it has a label) with the entry's WCID, type and name, and a closing
// line when nothing matched.
void print_hits(const dat::WeenieSearch& search) {
    auto& out = standard_output();
    // The header shows the WCID in decimal, while each hit prints its entry WCID as eight hex
    // digits.
    out.print("Scanning {} table files (0x0E prefix) for WCID {}...\n", search.tables_scanned, search.wcid);
    for (const auto& [table, weenie] : search.hits) {
        if (table.namespace_label) {
            out.print("Hit in table {}:{:08X}\n", *table.namespace_label, table.file_id);
        } else {
            out.print("Hit in table {:08X}\n", table.file_id);
        }
        out.print("  Entry WCID: {:08X}\n", weenie.wcid);
        out.print("  WeenieType: {}\n", weenie.weenie_type);
        if (const auto name = weenie.name()) out.print("  Name: {}\n", *name);
    }
    if (search.hits.empty()) {
        out.print("No WCID {} entries found in scan-able table files (0x0E range).\n", search.wcid);
    }
}

class WeenieFind final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_).text(wcid_text_, "WCID").json(json_); }

    // The container is opened before the WCID is parsed, so a bad path is reported even when the
    // WCID text is also invalid.
    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        auto wcid = id_argument(wcid_text_);
        if (!wcid) return std::unexpected(wcid.error());

        const auto search = dat::find_weenie(*container, *wcid);
        // With --json the whole search result is one document and the text report is skipped.
        if (json_) return print_json_document(tools::weenie_find_json(search));
        print_hits(search);
        return {};
    }

private:
    std::filesystem::path path_;
    std::string wcid_text_;
    bool json_ = false;
};

}  // namespace

// Registered as "weenie-find" through command<WeenieFind>.
extern const CommandInfo weenie_find_command =
    command<WeenieFind>("weenie-find", "Scan table records for a WCID-based Weenie entry");

}  // namespace app
