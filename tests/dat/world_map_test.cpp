// The world map in process (the pixels themselves are checked end to end,
// through an independent PNG reader, in tests/cli/map_test.cpp): what it
// returns beside the image, the same for one worker and for four, and the
// PNG encoder's failures, which leave libpng through its error jump.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "dattool/dat/png.hpp"
#include "dattool/dat/workflows/world_map.hpp"
#include "memory_containers.hpp"
#include "support/record_builders.hpp"
#include "support/samples.hpp"

namespace {

// Builds the sample world as an in-memory DAT; the file whose id is `damaged_id` is cut to 100
// bytes, so decoding its landblock runs out of data inside the terrain field.
dat::Container sample_world(std::uint32_t damaged_id = 0) {
    support::DatBuilder builder(256, 2);
    for (const auto& file : support::world_sample().files) {
        auto data = file.data;
        if (file.id == damaged_id) data.resize(100);
        builder.add_file(file.id, std::move(data));
    }
    return dat_test::dat_container(builder.build());
}

// The eighth sample file is damaged, so each of the four runs (two worker counts, two styles) must
// draw all the others, report that one file as failed, and give the same gray pixels with four
// workers as with one.
TEST(WorldMap, TheSameMapAndListsForAnyNumberOfJobs) {
    const auto files = support::world_sample().files;
    const std::uint32_t damaged = files[7].id;
    const auto container = sample_world(damaged);
    std::optional<dat::WorldMap> first;
    for (const unsigned jobs : {1u, 4u}) {
        for (const auto style : {dat::MapStyle::Gray, dat::MapStyle::Relief}) {
            auto map = dat::render_world_map(
                container, {.namespace_label = std::nullopt, .style = style, .crop = true, .jobs = jobs});
            ASSERT_TRUE(map.has_value()) << map.error().error.message();
            // The sample's blocks: x 0x58..0x70, y 0x60..0x6F.
            EXPECT_EQ(std::tuple(map->left, map->top), std::tuple(8u * 0x58, 8u * 0x6F + 8));
            // Each block adds 8 pixels and the far edge one more: 25 blocks across (0x58..0x70)
            // give 201, and 16 blocks down (0x60..0x6F) give 129.
            EXPECT_EQ(std::tuple(map->image.width, map->image.height), std::tuple(8u * 24 + 9, 8u * 15 + 9));
            // The damaged file is left out of `drawn` and listed once in `failed` instead.
            EXPECT_EQ(map->drawn.size(), files.size() - 1);
            EXPECT_TRUE(std::is_sorted(map->drawn.begin(), map->drawn.end()));
            EXPECT_EQ(std::count(map->drawn.begin(), map->drawn.end(), damaged), 0);
            ASSERT_EQ(map->failed.size(), 1u);
            EXPECT_EQ(map->failed[0].id, damaged);
            EXPECT_EQ(map->failed[0].entry, fmt::format("eor/cell:{:08X}", damaged));
            // The failure text is the read error followed by the field and record where decoding
            // stopped.
            EXPECT_EQ(map->failed[0].what,
                      "Binary read error: failed to fill whole buffer; While parsing field 'terrain' in CellLandblock");
            // The gray map from one worker is kept so the four-worker run of the same style can be
            // compared with it pixel for pixel.
            if (style == dat::MapStyle::Gray && jobs == 1) first = std::move(*map);
            if (style == dat::MapStyle::Gray && jobs == 4) {
                EXPECT_TRUE(map->image.pixels == first->image.pixels);
            }
        }
    }
}

TEST(WorldMap, LandblockImageScalesTheGridNorthUp) {
    dat::CellLandblock block;
    // Each vertex gets its own index as its height, so every pixel shows which vertex it came
    // from.
    for (std::size_t i = 0; i < block.height.size(); ++i) block.height[i] = static_cast<std::uint8_t>(i);
    const auto image = dat::landblock_image(block, 3);
    ASSERT_EQ(std::tuple(image.width, image.height, image.channels()), std::tuple(27u, 27u, std::size_t{1}));
    // Row 0 is the north edge: the top-left pixel comes from vertex x 0, y 8.
    EXPECT_EQ(image.row(0)[0], block.height_at(0, 8));
    // Column 26 lies in the last 3-pixel band, x 8, and row 2 is still in the first band, y 8.
    EXPECT_EQ(image.row(2)[26], block.height_at(8, 8));
    // Row 26 is the south edge, y 0, and column 3 begins the second band, x 1.
    EXPECT_EQ(image.row(26)[3], block.height_at(1, 0));
    EXPECT_EQ(dat::landblock_image(block, 0).width, 9u);  // at least one pixel a vertex
}

// A zero width or height is rejected by libpng itself, and its message is passed on after the
// prefix.
TEST(Png, FailuresAreErrorsWithLibpngsMessage) {
    const auto message = [](const dat::Image& image) { return dat::encode_png(image).error().message(); };
    EXPECT_EQ(message(dat::Image::blank(0, 5, dat::Image::Format::Gray)),
              "Other error: could not encode the PNG: Invalid IHDR data");
    EXPECT_EQ(message(dat::Image::blank(5, 0, dat::Image::Format::Rgb)),
              "Other error: could not encode the PNG: Invalid IHDR data");
    dat::Image short_pixels = dat::Image::blank(4, 4, dat::Image::Format::Rgb);
    // Dropping one byte leaves the RGB buffer short of 4 × 4 × 3, which the encoder reports with
    // its own message instead of reading past the end.
    short_pixels.pixels.pop_back();
    EXPECT_EQ(message(short_pixels), "Other error: could not encode the PNG: the pixels do not fill the image");
    // After a failure the encoder works as before.
    const auto png = dat::encode_png(dat::Image::blank(3, 2, dat::Image::Format::Gray));
    ASSERT_TRUE(png.has_value());
    // The first 8 bytes are the PNG signature.
    EXPECT_EQ(dat::Bytes(png->begin(), png->begin() + 8), (dat::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}

}  // namespace
