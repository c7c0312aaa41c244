/*
 * Checks the hand-written listing formatter against fmt::format using the same layout, for every
 * pairing of labels and numbers. The labels include one of exactly 25 characters and one longer,
 * since the "{:<25}" field pads short labels but never truncates long ones. The numbers sit on the
 * boundaries of hex digits and of the 10-wide size column.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "listing.hpp"

namespace {

// The hand-made formatter must print exactly what the format string says.
TEST(ListingTest, LinesMatchTheirFormatString) {
    const std::string_view labels[] = {"", "Unknown", "Texture (DDS/JPG)", "LandblockInfo (Static)",
                                       "exactly twenty-five chars", "a label longer than twenty-five characters"};
    const std::uint32_t numbers[] = {0, 1, 9, 10, 0xF, 0x10, 999999999, 1000000000, 0x01A2B000, 0x7FFFFFFF,
                                     0xFFFFFFFF};
    std::string out;
    std::string expected;
    for (auto label : labels) {
        for (auto n : numbers) {
            dat::ContainerEntry entry;
            // flags, offset and size are each derived differently from n, so a column printed in
            // the wrong place would show up as a mismatch.
            entry.flags = n ^ 0x5A5A5A5A;
            entry.id = n;
            entry.offset = ~n;
            entry.size = n;
            app::append_dat_list_line(out, entry, label);
            expected += fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", entry.id,
                                    label, entry.size, entry.offset, entry.flags);
        }
    }
    EXPECT_EQ(out, expected);
}

}  // namespace
