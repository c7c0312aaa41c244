/*
 * Builds list lines by writing characters straight into the caller's string: each append function
 * grows the string by the longest the line can be, fills it through put helpers that each return
 * the next write position, then shrinks it to what was written. ListLineFormatter picks the DAT or
 * archive layout once per container and supplies the type label.
 */
#include "listing.hpp"

#include <algorithm>
#include <cstdint>

namespace app {
namespace {

constexpr std::size_t kTypeWidth = 25;
constexpr std::size_t kZraTypeWidth = 28;
constexpr std::size_t kSizeWidth = 10;

char* put(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

// Always exactly eight digits, filled from the right: 0x1A gives "0000001A".
char* put_hex8(char* at, std::uint32_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        at[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return at + 8;
}

// Upper-case hexadecimal of at least `min_digits` digits.
char* put_hex_min(char* at, std::uint64_t value, int min_digits) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    // digits counts the significant hex digits, from 1 up to 16; for 0x1234 it stops at 4, and
    // min_digits 8 widens that to "00001234".
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    if (digits < min_digits) digits = min_digits;
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return at + digits;
}

char* put_padded(char* at, std::string_view text, std::size_t width) {
    at = put(at, text);
    // Text longer than width is written whole with no padding; the min keeps the subtraction from
    // wrapping.
    return std::fill_n(at, width - std::min(width, text.size()), ' ');
}

// Decimal, left-aligned and blank-padded to at least `width` characters.
char* put_decimal_padded(char* at, std::uint32_t value, std::size_t width) {
    // Ten places hold the largest uint32, 4294967295; digits are collected lowest first and copied
    // out reversed.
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

}  // namespace

void append_dat_list_line(std::string& out, const dat::ContainerEntry& entry, std::string_view type_label) {
    // Fixed characters: eight-digit id, " - ", " - Size: ", the ten-wide size, " - Offset: ",
    // eight digits, " - Flags: ", eight digits and the newline; only the type label can exceed its
    // width.
    constexpr std::size_t kFixed = 8 + 3 + 9 + kSizeWidth + 11 + 8 + 10 + 8 + 1;
    const std::size_t start = out.size();
    out.resize(start + kFixed + std::max(kTypeWidth, type_label.size()));
    char* at = out.data() + start;
    at = put_hex8(at, entry.id);
    at = put(at, " - ");
    at = put(at, type_label);
    at = std::fill_n(at, kTypeWidth - std::min(kTypeWidth, type_label.size()), ' ');
    at = put(at, " - Size: ");
    at = put_decimal_padded(at, entry.size, kSizeWidth);
    at = put(at, " - Offset: ");
    // This layout keeps only the low 32 bits of the offset.
    at = put_hex8(at, static_cast<std::uint32_t>(entry.offset));
    at = put(at, " - Flags: ");
    at = put_hex8(at, entry.flags);
    *at++ = '\n';
    // Trims the unused part of the upper-bound reservation.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void append_zra_list_line(std::string& out, const dat::ContainerEntry& entry, std::string_view type_label) {
    // An entry without a namespace gets an empty label, so its line starts with the colon.
    const std::string_view namespace_label = entry.label().value_or("");
    // The 16 covers a 64-bit offset at its widest; the 2 is the flags' minimum width.
    constexpr std::size_t kFixed = 1 + 8 + 3 + 9 + kSizeWidth + 11 + 16 + 10 + 2 + 1;
    const std::size_t start = out.size();
    out.resize(start + kFixed + namespace_label.size() + std::max(kZraTypeWidth, type_label.size()));
    char* at = out.data() + start;
    at = put(at, namespace_label);
    *at++ = ':';
    at = put_hex8(at, entry.id);
    at = put(at, " - ");
    at = put_padded(at, type_label, kZraTypeWidth);
    at = put(at, " - Size: ");
    at = put_decimal_padded(at, entry.size, kSizeWidth);
    at = put(at, " - Offset: ");
    at = put_hex_min(at, entry.offset, 8);
    at = put(at, " - Flags: ");
    at = put_hex_min(at, entry.flags, 2);
    *at++ = '\n';
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void ListLineFormatter::append(std::string& out, const dat::ContainerEntry& entry) {
    if (dat_) {
        // A type code the DAT scheme does not know is labelled Unknown instead of failing.
        const auto type = dat::dat_file_type_from_code(entry.type).value_or(dat::DatFileType::Unknown);
        append_dat_list_line(out, entry, dat::label(type));
    } else {
        // Archive lines take their label from the stored type code through archive_labels_.
        append_zra_list_line(out, entry, archive_labels_.of(entry.type));
    }
}

}  // namespace app
