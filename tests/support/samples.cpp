/*
 * Builds the three bundled sample datasets as lists of files, each an id, its bytes and whether it
 * is stored LRS-compressed. Each dataset function joins the lists made by small helpers, and those
 * helpers call the record builders with fixed inputs. Portal data gathers textures, a sound, a
 * model, miscellaneous records, weenie tables and a spell table. Cell data pairs terrain with info
 * records for two landblocks. World data generates one terrain landblock per block of a fixed
 * region. build_sample then adds a dataset's files, in list order, to a DatBuilder with the
 * dataset's block size and number.
 */
#include "support/samples.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/dat_builder.hpp"
#include "support/record_builders.hpp"
#include "support/records.hpp"
#include "support/spell_table_builder.hpp"
#include "support/world_builder.hpp"

namespace support {
namespace {

// Moves each element of `more` onto the end of `files`, so a dataset's file order is the order of
// its append calls and, within each, the helper's own list order.
void append(std::vector<SampleFile>& files, std::vector<SampleFile> more) {
    for (auto& file : more) files.push_back(std::move(file));
}

// Copies only the characters in the view, so no terminating zero byte is stored.
dat::Bytes text_bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }

// --- portal dataset ---------------------------------------------------------

dat::Bytes language_string_sample() {
    std::string text;
    // Six copies of a 43-byte sentence give 258 repetitive bytes; this becomes entry 0x31000001,
    // stored with lrs set, while the short 0x31000002 string is stored plain.
    for (int i = 0; i < 6; ++i) text += "A lantern burns in the moss-covered tower. ";
    return text_bytes(text);
}

std::vector<SampleFile> texture_samples() {
    return {
        {0x06000001, jpeg_texture_record(0x06000001)},
        // Format 21: 32-bit pixels, 4x4, not a JPEG.
        {0x06000002, texture_record(0x06000002, 21, 4, 4, pattern_bytes(64, 0x0602))},
        // The 0x07 prefix is a texture type too, but extract treats it as raw.
        {0x07000001, texture_record(0x07000001, 21, 2, 2, pattern_bytes(16, 0x0701))},
    };
}

std::vector<SampleFile> sound_samples() {
    return {{0x0A000001, sound_record(0x0A000001, {}, pcm_tone(2000))}};
}

// 1500 bytes is more than the portal dataset's 1024-byte block size.
std::vector<SampleFile> model_samples() {
    return {{0x01000001, pattern_bytes(1500, 0x0101)}};
}

// The third member set to true marks the palette and the long language string as LRS-compressed;
// every other entry takes the default of false.
std::vector<SampleFile> other_portal_samples() {
    return {
        {0x04000001, repetitive_bytes(2048, 0x0401), true},  // palette
        {0x08000001, pattern_bytes(40, 0x0801)},             // surface
        {0x0D000002, pattern_bytes(300, 0x0D02)},            // environment cell
        {0x0F000001, pattern_bytes(12, 0x0F01)},             // palette set
        {0x31000001, language_string_sample(), true},
        {0x31000002, text_bytes("Short strings stay uncompressed.")},
        {0xFFFF0001, pattern_bytes(8, 0xFFFF)},             // iteration metadata
    };
}

// 36 spells: every school with every extras variant, names of every length
// mod 4, and two spell sets.
std::vector<SampleFile> spell_table_samples() {
    // The number of names fixes how many spells make_spells creates, so adding a name adds a
    // spell.
    static constexpr std::string_view kNames[] = {
        "Ember Dart",     "Mending Touch",  "Keen Edge",      "Iron Skin",     "Hollow Gate",   "Frost Lance",
        "Quiet Mind",     "Warded Blade",   "Stone Hide",     "Drifting Ash",  "Tide Call",     "Sun Wreath",
        "Thorn Mantle",   "Swift Foot",     "Gloom Veil",     "Spark Chain",   "Deep Breath",   "Honed Point",
        "Bear Strength",  "Ashen Grasp",    "Storm Fang",     "Calm Waters",   "True Aim",      "Owl Sight",
        "Void Lattice",   "Cinder Rain",    "Bright Ward",    "Still Hand",    "Fox Cunning",   "Pale Hunger",
        "Lantern Flare",  "Rooted Heart",   "Lucky Coin",     "Eagle Eye",     "Dusk Mark",     "Wayfarer's Step",
    };
    // Ids run from 1 to 36, the same ids the spell sets below refer to.
    auto spells = make_spells(std::size(kNames), 1);
    // Overwrites the generated names in id order: spell id i + 1 gets kNames[i], so id 1 is "Ember
    // Dart" and id 36 is "Wayfarer's Step".
    for (std::size_t i = 0; i < spells.size(); ++i) spells[i].second.name = kNames[i];
    // Set 1 has two tiers, key 1 with spells 1, 6 and 11 and key 2 with 16 and 21. Set 2 has one
    // tier of four spells. No tier passes spell_count, so each stored count is the number of its
    // spells.
    const auto table = SpellTableBuilder(0x0E00000E)
                           .spells(spells)
                           .spell_set(1, {{1, {1, 6, 11}}, {2, {16, 21}}})
                           .spell_set(2, {{1, {5, 10, 15, 20}}})
                           .build();
    // The whole table is one file, stored LRS-compressed.
    return {{0x0E00000E, table, true}};
}

// Weenie tables and two standalone weenie records. WCID 500 is in both
// tables, so weenie-find reports two hits for it.
WeenieRecord lantern_keeper() {
    // Builds a new record on each call. The table 0x0E000003 and the standalone record 0x0E000101
    // each call it, so both encode identical values.
    auto weenie = WeenieRecord::named(0x0C8F, 10, "Lantern Keeper", 0x06000002);
    // Fills seven property lists of key and value pairs, so each of these kinds is encoded at
    // least once.
    weenie.ints = {{1, 16}, {25, 12}, {93, 1044}};
    weenie.int64s = {{1, 125000}};
    weenie.bools = {{1, 1}, {19, 0}};
    weenie.floats = {{1, 3.5}, {39, 1.25}};
    weenie.strings.emplace_back(16, "Keeps the lantern in the moss-covered tower burning.");
    weenie.dids.emplace_back(1, 0x02000001);
    weenie.iids = {{1, 0x50000001}};
    return weenie;
}

std::vector<SampleFile> weenie_samples() {
    auto bow = WeenieRecord::named(500, 3, "Yew Bow", 0x06000001);
    bow.ints = {{19, 250}, {48, 2}};
    bow.floats = {{22, 0.75}};
    // Shares WCID 500 with `bow` but goes only into table 0x0E000004; its different name tells the
    // two hits apart.
    auto old_bow = WeenieRecord::named(500, 3, "Cracked Yew Bow", 0x06000001);
    auto lantern = WeenieRecord::named(501, 1, "Brass Lantern", 0x06000002);
    lantern.dids.emplace_back(22, 0x0A000001);
    // Built without named(), so it has no name. It appears both in table 0x0E000003 and as the
    // standalone record 0x0E000102.
    auto nameless = WeenieRecord{};
    nameless.wcid = 777;
    nameless.weenie_type = 2;
    nameless.ints = {{1, 1}};
    // Each table key equals the wcid of the record stored under it.
    return {
        {0x0E000003,
         weenie_table_bytes(0x0E000003, {{500, bow},
                                         {501, lantern},
                                         {0x0C8F, lantern_keeper()},
                                         {777, nameless},
                                         {1000, WeenieRecord::named(1000, 7, "Moss Cloak")}})},
        {0x0E000004, weenie_table_bytes(0x0E000004, {{500, old_bow}, {1001, WeenieRecord::named(1001, 7, "Felt Hat")}})},
        {0x0E000101, weenie_bytes(lantern_keeper())},
        {0x0E000102, weenie_bytes(nameless)},
    };
}

// --- cell dataset -----------------------------------------------------------

// A gentle slope with a ridge down the middle; every value fits in a byte.
CellLandblockRecord terrain_block(std::uint32_t id, std::uint32_t has_objects, int base) {
    // Fills the 9 x 9 vertex grid column by column, at index row + 9 * column.
    CellLandblockRecord block;
    block.id = id;
    block.has_objects = has_objects;
    for (std::size_t column = 0; column < 9; ++column) {
        for (std::size_t row = 0; row < 9; ++row) {
            // ridge is 0 at columns 0 and 8 and 4 at column 4. The highest vertex is base + 3 * 8
            // + 5 * 4 = base + 44, so base 100 peaks at 144 and still fits a byte.
            const int ridge = 4 - std::abs(static_cast<int>(column) - 4);
            block.height[row + 9 * column] = static_cast<std::uint8_t>(base + 3 * static_cast<int>(row) + 5 * ridge);
            // For example, column 5 and row 3 give 0x0010 * 1 + 3 = 0x13.
            block.terrain[row + 9 * column] = static_cast<std::uint16_t>(0x0010 * (column % 4) + row);
        }
    }
    return block;
}

LandblockInfoRecord tower_block_info() {
    LandblockInfoRecord info;
    info.id = 0xA9B4FFFE;
    // Two cells, matching the two indoor cell files 0xA9B40100 and 0xA9B40101 in
    // landblock_samples.
    info.num_cells = 2;
    // Both objects use id 0x01000001, the id of the model sample in the portal dataset.
    info.objects = {{0x01000001, {{40.0F, 52.5F, 18.0F}, {1.0F, 0.0F, 0.0F, 0.0F}}},
                    {0x01000001, {{44.25F, 50.0F, 18.0F}, {0.70710677F, 0.0F, 0.0F, 0.70710677F}}}};
    info.pack_mask = 1;
    info.buildings = {
        {0x01000100, {{96.0F, 108.5F, 20.0F}, {1.0F, 0.0F, 0.0F, 0.0F}}, 3,
         {{0x0001, 0x0100, 0, {0x0100}}, {0x0002, 0x0101, 1, {0x0100, 0x0101}}}},
        {0x01000101, {{12.5F, 0.0F, -3.0F}, {0.0F, 0.0F, 0.0F, 1.0F}}, 1, {}},
    };
    // The pair starts from cell 0xA9B40100 of this landblock.
    info.restriction_pairs = {{0xA9B40100, 0x7000001}};
    return info;
}

LandblockInfoRecord meadow_block_info() {
    LandblockInfoRecord info;
    info.id = 0x7D64FFFE;
    // The empty braces leave each rotation value-initialized.
    info.objects = {{0x01000001, {{10.0F, 10.0F, 30.0F}, {}}}};
    info.buildings = {{0x01000102, {{180.0F, 24.0F, 9.5F}, {}}, 1, {{0x0001, 0x0100, 0, {}}}}};
    return info;
}

// For each landblock, id ...FFFF holds its terrain and ...FFFE its info. 0x0101FFFF has
// has_objects 0 and no info file.
std::vector<SampleFile> landblock_samples() {
    return {
        {0xA9B4FFFF, cell_landblock_bytes(terrain_block(0xA9B4FFFF, 1, 20))},
        {0xA9B4FFFE, landblock_info_bytes(tower_block_info())},
        {0xA9B40100, repetitive_bytes(600, 0xA9B6), true},  // indoor cells: filler
        {0xA9B40101, pattern_bytes(900, 0xA9B7)},
        {0x7D64FFFF, cell_landblock_bytes(terrain_block(0x7D64FFFF, 1, 0))},
        {0x7D64FFFE, landblock_info_bytes(meadow_block_info())},
        {0x0101FFFF, cell_landblock_bytes(terrain_block(0x0101FFFF, 0, 100))},  // no info record
    };
}

// --- the sample world -------------------------------------------------------

// 25 x 16 blocks: an island of 201 x 129 height vertices.
constexpr WorldRegion kSampleWorld{.x = 0x58, .y = 0x60, .width = 25, .height = 16, .seed = 7};

}  // namespace

// The order of these calls fixes the order in which build_sample adds the files.
std::vector<SampleFile> portal_sample_files() {
    std::vector<SampleFile> files;
    append(files, texture_samples());
    append(files, sound_samples());
    append(files, model_samples());
    append(files, other_portal_samples());
    append(files, weenie_samples());
    append(files, spell_table_samples());
    return files;
}

std::vector<SampleFile> cell_sample_files() {
    std::vector<SampleFile> files;
    append(files, landblock_samples());
    return files;
}

std::vector<SampleFile> world_sample_files() {
    std::vector<SampleFile> files;
    // One file per block, in the order world_blocks returns them, each with lrs left false.
    for (const auto& block : world_blocks(kSampleWorld)) files.push_back({block.id, cell_landblock_bytes(block)});
    return files;
}

// Members in order: file name, block size, dataset number and the file list.
SampleDataset portal_sample() { return {"portal.dat", 1024, 1, portal_sample_files()}; }
SampleDataset cell_sample() { return {"cell.dat", 256, 2, cell_sample_files()}; }
SampleDataset world_sample() { return {"cell_world.dat", 256, 2, world_sample_files()}; }
// Each call builds every dataset's file list again.
std::vector<SampleDataset> all_samples() { return {portal_sample(), cell_sample(), world_sample()}; }

dat::Bytes build_sample(const SampleDataset& sample) {
    DatBuilder builder(sample.block_size, sample.dataset);
    // The lrs flag is passed through as the add_file option; all other options keep their
    // defaults.
    for (const auto& file : sample.files) builder.add_file(file.id, file.data, {.lrs = file.lrs});
    return builder.build();
}

}  // namespace support
