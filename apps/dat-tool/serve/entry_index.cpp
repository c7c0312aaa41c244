/*
 * Indexes a container's entries in memory with one walk, then answers filtered, paged queries from
 * that memory. build records each entry's id, its type and a number for its namespace label, which
 * is kept once in namespaces_. On the first read error it stops and keeps the failure. page scans
 * the records with optional namespace, type and text filters, counting every match and collecting
 * positions from the offset up to the limit. TextMatch remembers each type's label result across
 * one scan.
 */
#include "serve/entry_index.hpp"

#include <algorithm>
#include <unordered_map>

#include "dattool/tools/container_json.hpp"

namespace serve {
namespace {

// No entry takes fewer bytes of its container than a DAT directory entry:
// the reservation follows the file's length, never a count it declares.
constexpr std::uint64_t kSmallestEntryBytes = 24;

std::string upper_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The search text against an entry's id and type label.
class TextMatch {
public:
    explicit TextMatch(std::string_view text) : text_(upper_ascii(text)) {}

    bool operator()(const IndexedEntry& entry) {
        return in_id(entry.id) || in_type_label(entry.type);
    }

private:
    bool in_id(std::uint32_t id) const {
        // An id prints as 8 hex digits, so longer text can never occur in it.
        if (text_.size() > 8) return false;
        static constexpr char kDigits[] = "0123456789ABCDEF";
        char hex[8];
        // The most significant nibble comes first, so id 0x1A2B gives "00001A2B", compared with
        // the already upper-cased text.
        for (int i = 0; i < 8; ++i) hex[i] = kDigits[(id >> (28 - 4 * i)) & 0xF];
        return std::string_view(hex, 8).find(text_) != std::string_view::npos;
    }

    // Entries share a few dozen type codes: each label is looked at once.
    bool in_type_label(std::uint32_t type) {
        // A one-entry cache sits in front of the map, since runs of entries share a type.
        if (type == last_type_ && have_last_) return last_match_;
        auto [found, added] = labels_.try_emplace(type, false);
        if (added) found->second = upper_ascii(tools::bare_type_label(type)).find(text_) != std::string::npos;
        have_last_ = true;
        last_type_ = type;
        last_match_ = found->second;
        return last_match_;
    }

    std::string text_;
    std::unordered_map<std::uint32_t, bool> labels_;
    bool have_last_ = false;
    std::uint32_t last_type_ = 0;
    bool last_match_ = false;
};

}  // namespace

EntryIndex EntryIndex::build(const dat::Container& container) {
    EntryIndex index;
    // The reservation is the smaller of the declared count and what the file's length could hold,
    // so a 2400-byte file reserves at most 100 even if it declares a million.
    index.entries_.reserve(std::min(container.file_count(), container.file_len() / kSmallestEntryBytes));
    for (auto walker = container.walk();;) {
        auto entry = walker.next();
        if (!entry) {
            // A read error ends the walk; the entries collected so far are kept and the failure is
            // stored for stopped().
            index.stopped_ = app::Failure(entry.error());
            break;
        }
        // An empty optional is the walk's normal end.
        if (!*entry) break;
        std::uint32_t ns = kNoNamespace;
        if (const auto label = (*entry)->label()) {
            auto& names = index.namespaces_;
            // Archives keep each namespace's entries together: the last
            // label is almost always the one.
            auto known = !names.empty() && names.back() == *label ? names.end() - 1
                                                                   : std::find(names.begin(), names.end(), *label);
            // New labels are only appended, so a namespace number, once given, stays valid for the
            // index's life.
            if (known == names.end()) known = names.insert(names.end(), std::string(*label));
            ns = static_cast<std::uint32_t>(known - names.begin());
        }
        index.entries_.push_back({(*entry)->id, (*entry)->type, ns});
    }
    return index;
}

EntryPage EntryIndex::page(const EntryFilter& filter, std::uint64_t offset, std::uint64_t limit) const {
    EntryPage page;
    // With no filter every entry matches, so the page is simply offset onward, up to limit
    // positions, clipped to the entry count, with no scan.
    if (!filter.any()) {
        page.total = entries_.size();
        for (std::uint64_t p = offset; p < page.total && page.positions.size() < limit; ++p) page.positions.push_back(p);
        return page;
    }
    std::optional<std::uint32_t> ns;
    if (filter.ns) {
        const auto found = std::find(namespaces_.begin(), namespaces_.end(), *filter.ns);
        // An unknown namespace matches nothing: total 0 and no positions.
        if (found == namespaces_.end()) return page;
        ns = static_cast<std::uint32_t>(found - namespaces_.begin());
    }
    TextMatch text(filter.text);
    for (std::uint64_t p = 0; p < entries_.size(); ++p) {
        const IndexedEntry& entry = entries_[p];
        if (ns && entry.ns != *ns) continue;
        if (filter.type && entry.type != *filter.type) continue;
        if (!filter.text.empty() && !text(entry)) continue;
        // total counts every match, and positions are taken once offset matches have passed:
        // offset 10 with limit 5 keeps the 11th to 15th matches.
        if (page.total >= offset && page.positions.size() < limit) page.positions.push_back(p);
        ++page.total;
    }
    return page;
}

}  // namespace serve
