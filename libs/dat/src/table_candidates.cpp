#include "dattool/dat/table_candidates.hpp"

namespace dat {

std::vector<TableCandidate> dat_table_candidates(const DatDatabase& database) {
    std::vector<TableCandidate> candidates;
    for (const auto& entry : database.files()) {
        if ((entry.id & kTablePrefixMask) == kTablePrefix) candidates.push_back({std::nullopt, entry.id, entry.size});
    }
    return candidates;
}

std::vector<TableCandidate> table_candidates(const Container& container) { return container.backend().table_candidates(); }

}  // namespace dat
