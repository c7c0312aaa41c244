/*
 * Lists the schools, fields and presets a spell export can select, each with a name table indexed
 * by the enumerator's ordinal. enum_from_name turns a command-line name back into its enumerator,
 * and json_key turns a field into its document key.
 */
#pragma once
// The choices a spell export offers: which schools, which fields and which
// preset of fields. Their command-line names and JSON keys live here too.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tools {

enum class SpellSchool : std::uint8_t { War, Life, Item, Creature, Void };

enum class SpellExportField : std::uint8_t {
    Name,
    Description,
    School,
    Category,
    Bitfield,
    BaseMana,
    BaseRangeConstant,
    BaseRangeMod,
    Power,
    RawComponents,
    ManaMod,
    FormulaVersion,
};

enum class SpellExportPreset : std::uint8_t { Base, Minimal };

// Entry i names enumerator i. enum_from_name and json_key rely on this order, so adding or
// reordering an enumerator needs the same change in every table here.
inline constexpr std::array<std::string_view, 5> kSpellSchoolNames = {"war", "life", "item", "creature", "void"};

inline constexpr std::array<std::string_view, 12> kSpellExportFieldNames = {
    "name",  "description",    "school",   "category", "bitfield", "base-mana", "base-range-constant",
    "base-range-mod", "power", "raw-components", "mana-mod", "formula-version",
};

inline constexpr std::array<std::string_view, 12> kSpellExportFieldKeys = {
    "name",  "description",    "school",   "category", "bitfield", "base_mana", "base_range_constant",
    "base_range_mod", "power", "raw_components", "mana_mod", "formula_version",
};

inline constexpr std::array<std::string_view, 2> kSpellExportPresetNames = {"base", "minimal"};

template <class Enum, std::size_t N>
std::optional<Enum> enum_from_name(const std::array<std::string_view, N>& names, std::string_view name) {
    // Exact, case-sensitive linear match, where the first hit wins. For example, "base-mana" is
    // index 5 of kSpellExportFieldNames and gives BaseMana. An unknown name gives nullopt.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

inline std::string_view json_key(SpellExportField field) {
    // No bounds check: the field must be one of the twelve enumerators.
    return kSpellExportFieldKeys[static_cast<std::size_t>(field)];
}

}  // namespace tools
