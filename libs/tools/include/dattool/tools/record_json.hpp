#pragma once
// Decoded game records as documents, with member names and orders that stay
// the same from release to release (README, "JSON output"). Every stored
// value is shown as it is held: property keys as the decimal text of their
// number (member names are strings), in ascending numeric order; 64-bit
// floats in their shortest round-trip form and 32-bit floats in theirs
// (json_values.hpp); text that is not valid UTF-8 with U+FFFD.
//
//   weenie:          {"wcid","weenie_type","name","icon","properties"}
//   properties:      {"int","int64","bool","float","string","data_id","instance_id"},
//                    each {"key number": value, ...}
//   weenie file:     {"file_id","decoded", ...the weenie when decoded}
//   weenie-find:     {"wcid","tables_scanned","hits": [{"namespace" (archives),"table","weenie"}]}
//   cell landblock:  {"file_id","id","has_objects","terrain","height"}
//   landblock info:  {"file_id","id","num_cells","pack_mask","objects","buildings","restrictions"}
//   landblock:       the cell landblock's members and "info" (the info's document or null)
//   frame:           {"origin": {"x","y","z"}, "orientation": {"w","x","y","z"}}

#include <cstdint>
#include <optional>
#include <string_view>

#include "dattool/common/properties.hpp"
#include "dattool/dat/record_files.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "dattool/dat/weenie_find.hpp"
#include "dattool/tools/json_writer.hpp"

namespace tools {

// The seven property maps, in the order a weenie record stores its sections.
doc::Object properties_json(const common::WorldObjectProperties& properties);

// A weenie: "name" (String property 1) and "icon" (DataId property 8) are
// null when the weenie has none; "properties" holds every stored property,
// those two included.
doc::Object weenie_json(const dat::Weenie& weenie);

// The weenie read from file `file_id`, or {"file_id", "decoded": false}
// when there is none.
doc::Object weenie_file_json(std::uint32_t file_id, const std::optional<dat::Weenie>& weenie);

// A weenie found in a table: {"namespace" (archives only), "table", "weenie"}.
doc::Object weenie_hit_json(std::optional<std::string_view> namespace_label, std::uint32_t table_id,
                            const dat::Weenie& weenie);
doc::Object weenie_find_json(const dat::WeenieSearch& search);

doc::Object frame_json(const dat::Frame& frame);

// `file_id` is the file the record was read from (no member without one:
// a record decoded from bytes alone); "id" is the one stored in it. Terrain
// words and heights are in storage order (CellLandblock::vertex_index);
// "has_objects" is whether the stored word is non-zero.
doc::Object cell_landblock_json(std::optional<std::uint32_t> file_id, const dat::CellLandblock& block);

// Objects {"id","frame"}; buildings {"model_id","frame","num_leaves","portals"}
// with portals {"flags","other_cell_id","other_portal_id","stab_list"};
// "restrictions" is null without a restriction table, else {"key": value}
// in ascending key order.
doc::Object landblock_info_json(std::optional<std::uint32_t> file_id, const dat::LandblockInfo& info);

// Both records of a block.
doc::Object landblock_json(const dat::LandblockRecords& records);

}  // namespace tools
