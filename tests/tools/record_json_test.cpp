/*
 * Tests the JSON values built for dat records and for verify output by writing them with
 * write_compact and comparing the exact text. Floats are written with the shortest digits that
 * read back to the same float, and non-finite numbers become null. Bytes that are not UTF-8 become
 * U+FFFD instead of failing the write. Property stores, weenies, landblock cells and landblock
 * info are checked member by member, including key order, and absent optional parts are checked to
 * come out as null.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "dattool/tools/json_values.hpp"
#include "dattool/tools/record_json.hpp"
#include "dattool/tools/verify_json.hpp"

namespace {

using tools::json::Object;
using tools::json::Value;

// On a write error this records a non-fatal failure with the error message and returns an empty
// string, so the caller's comparison also fails instead of aborting the test.
std::string compact(const Value& value) {
    auto text = tools::json::write_compact(value);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    return text.value_or("");
}

TEST(RecordJson, Float32ValuesWriteTheFloatsShortestDigits) {
    struct Case {
        float number;
        const char* text;
    };
    // 16777217 has no exact float, so the literal already holds 16777216 and that is what gets
    // written. Whole numbers keep a trailing ".0", and the smallest subnormal needs only the
    // digits "1e-45".
    const Case cases[] = {
        {0.1F, "0.1"},
        {12.5F, "12.5"},
        {-3.0F, "-3.0"},
        {-0.0F, "-0.0"},
        {1e-5F, "0.00001"},
        {2.5e20F, "2.5e20"},
        {0.70710677F, "0.70710677"},
        {16777217.0F, "16777216.0"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(tools::json::float32_value(c.number)), c.text) << c.text;

    // Any finite float reads back from its text to the same bits.
    std::mt19937 random(15);
    // The fixed seed 15 gives the same 100000 bit patterns on every run. Comparing bits rather
    // than values also tells -0.0 apart from 0.0.
    for (int i = 0; i < 100000; ++i) {
        const auto number = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // NaN and infinity patterns are skipped because they are written as null, which has no
        // float to read back.
        if (!std::isfinite(number)) continue;
        const std::string text = compact(tools::json::float32_value(number));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), std::bit_cast<std::uint32_t>(number))
            << text;
    }
}

TEST(RecordJson, TextThatIsNotUtf8IsReplacedNotRefused) {
    EXPECT_EQ(compact(tools::json::text_value("Caf\xC3\xA9")), "\"Caf\xC3\xA9\"");
    // The lone 0xFF and the cut-off three-byte sequence 0xE2 0x82 at the end each become one
    // U+FFFD (EF BF BD).
    EXPECT_EQ(compact(tools::json::text_value("a\xFF" "b\xE2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

// Each kind keyed by number, ascending numerically (9 before 10), values as
// held: signed extremes, doubles, booleans, replaced text.
TEST(RecordJson, PropertiesShowEveryStoredValueOfEachKind) {
    common::WorldObjectProperties p;
    p.apply_raw_int(10, std::numeric_limits<std::int32_t>::min());
    p.apply_raw_int(9, 7);
    p.apply_raw_int(391, 1);  // not a key: dropped by the store
    p.apply_raw_int64(8, std::numeric_limits<std::int64_t>::min());
    p.apply_raw_int64(1, std::numeric_limits<std::int64_t>::max());
    p.apply_raw_bool(0, true);
    p.apply_raw_bool(130, false);
    p.apply_raw_float(0, 0.1);
    p.apply_raw_float(1, std::nan(""));
    p.apply_raw_float(8004, -1e300);
    p.apply_raw_string(1, "Bow");
    p.apply_raw_string(9001, "bad\x80");
    p.apply_raw_did(8, 0xFFFFFFFF);
    p.apply_raw_iid(8000, 5);
    // The seven kinds come in this fixed order. Float values keep double range, so -1e300 is
    // written even though no float can hold it, and NaN becomes null. The data id 0xFFFFFFFF is
    // written unsigned as 4294967295.
    EXPECT_EQ(compact(tools::properties_json(p)),
              "{\"int\":{\"9\":7,\"10\":-2147483648},"
              "\"int64\":{\"1\":9223372036854775807,\"8\":-9223372036854775808},"
              "\"bool\":{\"0\":true,\"130\":false},"
              "\"float\":{\"0\":0.1,\"1\":null,\"8004\":-1e300},"
              "\"string\":{\"1\":\"Bow\",\"9001\":\"bad\xEF\xBF\xBD\"},"
              "\"data_id\":{\"8\":4294967295},"
              "\"instance_id\":{\"8000\":5}}");
}

TEST(RecordJson, WeenieNameAndIconAreNullWhenAbsent) {
    dat::Weenie weenie;
    weenie.wcid = 500;
    weenie.weenie_type = 3;
    const std::string empty_properties =
        "{\"int\":{},\"int64\":{},\"bool\":{},\"float\":{},\"string\":{},\"data_id\":{},\"instance_id\":{}}";
    // With no string property 1 and no data id 8, name and icon are null, while properties still
    // lists every kind as an empty object.
    EXPECT_EQ(compact(tools::weenie_json(weenie)),
              "{\"wcid\":500,\"weenie_type\":3,\"name\":null,\"icon\":null,\"properties\":" + empty_properties + "}");
    // The name comes from string property 1 and the icon from data id 8 (0x06000001 = 100663297).
    // Both values also stay inside properties.
    weenie.properties.apply_raw_string(1, "Yew Bow");
    weenie.properties.apply_raw_did(8, 0x06000001);
    EXPECT_EQ(compact(tools::weenie_json(weenie)),
              "{\"wcid\":500,\"weenie_type\":3,\"name\":\"Yew Bow\",\"icon\":100663297,\"properties\":{\"int\":{},"
              "\"int64\":{},\"bool\":{},\"float\":{},\"string\":{\"1\":\"Yew Bow\"},\"data_id\":{\"8\":100663297},"
              "\"instance_id\":{}}}");
    // A hit names its namespace only when the container has one per entry.
    const auto hit = compact(tools::weenie_hit_json("eor/portal", 0x0E000003, weenie));
    // With a namespace given, it leads the object, and the table 0x0E000003 is written as
    // 234881027.
    EXPECT_TRUE(hit.starts_with("{\"namespace\":\"eor/portal\",\"table\":234881027,\"weenie\":{\"wcid\":500,")) << hit;
    // A missing namespace drops the member entirely instead of writing null.
    EXPECT_TRUE(compact(tools::weenie_hit_json(std::nullopt, 7, weenie)).starts_with("{\"table\":7,\"weenie\":{"));
}

TEST(RecordJson, LandblockRecordsInStorageOrder) {
    dat::CellLandblock block;
    block.id = 0x1234FFFF;
    block.has_objects = 4;
    for (std::size_t i = 0; i < dat::kLandblockVertices; ++i) {
        block.terrain[i] = static_cast<std::uint16_t>(0xFFFF - i);
        block.height[i] = static_cast<std::uint8_t>(i);
    }
    const auto cell = tools::cell_landblock_json(0x12340000, block);
    // The five members are file_id, id, has_objects, terrain and height, so cell[4] is the height
    // array.
    ASSERT_EQ(cell.size(), 5u);
    // file_id is the argument 0x12340000 (305397760), kept apart from the stored id 0x1234FFFF
    // (305463295). The has_objects count 4 is written as true.
    EXPECT_TRUE(compact(cell).starts_with(
        "{\"file_id\":305397760,\"id\":305463295,\"has_objects\":true,\"terrain\":[65535,65534,"));
    const auto& height = std::get<tools::json::Array>(cell[4].value.data());
    // Each height was set to its own index, so entry 80 of the 81 holds 80.
    ASSERT_EQ(height.size(), 81u);
    EXPECT_EQ(height[80], Value(std::uint8_t{80}));

    dat::LandblockInfo info;
    info.id = 0xDEADBEEF;
    info.num_cells = 2;
    info.pack_mask = 3;
    info.objects.push_back({0x01000001, {{1.0F, 2.0F, 3.0F}, {0.5F, 0.25F, 0.125F, 0.0625F}}});
    dat::BuildInfo building;
    building.model_id = 0x01000100;
    building.frame.origin = {12.5F, 0.1F, -3.0F};
    building.num_leaves = 1;
    building.portals.push_back({1, 2, 3, {4, 5}});
    info.buildings.push_back(building);
    info.restriction_tables = dat::RestrictionTable{{{30, 3}, {10, 1}, {20, 2}}};
    // Only the origin of the building frame was set, so its orientation is written as four 0.0
    // values. Restrictions inserted as 30, 10, 20 come out in ascending key order.
    EXPECT_EQ(compact(tools::landblock_info_json(0x1234FFFE, info)),
              "{\"file_id\":305463294,\"id\":3735928559,\"num_cells\":2,\"pack_mask\":3,"
              "\"objects\":[{\"id\":16777217,\"frame\":{\"origin\":{\"x\":1.0,\"y\":2.0,\"z\":3.0},"
              "\"orientation\":{\"w\":0.5,\"x\":0.25,\"y\":0.125,\"z\":0.0625}}}],"
              "\"buildings\":[{\"model_id\":16777472,\"frame\":{\"origin\":{\"x\":12.5,\"y\":0.1,\"z\":-3.0},"
              "\"orientation\":{\"w\":0.0,\"x\":0.0,\"y\":0.0,\"z\":0.0}},\"num_leaves\":1,"
              "\"portals\":[{\"flags\":1,\"other_cell_id\":2,\"other_portal_id\":3,\"stab_list\":[4,5]}]}],"
              "\"restrictions\":{\"10\":1,\"20\":2,\"30\":3}}");
    info.restriction_tables.reset();
    // With no restriction table the member is still written, as null.
    EXPECT_TRUE(compact(tools::landblock_info_json(0x1234FFFE, info)).ends_with(",\"restrictions\":null}"));
}

}  // namespace

namespace {

// verify's lines as documents; a message quoting stored bytes stays valid
// UTF-8, so the document always writes.
TEST(VerifyJson, ProblemsAndSummary) {
    // The 0xFF in the message becomes U+FFFD, so the write succeeds and value() has a string to
    // return.
    EXPECT_EQ(tools::json::write_compact(tools::verify_problem_json({"eor/portal:0600001A", "bad \xFF byte"})).value(),
              "{\"entry\":\"eor/portal:0600001A\",\"what\":\"bad \xEF\xBF\xBD byte\"}");
    EXPECT_EQ(tools::json::write_compact(tools::verify_summary_json({.files = 17, .problems = 2})).value(),
              R"({"files":17,"problems":2})");
}

}  // namespace
