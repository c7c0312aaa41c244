#include "dattool/dat/table_candidates.hpp"

namespace dat {

std::vector<TableCandidate> dat_table_candidates(const DatDatabase& database) {
    std::vector<TableCandidate> candidates;
    // Entries that cannot be read again are left out, as unreadable
    // archive records are; reading them would fail on its own.
    for (auto stream = database.entries();;) {
        const auto run = stream.next();
        if (!run || run->empty()) break;
        for (const auto& entry : *run) {
            if ((entry.id & kTablePrefixMask) == kTablePrefix) candidates.push_back({std::nullopt, entry.id, entry.size});
        }
    }
    return candidates;
}

std::vector<TableCandidate> table_candidates(const Container& container) { return container.backend().table_candidates(); }

}  // namespace dat
