/*
 * Parses one HTTP byte range against a body of known size into a start and a length. A header it
 * does not understand yields an empty optional, meaning the whole body is sent. A well-formed
 * range that selects no byte yields Unsatisfiable. Spaces and tabs around the unit, the numbers
 * and the dash are ignored.
 */
#include "serve/byte_range.hpp"

#include <limits>

namespace serve {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Decimal digits; a number too large for 64 bits saturates (it lies past
// any body either way).
std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The overflow test runs before the multiply. Once value*10+digit would pass 2^64-1, the
        // value pins at the maximum, and every later digit takes this branch too.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            value = std::numeric_limits<std::uint64_t>::max();
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace

std::expected<std::optional<ByteRange>, Unsatisfiable> single_range(std::string_view header, std::uint64_t size) {
    header = trimmed(header);
    // Only the bytes unit is understood, and any other unit falls back to the whole body rather
    // than an error.
    if (!header.starts_with("bytes=")) return std::nullopt;
    const std::string_view range_set = trimmed(header.substr(6));
    const std::size_t dash = range_set.find('-');
    // A comma means several ranges, and no dash means no range, so either header is ignored.
    if (range_set.find(',') != std::string_view::npos || dash == std::string_view::npos) return std::nullopt;
    const std::string_view first_text = trimmed(range_set.substr(0, dash));
    const std::string_view last_text = trimmed(range_set.substr(dash + 1));
    if (first_text.empty()) {
        // The last SUFFIX bytes.
        const auto suffix = digits(last_text);
        if (!suffix) return std::nullopt;
        // A zero suffix or an empty body selects nothing. A suffix longer than the body is
        // clamped: "-500" on a 100-byte body gives first 0, length 100.
        if (*suffix == 0 || size == 0) return std::unexpected(Unsatisfiable{});
        const std::uint64_t length = *suffix < size ? *suffix : size;
        return ByteRange{size - length, length};
    }
    const auto first = digits(first_text);
    const auto last = last_text.empty() ? std::optional(std::numeric_limits<std::uint64_t>::max()) : digits(last_text);
    // Reversed bounds such as "9-3" make the header invalid, so it is ignored rather than refused.
    if (!first || !last || *last < *first) return std::nullopt;
    if (*first >= size) return std::unexpected(Unsatisfiable{});
    // Here size is at least 1 because first < size, so size - 1 cannot wrap. With size 100, both
    // "90-200" and "90-" (last = max) give first 90, length 10.
    const std::uint64_t end = *last < size - 1 ? *last : size - 1;
    return ByteRange{*first, end - *first + 1};
}

}  // namespace serve
