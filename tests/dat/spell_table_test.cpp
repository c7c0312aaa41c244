/*
 * Checks the spell table decoder against bytes built by support::SpellTableBuilder: a header with
 * the table id, spells keyed by id, then spell sets made of tiers. The builder can report each
 * encoded field's end offset and error context. The truncation tests use this to cut the table at
 * every length and compare the exact error text, including the nested report when no SpellExtras
 * variant matches. Other cases pin down the 4-byte alignment after strings, the choice of extras
 * by meta_spell_type, how duplicate keys are replaced, and how names and descriptions are decoded
 * as text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/records/spell_table.hpp"
#include "support/spell_table_builder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using dat::SpellExtras;
using dat::SpellExtrasKind;

// Fails the current test with the decoder's own error description, then returns an empty table so
// the caller's later checks fail on missing keys instead of reading an unset result.
dat::SpellTable decode(const Bytes& bytes) {
    auto table = dat::read_spell_table(bytes);
    EXPECT_TRUE(table.has_value()) << (table ? "" : table.error().describe());
    return table ? std::move(*table) : dat::SpellTable{};
}

// Returns the error text, or the word "decoded" on success, so a table that unexpectedly decodes
// shows up as a plain string mismatch.
std::string decode_error(const Bytes& bytes) {
    auto table = dat::read_spell_table(bytes);
    return table ? "decoded" : table.error().describe();
}

// Builds a spell whose extras variant agrees with what dat::spell_extras_kind picks for
// meta_spell_type, so encoding then decoding compares equal. The extras hold distinct non-zero
// values, so a field read from the wrong offset would differ.
dat::SpellBase spell_with_meta(std::uint32_t meta_spell_type) {
    dat::SpellBase s = support::make_spell(3);
    s.meta_spell_type = meta_spell_type;
    switch (dat::spell_extras_kind(meta_spell_type)) {
        case SpellExtrasKind::Enchantment: s.extras.variant = SpellExtras::Enchantment{0x1122334455667788, 7, 9}; break;
        case SpellExtrasKind::PortalSummon: s.extras.variant = SpellExtras::PortalSummon{0xAABBCCDDEEFF0011}; break;
        case SpellExtrasKind::None: s.extras.variant = SpellExtras::None{}; break;
    }
    return s;
}

// The ignored u16 is written but leaves no trace in the decoded table, which holds only the id and
// two empty maps.
TEST(SpellTable, EmptyTableIsTwelveBytes) {
    const Bytes bytes = support::SpellTableBuilder(0x0E00000E).ignored_u16(0xBEEF).build();
    ASSERT_EQ(bytes.size(), 12u);
    const auto table = decode(bytes);
    EXPECT_EQ(table.id, 0x0E00000Eu);
    EXPECT_TRUE(table.spells.empty());
    EXPECT_TRUE(table.spell_sets.empty());
}

// In the decoded tiers, the first value equals the length of the spell list (3, 0 and 1), and set
// 41, built with no tiers, decodes as an empty map.
TEST(SpellTable, DecodesSpellsOfEverySchoolVariantAndNameLength) {
    const auto spells = support::make_spells(60, 100);
    Bytes bytes = support::SpellTableBuilder(0x0E00000E)
                      .ignored_u16(0x1234)
                      .spells(spells)
                      .spell_set(40, {{1, {100, 101, 102}}, {2, {}}, {9, {159}}})
                      .spell_set(41, {})
                      .build();
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE});  // bytes after the sets are not read

    const auto table = decode(bytes);
    EXPECT_EQ(table.id, 0x0E00000Eu);
    ASSERT_EQ(table.spells.size(), spells.size());
    for (const auto& [id, spell] : spells) EXPECT_EQ(table.spells.at(id), spell) << "spell " << id;
    ASSERT_EQ(table.spell_sets.size(), 2u);
    const auto& tiers = table.spell_sets.at(40).tiers;
    ASSERT_EQ(tiers.size(), 3u);
    EXPECT_EQ(tiers.at(1), (dat::SpellSetTiers{3, {100, 101, 102}}));
    EXPECT_EQ(tiers.at(2), (dat::SpellSetTiers{0, {}}));
    EXPECT_EQ(tiers.at(9), (dat::SpellSetTiers{1, {159}}));
    EXPECT_TRUE(table.spell_sets.at(41).tiers.empty());
}

// The padding after each string is skipped, not read: filling it with
// non-zero bytes must not change what decodes.
TEST(SpellTable, AlignsAfterEachStringFromTheStartOfTheTable) {
    // Eight name lengths and four description lengths cover every remainder mod 4 of each string's
    // end, so padding of 0 to 3 bytes is tried after both strings.
    for (std::size_t name_length = 0; name_length < 8; ++name_length) {
        for (std::size_t description_length = 0; description_length < 4; ++description_length) {
            dat::SpellBase s = spell_with_meta(0);
            s.name = std::string(name_length, 'n');
            s.description = std::string(description_length, 'd');
            std::vector<support::EncodedField> layout;
            Bytes bytes = support::SpellTableBuilder().spell(1, s).build(&layout);

            // Spell bytes start at 12; the name's text at 14.
            const std::uint64_t name_end = 14 + name_length;
            // Rounds up to a multiple of 4 counted from byte 0 of the table: with a 3-byte name,
            // name_end is 17 and the description starts at 20, so bytes 17 to 19 are filled with
            // 0xEE.
            const std::uint64_t description_start = (name_end + 3) / 4 * 4;
            const std::uint64_t description_end = description_start + 2 + description_length;
            // Continuing that example with a 1-byte description, it ends at 20 + 2 + 1 = 23, and
            // the fixed part starts at 24.
            const std::uint64_t fixed_start = (description_end + 3) / 4 * 4;
            for (auto at = name_end; at < description_start; ++at) bytes[at] = 0xEE;
            for (auto at = description_end; at < fixed_start; ++at) bytes[at] = 0xEE;
            // The fixed part is 120 bytes, followed by the 4-byte empty set table.
            ASSERT_EQ(bytes.size(), fixed_start + dat::SpellBase::kFixedEncodedSize + 4);

            const auto table = decode(bytes);
            ASSERT_EQ(table.spells.size(), 1u);
            EXPECT_EQ(table.spells.at(1), s) << "name " << name_length << ", description " << description_length;
        }
    }
}

TEST(SpellTable, MetaSpellTypeSelectsTheExtras) {
    struct Case {
        std::uint32_t meta_spell_type;
        std::size_t extras_size;
    };
    // Types 1 and 12 carry the 16-byte Enchantment extras and 7 carries the 8-byte PortalSummon
    // extras. Every other value carries none, including values with the top bit set.
    const Case cases[] = {{0, 0},  {1, 16}, {2, 0},  {6, 0},  {7, 8},           {8, 0},
                          {11, 0}, {12, 16}, {13, 0}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    // This is the size of a table with one spell, no extras and no sets, the baseline to which
    // each case adds its extras and one set.
    const std::size_t none_size = support::SpellTableBuilder().spell(1, spell_with_meta(0)).build().size();
    for (const auto& c : cases) {
        const dat::SpellBase s = spell_with_meta(c.meta_spell_type);
        const Bytes bytes = support::SpellTableBuilder().spell(1, s).spell_set(2, {{3, {4}}}).build();
        EXPECT_EQ(bytes.size(), none_size + 20 + c.extras_size) << c.meta_spell_type;  // 20: the one set
        const auto table = decode(bytes);
        EXPECT_EQ(table.spells.at(1), s) << c.meta_spell_type;
        EXPECT_EQ(table.spell_sets.at(2).tiers.at(3).spells, std::vector<std::uint32_t>{4});
    }
}

// Replacement is whole and per key: the second spell_set 9 drops the first set's tiers instead of
// merging with them, and spell 6 keeps the first spell unchanged.
TEST(SpellTable, LaterDuplicateKeysReplaceEarlierOnes) {
    dat::SpellBase first = spell_with_meta(1);
    first.name = "first";
    dat::SpellBase second = spell_with_meta(7);
    second.name = "second";
    const Bytes bytes = support::SpellTableBuilder()
                            .spell(5, first)
                            .spell(6, first)
                            .spell(5, second)
                            .spell_set(9, {{1, {10}}, {1, {11, 12}}})
                            .spell_set(9, {{2, {20}}})
                            .build();
    const auto table = decode(bytes);
    ASSERT_EQ(table.spells.size(), 2u);
    EXPECT_EQ(table.spells.at(5), second);
    EXPECT_EQ(table.spells.at(6), first);
    ASSERT_EQ(table.spell_sets.size(), 1u);
    const auto& tiers = table.spell_sets.at(9).tiers;
    ASSERT_EQ(tiers.size(), 1u);
    EXPECT_EQ(tiers.at(2).spells, std::vector<std::uint32_t>{20});

    // Within one set, a repeated tier key also keeps its last entry, here tier 1 with spells 11
    // and 12 and a count of 2.
    const Bytes tiers_twice = support::SpellTableBuilder().spell_set(9, {{1, {10}}, {1, {11, 12}}}).build();
    EXPECT_EQ(decode(tiers_twice).spell_sets.at(9).tiers.at(1), (dat::SpellSetTiers{2, {11, 12}}));
}

// Names and descriptions go through the same text decoding as dat::decode_text. Without a
// byte-order mark, each high byte becomes its Windows-1252 character in UTF-8. A leading UTF-8
// mark switches the description to UTF-8 and is dropped from the result.
TEST(SpellTable, NonAsciiTextDecodesAsWindows1252) {
    dat::SpellBase s = spell_with_meta(0);
    s.name = "Caf\xE9 \x80";
    s.description = "\xEF\xBB\xBF\xC3\xA9";  // UTF-8 after a byte-order mark
    const auto table = decode(support::SpellTableBuilder().spell(1, s).build());
    EXPECT_EQ(table.spells.at(1).name, "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(table.spells.at(1).description, "\xC3\xA9");
}

// The third value given to each tier overrides the count written before its spells. Negative
// counts fail when converted to usize, and the message carries the context of the tier list, the
// set and the table.
TEST(SpellTable, TierCounts) {
    const std::string context =
        "\nWhile parsing field 'spells' in SpellSetTiers"
        "\nWhile parsing field 'tiers' in SpellSet"
        "\nWhile parsing field 'spell_sets' in SpellTable";
    const Bytes negative = support::SpellTableBuilder().spell_set(1, {{1, {5, 6}, -1}}).build();
    EXPECT_EQ(decode_error(negative), "count -1 out of range of usize" + context);
    const Bytes most_negative = support::SpellTableBuilder().spell_set(1, {{1, {}, INT32_MIN}}).build();
    EXPECT_EQ(decode_error(most_negative), "count -2147483648 out of range of usize" + context);
    // A huge count fails at the end of the data, without reserving room for it.
    const Bytes huge = support::SpellTableBuilder().spell_set(1, {{1, {5, 6}, INT32_MAX}}).build();
    EXPECT_EQ(decode_error(huge), "failed to fill whole buffer" + context);
}

// Builds the message for a failure inside the extras. All three variants are listed in the order
// Enchantment, PortalSummon, None. The one matching selected shows the short read followed by its
// inner context, indented two spaces, and the others show the meta_spell_type assertion that
// rejected them. This relies on SpellExtrasKind's values 0, 1 and 2 following that order.
std::string variant_failure(SpellExtrasKind selected, const std::string& inner) {
    const std::string reasons[] = {
        "assertion failed: `meta_spell_type == 1 || meta_spell_type == 12`",
        "assertion failed: `meta_spell_type == 7`",
        "assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7`",
    };
    const char* names[] = {"Enchantment", "PortalSummon", "None"};
    std::string text = "no variant of SpellExtras matched";
    for (int i = 0; i < 3; ++i) {
        text += fmt::format("\n{}: ", names[i]);
        text += static_cast<int>(selected) == i ? "failed to fill whole buffer\n  " + inner : reasons[i];
    }
    return text;
}

// What a table cut inside `field` must report.
std::string expected_failure(const support::EncodedField& field) {
    // For a field inside the extras, context[0] is the variant's own context and goes inside the
    // variant report; the remaining context lines, innermost first, follow on their own lines.
    std::string text;
    std::size_t next = 0;
    if (field.extras) {
        text = variant_failure(*field.extras, field.context[0]);
        next = 1;
    } else {
        text = "failed to fill whole buffer";
    }
    for (; next < field.context.size(); ++next) text += "\n" + field.context[next];
    return text;
}

// Cuts the table at every length short of complete: each cut fails in the
// field that runs past the end, with the context of every enclosing record.
TEST(SpellTable, EveryTruncationNamesItsFieldAndRecords) {
    // Meta types 12, 7 and 0 give one spell of each extras variant, so the cuts land inside all
    // three. With the name's text at 14, "abc" ends at 17, leaving three padding bytes.
    dat::SpellBase odd_name = spell_with_meta(12);
    odd_name.name = "abc";  // ends at 4k + 1
    odd_name.description = "de";
    std::vector<support::EncodedField> layout;
    const Bytes bytes = support::SpellTableBuilder()
                            .spell(1, odd_name)
                            .spell(2, spell_with_meta(7))
                            .spell(3, spell_with_meta(0))
                            .spell_set(7, {{1, {1, 2}}, {2, {3}}})
                            .build(&layout);
    // The scan below needs a field ending past every cut; this check makes the last field end
    // exactly at the table's size.
    ASSERT_EQ(layout.back().end, bytes.size());

    std::size_t field = 0;
    // Because cut only grows, field only moves forward. It stops on the first field whose end lies
    // past cut, which is the field the truncated data runs out in.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        while (layout[field].end <= cut) ++field;
        const Bytes truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(decode_error(truncated), expected_failure(layout[field])) << "cut at " << cut;
    }
}

TEST(SpellTable, TruncationExamplesReadAsExpected) {
    std::vector<support::EncodedField> layout;
    const Bytes bytes = support::SpellTableBuilder().spell(1, spell_with_meta(7)).build(&layout);
    // Cuts one byte short of the named field's end, so that field is the first to run short and
    // its context is the innermost line of the error.
    auto cut_before = [&](std::string_view line) {
        for (std::size_t i = 0; i < layout.size(); ++i) {
            if (layout[i].context[0] == line) return Bytes(bytes.begin(), bytes.begin() + layout[i].end - 1);
        }
        ADD_FAILURE() << "no field " << line;
        return Bytes{};
    };
    EXPECT_EQ(decode_error(cut_before("While parsing field 'power' in SpellBase")),
              "failed to fill whole buffer\n"
              "While parsing field 'power' in SpellBase\n"
              "While parsing field 'spells' in SpellTable");
    EXPECT_EQ(decode_error(cut_before("While parsing field 'mana_mod' in SpellBase")),
              "failed to fill whole buffer\n"
              "While parsing field 'mana_mod' in SpellBase\n"
              "While parsing field 'spells' in SpellTable");
    // A short extras field reports all three variants, because the decoder tries each one and only
    // PortalSummon passes its meta_spell_type check.
    EXPECT_EQ(decode_error(cut_before("While parsing field 'portal_lifetime' in SpellExtras::PortalSummon")),
              "no variant of SpellExtras matched\n"
              "Enchantment: assertion failed: `meta_spell_type == 1 || meta_spell_type == 12`\n"
              "PortalSummon: failed to fill whole buffer\n"
              "  While parsing field 'portal_lifetime' in SpellExtras::PortalSummon\n"
              "None: assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7`\n"
              "While parsing field 'extras' in SpellBase\n"
              "While parsing field 'spells' in SpellTable");
    // Two bytes cannot hold the id, so the failure carries only the table's own context line.
    EXPECT_EQ(decode_error({0x0E, 0x00}), "failed to fill whole buffer\nWhile parsing field 'id' in SpellTable");
}

}  // namespace
