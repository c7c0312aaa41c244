/*
 * Decodes a spell table record: an id, a keyed table of spell bases, and a keyed table of spell
 * sets, where each set holds a keyed table of tiers. Each record is read field by field through
 * RecordReader in stored order. Every keyed table goes through read_keyed_table, which limits its
 * reservation by the bytes left divided by a minimum entry size. A spell base's meta_spell_type,
 * read before its extras, chooses which extras variant follows, so that field must stay ahead of
 * extras. When the extras fail, the error lists every variant with the reason it did or did not
 * apply.
 */
#include "dattool/dat/records/spell_table.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "dattool/dat/records/record_reader.hpp"
#include "dattool/dat/records/text.hpp"

namespace dat {
namespace {

// A u16 count, an ignored u16, then count × (u32 key, value). Room is
// reserved for no more entries than the count and the remaining bytes allow.
template <class Value, class ReadValue>
RecordResult<std::unordered_map<std::uint32_t, Value>> read_keyed_table(ByteCursor& cursor,
                                                                        std::uint64_t min_entry_size,
                                                                        ReadValue&& read_value) {
    const auto count = cursor.u16();
    if (!count) return std::unexpected(count.error());
    if (auto ignored = cursor.u16(); !ignored) return std::unexpected(ignored.error());

    std::unordered_map<std::uint32_t, Value> table;
    // With a count of 60000, 80 bytes left and an 8-byte minimum entry, room for 10 entries is
    // reserved; the loop still tries all 60000 and fails on the first short read.
    table.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, cursor.remaining() / min_entry_size)));
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = cursor.u32();
        if (!key) return std::unexpected(key.error());
        auto value = read_value(cursor);
        if (!value) return std::unexpected(std::move(value.error()));
        // A key that repeats overwrites the earlier value, so the table can hold fewer entries
        // than the count.
        table.insert_or_assign(*key, std::move(*value));
    }
    return table;
}

// no_variant_matched casts each index of this array to SpellExtrasKind, so these names, and the
// conditions beside them, must follow that enum's order.
constexpr std::string_view kVariantNames[] = {"Enchantment", "PortalSummon", "None"};
constexpr std::string_view kVariantConditions[] = {
    "assertion failed: `meta_spell_type == 1 || meta_spell_type == 12`",
    "assertion failed: `meta_spell_type == 7`",
    "assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != 7`",
};

// The failure of the extras: one line per variant with the reason it did
// not apply; the selected variant's own error is indented below its name.
RecordError no_variant_matched(SpellExtrasKind selected, const RecordError& error) {
    // With Enchantment selected, the text lists that variant's own error under its name, then the
    // PortalSummon and None lines with their condition text.
    std::string text = "no variant of SpellExtras matched";
    for (std::size_t i = 0; i < std::size(kVariantNames); ++i) {
        text += fmt::format("\n{}: ", kVariantNames[i]);
        if (static_cast<SpellExtrasKind>(i) != selected) {
            text += kVariantConditions[i];
            continue;
        }
        // Only the selected variant has a real error; its base text goes on the name line and each
        // context line goes below it, indented two spaces.
        text += error.base();
        for (const auto& line : error.context()) text += fmt::format("\n  {}", line);
    }
    return RecordError::message(std::move(text));
}

RecordResult<SpellExtras> read_spell_extras(ByteCursor& cursor, std::uint32_t meta_spell_type) {
    // The type was read earlier in the same record, so the choice is fixed before any extras bytes
    // are read.
    const SpellExtrasKind kind = spell_extras_kind(meta_spell_type);
    RecordResult<SpellExtras> extras;
    switch (kind) {
        case SpellExtrasKind::Enchantment: {
            SpellExtras::Enchantment e;
            extras = RecordReader(cursor, "SpellExtras::Enchantment")
                         .field("duration", e.duration, &ByteCursor::u64)
                         .field("degrade_modifier", e.degrade_modifier, &ByteCursor::u32)
                         .field("degrade_limit", e.degrade_limit, &ByteCursor::u32)
                         .finish(SpellExtras{e});
            break;
        }
        case SpellExtrasKind::PortalSummon: {
            SpellExtras::PortalSummon p;
            extras = RecordReader(cursor, "SpellExtras::PortalSummon")
                         .field("portal_lifetime", p.portal_lifetime, &ByteCursor::u64)
                         .finish(SpellExtras{p});
            break;
        }
        // None reads no bytes and cannot fail, so only the two variants that read bytes can reach
        // the error path below.
        case SpellExtrasKind::None: extras = SpellExtras{SpellExtras::None{}}; break;
    }
    // The reader's own error is replaced by the full variant listing, which keeps that error under
    // the selected variant.
    if (!extras) return std::unexpected(no_variant_matched(kind, extras.error()));
    return extras;
}

RecordResult<SpellBase> read_spell_base(ByteCursor& cursor) {
    SpellBase s;
    RecordReader r(cursor, "SpellBase");
    // Each string is followed by padding to a multiple of 4. The extras lambda holds s by
    // reference and reads s.meta_spell_type when it runs, after the earlier field has stored it.
    r.field("name", s.name, read_obfuscated_string)
        .align("_align1", 4)
        .field("description", s.description, read_obfuscated_string)
        .align("_align2", 4)
        .field("school", s.school, &ByteCursor::u32)
        .field("icon_id", s.icon_id, &ByteCursor::u32)
        .field("category", s.category, &ByteCursor::u32)
        .field("bitfield", s.bitfield, &ByteCursor::u32)
        .field("base_mana", s.base_mana, &ByteCursor::u32)
        .field("base_range_constant", s.base_range_constant, &ByteCursor::f32)
        .field("base_range_mod", s.base_range_mod, &ByteCursor::f32)
        .field("power", s.power, &ByteCursor::u32)
        .field("spell_economy_mod", s.spell_economy_mod, &ByteCursor::u32)
        .field("formula_version", s.formula_version, &ByteCursor::u32)
        .field("component_loss", s.component_loss, &ByteCursor::u32)
        .field("meta_spell_type", s.meta_spell_type, &ByteCursor::u32)
        .field("meta_spell_id", s.meta_spell_id, &ByteCursor::u32)
        .field("extras", s.extras, [&](ByteCursor& c) { return read_spell_extras(c, s.meta_spell_type); })
        .field("raw_components", s.raw_components,
              [](ByteCursor& c) -> RecordResult<std::array<std::uint32_t, 8>> {
                  // Eight u32 values in a row; the first one that cannot be read fails the whole
                  // array.
                  std::array<std::uint32_t, 8> components{};
                  for (auto& component : components) {
                      auto value = c.u32();
                      if (!value) return std::unexpected(value.error());
                      component = *value;
                  }
                  return components;
              })
        .field("caster_effect", s.caster_effect, &ByteCursor::u32)
        .field("target_effect", s.target_effect, &ByteCursor::u32)
        .field("fizzle_effect", s.fizzle_effect, &ByteCursor::u32)
        .field("recovery_interval", s.recovery_interval, &ByteCursor::u64)
        .field("recovery_amount", s.recovery_amount, &ByteCursor::u32)
        .field("display_order", s.display_order, &ByteCursor::u32)
        .field("non_component_target_type", s.non_component_target_type, &ByteCursor::u32)
        .field("mana_mod", s.mana_mod, &ByteCursor::u32);
    return r.finish(std::move(s));
}

// The list grows as values are read; a damaged count fails at the end of
// the data instead of reserving room for all of it.
RecordResult<std::vector<std::uint32_t>> read_tier_spells(ByteCursor& cursor, std::int32_t count) {
    // A negative i32 count has no list length, so it is rejected with a message instead of being
    // converted to a huge size.
    if (count < 0) return std::unexpected(RecordError::message(fmt::format("count {} out of range of usize", count)));
    std::vector<std::uint32_t> spells;
    // Each entry is a u32, so the reservation is capped at the remaining bytes divided by 4.
    spells.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                                    cursor.remaining() / 4)));
    for (std::int32_t i = 0; i < count; ++i) {
        auto value = cursor.u32();
        if (!value) return std::unexpected(value.error());
        spells.push_back(*value);
    }
    return spells;
}

RecordResult<SpellSetTiers> read_spell_set_tiers(ByteCursor& cursor) {
    SpellSetTiers t;
    RecordReader r(cursor, "SpellSetTiers");
    // spell_count is read first because the spells lambda takes its length from t.spell_count.
    r.field("spell_count", t.spell_count, &ByteCursor::i32)
        .field("spells", t.spells, [&](ByteCursor& c) { return read_tier_spells(c, t.spell_count); });
    return r.finish(std::move(t));
}

// Smallest encoded entries (key included), which bound how much room a
// keyed table may reserve for the bytes that are left.
constexpr std::uint64_t kMinSpellEntry = 4 + 2 + 2 + SpellBase::kFixedEncodedSize;
// A set entry's smallest form is its u32 key plus a tiers table header of two u16 values: 4 + 4
// bytes.
constexpr std::uint64_t kMinSpellSetEntry = 4 + 4;
// A tier entry's smallest form is its u32 key plus the i32 spell_count: 4 + 4 bytes.
constexpr std::uint64_t kMinTierEntry = 4 + 4;

RecordResult<SpellSet> read_spell_set(ByteCursor& cursor) {
    SpellSet set;
    RecordReader r(cursor, "SpellSet");
    r.field("tiers", set.tiers,
           [](ByteCursor& c) { return read_keyed_table<SpellSetTiers>(c, kMinTierEntry, read_spell_set_tiers); });
    return r.finish(std::move(set));
}

}  // namespace

// These tests must agree with the condition strings in kVariantConditions, which are shown when a
// variant fails.
SpellExtrasKind spell_extras_kind(std::uint32_t meta_spell_type) {
    if (meta_spell_type == 1 || meta_spell_type == 12) return SpellExtrasKind::Enchantment;
    if (meta_spell_type == 7) return SpellExtrasKind::PortalSummon;
    return SpellExtrasKind::None;
}

RecordResult<SpellTable> read_spell_table(ByteCursor& cursor) {
    SpellTable table;
    RecordReader r(cursor, "SpellTable");
    // The id comes before the two keyed tables; a failure in any of them ends the read with that
    // field named.
    r.field("id", table.id, &ByteCursor::u32)
        .field("spells", table.spells,
              [](ByteCursor& c) { return read_keyed_table<SpellBase>(c, kMinSpellEntry, read_spell_base); })
        .field("spell_sets", table.spell_sets,
              [](ByteCursor& c) { return read_keyed_table<SpellSet>(c, kMinSpellSetEntry, read_spell_set); });
    return r.finish(std::move(table));
}

// Wraps the bytes in a fresh cursor starting at offset 0.
RecordResult<SpellTable> read_spell_table(std::span<const std::uint8_t> bytes) {
    ByteCursor cursor(bytes);
    return read_spell_table(cursor);
}

}  // namespace dat
