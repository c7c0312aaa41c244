#pragma once
// The (namespace, file id) keys an archive writer has taken, so that a
// repeated one is refused, in 8 bytes a key: the number of its namespace (in
// order of first use) and its id. While keys come in ascending order (as
// zra-pack and convert add them) a key above the last is new without any
// lookup; the first key out of order moves them all into a hash set.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "dattool/dat/namespace_numbers.hpp"

namespace dat {

class ZraKeyLedger {
public:
    // Takes the key; false when it was taken before.
    bool take(const ResourceNamespace& ns, std::uint32_t file_id);
    // Room for this many keys in ascending order.
    void reserve(std::size_t keys) { ascending_.reserve(keys); }

private:
    NamespaceNumbers namespaces_;
    std::vector<std::uint64_t> ascending_;       // every key, while they ascend
    std::unordered_set<std::uint64_t> unordered_;  // every key, once one did not
};

}  // namespace dat
