#pragma once
// Report columns written by hand into a buffer: a listing of a million
// lines costs no allocation and no format parsing per line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dat::columns {

inline char* put(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

// Upper-case hexadecimal of exactly eight digits.
inline char* put_hex8(char* at, std::uint32_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        at[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return at + 8;
}

// Upper-case hexadecimal of at least `min_digits` digits.
inline char* put_hex_min(char* at, std::uint64_t value, int min_digits) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return at + digits;
}

// `text`, blank-padded to at least `width` characters.
inline char* put_padded(char* at, std::string_view text, std::size_t width) {
    at = put(at, text);
    return std::fill_n(at, width - std::min(width, text.size()), ' ');
}

// Decimal, left-aligned and blank-padded to at least `width` characters.
inline char* put_decimal_padded(char* at, std::uint32_t value, std::size_t width) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) *at++ = digits[count - 1 - i];
    for (std::size_t i = count; i < width; ++i) *at++ = ' ';
    return at;
}

}  // namespace dat::columns
