/*
 * Defines the fixed table of container kinds, each pairing an extension, a first-bytes test, an
 * opener and its entry field list, and answers lookups on it. The archive kind comes first and the
 * DAT kind, which accepts any bytes, comes last, so content detection falls through to DAT.
 */
#include "container_kinds.hpp"

#include <array>

#include "archive/archive_backend.hpp"
#include "dat/dat_backend.hpp"

namespace dat {
namespace {

bool starts_with_archive_magic(std::span<const std::uint8_t> first) {
    // The first four bytes are read little-endian, and fewer than four never match.
    return first.size() >= 4 &&
           (std::uint32_t{first[0]} | std::uint32_t{first[1]} << 8 | std::uint32_t{first[2]} << 16 |
            std::uint32_t{first[3]} << 24) == kZraMagic;
}

// A DAT has no magic of its own that opening checks: it takes whatever the
// other kinds leave, and its reader judges.
bool anything(std::span<const std::uint8_t>) { return true; }

Expected<std::unique_ptr<ContainerBackend>> open_archive(const std::filesystem::path& path) {
    // Opening errors pass through unchanged; success is wrapped in the kind's backend.
    auto reader = ZraReader::open(path);
    if (!reader) return fail(std::move(reader.error()));
    return std::make_unique<ArchiveBackend>(std::move(*reader));
}

Expected<std::unique_ptr<ContainerBackend>> open_dat(const std::filesystem::path& path) {
    auto database = DatDatabase::new_(path);
    if (!database) return fail(std::move(database.error()));
    return std::make_unique<DatBackend>(std::move(*database));
}

constexpr std::array kKinds = {
    ContainerKindInfo{ContainerKind::Archive, "zra", starts_with_archive_magic, open_archive, archive_entry_fields},
    ContainerKindInfo{ContainerKind::Dat, "dat", anything, open_dat, dat_entry_fields},
};

}  // namespace

std::span<const ContainerKindInfo> container_kinds() { return kKinds; }

std::span<const EntryField> entry_fields_of(ContainerKind kind) {
    for (const auto& info : kKinds) {
        if (info.kind == kind) return info.entry_fields();
    }
    // A kind missing from the table yields an empty field list.
    return {};
}

}  // namespace dat
