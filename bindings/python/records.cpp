// The record decoders as functions from bytes to plain dicts and lists:
// weenie(), landblock(), landblock_info(), spell_table(). Maps the library
// keeps unordered come out sorted by key, so equal records print alike.

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "bytes_view.hpp"
#include "dattool/common/overloaded.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "error.hpp"

namespace dattool_python {
namespace {

// {key number: converted value} in ascending key order, from a property
// store (typed keys) or an unordered map (plain numbers).
template <class Map, class Convert>
py::dict by_key(const Map& map, Convert convert) {
    std::vector<typename Map::const_pointer> items;
    for (const auto& item : map) items.push_back(&item);
    const auto number = [](const auto& key) -> std::uint32_t {
        if constexpr (requires { key.repr(); }) {
            return key.repr();
        } else {
            return key;
        }
    };
    std::ranges::sort(items, {}, [&](auto item) { return number(item->first); });
    py::dict out;
    for (const auto* item : items) out[py::int_(number(item->first))] = convert(item->second);
    return out;
}

const auto as_is = [](const auto& value) { return py::cast(value); };

py::dict properties_dict(const common::WorldObjectProperties& p) {
    py::dict out;
    out["int"] = by_key(p.int_properties, as_is);
    out["int64"] = by_key(p.int64_properties, as_is);
    out["bool"] = by_key(p.bool_properties, as_is);
    out["float"] = by_key(p.float_properties, as_is);
    out["string"] = by_key(p.string_properties, as_is);
    out["did"] = by_key(p.did_properties, as_is);
    out["iid"] = by_key(p.iid_properties, as_is);
    return out;
}

py::dict weenie_dict(const dat::Weenie& weenie) {
    py::dict out;
    out["wcid"] = weenie.wcid;
    out["weenie_type"] = weenie.weenie_type;
    out["name"] = weenie.name();
    out["icon"] = weenie.icon_id();
    out["properties"] = properties_dict(weenie.properties);
    return out;
}

py::dict frame_dict(const dat::Frame& frame) {
    const auto& o = frame.origin;
    const auto& q = frame.orientation;
    py::dict out;
    out["origin"] = py::make_tuple(o.x, o.y, o.z);
    out["orientation"] = py::make_tuple(q.w, q.x, q.y, q.z);
    return out;
}

py::dict stab_dict(const dat::Stab& stab) {
    py::dict out;
    out["id"] = stab.id;
    out["frame"] = frame_dict(stab.frame);
    return out;
}

py::dict portal_dict(const dat::PortalInternal& portal) {
    py::dict out;
    out["flags"] = portal.flags;
    out["other_cell_id"] = portal.other_cell_id;
    out["other_portal_id"] = portal.other_portal_id;
    out["stab_list"] = portal.stab_list;
    return out;
}

py::dict building_dict(const dat::BuildInfo& building) {
    py::list portals;
    for (const auto& portal : building.portals) portals.append(portal_dict(portal));
    py::dict out;
    out["model_id"] = building.model_id;
    out["frame"] = frame_dict(building.frame);
    out["num_leaves"] = building.num_leaves;
    out["portals"] = portals;
    return out;
}

py::dict landblock_dict(const dat::CellLandblock& landblock) {
    py::dict out;
    out["id"] = landblock.id;
    out["has_objects"] = landblock.has_objects != 0;
    out["terrain"] = landblock.terrain;
    out["height"] = landblock.height;
    return out;
}

py::dict landblock_info_dict(const dat::LandblockInfo& info) {
    py::list objects;
    for (const auto& stab : info.objects) objects.append(stab_dict(stab));
    py::list buildings;
    for (const auto& building : info.buildings) buildings.append(building_dict(building));
    py::dict out;
    out["id"] = info.id;
    out["num_cells"] = info.num_cells;
    out["objects"] = objects;
    out["pack_mask"] = info.pack_mask;
    out["buildings"] = buildings;
    out["restriction_tables"] =
        info.restriction_tables ? py::object(by_key(info.restriction_tables->tables, as_is)) : py::none();
    return out;
}

py::object extras_dict(const dat::SpellExtras& extras) {
    return std::visit(common::overloaded{
                          [](const dat::SpellExtras::Enchantment& e) -> py::object {
                              py::dict out;
                              out["duration"] = e.duration;
                              out["degrade_modifier"] = e.degrade_modifier;
                              out["degrade_limit"] = e.degrade_limit;
                              return out;
                          },
                          [](const dat::SpellExtras::PortalSummon& e) -> py::object {
                              py::dict out;
                              out["portal_lifetime"] = e.portal_lifetime;
                              return out;
                          },
                          [](const dat::SpellExtras::None&) -> py::object { return py::none(); },
                      },
                      extras.variant);
}

py::dict spell_dict(const dat::SpellBase& s) {
    py::dict out;
    out["name"] = s.name;
    out["description"] = s.description;
    out["school"] = s.school;
    out["icon_id"] = s.icon_id;
    out["category"] = s.category;
    out["bitfield"] = s.bitfield;
    out["base_mana"] = s.base_mana;
    out["base_range_constant"] = s.base_range_constant;
    out["base_range_mod"] = s.base_range_mod;
    out["power"] = s.power;
    out["spell_economy_mod"] = s.spell_economy_mod;
    out["formula_version"] = s.formula_version;
    out["component_loss"] = s.component_loss;
    out["meta_spell_type"] = s.meta_spell_type;
    out["meta_spell_id"] = s.meta_spell_id;
    out["extras"] = extras_dict(s.extras);
    out["raw_components"] = s.raw_components;
    out["caster_effect"] = s.caster_effect;
    out["target_effect"] = s.target_effect;
    out["fizzle_effect"] = s.fizzle_effect;
    out["recovery_interval"] = s.recovery_interval;
    out["recovery_amount"] = s.recovery_amount;
    out["display_order"] = s.display_order;
    out["non_component_target_type"] = s.non_component_target_type;
    out["mana_mod"] = s.mana_mod;
    return out;
}

py::dict spell_table_dict(const dat::SpellTable& table) {
    py::dict out;
    out["id"] = table.id;
    out["spells"] = by_key(table.spells, spell_dict);
    out["spell_sets"] = by_key(table.spell_sets, [](const dat::SpellSet& set) {
        return by_key(set.tiers, [](const dat::SpellSetTiers& tier) { return py::cast(tier.spells); });
    });
    return out;
}

// A decoder exposed as f(data) -> dict: `data` is any bytes-like object.
template <class Decode, class Convert>
void define_decoder(py::module_& module, const char* name, Decode decode, Convert convert, const char* doc) {
    module.def(
        name, [decode, convert](py::handle data) { return convert(unwrap(decode(BytesView(data).bytes()))); },
        py::arg("data"), doc);
}

}  // namespace

void define_records(py::module_& module) {
    define_decoder(module, "weenie", &dat::Weenie::unpack, &weenie_dict,
                   "Decodes one weenie record: wcid, weenie_type, name, icon and its properties by kind "
                   "('int', 'int64', 'bool', 'float', 'string', 'did', 'iid'), each keyed by property number.");
    define_decoder(module, "landblock", &dat::CellLandblock::unpack, &landblock_dict,
                   "Decodes a cell landblock (id ....FFFF): id, has_objects and the 81 terrain words and "
                   "heights of the 9x9 grid, in storage order.");
    define_decoder(module, "landblock_info", &dat::LandblockInfo::unpack, &landblock_info_dict,
                   "Decodes a landblock info (id ....FFFE): objects and buildings with their frames "
                   "(origin x, y, z; orientation w, x, y, z) and portals.");
    define_decoder(
        module, "spell_table", [](std::span<const std::uint8_t> bytes) { return dat::read_spell_table(bytes); },
        &spell_table_dict,
        "Decodes the spell table: id, spells keyed by spell id, spell_sets keyed by set id, each a dict of "
        "tiers (tier key: list of spell ids).");
}

}  // namespace dattool_python
