#include "dattool/dat/weenie_find.hpp"

#include <optional>
#include <utility>

namespace dat {
namespace {

// The weenie under `wcid` when the candidate is a readable table holding
// it; anything that cannot be fetched or decoded is no hit.
std::optional<Weenie> find_in(const Container& container, const TableCandidate& candidate, std::uint32_t wcid) {
    const auto bytes = container.read_file(candidate.namespace_label, candidate.file_id, DataChecks::DatClassic);
    if (!bytes) return std::nullopt;
    auto table = WeenieTable::unpack(*bytes);
    if (!table) return std::nullopt;
    const auto found = table->weenies.find(wcid);
    if (found == table->weenies.end()) return std::nullopt;
    return std::move(found->second);
}

}  // namespace

WeenieSearch find_weenie(const Container& container, std::uint32_t wcid) {
    WeenieSearch search;
    search.wcid = wcid;
    auto candidates = table_candidates(container);
    search.tables_scanned = candidates.size();
    std::uint64_t unread = container.file_len();  // the read budget
    for (auto& candidate : candidates) {
        if (candidate.stored_size > unread) continue;
        unread -= candidate.stored_size;
        if (auto weenie = find_in(container, candidate, wcid)) {
            search.hits.push_back({std::move(candidate), std::move(*weenie)});
        }
    }
    return search;
}

}  // namespace dat
