/*
 * Picks spells from a spell table by school and category and keeps, for each, only the members of
 * the requested export fields. It then writes the result as a document. resolved_fields decides
 * the field list, and export_spell_table looks up each field's spell member once and evaluates it
 * for every selected spell. One describe routine feeds either a streaming pretty writer or a
 * document builder, so both outputs have the same shape.
 */
#include "dattool/tools/spell_export.hpp"

#include <algorithm>
#include <string>

#include "dattool/tools/spell_json.hpp"

namespace tools {
namespace {

using enum SpellExportField;

bool school_selected(const std::vector<SpellSchool>& schools, std::uint32_t school) {
    // An empty school filter selects every school.
    if (schools.empty()) return true;
    // A school's ordinal counts from 0, the stored value from 1.
    return std::ranges::any_of(schools,
                               [&](SpellSchool s) { return static_cast<std::uint32_t>(s) + 1 == school; });
}

bool category_selected(const std::vector<std::uint32_t>& categories, std::uint32_t category) {
    // An empty category list selects every category.
    return categories.empty() || std::ranges::find(categories, category) != categories.end();
}

// The document's member of an export field: the spell member of its key.
const SpellMember& member_of(SpellExportField field) {
    // Never null: spell_json.cpp checks every export key when it compiles.
    return *find_spell_member(json_key(field));
}

// The document, handed piece by piece to a json::Writer or a doc::Builder.
template <class Sink>
void describe(Sink& sink, const SpellExportFile& file) {
    sink.begin_object();
    sink.key("fileId");
    sink.value(file.file_id);
    sink.key("fields");
    sink.begin_array();
    // "fields" lists the JSON keys in resolved order, such as "base_mana" for BaseMana.
    for (const SpellExportField field : file.fields) sink.value(json_key(field));
    sink.end_array();
    sink.key("spells");
    sink.begin_object();
    // Spell ids become decimal member names, in the iteration order of file.spells.
    for (const auto& [id, object] : file.spells) {
        sink.key(std::to_string(id));
        sink.begin_object();
        for (const auto& [key, value] : object) {
            sink.key(key);
            sink.value(value);
        }
        sink.end_object();
    }
    sink.end_object();
    sink.end_object();
}

}  // namespace

std::vector<SpellExportField> preset_fields(SpellExportPreset preset) {
    switch (preset) {
        case SpellExportPreset::Base:
            return {Name,         Description, School,  Category,      Bitfield, BaseMana,
                    BaseRangeConstant, BaseRangeMod, Power, RawComponents, ManaMod, FormulaVersion};
        case SpellExportPreset::Minimal:
            return {Name, Description, School, Category, Bitfield, BaseRangeConstant, BaseRangeMod, Power};
    }
    // Reached only for a preset value outside the two enumerators, which yields an empty field
    // list.
    return {};
}

std::vector<SpellExportField> SpellExportRequest::resolved_fields() const {
    // Explicit fields replace the preset entirely. Order is kept and later duplicates are dropped:
    // {Power, Name, Power} becomes {Power, Name}.
    const std::vector<SpellExportField> wanted = fields.empty() ? preset_fields(preset) : fields;
    std::vector<SpellExportField> resolved;
    for (const SpellExportField field : wanted) {
        if (std::ranges::find(resolved, field) == resolved.end()) resolved.push_back(field);
    }
    return resolved;
}

SpellExportFile export_spell_table(const dat::SpellTable& table, const SpellExportRequest& request) {
    SpellExportFile file;
    file.file_id = table.id;
    file.fields = request.resolved_fields();
    std::vector<const SpellMember*> members;
    // Members are resolved once, before the spell loop, rather than once per spell.
    for (const SpellExportField field : file.fields) members.push_back(&member_of(field));
    for (const auto& [id, spell] : table.spells) {
        if (!school_selected(request.schools, spell.school)) continue;
        if (!category_selected(request.categories, spell.category)) continue;
        SpellObject object;
        for (const SpellMember* member : members) object.emplace(member->key, member->value(spell));
        file.spells.emplace(id, std::move(object));
    }
    return file;
}

std::expected<std::string, json::WriteError> to_pretty_json(const SpellExportFile& file) {
    // Streamed straight from the export: a table of tens of thousands of
    // spells is not copied into a second tree.
    json::PrettyWriter writer;
    describe(writer, file);
    return std::move(writer).finish();
}

doc::Value spell_export_json(const SpellExportFile& file) {
    doc::Builder builder;
    describe(builder, file);
    return std::move(builder).finish();
}

}  // namespace tools
