/*
 * Builds and parses the file and folder names used for loose resources. Pack names are two hex
 * fields joined by a dot, and export names join a flattened label with a hex id. Namespace folder
 * names are flattened labels, prefixed where they could be misread. The namespace for an output is
 * chosen from its path's stem. Path text is split by hand on '/' and '.', not through
 * std::filesystem.
 */
#include "dattool/dat/loose_names.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dattool/common/utf8.hpp"
#include "dattool/dat/well_known.hpp"

namespace dat {
namespace {

// The last component of `path` as the file system sees it: trailing slashes
// and "." components do not count; ".." names no file.
std::string_view last_component(std::string_view path) {
    // Walks components from the end. For example, "a/b/./" skips "" and "." and returns "b", while
    // "a/.." returns empty.
    while (!path.empty()) {
        const std::size_t slash = path.find_last_of('/');
        const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        if (part.empty() || part == ".") continue;
        return part == ".." ? std::string_view() : part;
    }
    return {};
}

// The name without its final extension; a leading dot is not an extension.
std::string_view file_stem(std::string_view name) {
    // For example, "a.b.c" gives "a.b" and ".hidden" stays whole.
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Always yields at least one part. For example, "a..b" gives "a", "" and "b", and an empty name
// gives one empty part.
std::vector<std::string_view> split_at_dots(std::string_view name) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::string PackNameError::context(std::string_view name) const {
    return std::string(part == Part::Id ? "Invalid hex ID in filename: " : "Invalid hex Type ID in filename: ") +
           std::string(name);
}

// A name without exactly two dot-separated parts is not a pack name (nullopt, not an error). Two
// parts with a bad field give an error naming that field. For example, "1F.2" gives id 0x1F and
// type 2.
std::expected<std::optional<PackFileName>, PackNameError> parse_pack_file_name(std::string_view name) {
    const auto parts = split_at_dots(name);
    if (parts.size() != 2) return std::nullopt;
    auto id = common::parse_u32_radix(parts[0], 16);
    if (!id) return std::unexpected(PackNameError{PackNameError::Part::Id, id.error()});
    auto type = common::parse_u32_radix(parts[1], 16);
    if (!type) return std::unexpected(PackNameError{PackNameError::Part::Type, type.error()});
    return PackFileName{*id, *type};
}

// For example, "/out/MyCell.dat" gives the stem "MyCell", lowered to "mycell", which contains
// "cell" and so picks the cell namespace. Empty or non-UTF-8 stems pick the portal namespace. Only
// ASCII letters are lowered.
std::string_view pack_namespace_for(const std::filesystem::path& output) {
    const std::string_view stem = file_stem(last_component(output.native()));
    if (stem.empty() || !common::is_valid_utf8(stem)) return kPortalNamespace;
    std::string lowered(stem);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered.find("cell") != std::string::npos ? kCellNamespace : kPortalNamespace;
}

// Uppercase hex, zero-padded to at least 8 and 4 digits. For example, id 0x1F and type 5 give
// "0000001F.0005".
std::string loose_file_name(std::uint32_t id, std::uint32_t type) { return fmt::format("{:08X}.{:04X}", id, type); }

std::string id_file_name(std::uint32_t id, std::string_view extension) {
    return fmt::format("{:08X}.{}", id, extension);
}

// Slashes, colons and backslashes become underscores, so the label is one path component. For
// example, "a/b:c" gives "a_b_c". Distinct labels can flatten to the same text.
std::string flattened_label(std::string_view label) {
    std::string flat(label);
    std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; }, '_');
    return flat;
}

// For example, label "a/b" with id 0x10 gives "a_b_00000010.bin".
std::string export_file_name(std::string_view label, std::uint32_t id) {
    return fmt::format("{}_{:08X}.bin", flattened_label(label), id);
}

std::string namespace_folder_name(std::string_view label) {
    constexpr std::string_view kSafePrefix = "ns_";
    std::string folder = flattened_label(label);
    // Flattening leaves no slash, so only these could leave the output or
    // read as something else; the prefix rule applies to prefixed-looking
    // names too, so two labels never meet in one folder through it.
    const bool unsafe = folder.empty() || folder.starts_with('.') || folder.starts_with('-') ||
                        folder.starts_with(kSafePrefix);
    // For example, "" gives "ns_", ".." gives "ns_..", and "ns_x" gives "ns_ns_x".
    return unsafe ? std::string(kSafePrefix) + folder : folder;
}

// Inverts namespace_folder_name for the two well-known labels only; any other folder gives
// nullopt.
std::optional<std::string_view> well_known_label_of_folder(std::string_view folder) {
    for (const std::string_view label : {kPortalNamespace, kCellNamespace}) {
        if (namespace_folder_name(label) == folder) return label;
    }
    return std::nullopt;
}

}  // namespace dat
