#pragma once
// Labels of archive entries for jobs that walk the whole index. The index
// is sorted by namespace, so checking the namespace bytes once per run of
// equal bytes checks every entry; type labels are formatted once per type
// code.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/file_type.hpp"

namespace dat {

class EntryNamespaceLabel {
public:
    // The entry's namespace, or the InvalidNamespace error of its bytes.
    Expected<ResourceNamespace> namespace_of(const ZraEntry& entry) {
        auto ns = checked_namespace_of(entry);
        if (!ns) return fail(std::move(ns.error()));
        return **ns;
    }
    // The same without a copy; valid until the next call.
    Expected<const ResourceNamespace*> checked_namespace_of(const ZraEntry& entry) {
        if (!last_ || !same_namespace_bytes(last_->bytes(), entry.namespace_bytes)) {
            auto ns = entry.namespace_id();
            if (!ns) return fail(ns.error());
            last_ = *ns;
        }
        return &*last_;
    }

private:
    std::optional<ResourceNamespace> last_;
};

class TypeLabels {
public:
    // format_type_label(type_id), remembered.
    std::string_view of(std::uint32_t type_id) {
        auto it = labels_.find(type_id);
        if (it == labels_.end()) it = labels_.emplace(type_id, format_type_label(type_id)).first;
        return it->second;
    }

private:
    std::unordered_map<std::uint32_t, std::string> labels_;
};

}  // namespace dat
