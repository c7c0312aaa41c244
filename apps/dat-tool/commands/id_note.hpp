#pragma once
// Ids typed as all decimal digits are decimal ("01000001" is 0x000F4241),
// the rule every id argument keeps. Ids copied from list are hexadecimal
// without a prefix, so where such an id is missing and its hexadecimal
// reading is present, the commands that came later say what happened.

#include <optional>
#include <string_view>

#include "dattool/common/parse_id.hpp"
#include "dattool/dat/container.hpp"
#include "standard_output.hpp"

namespace app {

// A note on standard error when `text` (all decimal digits) names no file
// of `container` while its hexadecimal reading does.
inline void note_decimal_reading(const dat::Container& container, const std::optional<std::string>& namespace_label,
                                 std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return;
    text = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return;
    const auto decimal = common::parse_u32_radix(text, 10);
    const auto hexadecimal = common::parse_u32_radix(text, 16);
    if (!hexadecimal || (decimal && *decimal == *hexadecimal)) return;
    if (decimal && container.find(namespace_label, *decimal)) return;
    if (!container.find(namespace_label, *hexadecimal)) return;
    standard_error().print("note: {} was read as decimal; use 0x{} for hexadecimal\n", text, text);
}

}  // namespace app
