/*
 * Turns spell records into document values for export. A table sorted by key pairs each member
 * name with a function that reads that member from a spell, and one table drives two things: the
 * order of members in a spell's object and the lookup of a single member by name. Compile-time
 * checks keep the table sorted and make sure it covers every field the export can be asked for. A
 * spell table becomes an object whose spells and spell sets are listed by numeric id, so two equal
 * tables always give the same document.
 */
#include "dattool/tools/spell_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dattool/common/overloaded.hpp"
#include "dattool/tools/spell_export_options.hpp"
#include "variant_warning.hpp"

namespace tools {
namespace {

using dat::SpellBase;

// A float that is NaN or infinite has no JSON number form, so it becomes null; a finite one is
// widened to double, so 1.5f gives 1.5.
doc::Value widened(float value) {
    if (!std::isfinite(value)) return doc::Null{};
    return static_cast<double>(value);
}

// One lambda handles each alternative of the variant: an enchantment gives an object of its three
// fields, a portal summon gives an object of one field, and None gives null.
doc::Value extras_json(const dat::SpellExtras& extras) {
    return std::visit(common::overloaded{
                          [](const dat::SpellExtras::Enchantment& e) -> doc::Value {
                              return doc::Object{{"duration", e.duration},
                                                 {"degrade_modifier", e.degrade_modifier},
                                                 {"degrade_limit", e.degrade_limit}};
                          },
                          [](const dat::SpellExtras::PortalSummon& e) -> doc::Value {
                              return doc::Object{{"portal_lifetime", e.portal_lifetime}};
                          },
                          [](const dat::SpellExtras::None&) -> doc::Value { return doc::Null{}; },
                      },
                      extras.variant);
}

// Copies any iterable range of numbers into an array through the array's iterator-pair
// constructor, so fixed arrays and vectors both work.
template <class Range>
doc::Array numbers_json(const Range& numbers) {
    return doc::Array(std::begin(numbers), std::end(numbers));
}

// Must stay in ascending key order, which the check below enforces at compile time. That order is
// what lets lookup use a binary search, and it is also the member order of every spell object that
// spell_json builds.
constexpr auto kMembers = std::to_array<SpellMember>({
    {"base_mana", [](const SpellBase& s) -> doc::Value { return s.base_mana; }},
    {"base_range_constant", [](const SpellBase& s) { return widened(s.base_range_constant); }},
    {"base_range_mod", [](const SpellBase& s) { return widened(s.base_range_mod); }},
    {"bitfield", [](const SpellBase& s) -> doc::Value { return s.bitfield; }},
    {"caster_effect", [](const SpellBase& s) -> doc::Value { return s.caster_effect; }},
    {"category", [](const SpellBase& s) -> doc::Value { return s.category; }},
    {"component_loss", [](const SpellBase& s) -> doc::Value { return s.component_loss; }},
    {"description", [](const SpellBase& s) -> doc::Value { return s.description; }},
    {"display_order", [](const SpellBase& s) -> doc::Value { return s.display_order; }},
    {"extras", [](const SpellBase& s) { return extras_json(s.extras); }},
    {"fizzle_effect", [](const SpellBase& s) -> doc::Value { return s.fizzle_effect; }},
    {"formula_version", [](const SpellBase& s) -> doc::Value { return s.formula_version; }},
    {"icon_id", [](const SpellBase& s) -> doc::Value { return s.icon_id; }},
    {"mana_mod", [](const SpellBase& s) -> doc::Value { return s.mana_mod; }},
    {"meta_spell_id", [](const SpellBase& s) -> doc::Value { return s.meta_spell_id; }},
    {"meta_spell_type", [](const SpellBase& s) -> doc::Value { return s.meta_spell_type; }},
    {"name", [](const SpellBase& s) -> doc::Value { return s.name; }},
    {"non_component_target_type", [](const SpellBase& s) -> doc::Value { return s.non_component_target_type; }},
    {"power", [](const SpellBase& s) -> doc::Value { return s.power; }},
    {"raw_components", [](const SpellBase& s) -> doc::Value { return numbers_json(s.raw_components); }},
    {"recovery_amount", [](const SpellBase& s) -> doc::Value { return s.recovery_amount; }},
    {"recovery_interval", [](const SpellBase& s) -> doc::Value { return s.recovery_interval; }},
    {"school", [](const SpellBase& s) -> doc::Value { return s.school; }},
    {"spell_economy_mod", [](const SpellBase& s) -> doc::Value { return s.spell_economy_mod; }},
    {"target_effect", [](const SpellBase& s) -> doc::Value { return s.target_effect; }},
});
static_assert(std::ranges::is_sorted(kMembers, {}, &SpellMember::key), "members are listed in key order");
// Each key the export options can name must be found in the table, so a new export field with no
// matching member here fails to build.
static_assert(std::ranges::all_of(kSpellExportFieldKeys,
                                  [](std::string_view key) {
                                      return std::ranges::binary_search(kMembers, key, {}, &SpellMember::key);
                                  }),
              "every field of the spell export is a member of a spell");

// {"key": convert(value)} in ascending numeric order of the keys of an
// unordered map: equal tables give equal documents.
template <class Map, class Convert>
doc::Object by_id(const Map& map, Convert convert) {
    // Pointers to the entries are sorted rather than copies of them. Sorting by the numeric key
    // before converting it to text matters: keys 10 and 2 come out as "2" and then "10", whereas
    // sorting the strings would put "10" first.
    std::vector<typename Map::const_pointer> items;
    items.reserve(map.size());
    for (const auto& item : map) items.push_back(&item);
    std::ranges::sort(items, {}, [](auto item) { return item->first; });
    doc::Object members;
    members.reserve(items.size());
    for (const auto* item : items) members.push_back({std::to_string(item->first), convert(item->second)});
    return members;
}

}  // namespace

std::span<const SpellMember> spell_members() { return kMembers; }

// lower_bound returns the first key not less than the one asked for, so equality must still be
// checked. For example, "base" lands on "base_mana", which is not equal, so the result is nullptr.
const SpellMember* find_spell_member(std::string_view key) {
    const auto found = std::ranges::lower_bound(kMembers, key, {}, &SpellMember::key);
    return found != kMembers.end() && found->key == key ? &*found : nullptr;
}

// Every member is written, in the table's key order, each value produced by that member's reader
// function.
doc::Object spell_json(const SpellBase& spell) {
    doc::Object members;
    members.reserve(kMembers.size());
    for (const auto& member : kMembers) members.push_back({std::string(member.key), member.value(spell)});
    return members;
}

doc::Object spell_table_json(const dat::SpellTable& table) {
    // Each spell set becomes an object of its tiers keyed by tier id, and each tier is an array of
    // its spell numbers.
    const auto tiers_json = [](const dat::SpellSet& set) -> doc::Value {
        return by_id(set.tiers, [](const dat::SpellSetTiers& tier) -> doc::Value { return numbers_json(tier.spells); });
    };
    return {{"id", table.id},
            {"spells", by_id(table.spells, [](const SpellBase& spell) -> doc::Value { return spell_json(spell); })},
            {"spell_sets", by_id(table.spell_sets, tiers_json)}};
}

}  // namespace tools
