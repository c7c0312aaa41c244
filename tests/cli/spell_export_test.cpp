/*
 * Drives the spell-export command end to end. write_portal puts a spell table under kSpellTableId
 * in a small DAT. document() builds the expected text by running the same spells through
 * read_spell_table, export_spell_table and to_pretty_json with a given request, so most cases
 * check that options map onto the right request rather than spelling out the JSON by hand. The
 * remaining tests cover the one-line report printed after writing with -o, how output directories
 * are made, how write failures and missing or truncated tables are reported, a ten-thousand-spell
 * table, and the bundled sample file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "support/spell_table_builder.hpp"
#include "dattool/tools/spell_export.hpp"

namespace {

using cli_test::Expected;

// File id the command looks the table up under; the table bytes carry an id of their own, and that
// is the one the JSON reports as fileId.
constexpr std::uint32_t kSpellTableId = 0x0E00000E;

// Every test shares the same sixty spells through the members below; the tool itself is run
// through ToolFixture.
class SpellExportCommand : public cli_test::ToolFixture {
protected:
    // A portal DAT holding `table` as the spell table, plus another file.
    std::string write_portal(const std::string& name, const dat::Bytes& table) const {
        support::DatBuilder builder(1024, 1);
        // With a second file present, the command has to find the table by its id.
        builder.add_file(0x06000001, dat::Bytes(40, 0xAB));
        builder.add_file(kSpellTableId, table);
        return write_dat(name, builder);
    }

    // What the library makes of `spells` for `request`, as the command prints it.
    static std::string document(const std::vector<std::pair<std::uint32_t, dat::SpellBase>>& spells,
                                const tools::SpellExportRequest& request) {
        // Rebuilds table bytes from `spells` alone, without the spell set that the fixture's
        // `table` holds, so tests comparing against this expect the exported JSON not to depend on
        // spell sets.
        const auto table = dat::read_spell_table(support::SpellTableBuilder(kSpellTableId).spells(spells).build());
        // The trailing newline is the one the command prints after the document.
        return tools::to_pretty_json(tools::export_spell_table(table.value(), request)).value() + "\n";
    }

    std::vector<std::pair<std::uint32_t, dat::SpellBase>> spells = support::make_spells(60, 2000);
    // The same spells plus one spell set, so the command is also run on a table that has sets.
    dat::Bytes table = support::SpellTableBuilder(kSpellTableId).spells(spells).spell_set(1, {{1, {2000}}}).build();
};

// Two spells in descending id order pin the exact text: spells are keyed by id in numeric order (9
// before 10, though "10" sorts first as a string), each spell's keys are alphabetical while
// "fields" keeps the order of the options, and hyphenated field options become underscored names.
TEST_F(SpellExportCommand, PrintsTheDocument) {
    dat::SpellBase bolt = support::make_spell(5);
    bolt.name = "Bolt";
    bolt.description = "Deals \"fire\"";
    bolt.school = 1;
    bolt.category = 3;
    bolt.power = 150;
    // 0.1f widened to double prints as 0.10000000149011612, the float's exact value, not 0.1.
    bolt.base_range_constant = 0.1f;
    // This bit pattern is a quiet NaN in IEEE 754 single precision, which the document shows as
    // null.
    bolt.base_range_mod = std::bit_cast<float>(0x7FC00000u);
    dat::SpellBase heal = bolt;
    heal.name = "Heal";
    heal.school = 2;
    heal.base_range_constant = 2.0f;
    // The table is built with id 0x0E00000F but stored under kSpellTableId; the expected fileId
    // 234881039 is 0x0E00000F in decimal, so fileId comes from the table's own id.
    const auto dat = write_portal("portal.dat", support::SpellTableBuilder(0x0E00000Fu)
                                                    .spell(10, bolt)
                                                    .spell(9, heal)
                                                    .build());
    // The two --fields occurrences are joined in order: power, name, then the two range fields.
    expect_run({"spell-export", dat, "--fields", "power,name", "--fields", "base-range-constant,base-range-mod"},
               {0, R"({
  "fileId": 234881039,
  "fields": [
    "power",
    "name",
    "base_range_constant",
    "base_range_mod"
  ],
  "spells": {
    "9": {
      "base_range_constant": 2.0,
      "base_range_mod": null,
      "name": "Heal",
      "power": 150
    },
    "10": {
      "base_range_constant": 0.10000000149011612,
      "base_range_mod": null,
      "name": "Bolt",
      "power": 150
    }
  }
}
)",
                "" });
}

// Each option list must print exactly what the library gives for its request, whose members are,
// in order, schools, categories, fields and preset; an empty request is the default export.
TEST_F(SpellExportCommand, SelectsSpellsAndFieldsFromTheOptions) {
    const auto dat = write_portal("portal.dat", table);
    using enum tools::SpellExportField;
    using tools::SpellSchool;
    struct Case {
        std::vector<std::string> options;
        tools::SpellExportRequest request;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--preset", "minimal"}, {{}, {}, {}, tools::SpellExportPreset::Minimal}},
        {{"--preset", "minimal", "--fields", "power"}, {{}, {}, {Power}, tools::SpellExportPreset::Minimal}},
        {{"--schools", "war,void", "--categories", "3"}, {{SpellSchool::War, SpellSchool::Void}, {3}, {}, {}}},
        {{"--schools", "life", "--schools", "item", "--fields", "raw-components,base-mana,mana-mod,formula-version"},
         {{SpellSchool::Life, SpellSchool::Item}, {}, {RawComponents, BaseMana, ManaMod, FormulaVersion}, {}}},
        {{"--categories", "99"}, {{}, {99}, {}, {}}},
        {{"--namespace", "", "--schools", "creature"}, {{SpellSchool::Creature}, {}, {}, {}}},  // ignored by a DAT
        // Every occurrence and piece, in order, repetitions kept.
        {{"--schools", "war,life", "--schools=void", "--categories", "1,+2", "--categories", "1", "--fields",
          "power,name,power", "--preset=minimal"},
         {{SpellSchool::War, SpellSchool::Life, SpellSchool::Void},
          {1, 2, 1},
          {Power, Name, Power},
          tools::SpellExportPreset::Minimal}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"spell-export", dat};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The command reads `table`, which has a spell set, while the expectation is built from
        // `spells` alone.
        expect_run(args, {0, document(spells, c.request), ""});
    }

    // Every spell with all twelve fields, read back by a real parser.
    const auto json = nlohmann::json::parse(run({"spell-export", dat}).out);
    // With no options the default gives twelve fields, the count that the -o reports below also
    // state.
    EXPECT_EQ(json.at("fields").size(), 12u);
    ASSERT_EQ(json.at("spells").size(), spells.size());
    for (const auto& [id, spell] : spells) {
        const auto& item = json.at("spells").at(std::to_string(id));
        EXPECT_EQ(item.at("name").get<std::string>(), spell.name);
        // Compared as double, since the JSON number is the float widened.
        EXPECT_EQ(item.at("base_range_mod").get<double>(), static_cast<double>(spell.base_range_mod));
    }
    // A category that no spell has still prints an empty spells object rather than dropping the
    // key.
    EXPECT_EQ(nlohmann::json::parse(run({"spell-export", dat, "--categories", "99"}).out).at("spells"),
              nlohmann::json::object());
}

// With -o the file receives the same text the command prints without it, and a one-line report
// takes its place on standard output.
TEST_F(SpellExportCommand, WritesTheFileThatStandardOutputShows) {
    const auto dat = write_portal("portal.dat", table);
    const std::string printed = run({"spell-export", dat, "--schools", "war"}).out;
    const std::size_t war_spells = 12;  // every fifth of the 60

    // The missing parents out and out/deep are created.
    expect_run({"spell-export", dat, "--schools", "war", "-o", "out/deep/spells.json"},
               {0, fmt::format("wrote {} spells with 12 fields to out/deep/spells.json\n", war_spells), ""});
    EXPECT_EQ(support::read_text(path("out/deep/spells.json")), printed);

    // A bare file name, and replacing an existing file's whole contents.
    support::write_text(path("spells.json"), std::string(100000, 'x'));
    // --output is the long form of -o; the old file is far longer than the export, so an equal
    // read shows none of its tail stays.
    expect_run({"spell-export", dat, "--schools", "war", "--output", "spells.json"},
               {0, fmt::format("wrote {} spells with 12 fields to spells.json\n", war_spells), ""});
    EXPECT_EQ(support::read_text(path("spells.json")), printed);

    // The minimal preset gives 8 fields, the report counts the spells actually written, here 0,
    // and the path is echoed as typed, leading ./ included.
    expect_run({"spell-export", dat, "--preset", "minimal", "--categories", "99", "-o", "./none.json"},
               {0, "wrote 0 spells with 8 fields to ./none.json\n", ""});
    EXPECT_EQ(nlohmann::json::parse(support::read_text(path("none.json"))).at("spells"), nlohmann::json::object());

    // Bytes of the path that are not UTF-8 show as U+FFFD in the report.
    expect_run({"spell-export", dat, "-o", "caf\xE9.json"},
               {0, "wrote 60 spells with 12 fields to caf\xEF\xBF\xBD.json\n", ""});
    // The file on disk keeps the raw 0xE9 byte in its name; only the report is converted.
    EXPECT_TRUE(std::filesystem::exists(path("caf\xE9.json")));
}

// Reads the umask by setting it to 0 and restoring the old value at once, then expects a/b to have
// 0777 with the umask bits cleared, e.g. 0755 under umask 022.
TEST_F(SpellExportCommand, NewDirectoriesGetMode0777LessTheUmask) {
    const auto dat = write_portal("portal.dat", table);
    ASSERT_EQ(run({"spell-export", dat, "-o", "a/b/spells.json"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path("a/b").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
}

// Messages end with the errno text and number (EEXIST 17, ENOTDIR 20, EISDIR 21, ENOENT 2), after
// the path the command was creating or writing.
TEST_F(SpellExportCommand, ReportsOutputPathsThatCannotBeWritten) {
    const auto dat = write_portal("portal.dat", table);
    // blocker is a plain file, so making it a directory fails with EEXIST, and making a directory
    // below it fails with ENOTDIR.
    support::write_text(path("blocker"), "a file");
    std::filesystem::create_directory(path("taken.json"));
    struct Case {
        std::string output;
        std::string err;
    };
    const Case cases[] = {
        {"blocker/spells.json", "Error: could not create blocker\n\nCaused by:\n    File exists (os error 17)\n"},
        {"blocker/sub/spells.json",
         "Error: could not create blocker/sub\n\nCaused by:\n    Not a directory (os error 20)\n"},
        {"taken.json", "Error: could not write taken.json\n\nCaused by:\n    Is a directory (os error 21)\n"},
        // A trailing slash or "." does not make the last component a directory to create.
        {"made/taken.json/", "Error: could not write made/taken.json/\n\nCaused by:\n    Is a directory (os error 21)\n"},
        {"pp/x/.", "Error: could not write pp/x/.\n\nCaused by:\n    No such file or directory (os error 2)\n"},
    };
    // Every case exits with status 1 and prints nothing on standard output.
    for (const auto& c : cases) expect_run({"spell-export", dat, "-o", c.output}, {1, "", c.err});
    // Directories made before the write failed stay.
    EXPECT_TRUE(std::filesystem::is_directory(path("made")));
    EXPECT_TRUE(std::filesystem::is_directory(path("pp")));
    // The trailing-slash path is written as a file and fails, so nothing appears under that name.
    EXPECT_FALSE(std::filesystem::exists(path("made/taken.json")));
    EXPECT_FALSE(std::filesystem::exists(path("pp/x")));
}

// A table missing from the DAT is reported before any output directory is made; parse failures
// print the innermost error first, then one context line per enclosing field.
TEST_F(SpellExportCommand, ReportsAMissingOrDamagedTable) {
    support::DatBuilder without;
    without.add_file(0x06000001, dat::Bytes(8, 1));
    const auto empty = write_dat("empty.dat", without);
    expect_run({"spell-export", empty, "-o", "out/spells.json"},
               {1, "", "Error: File ID 0E00000E not found in provider\n"});
    // The lookup fails before -o is acted on, so out is never created.
    EXPECT_FALSE(std::filesystem::exists(path("out")));

    std::vector<support::EncodedField> layout;
    // build(&layout) also reports where each encoded field ends and the parse context attached to
    // it.
    const auto bytes = support::SpellTableBuilder().spell(1, support::make_spell(1)).build(&layout);
    std::size_t power_end = 0;
    for (const auto& field : layout) {
        // Keeps the end offset of the power field; with a single spell there is one match.
        if (field.context[0] == "While parsing field 'power' in SpellBase") power_end = field.end;
    }
    // Dropping the last two bytes of power leaves that field incomplete, so the read fails inside
    // it.
    const auto cut = write_portal("cut.dat", dat::Bytes(bytes.begin(), bytes.begin() + power_end - 2));
    expect_run({"spell-export", cut},
               {1, "",
                "Error: failed to fill whole buffer\n"
                "While parsing field 'power' in SpellBase\n"
                "While parsing field 'spells' in SpellTable\n"});

    // A tier whose spell count is encoded as -3 cannot become a size, so reading the spell sets
    // fails.
    const auto sets = write_portal("sets.dat", support::SpellTableBuilder().spell_set(4, {{1, {}, -3}}).build());
    expect_run({"spell-export", sets, "-o", "never.json"},
               {1, "",
                "Error: count -3 out of range of usize\n"
                "While parsing field 'spells' in SpellSetTiers\n"
                "While parsing field 'tiers' in SpellSet\n"
                "While parsing field 'spell_sets' in SpellTable\n"});
    // A parse error leaves no output file either.
    EXPECT_FALSE(std::filesystem::exists(path("never.json")));

    // A path whose extension is neither .zra nor .dat cannot be opened as a provider.
    expect_run({"spell-export", "missing.bin"},
               {1, "", "Error: Could not open provider for \"missing.bin\". Expected .zra or .dat\n"});
}

// Ten thousand spells: the file must still match the library's output, and the report counts them
// all.
TEST_F(SpellExportCommand, ExportsTenThousandSpells) {
    const auto many = support::make_spells(10000, 1);
    const auto dat = write_portal("many.dat", support::SpellTableBuilder(kSpellTableId).spells(many).build());
    const auto result = run({"spell-export", dat, "-o", "many.json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote 10000 spells with 12 fields to many.json\n");
    EXPECT_EQ(support::read_text(path("many.json")), document(many, {}));
}

}  // namespace

namespace {

// The bundled portal sample holds a spell table of 36 spells, stored
// LRS-compressed.
TEST(SpellExportSample, ExportsTheBundledTable) {
    // The DAT_TOOL_SOURCE_DIR macro gives the source tree that holds samples/portal.dat.
    const auto portal = std::filesystem::path(DAT_TOOL_SOURCE_DIR) / "samples" / "portal.dat";
    const auto result = support::run_tool({"spell-export", portal.string(), "--schools", "void", "--preset", "minimal"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("fileId"), 0x0E00000Eu);
    EXPECT_EQ(json.at("spells").size(), 7u);  // ids 4, 9, ..., 34
    // The minimal preset still includes school, which is 5 for every void spell here.
    for (const auto& [id, spell] : json.at("spells").items()) EXPECT_EQ(spell.at("school"), 5u) << id;
    EXPECT_EQ(json.at("spells").at("4").at("name"), "Iron Skin");
}

}  // namespace
