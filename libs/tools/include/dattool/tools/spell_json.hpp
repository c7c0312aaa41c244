#pragma once
// Spells and the spell table as documents. Every field of a spell has one
// member key and one value rule here, which the spell export's fields use
// too: an exported spell is a selection of these members.
//
//   spell:       every field under its name in ascending byte order of the
//                keys; "extras" {"duration","degrade_modifier","degrade_limit"}
//                (enchantments), {"portal_lifetime"} (portal summons) or null
//   spell table: {"id","spells": {"spell id": spell},
//                 "spell_sets": {"set id": {"tier": [spell ids]}}}, ids in
//                ascending numeric order
//
// 32-bit floats are widened to 64 bits as they are (0.1F shows all the
// digits of its 64-bit form), as the spell export has always written them;
// NaN and infinities are null.

#include <span>
#include <string_view>

#include "dattool/dat/records/spell_table.hpp"
#include "dattool/tools/document.hpp"

namespace tools {

struct SpellMember {
    std::string_view key;
    doc::Value (*value)(const dat::SpellBase& spell);
};

// Every member of a spell, in ascending byte order of the keys.
std::span<const SpellMember> spell_members();
// The member of `key`; nullptr for a key that is no spell field.
const SpellMember* find_spell_member(std::string_view key);

doc::Object spell_json(const dat::SpellBase& spell);
doc::Object spell_table_json(const dat::SpellTable& table);

}  // namespace tools
