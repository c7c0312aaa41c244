// Decoded records: weenie, weenie-find, landblock and the spell export.

#include <algorithm>

#include "dattool/common/parse_id.hpp"
#include "dattool/dat/records/spell_table.hpp"
#include "dattool/dat/weenie_find.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/record_json.hpp"
#include "dattool/tools/spell_export.hpp"
#include "serve/params.hpp"
#include "serve/routes.hpp"

namespace serve {
namespace {

// The route's id and namespace parameter, as FileCommand reads them.
struct FileRequest {
    // Absent when the query has no namespace parameter, and handed as is to the container lookups.
    std::optional<std::string> ns;
    std::uint32_t id = 0;
};

// The query is checked before the id, so a request with both an unknown parameter and a bad id is
// refused for the parameter.
Answer<FileRequest> file_request(std::string_view id_text, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace"});
    if (!query) return std::unexpected(query.error());
    auto ns = query->one("namespace");
    if (!ns) return std::unexpected(ns.error());
    const auto id = id_param(id_text);
    if (!id) return std::unexpected(id.error());
    return FileRequest{std::move(*ns), *id};
}

// A record's bytes, found and read: missing is 404, unreadable 422.
Answer<dat::Bytes> record_bytes(const dat::Container& container, const std::optional<std::string>& ns,
                                std::uint32_t id) {
    // Both steps pass their refusal through unchanged, which lets landblock_info tell a missing
    // file by the 404 status it carries.
    const auto entry = find_entry(container, ns, id);
    if (!entry) return std::unexpected(entry.error());
    return read_entry(container, *entry);
}

// Turns a decoder's failure into a damaged answer and moves the record out on success.
template <class T>
Answer<T> decoded(dat::Expected<T> record) {
    if (!record) return damaged(app::Failure(record.error()));
    return std::move(*record);
}

// The landblock info of a block: none when the container has no such file,
// as landblock shows it; one that cannot be read or decoded is damaged.
Answer<std::optional<dat::LandblockInfo>> landblock_info(const dat::Container& container,
                                                          const std::optional<std::string>& ns, std::uint32_t info_id) {
    const auto bytes = record_bytes(container, ns, info_id);
    if (!bytes) {
        // Only a missing info file is tolerated; any other refusal, such as an unreadable entry,
        // fails the whole request.
        if (bytes.error().status == 404) return std::nullopt;
        return std::unexpected(bytes.error());
    }
    auto info = decoded(dat::LandblockInfo::unpack(*bytes));
    if (!info) return std::unexpected(info.error());
    return std::optional(std::move(*info));
}

// Every piece of a list parameter must be one of `names`.
template <std::size_t N>
Answer<std::vector<std::string>> names_param(const QueryParams& query, std::string_view name,
                                             const std::array<std::string_view, N>& names) {
    auto pieces = query.list(name);
    for (const auto& piece : pieces) {
        // Pieces are returned as given. The listing of accepted names is built only for the first
        // unknown piece: with names {a, b}, the value "a,c" is refused as "'c' is not one of: a,
        // b".
        if (std::find(names.begin(), names.end(), piece) != names.end()) continue;
        std::string listing;
        for (auto known : names) listing += (listing.empty() ? "" : ", ") + std::string(known);
        return refuse(kBadRequest,
                      "parameter '" + std::string(name) + "': '" + piece + "' is not one of: " + listing);
    }
    return pieces;
}

// The values must already have passed names_param with the same names array, because the result of
// enum_from_name is dereferenced without a check.
template <class Enum, std::size_t N>
std::vector<Enum> enums(const std::array<std::string_view, N>& names, const std::vector<std::string>& values) {
    std::vector<Enum> out;
    for (const auto& value : values) out.push_back(*tools::enum_from_name<Enum>(names, value));
    return out;
}

Answer<std::vector<std::uint32_t>> categories_param(const QueryParams& query) {
    std::vector<std::uint32_t> categories;
    for (const auto& piece : query.list("categories")) {
        // One leading '+' is dropped before parsing, and the check on the rest refuses a second
        // one. So "+5" reads as 5, while "++5", "+" and an empty piece are each a 400.
        const std::string_view digits = std::string_view(piece).substr(piece.starts_with('+') ? 1 : 0);
        const auto category = common::parse_u32_radix(digits, 10);
        if (digits.empty() || !category || digits.starts_with('+')) {
            return refuse(kBadRequest, "parameter 'categories': '" + piece +
                                           "' is not a decimal number from 0 to 4294967295");
        }
        categories.push_back(*category);
    }
    return categories;
}

// The options of spell-export, from the query.
Answer<tools::SpellExportRequest> spell_request(const QueryParams& query) {
    // All four parameters are read before any failure is returned, and failures are then reported
    // in a fixed order: schools, fields, categories, preset.
    const auto schools = names_param(query, "schools", tools::kSpellSchoolNames);
    const auto fields = names_param(query, "fields", tools::kSpellExportFieldNames);
    const auto categories = categories_param(query);
    const auto preset = query.one("preset");
    if (!schools) return std::unexpected(schools.error());
    if (!fields) return std::unexpected(fields.error());
    if (!categories) return std::unexpected(categories.error());
    if (!preset) return std::unexpected(preset.error());
    tools::SpellExportRequest request;
    // Without a preset parameter the request keeps its default preset.
    if (*preset) {
        const auto chosen = tools::enum_from_name<tools::SpellExportPreset>(tools::kSpellExportPresetNames, **preset);
        if (!chosen) return refuse(kBadRequest, "parameter 'preset': '" + **preset + "' is not one of: base, minimal");
        request.preset = *chosen;
    }
    // The pieces were checked against these same name arrays above, as enums requires.
    request.schools = enums<tools::SpellSchool>(tools::kSpellSchoolNames, *schools);
    request.fields = enums<tools::SpellExportField>(tools::kSpellExportFieldNames, *fields);
    request.categories = *categories;
    return request;
}

}  // namespace

// Goes through file_request and record_bytes, so a bad query or id and a missing or unreadable
// record are refused before any decoding is tried.
Answer<Reply> weenie_route(const ServedContainer& served, std::string_view id, const Request& request) {
    const auto file = file_request(id, request);
    if (!file) return std::unexpected(file.error());
    const auto bytes = record_bytes(served.container, file->ns, file->id);
    if (!bytes) return std::unexpected(bytes.error());
    // Bytes that are no weenie are {"decoded": false}, as weenie prints them.
    auto weenie = dat::Weenie::unpack(*bytes);
    return json_reply(tools::weenie_file_json(file->id, weenie ? std::optional(std::move(*weenie)) : std::nullopt));
}

Answer<Reply> weenie_find_route(const ServedContainer& served, std::string_view wcid_text, const Request& request) {
    // No parameter is known here, so any query parameter at all is refused; the accepted query is
    // used only for that check.
    if (auto query = QueryParams::accept(request.params, {}); !query) return std::unexpected(query.error());
    const auto wcid = id_param(wcid_text);
    if (!wcid) return std::unexpected(wcid.error());
    // This route refuses only for the query or the id; whatever find_weenie returns is rendered.
    return json_reply(tools::weenie_find_json(dat::find_weenie(served.container, *wcid)));
}

Answer<Reply> landblock_route(const ServedContainer& served, std::string_view id, const Request& request) {
    const auto file = file_request(id, request);
    if (!file) return std::unexpected(file.error());
    dat::LandblockRecords records;
    // The given id is turned into its cell landblock id, and the info id is derived from that
    // rather than from the given id. Both ids go into the records handed to landblock_json.
    records.cell_id = dat::cell_landblock_id(file->id);
    records.info_id = dat::landblock_info_id(records.cell_id);
    // The cell record is required and fails the request when missing or undecodable, while a
    // missing info file only leaves records.info empty.
    const auto bytes = record_bytes(served.container, file->ns, records.cell_id);
    if (!bytes) return std::unexpected(bytes.error());
    auto cell = decoded(dat::CellLandblock::unpack(*bytes));
    if (!cell) return std::unexpected(cell.error());
    records.cell = std::move(*cell);
    auto info = landblock_info(served.container, file->ns, records.info_id);
    if (!info) return std::unexpected(info.error());
    records.info = std::move(*info);
    return json_reply(tools::landblock_json(records));
}

Answer<Reply> spells_route(const ServedContainer& served, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace", "schools", "categories", "fields", "preset"});
    if (!query) return std::unexpected(query.error());
    const auto ns = query->one("namespace");
    if (!ns) return std::unexpected(ns.error());
    const auto options = spell_request(*query);
    if (!options) return std::unexpected(options.error());
    // The spell table is read from its fixed id in the chosen namespace, after the whole query is
    // checked, so a bad parameter is a 400 even when the table is missing.
    const auto bytes = record_bytes(served.container, *ns, dat::kSpellTableId);
    if (!bytes) return std::unexpected(bytes.error());
    const auto table = dat::read_spell_table(*bytes);
    // A table that does not parse is damaged, as is an export that cannot be serialized into JSON
    // text.
    if (!table) return damaged(app::Failure(table.error()));
    auto text = tools::to_pretty_json(tools::export_spell_table(*table, *options));
    if (!text) {
        return damaged(app::Failure::message(text.error().message).with_context("could not serialize spell export"));
    }
    return json_text_reply(std::move(*text));
}

}  // namespace serve
