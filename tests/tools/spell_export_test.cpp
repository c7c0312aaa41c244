/*
 * Tests spell export: how a request resolves its field list from explicit fields or a preset, how
 * school and category filters pick spells, and the exact text of the exported document. The
 * "fields" array keeps the request's order. Spell ids are written in ascending numeric order, each
 * spell's members are sorted by key, and non-finite floats become null. Exported members are
 * compared against the full spell table document. A 10000-spell table is also built as bytes, read
 * back, exported and checked value by value with nlohmann::json.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

#include <nlohmann/json.hpp>

#include "dattool/dat/records/spell_table.hpp"
#include "support/spell_table_builder.hpp"
#include "dattool/tools/spell_export.hpp"
#include "dattool/tools/spell_json.hpp"

namespace {

using tools::SpellExportField;
using tools::SpellExportPreset;
using tools::SpellExportRequest;
using tools::SpellSchool;
using enum tools::SpellExportField;

// Maps each field to its JSON key so that resolved lists can be compared as plain strings.
std::vector<std::string> keys_of(const std::vector<SpellExportField>& fields) {
    std::vector<std::string> keys;
    for (const auto field : fields) keys.emplace_back(tools::json_key(field));
    return keys;
}

TEST(SpellExportRequest, ResolvesFields) {
    const std::vector<std::string> base = {"name",  "description",         "school",         "category",
                                           "bitfield", "base_mana",        "base_range_constant", "base_range_mod",
                                           "power", "raw_components", "mana_mod", "formula_version"};
    const std::vector<std::string> minimal = {"name",     "description",         "school",         "category",
                                              "bitfield", "base_range_constant", "base_range_mod", "power"};
    struct Case {
        std::vector<SpellExportField> fields;
        SpellExportPreset preset;
        std::vector<std::string> keys;
    };
    // Empty fields take the preset's list. Explicit fields replace it whatever the preset, and a
    // repeated field is dropped at its later position. So {Power, Name, Power} gives power, name,
    // and ManaMod is kept under Minimal even though Minimal does not list it.
    const Case cases[] = {
        {{}, SpellExportPreset::Base, base},
        {{}, SpellExportPreset::Minimal, minimal},
        {{Power, Name, Power}, SpellExportPreset::Base, {"power", "name"}},
        {{ManaMod}, SpellExportPreset::Minimal, {"mana_mod"}},
        {{Power}, SpellExportPreset::Minimal, {"power"}},
        {{RawComponents, BaseMana, RawComponents, BaseMana, Name}, SpellExportPreset::Base,
         {"raw_components", "base_mana", "name"}},
    };
    for (const auto& c : cases) {
        const SpellExportRequest request{{}, {}, c.fields, c.preset};
        EXPECT_EQ(keys_of(request.resolved_fields()), c.keys);
    }
}

// Spells with chosen schools and categories; the rest from make_spell.
dat::SpellTable table_of(const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& spells) {
    dat::SpellTable table;
    table.id = 0x0E00000E;
    for (const auto& [id, school, category] : spells) {
        dat::SpellBase spell = support::make_spell(id);
        spell.school = school;
        spell.category = category;
        // insert_or_assign means a repeated id keeps its last tuple. Every table built here has id
        // 0x0E00000E.
        table.spells.insert_or_assign(id, spell);
    }
    return table;
}

std::vector<std::uint32_t> exported_ids(const tools::SpellExportFile& file) {
    std::vector<std::uint32_t> ids;
    for (const auto& entry : file.spells) ids.push_back(entry.first);
    return ids;
}

TEST(SpellExport, SelectsBySchoolAndCategory) {
    const auto table = table_of({{1, 1, 3}, {2, 1, 4}, {3, 2, 3}, {4, 5, 3}, {5, 5, 9}, {6, 0, 3}, {7, 6, 3},
                                 {8, 3, 1}, {9, 4, 2}});
    struct Case {
        std::vector<SpellSchool> schools;
        std::vector<std::uint32_t> categories;
        std::vector<std::uint32_t> ids;
    };
    // A spell matches if its school is any of the listed schools and its category is any of the
    // listed categories, and both conditions must hold. With this table, War and Void select
    // schools 1 and 5, and Item, Creature and Life select 2, 3 and 4. Life alone picks school 2,
    // so with categories {3, 3, 2} only id 3 remains. Creature with category 3 finds nothing.
    // Schools 0 and 6 (ids 6 and 7) appear only when no school is listed.
    const Case cases[] = {
        {{}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{SpellSchool::War, SpellSchool::Void}, {}, {1, 2, 4, 5}},
        {{SpellSchool::War, SpellSchool::Void}, {3}, {1, 4}},
        {{}, {3}, {1, 3, 4, 6, 7}},
        {{SpellSchool::Item, SpellSchool::Creature, SpellSchool::Life}, {}, {3, 8, 9}},
        {{SpellSchool::Life, SpellSchool::Life}, {3, 3, 2}, {3}},
        {{}, {77}, {}},
        {{SpellSchool::Creature}, {3}, {}},
    };
    for (const auto& c : cases) {
        const SpellExportRequest request{c.schools, c.categories, {}, SpellExportPreset::Minimal};
        const auto file = tools::export_spell_table(table, request);
        EXPECT_EQ(exported_ids(file), c.ids);
        EXPECT_EQ(file.file_id, 0x0E00000Eu);
        // The Minimal preset gives 8 fields whether or not any spell matched.
        EXPECT_EQ(file.fields.size(), 8u);
    }
}

std::string pretty(const tools::SpellExportFile& file) {
    auto text = tools::to_pretty_json(file);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

TEST(SpellExport, WritesTheDocumentLayout) {
    dat::SpellTable table;
    table.id = 0x0E00000F;  // the id inside the data, whatever it was fetched as
    dat::SpellBase a;
    a.name = "Flame \"Bolt\"";
    a.school = 1;
    a.power = 150;
    a.base_range_mod = std::bit_cast<float>(0x7FC00001u);  // a NaN
    a.raw_components = {1, 2, 3, 0, 0, 0, 0, 4294967295u};
    dat::SpellBase b = a;
    b.name = "Heal";
    b.base_range_mod = 0.5f;
    b.base_range_constant = std::numeric_limits<float>::infinity();
    // The spells are inserted as 100, 10, 9, but the document orders them numerically: 9, then 10,
    // then 100, not in text order.
    table.spells = {{100, a}, {10, b}, {9, b}};

    // The preset is left at its default and the explicit list wins. "fields" shows the list in
    // request order without the second Power, while each spell's members come out sorted by key.
    const SpellExportRequest request{{}, {}, {Power, Name, BaseRangeMod, RawComponents, Power}, {}};
    const auto file = tools::export_spell_table(table, request);
    // fileId 234881039 is the table's own id 0x0E00000F. The NaN base_range_mod of spell 100 is
    // written as null, and the quotes in its name are escaped.
    EXPECT_EQ(pretty(file),
              R"({
  "fileId": 234881039,
  "fields": [
    "power",
    "name",
    "base_range_mod",
    "raw_components"
  ],
  "spells": {
    "9": {
      "base_range_mod": 0.5,
      "name": "Heal",
      "power": 150,
      "raw_components": [
        1,
        2,
        3,
        0,
        0,
        0,
        0,
        4294967295
      ]
    },
    "10": {
      "base_range_mod": 0.5,
      "name": "Heal",
      "power": 150,
      "raw_components": [
        1,
        2,
        3,
        0,
        0,
        0,
        0,
        4294967295
      ]
    },
    "100": {
      "base_range_mod": null,
      "name": "Flame \"Bolt\"",
      "power": 150,
      "raw_components": [
        1,
        2,
        3,
        0,
        0,
        0,
        0,
        4294967295
      ]
    }
  }
})");

    // Category 12345 matches no spell, so spells is an empty object, but the fields list is still
    // written.
    const SpellExportRequest none_match{{}, {12345}, {BaseRangeConstant}, {}};
    EXPECT_EQ(pretty(tools::export_spell_table(table, none_match)),
              "{\n  \"fileId\": 234881039,\n  \"fields\": [\n    \"base_range_constant\"\n  ],\n  \"spells\": {}\n}");
    // The same document as a value (what the Python module gets) writes the same text.
    for (const auto& exported : {file, tools::export_spell_table(table, none_match)}) {
        // For both the full export and the empty one, spell_export_json written by write_pretty
        // must give the same text as to_pretty_json.
        EXPECT_EQ(tools::json::write_pretty(tools::spell_export_json(exported)).value_or(""), pretty(exported));
    }
    const SpellExportRequest infinite{{}, {}, {BaseRangeConstant}, {}};
    // Spell 9 holds an infinite base_range_constant, which the export stores as a JSON null value,
    // not only in the written text.
    EXPECT_EQ(tools::export_spell_table(table, infinite).spells.at(9).at("base_range_constant"),
              tools::json::Value(tools::json::Null{}));
}

// The spell table as a document holds every field of each spell; an
// exported spell is a selection of those members, under the same keys and
// with the same values.
TEST(SpellExport, ExportedSpellsAreMembersOfTheTableDocument) {
    auto table = table_of({{3, 1, 1}, {1, 2, 2}, {20, 5, 2}});
    table.spells.at(3).extras.variant = dat::SpellExtras::Enchantment{7, 8, 9};
    table.spells.at(20).extras.variant = dat::SpellExtras::PortalSummon{12};
    table.spells.at(1).extras.variant = dat::SpellExtras::None{};
    // The written spell_sets have keys in ascending order, "1" before "2", even though the entries
    // are given as 2 and then 1.
    table.spell_sets = {{7, {{{2, {1, {3}}}, {1, {2, {1, 20}}}}}}};
    const auto document = nlohmann::ordered_json::parse(tools::json::write_compact(tools::spell_table_json(table)).value());
    EXPECT_EQ(document.at("id"), 0x0E00000E);
    EXPECT_EQ(document.at("spell_sets").dump(), R"({"7":{"1":[1,20],"2":[3]}})");
    const auto& spells = document.at("spells");
    std::vector<std::string> ids;
    for (const auto& item : spells.items()) ids.push_back(item.key());
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "20"}));
    // Each extras variant writes its own members. None writes null instead of an empty object.
    EXPECT_EQ(spells.at("3").at("extras").dump(), R"({"duration":7,"degrade_modifier":8,"degrade_limit":9})");
    EXPECT_EQ(spells.at("20").at("extras").dump(), R"({"portal_lifetime":12})");
    EXPECT_TRUE(spells.at("1").at("extras").is_null());
    std::vector<std::string> keys;
    for (const auto& item : spells.at("1").items()) keys.push_back(item.key());
    // Each spell in the table document has 25 members, sorted by key.
    EXPECT_EQ(keys.size(), 25u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    // A default request exports the 12 base fields. Each exported value must equal the table
    // document's value under the same id and key, so both writers agree on the numbers and the
    // text.
    const auto exported = nlohmann::ordered_json::parse(pretty(tools::export_spell_table(table, {})));
    for (const auto& [id, spell] : exported.at("spells").items()) {
        for (const auto& [key, value] : spell.items()) EXPECT_EQ(value, spells.at(id).at(key)) << id << " " << key;
    }
}

TEST(SpellExport, MinimalPresetOrdersMembersByKey) {
    dat::SpellTable table;
    table.spells = {{1, support::make_spell(1)}};
    const auto text = pretty(tools::export_spell_table(table, {{}, {}, {}, SpellExportPreset::Minimal}));
    const auto spell = nlohmann::ordered_json::parse(text).at("spells").at("1");
    std::vector<std::string> keys;
    for (const auto& item : spell.items()) keys.push_back(item.key());
    // Minimal's own list begins with name, description and school, yet the members come out in
    // alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"base_range_constant", "base_range_mod", "bitfield", "category",
                                              "description", "name", "power", "school"}));
}

// Every value of every spell, read back by a real JSON parser.
void expect_spell(const nlohmann::json& json, const dat::SpellBase& spell) {
    EXPECT_EQ(json.at("name").get<std::string>(), spell.name);
    EXPECT_EQ(json.at("description").get<std::string>(), spell.description);
    EXPECT_EQ(json.at("school").get<std::uint32_t>(), spell.school);
    EXPECT_EQ(json.at("category").get<std::uint32_t>(), spell.category);
    EXPECT_EQ(json.at("bitfield").get<std::uint32_t>(), spell.bitfield);
    EXPECT_EQ(json.at("base_mana").get<std::uint32_t>(), spell.base_mana);
    EXPECT_EQ(json.at("base_range_constant").get<double>(), static_cast<double>(spell.base_range_constant));
    EXPECT_EQ(json.at("base_range_mod").get<double>(), static_cast<double>(spell.base_range_mod));
    EXPECT_EQ(json.at("power").get<std::uint32_t>(), spell.power);
    EXPECT_EQ(json.at("raw_components").get<std::vector<std::uint32_t>>(),
              std::vector<std::uint32_t>(spell.raw_components.begin(), spell.raw_components.end()));
    EXPECT_EQ(json.at("mana_mod").get<std::uint32_t>(), spell.mana_mod);
    EXPECT_EQ(json.at("formula_version").get<std::uint32_t>(), spell.formula_version);
    // Exactly the 12 base members are present, with no more beyond those checked above.
    EXPECT_EQ(json.size(), 12u);
}

TEST(SpellExport, TenThousandSpellsExportFromTableBytes) {
    // Ids descend in the data so that the document has to order them.
    auto spells = support::make_spells(10000, 1);
    std::reverse(spells.begin(), spells.end());
    // The table is encoded as bytes and decoded with read_spell_table, so the reader and the
    // exporter are exercised together.
    const auto bytes = support::SpellTableBuilder(0x0E00000E).spells(spells).build();
    const auto table = dat::read_spell_table(bytes);
    ASSERT_TRUE(table.has_value()) << table.error().describe();

    const auto file = tools::export_spell_table(*table, {});
    const auto text = pretty(file);
    const auto json = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(json.at("fileId").get<std::uint32_t>(), 0x0E00000Eu);
    EXPECT_EQ(json.at("fields").size(), 12u);
    const auto& exported = json.at("spells");
    ASSERT_EQ(exported.size(), 10000u);
    std::uint32_t expected_id = 1;
    for (const auto& item : exported.items()) {
        // Keys must run 1 through 10000 in sequence. Comparing them as decimal strings also
        // confirms numeric order, since text order would put 10 before 2.
        ASSERT_EQ(item.key(), std::to_string(expected_id));
        expect_spell(item.value(), support::make_spell(expected_id));
        ++expected_id;
    }
}

}  // namespace
