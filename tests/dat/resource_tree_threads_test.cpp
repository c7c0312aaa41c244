// A mount serves one ResourceTree to many kernel requests at once: several
// threads looking up, listing, asking for attributes and reading the same
// files must each get what one thread alone gets, while the tree learns
// sizes and native views and its small cache evicts behind them. Under
// ThreadSanitizer (scripts/ci-tsan.sh) this is also the test of its locks.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dattool/dat/resource_tree.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::Bytes;
using dat::NodeId;
using dat::ResourceTree;

// What one thread learns of a file through the tree's queries.
struct Seen {
    dat::NodeKind kind = dat::NodeKind::File;
    std::uint64_t size = 0;
    Bytes bytes;
    friend bool operator==(const Seen&, const Seen&) = default;
};
using Snapshot = std::map<std::string, Seen>;  // "folder/name" → what was seen

// Walks the whole tree from the root: list, look each name up again,
// attributes, and the bytes of every file, whole and read without an open.
// `rotate` starts each folder's walk elsewhere, so threads meet on
// different files at the same time.
Snapshot walk(const ResourceTree& tree, std::size_t rotate) {
    Snapshot seen;
    std::vector<std::pair<std::string, NodeId>> folders{{"", ResourceTree::kRoot}};
    while (!folders.empty()) {
        const auto [path, folder] = folders.back();
        folders.pop_back();
        std::vector<dat::ListedName> names;
        tree.list(folder, 0, [&](const dat::ListedName& name) {
            names.push_back(name);
            return true;
        });
        if (!names.empty()) std::rotate(names.begin(), names.begin() + rotate % names.size(), names.end());
        for (const auto& name : names) {
            const auto found = tree.lookup(folder, name.name);
            EXPECT_TRUE(found.has_value() && *found == name.node) << path << name.name;
            const auto attributes = tree.attributes(name.node);
            EXPECT_TRUE(attributes.has_value()) << path << name.name;
            if (!attributes) continue;
            Seen& entry = seen[path + "/" + name.name];
            entry.kind = attributes->kind;
            entry.size = attributes->size;
            if (name.kind == dat::NodeKind::Folder) {
                folders.emplace_back(path + "/" + name.name, name.node);
                continue;
            }
            const auto contents = tree.contents(name.node);
            EXPECT_TRUE(contents.has_value()) << path << name.name;
            if (contents) entry.bytes = **contents;
            // Read without an open, in two halves, it gives the same bytes.
            Bytes read(entry.size);
            const std::size_t half = read.size() / 2;
            const auto first = tree.read(name.node, 0, std::span(read).first(half));
            const auto second = tree.read(name.node, half, std::span(read).subspan(half));
            EXPECT_TRUE(first && second && *first + *second == read.size() && read == entry.bytes) << path << name.name;
        }
    }
    return seen;
}

TEST(ResourceTreeThreads, ConcurrentQueriesSeeWhatOneThreadSees) {
    const support::TempDir dir;
    // A DAT with LRS files (sizes learnt by decoding), textures and a sound
    // (native views learnt by reading their first bytes), and an archive of
    // two more namespaces, compressed, so the root holds folders.
    support::DatBuilder portal(1024, 1);
    for (std::uint32_t i = 0; i < 12; ++i) {
        portal.add_file(0x01000000 + i, support::patterned_bytes(3000 + 500 * i, i), {.lrs = i % 2 == 0});
    }
    portal.add_file(0x06000001, support::jpeg_texture_record(0x06000001), {.lrs = true})
        .add_file(0x06000002, support::texture_record(0x06000002, 21, 4, 4, Bytes(40, 1)))
        .add_file(0x0A000001, support::sound_record(0x0A000001, {}, support::pcm_tone(400)));
    support::write_bytes(dir / "portal.dat", portal.build());
    support::ArchiveBuilder archive;
    for (std::uint32_t i = 0; i < 12; ++i) {
        archive.add_compressed("mods/one", i, support::patterned_bytes(2000 + 700 * i, 50 + i), 0x0E)
            .add("mods/two", i, support::patterned_bytes(100 + i, 90 + i), 0x06);
    }
    support::write_bytes(dir / "mods.zra", archive.build().bytes);

    // A cache of a few files only: threads keep evicting what others read.
    const dat::TreeOptions options{.native_views = true, .cache_bytes = 16 * 1024};
    const auto build = [&] {
        std::vector<dat::TreeSource> sources;
        for (const char* name : {"portal.dat", "mods.zra"}) {
            sources.push_back(dat::TreeSource::open(dir / name).value());
        }
        return std::move(ResourceTree::build(std::move(sources), options).value());
    };
    const Snapshot alone = walk(*build(), 0);
    ASSERT_EQ(alone.size(), 3u + 15 + 2 + 24);  // folders, DAT files, native views, archive files

    const auto shared = build();
    constexpr std::size_t kThreads = 4;
    constexpr int kRounds = 3;
    std::barrier start(kThreads);
    std::mutex mutex;
    std::vector<Snapshot> seen;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                Snapshot snapshot = walk(*shared, t * 5 + static_cast<std::size_t>(round));
                const std::lock_guard lock(mutex);
                seen.push_back(std::move(snapshot));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(seen.size(), kThreads * kRounds);
    for (const auto& snapshot : seen) EXPECT_TRUE(snapshot == alone);
}

}  // namespace
