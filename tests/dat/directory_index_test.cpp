// Lookups through the leaf index of a well-formed tree, the walk that reads
// the leaves again, and the sorted array built on first request.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "dattool/dat/dat_database.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::Bytes;
using dat::DatDatabase;
using dat::DatFileEntry;

// Ids 10 apart (so every id has absent neighbours), in a tree of `capacity`
// entries a node: leaves, inner nodes and their held entries all occur.
Bytes tree_of(std::size_t files, std::size_t capacity, std::uint32_t block_size = 256) {
    support::DatBuilder builder(block_size, 1);
    builder.set_node_capacity(capacity);
    for (std::uint32_t i = 0; i < files; ++i) builder.add_file(0x06000005 + 10 * i, support::pattern_bytes(i % 50, i));
    return builder.build();
}

DatDatabase open_memory(const Bytes& bytes) {
    return DatDatabase::from_source(std::make_unique<dat::MemorySource>(bytes)).value();
}

std::vector<DatFileEntry> streamed(const DatDatabase& db) {
    std::vector<DatFileEntry> all;
    for (auto stream = db.entries();;) {
        const auto run = stream.next().value();
        if (run.empty()) return all;
        all.insert(all.end(), run.begin(), run.end());
    }
}

TEST(DirectoryIndexTest, LookupsMatchTheSortedDirectoryForEveryIdAndItsNeighbours) {
    for (const std::size_t capacity : {1, 3, 61}) {
        const Bytes bytes = tree_of(400, capacity);
        const DatDatabase sorting = open_memory(bytes);
        const auto sorted = sorting.directory().value()->entries();
        const std::vector<DatFileEntry> expected(sorted.begin(), sorted.end());
        const DatDatabase db = open_memory(bytes);
        ASSERT_EQ(db.file_count(), 400u);
        EXPECT_EQ(streamed(db), expected) << capacity;
        // Every node's first and last id, and the ids between nodes.
        for (const DatFileEntry& entry : expected) {
            EXPECT_EQ(db.find(entry.id).value(), entry) << capacity;
            EXPECT_EQ(db.find(entry.id - 1).value(), std::nullopt) << capacity;
            EXPECT_EQ(db.find(entry.id + 1).value(), std::nullopt) << capacity;
        }
        for (const std::uint32_t outside : {0u, 0x06000004u, 0x06000005u + 4000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(db.find(outside).value(), std::nullopt) << capacity << " " << outside;
        }
        EXPECT_FALSE(db.directory_kept()) << "lookups and a walk keep no array";
    }
}

// Where the 24 bytes of `entry` lie in `bytes` (block size 1024 keeps every
// entry of a node within one block).
std::size_t place_of(const Bytes& bytes, const DatFileEntry& entry) {
    const auto* pattern = reinterpret_cast<const std::uint8_t*>(&entry);
    const auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + sizeof entry);
    return static_cast<std::size_t>(at - bytes.begin());
}

TEST(DirectoryIndexTest, ALeafChangedAfterTheOpenIsCorruptionNotAnotherAnswer) {
    // A leaf entry's place (of a tree with leaves under a root) and how the
    // leaf is changed there.
    struct Case {
        const char* what;
        std::ptrdiff_t from_entry;  // where the change is, from the entry's first byte
        std::uint32_t value;
    };
    const Case cases[] = {
        {"a size", 12, 12345},
        {"an offset", 8, 0x00ABC400},
        {"the entry count", -4, 2},  // the first entry's place follows the count
        {"the first branch", -4 - 62 * 4, 0x400},
    };
    const Bytes bytes = tree_of(200, 61, 1024);
    const DatDatabase sorting = open_memory(bytes);
    const auto all = sorting.directory().value()->entries();
    const DatFileEntry first_of_leaf = all[0];
    // The builder puts 50, 49, 49 and 49 entries in the leaves under the
    // root: the root's first entry, held in the index, comes 51st.
    const DatFileEntry held = all[50];
    for (const auto& c : cases) {
        support::TempDir dir;
        support::write_bytes(dir / "cell.dat", bytes);
        const auto db = DatDatabase::new_(dir / "cell.dat").value();
        Bytes changed = bytes;
        const std::size_t at = place_of(changed, first_of_leaf);
        ASSERT_LT(at, changed.size());
        support::put_u32(changed, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + c.from_entry), c.value);
        support::write_bytes(dir / "cell.dat", changed);

        const auto found = db.find(first_of_leaf.id);
        ASSERT_FALSE(found) << c.what;
        EXPECT_EQ(found.error().kind(), dat::DatErrorKind::Corruption) << c.what;
        EXPECT_EQ(found.error().message(),
                  fmt::format("Corruption detected: directory node at offset 0x{:08X} changed after the file was "
                              "opened",
                              at - 4 - 62 * 4 - 4))
            << c.what;
        EXPECT_EQ(db.get_file(first_of_leaf.id + 10).error().message(), found.error().message()) << c.what;
        EXPECT_EQ(db.entries().next().error().message(), found.error().message()) << c.what;
        EXPECT_FALSE(db.directory()) << c.what;
        EXPECT_EQ(db.find(held.id).value(), held) << c.what << ": an entry held since the open needs no leaf";
    }
}

TEST(DirectoryIndexTest, ThreadsSharingADatabaseGetOneSortedArray) {
    const Bytes bytes = tree_of(3000, 61);
    const auto expected = streamed(open_memory(bytes));
    const DatDatabase db = open_memory(bytes);
    constexpr std::size_t kThreads = 4;
    std::vector<const dat::DatDirectory*> seen(kThreads);
    std::vector<std::size_t> found(kThreads);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Lookups before, during and after another thread builds the array.
                for (std::size_t i = t; i < expected.size(); i += 7) found[t] += db.find(expected[i].id).value().has_value();
                seen[t] = db.directory().value();
            });
        }
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(found[t], (expected.size() - t + 6) / 7);
    }
    EXPECT_EQ(std::vector<DatFileEntry>(seen[0]->begin(), seen[0]->end()), expected);
    EXPECT_EQ(streamed(db), expected) << "once built, the walk gives the array";
}

TEST(DirectoryIndexTest, PartsOfTheWalkGiveItWholeBeforeAndAfterTheArrayIsKept) {
    for (const std::size_t capacity : {1, 3, 61}) {
        const Bytes bytes = tree_of(500, capacity);
        const DatDatabase db = open_memory(bytes);
        const auto expected = streamed(db);
        const std::size_t runs = db.run_count();
        ASSERT_GT(runs, 1u) << capacity;
        for (const bool kept : {false, true}) {
            if (kept) {
                ASSERT_TRUE(db.directory());
            }
            for (const std::size_t part : {std::size_t{1}, std::size_t{7}, runs - 1, runs}) {
                std::vector<DatFileEntry> all;
                auto stream = db.entries(0, 0);
                for (std::size_t first = 0; first < runs; first += part) {
                    stream.restart(first, std::min(runs, first + part));
                    for (;;) {
                        const auto run = stream.next().value();
                        if (run.empty()) break;
                        all.insert(all.end(), run.begin(), run.end());
                    }
                }
                EXPECT_EQ(all, expected) << capacity << " " << part << " " << kept;
            }
        }
    }
}

}  // namespace

