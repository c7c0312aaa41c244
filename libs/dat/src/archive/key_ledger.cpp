#include "dattool/dat/archive/key_ledger.hpp"

namespace dat {

std::uint32_t ZraKeyLedger::number_of(const ResourceNamespace& ns) {
    // Keys come in runs of one namespace: most lookups are the last one.
    if (last_namespace_ && last_namespace_->first == ns.bytes()) return last_namespace_->second;
    const auto known =
        namespace_numbers_.try_emplace(ns.bytes(), static_cast<std::uint32_t>(namespace_numbers_.size())).first;
    last_namespace_ = *known;
    return known->second;
}

bool ZraKeyLedger::take(const ResourceNamespace& ns, std::uint32_t file_id) {
    const std::uint64_t key = std::uint64_t{number_of(ns)} << 32 | file_id;
    if (unordered_.empty()) {
        if (ascending_.empty() || key > ascending_.back()) {
            ascending_.push_back(key);
            return true;
        }
        unordered_.reserve(ascending_.size() + 1);
        unordered_.insert(ascending_.begin(), ascending_.end());
        ascending_ = {};
    }
    return unordered_.insert(key).second;
}

}  // namespace dat
