#pragma once
// Numbers for the namespaces met so far, in order of first use, so that a
// record can carry 4 bytes in place of a 32-byte label.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "dattool/dat/namespace.hpp"

namespace dat {

class NamespaceNumbers {
public:
    // The namespace's number; the next unused one when it is new.
    std::uint32_t number_of(const ResourceNamespace& ns) {
        // Entries come in runs of one namespace: most lookups are the last one.
        if (last_ && last_->first == ns.bytes()) return last_->second;
        const auto known = numbers_.try_emplace(ns.bytes(), static_cast<std::uint32_t>(numbers_.size())).first;
        last_ = *known;
        return known->second;
    }

private:
    std::map<ResourceNamespace::Raw, std::uint32_t> numbers_;
    std::optional<std::pair<ResourceNamespace::Raw, std::uint32_t>> last_;
};

}  // namespace dat
