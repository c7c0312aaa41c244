#pragma once
// What the entry table pages and searches over: one small record per entry
// in list's order (12 bytes: id, type code and namespace), made by one walk
// when the viewer starts. A filtered page is then a scan of memory, never a
// walk of the container nor a million documents, and only the entries of
// the page are read again (Container::entry_at) to be shown.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dattool/dat/container.hpp"
#include "report.hpp"

namespace serve {

struct IndexedEntry {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::uint32_t ns = 0;  // into EntryIndex::namespaces(); kNoNamespace for a DAT of another dataset
};
inline constexpr std::uint32_t kNoNamespace = UINT32_MAX;

// Which entries a page shows; every member empty matches all.
struct EntryFilter {
    std::optional<std::string> ns{};      // a namespace label, exactly
    std::optional<std::uint32_t> type{};  // a type code
    std::string text{};                   // in the 8-digit upper-case hex id or the type label, any letter case
    bool any() const { return ns || type || !text.empty(); }
};

struct EntryPage {
    std::uint64_t total = 0;               // entries that match
    std::vector<std::uint64_t> positions;  // of those from the offset on, at most the limit, in list's order
};

class EntryIndex {
public:
    // Walks the container once. A walk that stops at a record it cannot read
    // keeps the entries before it and the reason (stopped()).
    static EntryIndex build(const dat::Container& container);

    std::span<const IndexedEntry> entries() const { return entries_; }
    const std::vector<std::string>& namespaces() const { return namespaces_; }
    const std::optional<app::Failure>& stopped() const { return stopped_; }

    EntryPage page(const EntryFilter& filter, std::uint64_t offset, std::uint64_t limit) const;

private:
    std::vector<IndexedEntry> entries_;
    std::vector<std::string> namespaces_;
    std::optional<app::Failure> stopped_;
};

}  // namespace serve
