/*
 * Records each namespace and file id pair once and reports a repeat by returning false: while keys
 * arrive strictly ascending they stay in a sorted vector, and the first key that is not larger
 * moves them all into a hash set.
 */
#include "dattool/dat/archive/key_ledger.hpp"

namespace dat {

bool ZraKeyLedger::take(const ResourceNamespace& ns, std::uint32_t file_id) {
    const std::uint64_t key = std::uint64_t{namespaces_.number_of(ns)} << 32 | file_id;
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
