// map and landblock --png end to end. The PNGs are decoded by a small
// Python script with nothing but zlib (png_pixels.py), so the pixels are
// checked against the landblocks without trusting the encoder that wrote
// them.

#include <algorithm>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/record_builders.hpp"
#include "support/samples.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;

constexpr std::uint32_t kSide = 2041;  // vertices along a side of the world
constexpr std::uint32_t kLast = kSide - 1;

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> bytes;

    std::uint8_t at(std::uint32_t x, std::uint32_t y, std::uint32_t channel = 0) const {
        return bytes[(std::size_t{y} * width + x) * channels + channel];
    }
};

// The PNG at `png` as the Python decoder reads it.
Pixels decode_png(const std::filesystem::path& png) {
    const auto python = support::find_program("python3");
    EXPECT_FALSE(python.empty()) << "python3 is needed to decode the PNG";
    const auto raw = png.parent_path() / "pixels.raw";
    const auto script = std::filesystem::path(DAT_TOOL_SOURCE_DIR) / "tests/cli/png_pixels.py";
    const auto result = support::run_program(python, {script.string(), png.string(), raw.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    Pixels pixels;
    std::istringstream(result.out) >> pixels.width >> pixels.height >> pixels.channels;
    if (result.status == 0) pixels.bytes = support::read_bytes(raw);
    return pixels;
}

std::uint32_t landblock_id(std::uint32_t x, std::uint32_t y) { return x << 24 | y << 16 | 0xFFFF; }

// A block whose every vertex has its own height, distinct from its
// neighbours' on a shared edge: the pixel shows which block won it.
support::CellLandblockRecord numbered_block(std::uint32_t x, std::uint32_t y, std::uint8_t base) {
    support::CellLandblockRecord block;
    block.id = landblock_id(x, y);
    for (std::size_t i = 0; i < block.height.size(); ++i) block.height[i] = static_cast<std::uint8_t>(base + i);
    return block;
}

enum class Winner { Larger, Smaller };

// The gray map the rules give for `blocks`: vertex (c, r) of block (x, y)
// at column 8x + c, row 2040 - (8y + r), vertices past the grid left out,
// the block with the larger id winning a shared vertex (or, to compare,
// the smaller).
std::vector<std::uint8_t> expected_map(std::vector<support::CellLandblockRecord> blocks,
                                       Winner winner = Winner::Larger) {
    std::sort(blocks.begin(), blocks.end(), [&](const auto& a, const auto& b) {
        return winner == Winner::Larger ? a.id < b.id : a.id > b.id;  // the winner is drawn last
    });
    std::vector<std::uint8_t> image(std::size_t{kSide} * kSide);
    for (const auto& block : blocks) {
        const std::uint32_t x = block.id >> 24;
        const std::uint32_t y = (block.id >> 16) & 0xFF;
        for (std::uint32_t c = 0; c < 9; ++c) {
            for (std::uint32_t r = 0; r < 9; ++r) {
                const std::uint32_t column = 8 * x + c;
                const std::uint32_t row = 8 * y + r;
                if (column > kLast || row > kLast) continue;
                image[std::size_t{kLast - row} * kSide + column] = block.height[r + 9 * c];
            }
        }
    }
    return image;
}

class MapCommandTest : public ToolFixture {
protected:
    // Three neighbours sharing edges and a corner, blocks at both far edges
    // and at the origin.
    static std::vector<support::CellLandblockRecord> world() {
        return {numbered_block(3, 5, 10),      numbered_block(4, 5, 100),    numbered_block(3, 6, 170),
                numbered_block(0xFF, 0x10, 1), numbered_block(0x10, 0xFF, 2), numbered_block(0xFF, 0xFF, 3),
                numbered_block(0, 0, 4)};
    }

    std::string write_world(const std::string& name, const std::vector<support::CellLandblockRecord>& blocks,
                            bool with_other_files = true) const {
        support::DatBuilder builder(256, 2);
        for (const auto& block : blocks) builder.add_file(block.id, support::cell_landblock_bytes(block));
        if (with_other_files) {
            builder.add_file(0x0305FFFE, support::landblock_info_bytes({}));  // landblock info: not drawn
            builder.add_file(0x03050100, support::patterned_bytes(300, 1));     // indoor cell: not drawn
        }
        return write_dat(name, builder);
    }

    // The pixels of a map written by a successful run.
    Pixels map_of(const std::vector<std::string>& args) const {
        const auto result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return decode_png(path("map.png"));
    }
};

TEST_F(MapCommandTest, TheGrayMapHoldsEveryHeightWhereTheRulesPutIt) {
    const auto blocks = world();
    write_world("cell.dat", blocks);
    // A block cut short cannot be decoded: it is left out, named on
    // standard error, and the map is still written, with status 1.
    auto dat = support::DatBuilder(256, 2);
    for (const auto& block : blocks) dat.add_file(block.id, support::cell_landblock_bytes(block));
    auto short_block = support::cell_landblock_bytes(numbered_block(9, 9, 50));
    short_block.resize(250);
    dat.add_file(landblock_id(9, 9), short_block);
    write_dat("damaged.dat", dat);

    for (const auto& [container, status, err] :
         {std::tuple{"cell.dat", 0, ""},
          std::tuple{"damaged.dat", 1,
                     "left out landblock eor/cell:0909FFFF: Binary read error: failed to fill whole buffer; While "
                     "parsing field 'height' in CellLandblock\n"}}) {
        expect_run({"map", container, "-o", "map.png"}, {status, "wrote map of 7 landblocks to map.png\n", err});
        const Pixels map = decode_png(path("map.png"));
        ASSERT_EQ(std::tuple(map.width, map.height, map.channels), std::tuple(kSide, kSide, 1u)) << container;
        EXPECT_TRUE(map.bytes == expected_map(blocks)) << container;
    }

    // Spot checks of what the reference says, so that a mistake shared by
    // the reference and the tool still shows: the larger id wins a shared
    // edge and corner, and the far blocks keep only their first column or row.
    const Pixels map = decode_png(path("map.png"));
    EXPECT_EQ(map.at(24, kLast - 40), 10);               // (3,5) vertex (0,0)
    EXPECT_EQ(map.at(32, kLast - 44), 100 + 4);          // the edge of (3,5) and (4,5): (4,5) vertex (0,4)
    EXPECT_EQ(map.at(28, kLast - 48), 170 + 9 * 4);      // the edge of (3,5) and (3,6): (3,6) vertex (4,0)
    EXPECT_EQ(map.at(32, kLast - 48), 100 + 8);          // the corner: (4,5), the largest id, vertex (0,8)
    EXPECT_EQ(map.at(kLast, kLast - 128 - 8), 1 + 8);    // (FF,10) vertex (0,8)
    EXPECT_EQ(map.at(128 + 8, 0), 2 + 9 * 8);            // (10,FF) vertex (8,0)
    EXPECT_EQ(map.at(0, kLast), 4);                      // (0,0) vertex (0,0)
    EXPECT_EQ(map.at(1000, 1000), 0);                    // no landblock
}

TEST_F(MapCommandTest, AnArchiveNamespaceDrawsTheSameMap) {
    const auto blocks = world();
    write_world("cell.dat", blocks, false);
    const Pixels from_dat = map_of({"map", "cell.dat", "-o", "map.png", "-q", "--jobs", "1"});

    support::ArchiveBuilder archive;
    for (const auto& block : blocks) archive.add_compressed("eor/cell", block.id, support::cell_landblock_bytes(block), 0xFE);
    archive.add("eor/portal", 0x0102FFFF, support::patterned_bytes(10, 2));  // would fail if drawn
    support::write_bytes(path("both.zra"), archive.build().bytes);
    // Several jobs draw the very same map.
    expect_run({"map", "both.zra", "-o", "map.png", "--namespace", "eor/cell", "--jobs", "3"},
               {0, "wrote map of 7 landblocks to map.png\n", ""});
    EXPECT_TRUE(decode_png(path("map.png")).bytes == from_dat.bytes);
    expect_run({"map", "both.zra", "-o", "map.png"},
               {1, "", "Error: Other error: the archive holds several namespaces; name the one to draw\n"});
}

TEST_F(MapCommandTest, CropAndReliefKeepTheRulesOrientation) {
    const std::vector blocks{numbered_block(3, 5, 10), numbered_block(4, 5, 100), numbered_block(3, 6, 170)};
    write_world("cell.dat", blocks);
    const auto full = expected_map(blocks);

    // Cropped: blocks x 3..4, y 5..6, so columns 24..40 and rows 40..56.
    const Pixels cropped = map_of({"map", "cell.dat", "-o", "map.png", "--crop"});
    ASSERT_EQ(std::tuple(cropped.width, cropped.height, cropped.channels), std::tuple(17u, 17u, 1u));
    for (std::uint32_t y = 0; y < 17; ++y) {
        for (std::uint32_t x = 0; x < 17; ++x) {
            ASSERT_EQ(cropped.at(x, y), full[std::size_t{kLast - 56 + y} * kSide + 24 + x]) << x << "," << y;
        }
    }

    // Relief: RGB, black exactly where no landblock lies (the missing
    // fourth block's square included), of the whole world or cropped.
    const auto covered = [](std::uint32_t column, std::uint32_t row) {
        const bool west = column >= 24 && column <= 32;
        const bool east = column >= 32 && column <= 40;
        return (west && row >= 40 && row <= 56) || (east && row >= 40 && row <= 48);
    };
    for (const bool crop : {false, true}) {
        std::vector<std::string> args{"map", "cell.dat", "-o", "map.png", "--style", "relief"};
        if (crop) args.push_back("--crop");
        const Pixels relief = map_of(args);
        const std::uint32_t left = crop ? 24 : 0;
        const std::uint32_t top = crop ? 56 : kLast;
        ASSERT_EQ(std::tuple(relief.width, relief.height, relief.channels),
                  crop ? std::tuple(17u, 17u, 3u) : std::tuple(kSide, kSide, 3u));
        for (std::uint32_t y = 0; y < relief.height; ++y) {
            for (std::uint32_t x = 0; x < relief.width; ++x) {
                const bool black = relief.at(x, y, 0) == 0 && relief.at(x, y, 1) == 0 && relief.at(x, y, 2) == 0;
                ASSERT_EQ(black, !covered(left + x, top - y)) << crop << " " << x << "," << y;
            }
        }
    }
}

TEST_F(MapCommandTest, FailuresWriteNothingAndLeaveTheOutputAsItWas) {
    write_world("cell.dat", {numbered_block(1, 1, 5)});
    support::DatBuilder none(256, 2);
    none.add_file(0x03050100, support::patterned_bytes(300, 1));
    write_dat("none.dat", none);
    support::write_text(path("map.png"), "kept");
    const auto container_bytes = support::read_bytes(path("cell.dat"));
    const std::string refused =
        "Error: the output is one of the inputs (the same file, perhaps by another name); it is not overwritten "
        "while it is read\n";
    for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, Expected>>{
             {{"map", "none.dat", "-o", "map.png"},
              {1, "", "Error: Other error: no cell landblocks (file ids ending in FFFF) in the container\n"}},
             {{"map", "cell.dat", "-o", "map.png", "--namespace", "eor/portal"},
              {1, "", "Error: Other error: the DAT's files are in namespace eor/cell, not eor/portal\n"}},
             {{"map", "cell.dat", "-o", "cell.dat"}, {1, "", refused}},
             {{"map", "cell.dat", "-o", "./cell.dat", "--style", "relief"}, {1, "", refused}},
         }) {
        expect_run(args, expected);
    }
    EXPECT_EQ(support::read_text(path("map.png")), "kept");
    EXPECT_TRUE(support::read_bytes(path("cell.dat")) == container_bytes);
    // A successful run replaces the file whole and leaves no temporary.
    expect_run({"map", "cell.dat", "-o", "map.png"}, {0, "wrote map of 1 landblocks to map.png\n", ""});
    EXPECT_EQ(decode_png(path("map.png")).at(8, kLast - 8), 5);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cell.dat", "map.png", "none.dat", "pixels.raw"}));
}

TEST_F(MapCommandTest, ToStandardOutputTheReportGoesToStandardError) {
    write_world("cell.dat", {numbered_block(1, 1, 5)});
    support::RunOptions options;
    options.cwd = dir.path();
    options.stdout_file = path("out.png").string();
    const auto result = support::run_tool({"map", "cell.dat", "-o", "/dev/stdout"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "wrote map of 1 landblocks to /dev/stdout\n");
    EXPECT_EQ(decode_png(path("out.png")).at(8, kLast - 8), 5);
}

TEST_F(MapCommandTest, TheSampleWorldIsOneIslandWhoseEdgesAgree) {
    const auto world = support::world_sample();
    ASSERT_GE(world.files.size(), 200u);
    const auto samples = std::filesystem::path(DAT_TOOL_SOURCE_DIR) / "samples";
    const auto result = run({"map", (samples / world.file_name).string(), "-o", "map.png"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, fmt::format("wrote map of {} landblocks to map.png\n", world.files.size()));
    // Whichever block wins a shared vertex, the map equals every block's
    // own heights: the blocks agree on their edges.
    std::vector<support::CellLandblockRecord> blocks;
    for (const auto& file : world.files) {
        support::CellLandblockRecord block;
        block.id = file.id;
        block.height.assign(file.data.begin() + 8 + 2 * 81, file.data.begin() + 8 + 3 * 81);
        blocks.push_back(block);
    }
    const Pixels map = decode_png(path("map.png"));
    const auto expected = expected_map(blocks);
    EXPECT_TRUE(map.bytes == expected);
    // Drawn the other way round, so that the smaller id wins each shared
    // vertex, the same blocks give the same map.
    EXPECT_TRUE(expected_map(blocks, Winner::Smaller) == expected) << "neighbouring blocks disagree on an edge";
}

TEST_F(MapCommandTest, LandblockPngIsTheGridScaledUpNorthUp) {
    write_world("cell.dat", {numbered_block(0x12, 0x34, 0)});
    const std::vector<std::string> text{"landblock", "cell.dat", "0x12340000"};
    const std::vector<std::string> json{"landblock", "cell.dat", "0x12340000", "--json"};
    for (const auto& args : {text, json}) {
        const auto plain = run(args);
        auto with_png = args;
        with_png.insert(with_png.end(), {"--png", "block.png"});
        const auto result = run(with_png);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, plain.out);  // the report is the same
        EXPECT_EQ(result.err, "");
        const Pixels image = decode_png(path("block.png"));
        ASSERT_EQ(std::tuple(image.width, image.height, image.channels), std::tuple(72u, 72u, 1u));
        for (std::uint32_t y = 0; y < 72; ++y) {
            for (std::uint32_t x = 0; x < 72; ++x) {
                ASSERT_EQ(image.at(x, y), (8 - y / 8) + 9 * (x / 8)) << x << "," << y;  // height index r + 9c
            }
        }
    }
    expect_run({"landblock", "cell.dat", "0x12340000", "--png", "cell.dat"},
               {1, "",
                "Error: the output is one of the inputs (the same file, perhaps by another name); it is not "
                "overwritten while it is read\n"});
    // A block that does not decode writes no PNG.
    expect_run({"landblock", "cell.dat", "0x0305FFFF", "--png", "none.png"},
               {1, "", "Error: File ID 0305FFFF not found in provider\n"});
    EXPECT_FALSE(std::filesystem::exists(path("none.png")));
}

}  // namespace
