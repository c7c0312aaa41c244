/*
 * Tests parsing of 32-bit ids from text. parse_id_auto trims whitespace, takes an optional 0x or
 * 0X prefix and one plus sign, and reads digits-only text as decimal and anything else as hex. Its
 * failures carry a ParseIntError whose describe text reports the error of the last step tried.
 * parse_u32_radix parses in a caller-given radix with the same errors.
 */
#include <gtest/gtest.h>

#include "dattool/common/parse_id.hpp"

namespace {

struct IdCase {
    const char* text;
    std::uint32_t value;
};

// Without a prefix, decimal is tried first. For example, "10" gives 10, while "1F" fails as
// decimal and gives 31 as hex. Leading zeros are accepted.
TEST(ParseIdAuto, AcceptsDecimalHexAndPrefixedForms) {
    const IdCase cases[] = {
        {"10", 0x0A},
        {"1F", 0x1F},
        {"06000040", 0x005B8DA8},  // decimal digits only: decimal
        {"0x06000040", 0x06000040},
        {"0X06000040", 0x06000040},
        {" 0x1f ", 0x1F},
        {"\t\n10\r", 10},
        {"\xC2\xA0" "12\xE3\x80\x80", 12},  // no-break space and ideographic space trim too
        {"+10", 10},
        {"0x+1F", 0x1F},
        {"+1F", 0x1F},
        {"4294967295", 0xFFFFFFFF},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"0", 0},
        {"00000000000000000012", 12},
        {"abc", 0xABC},
    };
    for (const auto& c : cases) {
        // ASSERT stops this case before the dereference when parsing failed.
        auto parsed = common::parse_id_auto(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
}

struct ErrorCase {
    const char* text;
    const char* message;
};

// A minus sign is an invalid digit because the target is unsigned. Text that is empty after
// trimming, or after the prefix, reports the empty error.
TEST(ParseIdAuto, ReportsTheErrorOfTheLastStepTried) {
    const ErrorCase cases[] = {
        {"", "cannot parse integer from empty string"},
        {"   ", "cannot parse integer from empty string"},
        {"0x", "cannot parse integer from empty string"},
        {"0X", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"0x-1", "invalid digit found in string"},
        {"12G", "invalid digit found in string"},
        {"1 2", "invalid digit found in string"},
        {"0x0x1", "invalid digit found in string"},
        {"++1", "invalid digit found in string"},
        {"FFFFFFFFF", "number too large to fit in target type"},
        {"4294967296", "number too large to fit in target type"},  // decimal overflows, hex overflows too
        {"0x100000000", "number too large to fit in target type"},
        {"99999999999G", "number too large to fit in target type"},  // overflow comes before the bad digit
    };
    // describe maps each ParseIntError to the message compared here.
    for (const auto& c : cases) {
        auto parsed = common::parse_id_auto(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(common::describe(parsed.error()), c.message) << c.text;
    }
}

// "000000001" has nine digits but fits, while "123456789" read in hex needs more than 32 bits and
// overflows. Radix 10 rejects the letter in "1a".
TEST(ParseU32Radix, HexNamesOfPackedFiles) {
    EXPECT_EQ(common::parse_u32_radix("000000001", 16).value(), 1u);
    EXPECT_EQ(common::parse_u32_radix("+1A", 16).value(), 0x1Au);
    EXPECT_EQ(common::parse_u32_radix("123456789", 16).error(), common::ParseIntError::PosOverflow);
    EXPECT_EQ(common::parse_u32_radix("-1A", 16).error(), common::ParseIntError::InvalidDigit);
    EXPECT_EQ(common::parse_u32_radix("", 16).error(), common::ParseIntError::Empty);
    EXPECT_EQ(common::parse_u32_radix("1a", 10).error(), common::ParseIntError::InvalidDigit);
}

}  // namespace
