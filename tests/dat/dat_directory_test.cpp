/*
 * Checks that DatDirectory::from_walk_order turns a walk of entries into a directory sorted by
 * ascending id that keeps the last entry seen for each id. The result is compared against a
 * std::map built from the same walk. A second test passes a key order alongside the walk and
 * checks that this order is used only when its ids strictly ascend; otherwise the walk alone
 * decides.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dattool/dat/dat_directory.hpp"

namespace {

using dat::DatDirectory;
using dat::DatFileEntry;

// What inserting the walk into a map, later entries replacing earlier ones, gives.
std::vector<DatFileEntry> reference(const std::vector<DatFileEntry>& walk) {
    std::map<std::uint32_t, DatFileEntry> map;
    for (const auto& e : walk) map[e.id] = e;
    std::vector<DatFileEntry> out;
    for (const auto& [id, e] : map) out.push_back(e);
    return out;
}

std::vector<DatFileEntry> contents(const DatDirectory& directory) { return {directory.begin(), directory.end()}; }

TEST(DatDirectoryTest, KeepsTheLastEntryOfEachIdInAscendingOrder) {
    // Counts run from an empty walk through a single entry up to 70000 entries, and duplicate ids
    // are common in the larger walks.
    for (std::size_t count : {0u, 1u, 2u, 100u, 5000u, 70000u}) {
        std::vector<DatFileEntry> walk;
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < count; ++i) {
            // This is a linear congruential step in unsigned 32-bit arithmetic, which wraps modulo
            // 2^32, so every count sees the same sequence from seed 12345.
            state = state * 1103515245u + 12345u;
            // Few distinct ids in every byte position, so duplicates are common.
            const std::uint32_t id = (state & 0x0F0F0F0F) | (i % 3 == 0 ? 0xF0000000u : 0u);
            // Each entry carries its walk index i, so entries that share an id still differ, and
            // the comparison with the reference shows which one was kept.
            walk.push_back({0, id, static_cast<std::uint32_t>(i), 0, 0, 0});
        }
        const auto directory = DatDirectory::from_walk_order(walk);
        EXPECT_EQ(contents(directory), reference(walk)) << count;
        for (const auto& e : reference(walk)) {
            ASSERT_NE(directory.find(e.id), nullptr);
            EXPECT_EQ(directory.find(e.id)->offset, e.offset);
        }
        // Generated ids only set bits inside 0x0F0F0F0F, plus 0xF0000000 on every third entry, so
        // 0x00F0F0F0 can never occur and must be absent.
        EXPECT_EQ(directory.find(0x00F0F0F0u), nullptr);
    }
}

TEST(DatDirectoryTest, UsesTheKeyOrderOnlyWhenItIsStrictlyAscending) {
    const std::vector<DatFileEntry> walk = {{0, 5, 1, 0, 0, 0}, {0, 2, 2, 0, 0, 0}, {0, 5, 3, 0, 0, 0}};
    // Not ascending (a repeated id): the walk decides, the last 5 wins.
    const std::vector<DatFileEntry> repeated = {walk[1], walk[0], walk[2]};
    // The key order 2, 5, 5 repeats id 5, so it is rejected; the map of the walk gives id 2, then
    // walk[2], the later entry for 5.
    EXPECT_EQ(contents(DatDirectory::from_walk_order(walk, repeated)), (std::vector{walk[1], walk[2]}));
    const std::vector<DatFileEntry> distinct = {{0, 9, 1, 0, 0, 0}, {0, 3, 2, 0, 0, 0}};
    // The key order 9, 3 does not ascend, so the walk decides and the result comes out sorted as
    // 3, 9.
    EXPECT_EQ(contents(DatDirectory::from_walk_order(distinct, distinct)), (std::vector{distinct[1], distinct[0]}));
    // Here the key order 3, 9 strictly ascends and is taken, and it yields the same sorted result.
    EXPECT_EQ(contents(DatDirectory::from_walk_order(distinct, {distinct[1], distinct[0]})),
              (std::vector{distinct[1], distinct[0]}));
}

}  // namespace
