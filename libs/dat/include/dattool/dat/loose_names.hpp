#pragma once
// The names of loose resource files and folders. One name rule serves every
// command that turns a container into files or back:
//
// - "{id:08X}.{type:04X}" (upper-case hexadecimal, the type at least four
//   digits) is what unpack writes and the mount shows; zra-pack reads any
//   "<hex id>.<hex type>" name;
// - a namespace becomes a folder by export's rule (slash, colon and
//   backslash become underscores), made safe where that is not enough;
// - an archive's namespace follows the output file's name ("eor/cell" when
//   its stem mentions "cell").

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dattool/common/parse_id.hpp"

namespace dat {

struct PackFileName {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

// Why a name with one dot is not "<hex id>.<hex type>".
struct PackNameError {
    enum class Part { Id, Type };
    Part part = Part::Id;
    common::ParseIntError error = common::ParseIntError::Empty;

    // "Invalid hex ID in filename: {name}" or "Invalid hex Type ID in
    // filename: {name}"; the cause is describe(error).
    std::string context(std::string_view name) const;
};

// The id and type of an input file. No value when the name does not have
// exactly one dot (such files are skipped); an error when it has one dot
// but a part is not hexadecimal.
std::expected<std::optional<PackFileName>, PackNameError> parse_pack_file_name(std::string_view name);

// "eor/cell" when the output's file stem mentions "cell" in any letter
// case, "eor/portal" otherwise.
std::string_view pack_namespace_for(const std::filesystem::path& output);

// "{id:08X}.{type:04X}".
std::string loose_file_name(std::uint32_t id, std::uint32_t type);
// "{id:08X}.{extension}", the names extract gives ("bin", "jpg", "wav").
std::string id_file_name(std::uint32_t id, std::string_view extension);
// A namespace label with slash, colon and backslash replaced by underscores.
std::string flattened_label(std::string_view label);
// export's name for an archive entry: "{flattened label}_{id:08X}.bin".
std::string export_file_name(std::string_view label, std::uint32_t id);
// The folder a namespace's files go to: its flattened label, unless that
// could name something other than a plain folder inside the output (empty,
// ".", "..", a leading dot or dash): then "ns_" and the flattened label.
std::string namespace_folder_name(std::string_view label);
// The well-known label ("eor/portal", "eor/cell") whose namespace folder is
// named `folder`, if any: how a folder unpack wrote maps back without being
// told its label.
std::optional<std::string_view> well_known_label_of_folder(std::string_view folder);

}  // namespace dat
