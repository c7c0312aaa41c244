#pragma once
// Report columns written by hand into a buffer: a listing of a million
// lines costs no allocation, no format parsing and no library call per
// field. Each writer takes the place to write at and returns the end of
// what it wrote; the caller has made room (append_written).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace dat::columns {

// Appends to `out` what `write(char* at) -> char* end` writes, at most
// `most` bytes. The room is not cleared first: every byte kept is written.
template <class Write>
void append_written(std::string& out, std::size_t most, Write write) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + most, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data + start) - data);
    });
}

inline char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// A literal: its length is known here, so the copy is a few moves.
template <std::size_t N>
inline char* put(char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

namespace detail {

// "00" to "FF": the two upper-case hexadecimal digits of each byte value.
inline constexpr auto kHexPairs = [] {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = kDigits[b >> 4];
        pairs[2 * b + 1] = kDigits[b & 0xF];
    }
    return pairs;
}();

// "00" to "99".
inline constexpr auto kDecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

inline constexpr std::array<std::uint32_t, 10> kPowersOfTen = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

inline char* put_hex_byte(char* at, std::uint32_t byte) {
    std::memcpy(at, &kHexPairs[2 * byte], 2);
    return at + 2;
}

// How many decimal digits `value` has (1 for 0): its bit length gives the
// count or one more, and one comparison tells which.
inline std::size_t decimal_digits(std::uint32_t value) {
    const auto guess = static_cast<std::size_t>((std::bit_width(value | 1) * 1233) >> 12);
    return guess + 1 - ((value | 1) < kPowersOfTen[guess] ? 1 : 0);
}

}  // namespace detail

// Upper-case hexadecimal of exactly eight digits, computed in one word: the
// nibbles are spread one to a byte (most significant first in memory),
// then each becomes its digit, '0' + n or 'A' + n - 10.
inline char* put_hex8(char* at, std::uint32_t value) {
    std::uint64_t x = value;
    x = ((x << 16) | x) & 0x0000FFFF0000FFFFull;
    x = ((x << 8) | x) & 0x00FF00FF00FF00FFull;
    x = ((x << 4) | x) & 0x0F0F0F0F0F0F0F0Full;
    if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
    const std::uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * 7;
    std::memcpy(at, &x, sizeof x);
    return at + sizeof x;
}

// Upper-case hexadecimal of at least `min_digits` (at most 16) digits.
inline char* put_hex_min(char* at, std::uint64_t value, int min_digits) {
    const int digits = std::max({1, min_digits, (static_cast<int>(std::bit_width(value)) + 3) / 4});
    char* digit = at + digits;
    int left = digits;
    for (; left >= 2; left -= 2, value >>= 8) {
        digit -= 2;
        std::memcpy(digit, &detail::kHexPairs[2 * (value & 0xFF)], 2);
    }
    if (left == 1) digit[-1] = detail::kHexPairs[2 * (value & 0xF) + 1];
    return at + digits;
}

// `text`, blank-padded to at least `width` characters.
inline char* put_padded(char* at, std::string_view text, std::size_t width) {
    if (text.size() < width) std::memset(at + text.size(), ' ', width - text.size());
    put(at, text);
    return at + std::max(width, text.size());
}

// Decimal, written from the last digit, two at a time.
inline char* put_decimal(char* at, std::uint32_t value) {
    char* const end = at + detail::decimal_digits(value);
    char* digit = end;
    while (value >= 100) {
        digit -= 2;
        std::memcpy(digit, &detail::kDecimalPairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(digit - 2, &detail::kDecimalPairs[2 * value], 2);
    } else {
        digit[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// Decimal, left-aligned and blank-padded to at least `width` characters.
inline char* put_decimal_padded(char* at, std::uint32_t value, std::size_t width) {
    char* const end = put_decimal(at, value);
    const auto count = static_cast<std::size_t>(end - at);
    if (count >= width) return end;
    std::memset(end, ' ', width - count);
    return at + width;
}

}  // namespace dat::columns
