#pragma once
// Reading a route's query parameters and path pieces as the command line
// reads its arguments: ids as typed ids, lists comma-separated (and
// repeatable), and anything unknown or malformed a 400.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/reply.hpp"

namespace serve {

inline constexpr int kBadRequest = 400;

class QueryParams {
public:
    // Refuses any parameter not named in `known`.
    static Answer<QueryParams> accept(const Params& params, std::initializer_list<std::string_view> known);

    // A parameter given at most once.
    Answer<std::optional<std::string>> one(std::string_view name) const;
    // Every comma-separated piece of every occurrence, in order.
    std::vector<std::string> list(std::string_view name) const;
    // A whole number from `low` to `high`, or `fallback` when absent.
    Answer<std::uint64_t> number(std::string_view name, std::uint64_t fallback, std::uint64_t low,
                                 std::uint64_t high) const;
    // "true" or "false", false when absent.
    Answer<bool> flag(std::string_view name) const;

private:
    explicit QueryParams(const Params& params) : params_(params) {}
    const Params& params_;
};

// A file id or class id as the command line reads it (decimal when it is a
// decimal number, else hexadecimal; "0x" for hexadecimal).
Answer<std::uint32_t> id_param(std::string_view text);
// A type code: decimal, or hexadecimal after "0x".
Answer<std::uint32_t> type_code_param(std::string_view text);

}  // namespace serve
