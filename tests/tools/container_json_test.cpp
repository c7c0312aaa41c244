#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dattool/tools/container_json.hpp"

namespace {

using dat::ContainerEntry;
using dat::ContainerKind;

ContainerEntry entry_in(std::string_view label, std::uint32_t id, std::uint32_t type, std::uint64_t offset,
                        std::uint32_t flags) {
    ContainerEntry entry;
    if (!label.empty()) entry.ns = *dat::ResourceNamespace::new_(label);
    entry.id = id;
    entry.type = type;
    entry.size = id ^ 0x5A5A5A5A;
    entry.stored_size = id / 3;
    entry.offset = offset;
    entry.flags = flags;
    entry.compressed = (flags & 1) != 0;
    entry.pruned = (flags & 4) != 0;
    return entry;
}

std::string general_line(const ContainerEntry& entry, ContainerKind kind,
                         std::optional<std::uint32_t> decoded_size) {
    auto line = tools::json::write_compact(tools::entry_json(entry, dat::entry_fields_of(kind), decoded_size));
    EXPECT_TRUE(line.has_value());
    return line.value_or("") + "\n";
}

std::string general_line(const ContainerEntry& entry, ContainerKind kind) {
    auto line = tools::json::write_compact(tools::entry_json(entry, dat::entry_fields_of(kind)));
    EXPECT_TRUE(line.has_value());
    return line.value_or("") + "\n";
}

// The hand formatter of list --json must write exactly what the general
// writer writes for the same entry, through every change of namespace and
// type that its caches follow, and with labels that need escaping.
TEST(ContainerJson, HandFormattedLinesEqualTheGeneralWriter) {
    const std::string_view labels[] = {"eor/cell", "eor/portal", "q\"uote\\back\x01\x1F\xC3\xA9", "", "eor/cell"};
    const std::uint32_t types[] = {0, 6, 7, 0xFE, 0xFE01, 0xFFFFFF00, 0xFFFFFFFF};
    const std::uint64_t offsets[] = {0, 24, 0xFFFFFFFF, 0x100000000, std::numeric_limits<std::uint64_t>::max()};
    const std::uint32_t flags[] = {0, 1, 4, 5, 0xFF, 0xFFFFFFFF};
    const std::optional<std::uint32_t> decoded_sizes[] = {std::nullopt, 0, 4294967295u};
    for (const auto kind : {ContainerKind::Dat, ContainerKind::Archive}) {
        tools::EntryJsonLines lines(dat::entry_fields_of(kind));
        std::string fast;
        std::string general;
        std::uint32_t id = 0;
        for (const auto label : labels) {
            for (const auto type : types) {
                for (const auto offset : offsets) {
                    for (const auto flag : flags) {
                        id = id * 2654435761u + 1;
                        const auto entry = entry_in(label, id, type, offset, flag);
                        lines.append(fast, entry);
                        general += general_line(entry, kind);
                        const auto decoded = decoded_sizes[id % 3];
                        lines.append(fast, entry, decoded);
                        general += general_line(entry, kind, decoded);
                    }
                }
            }
        }
        EXPECT_TRUE(fast == general) << (kind == ContainerKind::Dat ? "DAT" : "archive");
    }
}

// The member names and orders are a published schema.
TEST(ContainerJson, EntryMembersAreNumbersAndBareLabels) {
    auto entry = entry_in("eor/portal", 0x0600001A, 6, 24, 5);
    entry.size = 300;
    entry.stored_size = 3;
    EXPECT_EQ(general_line(entry, ContainerKind::Archive),
              "{\"namespace\":\"eor/portal\",\"id\":100663322,\"type\":6,\"type_label\":\"Texture (DDS/JPG)\","
              "\"size\":300,\"stored_size\":3,\"offset\":24,\"flags\":5,\"compressed\":true,\"pruned\":true,"
              "\"decoded_size\":300}\n");
    // Sizes added since the first schema come last: a DAT's stored size and
    // every entry's decoded size, null for an LRS file unless it was read.
    entry.lrs = true;
    EXPECT_EQ(general_line(entry, ContainerKind::Dat),
              "{\"id\":100663322,\"type\":6,\"type_label\":\"Texture (DDS/JPG)\",\"size\":300,\"offset\":24,"
              "\"flags\":5,\"compressed\":true,\"stored_size\":3,\"decoded_size\":null}\n");
    EXPECT_TRUE(general_line(entry, ContainerKind::Dat, 6484).ends_with(",\"stored_size\":3,\"decoded_size\":6484}\n"));
    entry.lrs = false;
    // An archive record whose label is not valid (found by id) has none.
    entry.ns.reset();
    EXPECT_TRUE(general_line(entry, ContainerKind::Archive).starts_with("{\"namespace\":null,\"id\":"));

    // A code without a type of its own is "Unknown", whatever the id says.
    EXPECT_EQ(tools::bare_type_label(7), "Unknown");
    EXPECT_EQ(tools::bare_type_label(0), "Unknown");
    EXPECT_EQ(tools::bare_type_label(0xFFFFFF01), "MotionKinematics");

    // 64-bit offsets stay exact for a reader that keeps integers.
    entry.offset = std::numeric_limits<std::uint64_t>::max();
    const auto parsed = nlohmann::json::parse(general_line(entry, ContainerKind::Archive));
    EXPECT_EQ(parsed.at("offset").get<std::uint64_t>(), entry.offset);
}

}  // namespace
