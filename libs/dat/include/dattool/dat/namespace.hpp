#pragma once
// A validated resource namespace label, held in the 32-byte zero-padded form
// that archives store, so it compares, sorts and hashes as raw bytes.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "dattool/dat/error.hpp"

namespace dat {

class ResourceNamespace {
public:
    static constexpr std::size_t kSize = 32;
    using Raw = std::array<std::uint8_t, kSize>;

    // Checks, in order: empty, longer than 32 bytes, contains a zero byte.
    static Expected<ResourceNamespace> new_(std::string_view label);
    // Checks, in order: zero padding, empty, valid UTF-8.
    static Expected<ResourceNamespace> from_bytes(std::span<const std::uint8_t, kSize> bytes);

    std::string_view as_str() const;
    const Raw& bytes() const { return bytes_; }

    friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
    friend std::strong_ordering operator<=>(const ResourceNamespace& a, const ResourceNamespace& b) {
        const int c = std::memcmp(a.bytes_.data(), b.bytes_.data(), kSize);
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }

private:
    explicit ResourceNamespace(const Raw& bytes) : bytes_(bytes) {}
    Raw bytes_{};
};

// Whether two stored namespaces are the same bytes, in four word compares: a
// million-entry walk makes one or two per entry.
inline bool same_namespace_bytes(const ResourceNamespace::Raw& a, const ResourceNamespace::Raw& b) {
    std::uint64_t wa[4], wb[4];
    std::memcpy(wa, a.data(), sizeof wa);
    std::memcpy(wb, b.data(), sizeof wb);
    return ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3])) == 0;
}

// Whether `label` holds a control character: C0 (newline, tab ...), DEL
// or, in UTF-8, C1. A valid label may; one printed in a listing could then
// fake lines of it.
bool has_control_character(std::string_view label);
// The labels written into new archives (zra-pack's --namespace, convert):
// InvalidNamespace for one with a control character, shown escaped.
Expected<void> refuse_control_characters(std::string_view label);

}  // namespace dat

template <>
struct std::hash<dat::ResourceNamespace> {
    std::size_t operator()(const dat::ResourceNamespace& ns) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(ns.bytes().data()), ns.bytes().size()));
    }
};

// Printing writes the label only; width and fill are not applied.
template <>
struct fmt::formatter<dat::ResourceNamespace> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class Context>
    auto format(const dat::ResourceNamespace& ns, Context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", ns.as_str());
    }
};
