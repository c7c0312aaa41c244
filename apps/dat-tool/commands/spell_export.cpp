// spell-export: the spell table as a JSON document, on standard output or
// in a file.

#include <algorithm>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/output.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/spell_export.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Validates --categories entries: an optional leading '+', then one or more digits whose value
// fits in 32 bits. A bare "+" and "" are rejected.
bool is_decimal_u32(const std::string& value) {
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    // 64 bits with a check after each digit keep n below 10 * UINT32_MAX + 9, so it cannot wrap;
    // "4294967296" fails at its last digit.
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > UINT32_MAX) return false;
    }
    return true;
}

// Precondition: `text` passed is_decimal_u32, since no digit or range is checked here.
std::uint32_t decimal_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint32_t>(c - '0');
    return n;
}

// Accepts exactly the names of `names`; says which in its message.
template <std::size_t N>
std::pair<std::function<bool(const std::string&)>, std::string> one_of(const std::array<std::string_view, N>& names) {
    // For two names "a" and "b" the message reads "one of: a, b".
    std::string listing;
    for (auto name : names) listing += (listing.empty() ? "" : ", ") + std::string(name);
    // The lambda keeps a reference to `names`, which must outlive the validator it returns.
    return {[&names](const std::string& piece) { return std::find(names.begin(), names.end(), piece) != names.end(); },
            "one of: " + listing};
}

template <class Enum, std::size_t N>
std::vector<Enum> enums_from(const std::array<std::string_view, N>& names, const std::vector<std::string>& values) {
    std::vector<Enum> out;
    // Dereferences without a check: each value must already have passed the one_of validator for
    // the same `names`.
    for (const auto& value : values) out.push_back(*tools::enum_from_name<Enum>(names, value));
    return out;
}

// Writes the document to `output`, creating the directories it needs first.
CommandResult write_document(const std::filesystem::path& output, const std::string& text,
                             const dat::InputFiles& inputs) {
    // Only the missing parent folders are made; a bare file name has no parent to create.
    if (const auto parent = dat::parent_directory(output)) {
        if (auto made = dat::create_missing_directories(*parent); !made) {
            return std::unexpected(
                Failure(made.error()).with_context("could not create " + common::display_path(*parent)));
        }
    }
    // Whole or absent, not forced to storage: the same policy as export's.
    if (auto written = dat::write_file(output, text, {.durable = false, .inputs = &inputs}); !written) {
        // The context names the output path, as the folder failure above names its parent.
        return std::unexpected(Failure(written.error()).with_context("could not write " + common::display_path(output)));
    }
    return {};
}

class SpellExport final : public Command {
public:
    void declare(Arguments& arguments) override {
        // Each validator pairs with the text that names the accepted values in its error message.
        const auto [school, school_what] = one_of(tools::kSpellSchoolNames);
        const auto [field, field_what] = one_of(tools::kSpellExportFieldNames);
        arguments.path(path_).namespace_label(namespace_);
        arguments.list(schools_, "--schools", "SCHOOLS", "Spell schools to include in the export", school,
                       school_what, values_listing(tools::kSpellSchoolNames));
        arguments.list(categories_, "--categories", "CATEGORIES", "Spell category IDs to include in the export",
                       is_decimal_u32, "a decimal number from 0 to 4294967295");
        arguments.list(fields_, "--fields", "FIELDS", "Spell fields to include in the export", field, field_what,
                       values_listing(tools::kSpellExportFieldNames));
        // The preset is used only when --fields gives no fields, by the option's own help; "base"
        // is the default.
        arguments.choice(preset_, "--preset", "PRESET", "Field preset to use when no explicit fields are provided",
                         {tools::kSpellExportPresetNames.begin(), tools::kSpellExportPresetNames.end()}, "base");
        arguments.output(output_, "Output JSON file; prints to stdout when omitted");
    }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        // The spell table is read at its fixed id under the chosen namespace, with the DAT classic
        // data checks.
        const auto bytes = checked(container->read_file(namespace_, dat::kSpellTableId, dat::DataChecks::DatClassic));
        if (!bytes) return std::unexpected(bytes.error());

        // A table that does not decode is reported as the record error itself.
        const auto table = dat::read_spell_table(*bytes);
        if (!table) return std::unexpected(Failure(table.error()));

        // The document is built before any output is chosen, so a serialization failure writes
        // nothing.
        const auto document = tools::export_spell_table(*table, request());
        auto text = tools::to_pretty_json(document);
        if (!text) {
            return std::unexpected(
                Failure::message(text.error().message).with_context("could not serialize spell export"));
        }
        // A final newline ends the document on standard output and in the file alike.
        text->push_back('\n');

        // Without --output the JSON goes to standard output and no summary line is printed.
        if (!output_) {
            standard_output().write(*text);
            return {};
        }
        dat::InputFiles inputs;
        inputs.add(container->identity());
        auto& report = report_output(*output_);
        if (auto written = write_document(*output_, *text, inputs); !written) return written;
        // The counts come from the built document, after any filtering by school, category or
        // field.
        report.print("wrote {} spells with {} fields to {}\n", document.spells.size(), document.fields.size(),
                     common::display_path(*output_));
        return {};
    }

private:
    // Converts the validated option texts into the request; each conversion relies on the
    // validators declared above.
    tools::SpellExportRequest request() const {
        tools::SpellExportRequest request;
        request.schools = enums_from<tools::SpellSchool>(tools::kSpellSchoolNames, schools_);
        request.fields = enums_from<tools::SpellExportField>(tools::kSpellExportFieldNames, fields_);
        request.preset = *tools::enum_from_name<tools::SpellExportPreset>(tools::kSpellExportPresetNames, preset_);
        // Categories stay in their command-line order, and duplicates are kept.
        for (const auto& category : categories_) request.categories.push_back(decimal_u32(category));
        return request;
    }

    std::filesystem::path path_;
    std::optional<std::string> namespace_;
    std::vector<std::string> schools_, categories_, fields_;
    // Matches the choice's default, so request() finds a valid preset even when --preset is not
    // given.
    std::string preset_ = "base";
    std::optional<std::filesystem::path> output_;
};

}  // namespace

extern const CommandInfo spell_export_command = command<SpellExport>("spell-export", "Export the spell table to JSON");

}  // namespace app
