// The record decoders as functions from bytes to documents (plain dicts and
// lists, keyed as dat-tool --json writes them): weenie(), landblock(),
// landblock_info(), spell_table(), spell_export().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings.hpp"
#include "bytes_view.hpp"
#include "dattool/dat/records/landblock.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "dattool/dat/records/weenie.hpp"
#include "dattool/tools/record_json.hpp"
#include "dattool/tools/spell_export.hpp"
#include "dattool/tools/spell_json.hpp"
#include "document.hpp"
#include "error.hpp"

namespace dattool_python {
namespace {

using Names = std::optional<std::vector<std::string>>;

// A decoder exposed as f(data) -> dict: `data` is any bytes-like object.
template <class Decode, class Document>
void define_decoder(py::module_& module, const char* name, Decode decode, Document document, const char* doc) {
    // The lambda keeps its own copies of decode and document. It passes the buffer's bytes to
    // decode, hands the decoded value through unwrap to document, and converts the resulting
    // document with to_python.
    module.def(
        name, [decode, document](py::handle data) { return to_python(document(unwrap(decode(BytesView(data).bytes())))); },
        py::arg("data"), doc);
}

// The values of one of the export's choices by their command-line names; an
// unknown name is a ValueError that lists the known ones.
template <class Enum, std::size_t N>
std::vector<Enum> choices(const std::array<std::string_view, N>& known, const Names& names, const char* what) {
    std::vector<Enum> out;
    // An absent list (None) reads as an empty one, so it gives an empty vector of values.
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
        const auto value = tools::enum_from_name<Enum>(known, name);
        if (!value) {
            std::string listing;
            // Joins the known names with ", " for the message. For example, known {"a", "b"} gives
            // "a, b".
            for (const auto k : known) listing += (listing.empty() ? "" : ", ") + std::string(k);
            // py::value_error reaches Python as a ValueError, naming what was looked up, the bad
            // name and the listing.
            throw py::value_error("unknown " + std::string(what) + " '" + name + "': one of " + listing);
        }
        out.push_back(*value);
    }
    return out;
}

// Every name is turned into its value before the table is decoded. A bad school, field or preset
// therefore raises its ValueError before any bytes are read.
py::dict spell_export(py::handle data, const Names& schools, const std::optional<std::vector<std::uint32_t>>& categories,
                      const Names& fields, const std::string& preset) {
    tools::SpellExportRequest request;
    request.schools = choices<tools::SpellSchool>(tools::kSpellSchoolNames, schools, "school");
    // Categories are plain numbers with no name lookup. None becomes an empty list.
    request.categories = categories.value_or(std::vector<std::uint32_t>{});
    request.fields = choices<tools::SpellExportField>(tools::kSpellExportFieldNames, fields, "field");
    // The preset goes through the same lookup as a one-name list, so an unknown preset raises the
    // same kind of ValueError. Because one name gives one value or a throw, front() always has an
    // element.
    request.preset = choices<tools::SpellExportPreset>(tools::kSpellExportPresetNames, Names(std::vector<std::string>{preset}), "preset").front();
    const auto table = unwrap(dat::read_spell_table(BytesView(data).bytes()));
    // to_python gives a generic object, which is cast to the dict this function returns.
    return to_python(tools::spell_export_json(tools::export_spell_table(table, request))).cast<py::dict>();
}

}  // namespace

void define_records(py::module_& module) {
    define_decoder(module, "weenie", &dat::Weenie::unpack, &tools::weenie_json,
                   "Decodes one weenie record: wcid, weenie_type, name, icon and its properties by kind "
                   "('int', 'int64', 'bool', 'float', 'string', 'data_id', 'instance_id'), each keyed by the "
                   "property number as a string.");
    // The record is passed to cell_landblock_json with std::nullopt as its first argument.
    define_decoder(
        module, "landblock", &dat::CellLandblock::unpack,
        [](const dat::CellLandblock& block) { return tools::cell_landblock_json(std::nullopt, block); },
        "Decodes a cell landblock (id ....FFFF): id, has_objects and the 81 terrain words and heights of the "
        "9x9 grid, in storage order (column x, row y at y + 9x).");
    define_decoder(
        module, "landblock_info", &dat::LandblockInfo::unpack,
        [](const dat::LandblockInfo& info) { return tools::landblock_info_json(std::nullopt, info); },
        "Decodes a landblock info (id ....FFFE): objects and buildings with their frames (origin x, y, z; "
        "orientation w, x, y, z), portals and restrictions.");
    // read_spell_table is wrapped in a lambda that takes the byte span, so it plugs into
    // define_decoder like the unpack members.
    define_decoder(
        module, "spell_table", [](std::span<const std::uint8_t> bytes) { return dat::read_spell_table(bytes); },
        &tools::spell_table_json,
        "Decodes the spell table: id, spells keyed by spell id (every field of each spell, keyed as the spell "
        "export keys them), spell_sets keyed by set id, each a dict of tiers (tier: list of spell ids).");
    // The filters are keyword-only. None defaults become empty lists inside spell_export, and the
    // preset defaults to "base".
    module.def("spell_export", &spell_export, py::arg("data"), py::kw_only(), py::arg("schools") = py::none(),
               py::arg("categories") = py::none(), py::arg("fields") = py::none(), py::arg("preset") = "base",
               "The spell table's export as spell-export writes it: schools, fields and preset by their "
               "command-line names ('war', 'base-mana', 'minimal'), categories as numbers.");
}

}  // namespace dattool_python
