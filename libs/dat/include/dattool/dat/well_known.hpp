#pragma once
// Ids, labels and id arithmetic that the client's data fixes: where the
// spell table lives, which ids are tables, how a landblock's records are
// numbered, and which namespace a dataset's files belong to.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dattool/dat/file_type.hpp"

namespace dat {

// The namespace labels of the two datasets.
inline constexpr std::string_view kPortalNamespace = "eor/portal";
inline constexpr std::string_view kCellNamespace = "eor/cell";

// The namespace a DAT's files belong to: "eor/portal" for the portal
// dataset, "eor/cell" for the cell dataset, none for any other.
constexpr std::optional<std::string_view> namespace_of_dataset(DatasetKind kind) {
    switch (kind) {
        case DatasetKind::Portal: return kPortalNamespace;
        case DatasetKind::Cell: return kCellNamespace;
        case DatasetKind::OtherRetail:
        case DatasetKind::Unrecognized: break;
    }
    return std::nullopt;
}

// The spell table is always this file.
inline constexpr std::uint32_t kSpellTableId = 0x0E00000E;

// Tables: ids with this top byte in a DAT, this stored type in an archive.
inline constexpr std::uint32_t kTablePrefixMask = 0xFF000000;
inline constexpr std::uint32_t kTableTypeId = static_cast<std::uint32_t>(DatFileType::Table);
inline constexpr std::uint32_t kTablePrefix = kTableTypeId << 24;

// A landblock's records share the id's high half; the low half says which.
inline constexpr std::uint32_t kLandblockLowMask = 0x0000FFFF;
inline constexpr std::uint32_t kCellLandblockLow = 0xFFFF;
inline constexpr std::uint32_t kLandblockInfoLow = 0xFFFE;

// A bare block number (low half 0) means its cell landblock; any other id
// is taken as it is.
constexpr std::uint32_t cell_landblock_id(std::uint32_t id) {
    return (id & kLandblockLowMask) == 0 ? id | kCellLandblockLow : id;
}
// The landblock info record of the block that `cell_id` belongs to.
constexpr std::uint32_t landblock_info_id(std::uint32_t cell_id) {
    return (cell_id & ~kLandblockLowMask) | kLandblockInfoLow;
}

// The kind of resource extract and the native views go by: the id's top
// byte, whatever the container stores as its type.
constexpr std::uint8_t resource_prefix(std::uint32_t id) { return static_cast<std::uint8_t>(id >> 24); }
inline constexpr std::uint8_t kModelPrefix = 0x01;
inline constexpr std::uint8_t kTexturePrefix = 0x06;
inline constexpr std::uint8_t kSoundPrefix = 0x0A;

}  // namespace dat
