/*
 * Reads a route's query parameters against the names that route knows. accept refuses any unknown
 * name first, then one, list, number and flag read single values, and each malformed or repeated
 * value becomes a 400 refusal. A QueryParams holds only a reference to the Params it was made
 * from, so it must not outlive them. id_param and type_code_param read path pieces through the
 * common id parsers.
 */
#include "serve/params.hpp"

#include <algorithm>

#include "dattool/common/parse_id.hpp"

namespace serve {

Answer<QueryParams> QueryParams::accept(const Params& params, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : params) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return refuse(kBadRequest, "unknown parameter '" + name + "'");
        }
    }
    return QueryParams(params);
}

Answer<std::optional<std::string>> QueryParams::one(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : params_) {
        if (key != name) continue;
        // Repeats are refused even when the values agree: "a=1&a=1" is a 400.
        if (found) return refuse(kBadRequest, "parameter '" + key + "' is given more than once");
        found = value;
    }
    return found;
}

std::vector<std::string> QueryParams::list(std::string_view name) const {
    std::vector<std::string> pieces;
    for (const auto& [key, value] : params_) {
        if (key != name) continue;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            // When no comma is left, npos - start is a very large length, so substr takes the rest
            // of the value. "a,,b" gives "a", "" and "b", and an empty value gives one empty
            // piece.
            pieces.push_back(value.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return pieces;
}

Answer<std::uint64_t> QueryParams::number(std::string_view name, std::uint64_t fallback, std::uint64_t low,
                                          std::uint64_t high) const {
    const auto text = one(name);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fallback;
    const std::string& digits = **text;
    const auto bad = [&] {
        return refuse(kBadRequest, "parameter '" + std::string(name) + "': '" + digits +
                                       "' is not a whole number from " + std::to_string(low) + " to " +
                                       std::to_string(high));
    };
    // Nineteen digits at most keeps the value below 2^64, so stoull cannot go out of range. The
    // digit check also refuses a sign, spaces and an empty value before stoull sees them.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return bad();
    }
    const std::uint64_t value = std::stoull(digits);
    if (value < low || value > high) return bad();
    return value;
}

Answer<bool> QueryParams::flag(std::string_view name) const {
    const auto text = one(name);
    if (!text) return std::unexpected(text.error());
    if (!*text || **text == "false") return false;
    if (**text == "true") return true;
    return refuse(kBadRequest, "parameter '" + std::string(name) + "': '" + **text + "' is neither true nor false");
}

Answer<std::uint32_t> id_param(std::string_view text) {
    const auto id = common::parse_id_auto(text);
    if (!id) return refuse(kBadRequest, std::string(common::describe(id.error())));
    return *id;
}

Answer<std::uint32_t> type_code_param(std::string_view text) {
    // Without the prefix the text is read as decimal, so "10" is ten while "0x10" is sixteen.
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const auto code = common::parse_u32_radix(hex ? text.substr(2) : text, hex ? 16 : 10);
    if (!code) {
        return refuse(kBadRequest, app::Failure::message(std::string(common::describe(code.error())))
                                       .with_context("invalid type code '" + std::string(text) + "'"));
    }
    return *code;
}

}  // namespace serve
