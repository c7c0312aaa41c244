// Names of loose files and folders, and the native files extract makes.

#include <gtest/gtest.h>

#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/native_formats.hpp"

namespace {

TEST(LooseNames, FileNamesRoundTripThroughThePackParser) {
    // The id is written as eight hex digits, a dot, then the type as at least four hex digits,
    // widening as far as eight for large types.
    EXPECT_EQ(dat::loose_file_name(0x0600001A, 6), "0600001A.0006");
    EXPECT_EQ(dat::loose_file_name(1, 0xFFFFFF01), "00000001.FFFFFF01");
    for (const std::uint32_t type : {0u, 0xFEu, 0xFE01u, 0xFFFFFFFFu}) {
        // parse_pack_file_name returns an optional inside an expected; both layers are unwrapped
        // before the id and type are compared.
        const auto parsed = dat::parse_pack_file_name(dat::loose_file_name(0xDEADBEEF, type)).value();
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->id, 0xDEADBEEFu);
        EXPECT_EQ(parsed->type, type);
    }
    // "1A.x" fails on its type part: the error reports InvalidDigit, and context() wraps the name
    // into the message.
    const auto bad = dat::parse_pack_file_name("1A.x").error();
    EXPECT_EQ(bad.context("1A.x"), "Invalid hex Type ID in filename: 1A.x");
    EXPECT_EQ(bad.error, common::ParseIntError::InvalidDigit);
}

TEST(LooseNames, NamespaceFoldersStayPlainFoldersInsideTheOutput) {
    // Slashes, backslashes and colons become underscores. Labels that are empty, start with a dot
    // or dash, or already start with "ns_" get an "ns_" prefix, so no folder is "." or "..".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"eor/portal", "eor_portal"}, {"a:b\\c", "a_b_c"}, {".", "ns_."},     {"..", "ns_.."},
        {"../..", "ns_.._.."},        {"/", "_"},          {".hidden", "ns_.hidden"}, {"-rf", "ns_-rf"},
        {"ns_x", "ns_ns_x"},          {"", "ns_"},
    };
    for (const auto& [label, folder] : cases) EXPECT_EQ(dat::namespace_folder_name(label), folder) << label;
    EXPECT_EQ(dat::export_file_name("eor/cell", 0x1A), "eor_cell_0000001A.bin");
}

TEST(NativeFormats, ConvertsOnlyWhatExtractConverts) {
    dat::Bytes texture(24, 0);
    // Bytes 16 and 17 hold 0x01F4 = 500, low byte first.
    texture[16] = 0xF4;  // format 500
    texture[17] = 0x01;
    texture.insert(texture.end(), {0xFF, 0xD8, 0xFF});
    // Format 500 yields a jpg holding exactly the bytes after the 24-byte header.
    const auto jpeg = dat::native_file(0x06000001, texture).value();
    EXPECT_EQ(jpeg.extension, "jpg");
    EXPECT_EQ(jpeg.bytes, (dat::Bytes{0xFF, 0xD8, 0xFF}));
    EXPECT_FALSE(dat::native_file(0x07000001, texture));  // not a texture by its top byte
    texture[16] = 21;
    // Format 21 is not one extract converts.
    EXPECT_FALSE(dat::native_file(0x06000001, texture));
    EXPECT_FALSE(dat::texture_format(dat::Bytes(19, 0)));

    dat::Bytes sound(1000, 0x11);
    const auto wave = dat::native_file(0x0A000001, sound).value();
    EXPECT_EQ(wave.extension, "wav");
    // Only 970 of the 1000 input bytes become PCM data, behind a 44-byte header: 970 + 44 = 1014,
    // and the RIFF size field is 1014 - 8 = 1006.
    ASSERT_EQ(wave.bytes.size(), 1014u);
    EXPECT_EQ(std::string(wave.bytes.begin(), wave.bytes.begin() + 4), "RIFF");
    EXPECT_EQ(wave.bytes[4] | wave.bytes[5] << 8, 1006);
    EXPECT_EQ(wave.bytes[40] | wave.bytes[41] << 8, 970);
    // Input too short for the 30 bytes that precede the sound data gives no file.
    EXPECT_FALSE(dat::native_file(0x0A000001, dat::Bytes(29, 0)));
}

}  // namespace
