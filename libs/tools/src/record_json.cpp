/*
 * Builds documents for decoded dat records: weenies and their property maps, weenie search
 * results, cell landblocks, and landblock info with its objects, buildings, portals and
 * restrictions. Small helpers turn shared pieces (vectors, quaternions, frames, number ranges)
 * into objects or arrays that the public builders nest. Positions and orientations go through
 * float32_value, so they print as their shortest float decimals and NaN becomes null. Strings go
 * through text_value, which replaces invalid UTF-8 so the writer does not fail on them. A record
 * read from a file starts with a file_id member. landblock_json puts a cell landblock first and
 * its optional info record under "info".
 */
#include "dattool/tools/record_json.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dattool/tools/json_values.hpp"
#include "variant_warning.hpp"

namespace tools {
namespace {

doc::Value stored(std::int32_t value) { return value; }
doc::Value stored(std::int64_t value) { return value; }
doc::Value stored(std::uint32_t value) { return value; }
doc::Value stored(bool value) { return value; }
doc::Value stored(double value) { return value; }
// The overload is chosen by the property map's value type, so a map whose values have no overload
// here does not compile. Only strings are converted; they are made valid UTF-8.
doc::Value stored(const std::string& value) { return json::text_value(value); }

// One property map: the key's number as the member name, ascending as the
// map keeps them.
template <class Map>
doc::Object property_map_json(const Map& map) {
    doc::Object members;
    members.reserve(map.size());
    // The member name is the decimal form of the key's number: a key whose repr() is 25 becomes
    // "25".
    for (const auto& [key, value] : map) members.push_back({std::to_string(key.repr()), stored(value)});
    return members;
}

doc::Object vector_json(const common::Vector3& v) {
    return {{"x", json::float32_value(v.x)}, {"y", json::float32_value(v.y)}, {"z", json::float32_value(v.z)}};
}

doc::Object quaternion_json(const common::Quaternion& q) {
    return {{"w", json::float32_value(q.w)},
            {"x", json::float32_value(q.x)},
            {"y", json::float32_value(q.y)},
            {"z", json::float32_value(q.z)}};
}

template <class Range>
doc::Array numbers_json(const Range& numbers) {
    doc::Array items;
    items.reserve(std::size(numbers));
    // Each element becomes a value of its own type, so this works for any sized range of numbers.
    for (const auto number : numbers) items.emplace_back(number);
    return items;
}

doc::Object stab_json(const dat::Stab& stab) { return {{"id", stab.id}, {"frame", frame_json(stab.frame)}}; }

doc::Object portal_json(const dat::PortalInternal& portal) {
    return {{"flags", portal.flags},
            {"other_cell_id", portal.other_cell_id},
            {"other_portal_id", portal.other_portal_id},
            {"stab_list", numbers_json(portal.stab_list)}};
}

doc::Object building_json(const dat::BuildInfo& building) {
    doc::Array portals;
    for (const auto& portal : building.portals) portals.emplace_back(portal_json(portal));
    return {{"model_id", building.model_id},
            {"frame", frame_json(building.frame)},
            {"num_leaves", building.num_leaves},
            {"portals", std::move(portals)}};
}

// The table is a hash map: its pairs are sorted so the output is the same
// on every run.
doc::Value restrictions_json(const std::optional<dat::RestrictionTable>& table) {
    if (!table) return doc::Null{};
    // Pairs are sorted by key, then by value, and each key becomes a decimal member name: key 7
    // becomes "7".
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(table->tables.begin(), table->tables.end());
    std::ranges::sort(pairs);
    doc::Object members;
    for (const auto& [key, value] : pairs) members.push_back({std::to_string(key), value});
    return members;
}

// {"file_id": id} for a record read from a file, else nothing.
doc::Object file_member(std::optional<std::uint32_t> file_id) {
    // With no id the result is empty, so joining it leaves only the record's own members.
    if (!file_id) return {};
    return {{"file_id", *file_id}};
}

}  // namespace

doc::Object properties_json(const common::WorldObjectProperties& p) {
    // All seven maps are always present; an empty map gives an empty object.
    return {{"int", property_map_json(p.int_properties)},
            {"int64", property_map_json(p.int64_properties)},
            {"bool", property_map_json(p.bool_properties)},
            {"float", property_map_json(p.float_properties)},
            {"string", property_map_json(p.string_properties)},
            {"data_id", property_map_json(p.did_properties)},
            {"instance_id", property_map_json(p.iid_properties)}};
}

doc::Object weenie_json(const dat::Weenie& weenie) {
    // The name and icon are optional. A missing name becomes null, and value_or_null handles a
    // missing icon.
    const auto name = weenie.name();
    const auto icon = weenie.icon_id();
    return {{"wcid", weenie.wcid},
            {"weenie_type", weenie.weenie_type},
            {"name", name ? json::text_value(*name) : doc::Value(doc::Null{})},
            {"icon", doc::value_or_null(icon)},
            {"properties", properties_json(weenie.properties)}};
}

doc::Object weenie_file_json(std::uint32_t file_id, const std::optional<dat::Weenie>& weenie) {
    // An undecoded weenie gives only these two members. A decoded one has its weenie members
    // appended after them.
    doc::Object document{{"file_id", file_id}, {"decoded", weenie.has_value()}};
    if (!weenie) return document;
    return doc::joined(std::move(document), weenie_json(*weenie));
}

doc::Object weenie_hit_json(std::optional<std::string_view> namespace_label, std::uint32_t table_id,
                             const dat::Weenie& weenie) {
    doc::Object members;
    // The namespace appears only when a label is known; the table and weenie members are always
    // written.
    if (namespace_label) members.push_back({"namespace", json::text_value(*namespace_label)});
    members.push_back({"table", table_id});
    members.push_back({"weenie", weenie_json(weenie)});
    return members;
}

doc::Object weenie_find_json(const dat::WeenieSearch& search) {
    doc::Array hits;
    for (const auto& [table, weenie] : search.hits) {
        hits.emplace_back(weenie_hit_json(table.namespace_label, table.file_id, weenie));
    }
    return {{"wcid", search.wcid}, {"tables_scanned", search.tables_scanned}, {"hits", std::move(hits)}};
}

doc::Object frame_json(const dat::Frame& frame) {
    return {{"origin", vector_json(frame.origin)}, {"orientation", quaternion_json(frame.orientation)}};
}

doc::Object cell_landblock_json(std::optional<std::uint32_t> file_id, const dat::CellLandblock& block) {
    // A nonzero has_objects byte becomes true.
    return doc::joined(file_member(file_id), {{"id", block.id},
                                              {"has_objects", block.has_objects != 0},
                                              {"terrain", numbers_json(block.terrain)},
                                              {"height", numbers_json(block.height)}});
}

doc::Object landblock_info_json(std::optional<std::uint32_t> file_id, const dat::LandblockInfo& info) {
    doc::Array objects;
    for (const auto& object : info.objects) objects.emplace_back(stab_json(object));
    doc::Array buildings;
    for (const auto& building : info.buildings) buildings.emplace_back(building_json(building));
    return doc::joined(file_member(file_id), {{"id", info.id},
                                              {"num_cells", info.num_cells},
                                              {"pack_mask", info.pack_mask},
                                              {"objects", std::move(objects)},
                                              {"buildings", std::move(buildings)},
                                              {"restrictions", restrictions_json(info.restriction_tables)}});
}

doc::Object landblock_json(const dat::LandblockRecords& records) {
    auto document = cell_landblock_json(records.cell_id, records.cell);
    // Info is null when the landblock has no info record. The cell part takes its file_id from
    // records.cell_id, and the info part from records.info_id.
    doc::Value info = doc::Null{};
    if (records.info) info = landblock_info_json(records.info_id, *records.info);
    document.push_back({"info", std::move(info)});
    return document;
}

}  // namespace tools
