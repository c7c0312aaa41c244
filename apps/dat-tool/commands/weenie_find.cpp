// weenie-find: every weenie table of the container that holds a class id.

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "dattool/dat/table_candidates.hpp"
#include "dattool/tools/record_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// A table that holds the class id, and the weenie it holds under it.
struct Hit {
    const dat::TableCandidate* table;
    dat::Weenie weenie;
};

// The weenie under `wcid` when the candidate is a readable table holding
// it; anything that cannot be fetched or decoded is skipped silently.
std::optional<dat::Weenie> find_in(const dat::Container& container, const dat::TableCandidate& candidate,
                                   std::uint32_t wcid) {
    const auto bytes = container.read_file(candidate.namespace_label, candidate.file_id, dat::DataChecks::DatClassic);
    if (!bytes) return std::nullopt;
    auto table = dat::WeenieTable::unpack(*bytes);
    if (!table) return std::nullopt;
    const auto found = table->weenies.find(wcid);
    if (found == table->weenies.end()) return std::nullopt;
    return std::move(found->second);
}

// Every hit, in the candidates' order.
std::vector<Hit> scan(const dat::Container& container, const std::vector<dat::TableCandidate>& candidates,
                      std::uint32_t wcid) {
    std::vector<Hit> hits;
    // The tables of a sound container never share stored bytes, so together
    // they are no longer than the container. Past that, a crafted file is
    // pointing many entries at the same bytes, and reading them all over
    // again would cost far more than the file is long: such tables are
    // skipped like any other unreadable one.
    std::uint64_t unread = container.file_len();
    for (const auto& candidate : candidates) {
        if (candidate.stored_size > unread) continue;
        unread -= candidate.stored_size;
        if (auto weenie = find_in(container, candidate, wcid)) hits.push_back({&candidate, std::move(*weenie)});
    }
    return hits;
}

void print_hits(std::size_t scanned, std::uint32_t wcid, const std::vector<Hit>& hits) {
    auto& out = standard_output();
    out.print("Scanning {} table files (0x0E prefix) for WCID {}...\n", scanned, wcid);
    for (const auto& [table, weenie] : hits) {
        if (table->namespace_label) {
            out.print("Hit in table {}:{:08X}\n", *table->namespace_label, table->file_id);
        } else {
            out.print("Hit in table {:08X}\n", table->file_id);
        }
        out.print("  Entry WCID: {:08X}\n", weenie.wcid);
        out.print("  WeenieType: {}\n", weenie.weenie_type);
        if (const auto name = weenie.name()) out.print("  Name: {}\n", *name);
    }
    if (hits.empty()) out.print("No WCID {} entries found in scan-able table files (0x0E range).\n", wcid);
}

// {"wcid", "tables_scanned", "hits": [{"namespace" (archives), "table", "weenie"}]}.
tools::json::Object hits_json(std::size_t scanned, std::uint32_t wcid, const std::vector<Hit>& hits) {
    tools::json::Array items;
    for (const auto& [table, weenie] : hits) {
        items.emplace_back(tools::weenie_hit_json(table->namespace_label, table->file_id, weenie));
    }
    return {{"wcid", wcid}, {"tables_scanned", scanned}, {"hits", std::move(items)}};
}

class WeenieFind final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_).text(wcid_text_, "WCID").json(json_); }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        auto wcid = id_argument(wcid_text_);
        if (!wcid) return std::unexpected(wcid.error());

        const auto candidates = dat::table_candidates(*container);
        const auto hits = scan(*container, candidates, *wcid);
        if (json_) return print_json_document(hits_json(candidates.size(), *wcid, hits));
        print_hits(candidates.size(), *wcid, hits);
        return {};
    }

private:
    std::filesystem::path path_;
    std::string wcid_text_;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo weenie_find_command =
    command<WeenieFind>("weenie-find", "Scan table records for a WCID-based Weenie entry");

}  // namespace app
