// weenie-find: every weenie table of the container that holds a class id.

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "dattool/dat/table_candidates.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Prints the hit block when the candidate is a readable table holding
// `wcid`; anything that cannot be fetched or decoded is skipped silently.
bool report_hit(const dat::Container& container, const dat::TableCandidate& candidate, std::uint32_t wcid) {
    const auto bytes = container.read_file(candidate.namespace_label, candidate.file_id);
    if (!bytes) return false;
    const auto table = dat::WeenieTable::unpack(*bytes);
    if (!table) return false;
    const auto found = table->weenies.find(wcid);
    if (found == table->weenies.end()) return false;

    auto& out = standard_output();
    if (candidate.namespace_label) {
        out.print("Hit in table {}:{:08X}\n", *candidate.namespace_label, candidate.file_id);
    } else {
        out.print("Hit in table {:08X}\n", candidate.file_id);
    }
    const auto& weenie = found->second;
    out.print("  Entry WCID: {:08X}\n", weenie.wcid);
    out.print("  WeenieType: {}\n", weenie.weenie_type);
    if (const auto name = weenie.name()) out.print("  Name: {}\n", *name);
    return true;
}

class WeenieFind final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_).text(wcid_text_, "WCID"); }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        auto wcid = id_argument(wcid_text_);
        if (!wcid) return std::unexpected(wcid.error());

        const auto candidates = dat::table_candidates(*container);
        auto& out = standard_output();
        out.print("Scanning {} table files (0x0E prefix) for WCID {}...\n", candidates.size(), *wcid);
        std::size_t hits = 0;
        // The tables of a sound container never share stored bytes, so together
        // they are no longer than the container. Past that, a crafted file is
        // pointing many entries at the same bytes, and reading them all over
        // again would cost far more than the file is long: such tables are
        // skipped like any other unreadable one.
        std::uint64_t unread = container->file_len();
        for (const auto& candidate : candidates) {
            if (candidate.stored_size > unread) continue;
            unread -= candidate.stored_size;
            if (report_hit(*container, candidate, *wcid)) ++hits;
        }
        if (hits == 0) out.print("No WCID {} entries found in scan-able table files (0x0E range).\n", *wcid);
        return {};
    }

private:
    std::filesystem::path path_;
    std::string wcid_text_;
};

}  // namespace

extern const CommandInfo weenie_find_command =
    command<WeenieFind>("weenie-find", "Scan table records for a WCID-based Weenie entry");

}  // namespace app
