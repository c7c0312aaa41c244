#include "dattool/tools/record_json.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dattool/tools/json_values.hpp"

// GCC 12 at -O1 with sanitizers reports the string alternative of a
// json::Value copied out of an initializer list holding a number as "may be
// used uninitialized": a false positive of its std::variant analysis.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tools {
namespace {

json::Value stored(std::int32_t value) { return value; }
json::Value stored(std::int64_t value) { return value; }
json::Value stored(std::uint32_t value) { return value; }
json::Value stored(bool value) { return value; }
json::Value stored(double value) { return value; }
json::Value stored(const std::string& value) { return json::text_value(value); }

// One property map: the key's number as the member name, ascending as the
// map keeps them.
template <class Map>
json::Object property_map_json(const Map& map) {
    json::Object members;
    members.reserve(map.size());
    for (const auto& [key, value] : map) members.push_back({std::to_string(key.repr()), stored(value)});
    return members;
}

json::Object vector_json(const common::Vector3& v) {
    return {{"x", json::float32_value(v.x)}, {"y", json::float32_value(v.y)}, {"z", json::float32_value(v.z)}};
}

json::Object quaternion_json(const common::Quaternion& q) {
    return {{"w", json::float32_value(q.w)},
            {"x", json::float32_value(q.x)},
            {"y", json::float32_value(q.y)},
            {"z", json::float32_value(q.z)}};
}

template <class Range>
json::Array numbers_json(const Range& numbers) {
    json::Array items;
    items.reserve(std::size(numbers));
    for (const auto number : numbers) items.emplace_back(number);
    return items;
}

json::Object stab_json(const dat::Stab& stab) { return {{"id", stab.id}, {"frame", frame_json(stab.frame)}}; }

json::Object portal_json(const dat::PortalInternal& portal) {
    return {{"flags", portal.flags},
            {"other_cell_id", portal.other_cell_id},
            {"other_portal_id", portal.other_portal_id},
            {"stab_list", numbers_json(portal.stab_list)}};
}

json::Object building_json(const dat::BuildInfo& building) {
    json::Array portals;
    for (const auto& portal : building.portals) portals.emplace_back(portal_json(portal));
    return {{"model_id", building.model_id},
            {"frame", frame_json(building.frame)},
            {"num_leaves", building.num_leaves},
            {"portals", std::move(portals)}};
}

// The table is a hash map: its pairs are sorted so the output is the same
// on every run.
json::Value restrictions_json(const std::optional<dat::RestrictionTable>& table) {
    if (!table) return json::Null{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(table->tables.begin(), table->tables.end());
    std::ranges::sort(pairs);
    json::Object members;
    for (const auto& [key, value] : pairs) members.push_back({std::to_string(key), value});
    return members;
}

}  // namespace

json::Object properties_json(const common::WorldObjectProperties& p) {
    return {{"int", property_map_json(p.int_properties)},
            {"int64", property_map_json(p.int64_properties)},
            {"bool", property_map_json(p.bool_properties)},
            {"float", property_map_json(p.float_properties)},
            {"string", property_map_json(p.string_properties)},
            {"data_id", property_map_json(p.did_properties)},
            {"instance_id", property_map_json(p.iid_properties)}};
}

json::Object weenie_json(const dat::Weenie& weenie) {
    const auto name = weenie.name();
    const auto icon = weenie.icon_id();
    return {{"wcid", weenie.wcid},
            {"weenie_type", weenie.weenie_type},
            {"name", name ? json::text_value(*name) : json::Value(json::Null{})},
            {"icon", icon ? json::Value(*icon) : json::Value(json::Null{})},
            {"properties", properties_json(weenie.properties)}};
}

json::Object weenie_hit_json(std::optional<std::string_view> namespace_label, std::uint32_t table_id,
                             const dat::Weenie& weenie) {
    json::Object members;
    if (namespace_label) members.push_back({"namespace", json::text_value(*namespace_label)});
    members.push_back({"table", table_id});
    members.push_back({"weenie", weenie_json(weenie)});
    return members;
}

json::Object frame_json(const dat::Frame& frame) {
    return {{"origin", vector_json(frame.origin)}, {"orientation", quaternion_json(frame.orientation)}};
}

json::Object cell_landblock_json(std::uint32_t file_id, const dat::CellLandblock& block) {
    return {{"file_id", file_id},
            {"id", block.id},
            {"has_objects", block.has_objects != 0},
            {"terrain", numbers_json(block.terrain)},
            {"height", numbers_json(block.height)}};
}

json::Object landblock_info_json(std::uint32_t file_id, const dat::LandblockInfo& info) {
    json::Array objects;
    for (const auto& object : info.objects) objects.emplace_back(stab_json(object));
    json::Array buildings;
    for (const auto& building : info.buildings) buildings.emplace_back(building_json(building));
    return {{"file_id", file_id},
            {"id", info.id},
            {"num_cells", info.num_cells},
            {"pack_mask", info.pack_mask},
            {"objects", std::move(objects)},
            {"buildings", std::move(buildings)},
            {"restrictions", restrictions_json(info.restriction_tables)}};
}

}  // namespace tools
