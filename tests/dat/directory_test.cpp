/*
 * Opens hand-built and builder-made images and checks how the directory tree is read at open. A
 * node's branch slots past its entry count plus one are never followed, and a zero first branch
 * makes it a leaf. Later entries in pre-order replace earlier ones with the same id. A node
 * reached twice, more nodes than the file can hold, an entry count past capacity, or a chain past
 * the end each fail the open. DatImage places nodes and raw blocks at chosen offsets under a
 * chosen root, and open_bytes returns the database or its error plus a log of reads; get_file and
 * large trees are checked last.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "dattool/dat/dat_database.hpp"
#include "dat_test_helpers.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"

namespace {

using dat::Bytes;
using dat::DatFileEntry;
using dat_test::open_bytes;
using support::DatImage;
using support::DirectoryNode;

// Builds an entry from the four given fields; the last two always take the same fixed values, so
// two entries made here compare equal only when flags, id, offset and size match.
DatFileEntry entry(std::uint32_t id, std::uint32_t offset = 0, std::uint32_t size = 0, std::uint32_t flags = 0) {
    return {flags, id, offset, size, 0x5EED, 7};
}

// Ids in the order the directory array yields them, which the tests expect to be ascending.
std::vector<std::uint32_t> ids_of(const dat::DatDatabase& db) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : (*db.directory().value())) ids.push_back(e.id);
    return ids;
}

// Records a failed open's message as a test failure, then moves the database out of the result.
dat::DatDatabase open_ok(const DatImage& image) {
    auto opened = open_bytes(image.bytes());
    EXPECT_TRUE(opened.db) << opened.db.error().message();
    return std::move(*opened.db);
}

// Slot zero stays zero, which makes the root a leaf, so the other branch words, set to an offset
// far past the image, are never read; entries stored out of order come back sorted.
TEST(DirectoryTest, ALeafRootIgnoresItsBranchWordsAfterSlotZero) {
    DatImage image(1024);
    DirectoryNode root;
    root.entries = {entry(0x06000003), entry(0x01000001), entry(0x06000002)};
    for (std::size_t k = 1; k < root.branches.size(); ++k) root.branches[k] = 0x7FFF0000;
    image.header.root_offset = image.store_node(root);
    const auto db = open_ok(image);
    EXPECT_EQ(ids_of(db), (std::vector<std::uint32_t>{0x01000001, 0x06000002, 0x06000003}));
    EXPECT_EQ(*(*db.directory().value()).find(0x01000001), entry(0x01000001));
}

// With two entries the root covers slots 0 to 2, one more than its count, so all three children
// are read and slot 3 never is.
TEST(DirectoryTest, AnInnerNodeVisitsOnlyTheSlotsItsEntryCountCovers) {
    DatImage image(1024);
    DirectoryNode children[3];
    std::uint32_t offsets[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        children[i].entries = {entry(0x100 + i)};
        offsets[i] = image.store_node(children[i]);
    }
    DirectoryNode root;
    root.entries = {entry(0x10), entry(0x20)};
    root.branches = {offsets[0], offsets[1], offsets[2], 0x7FFF0000};  // slot 3 would fail if read
    image.header.root_offset = image.store_node(root);
    EXPECT_EQ(ids_of(open_ok(image)), (std::vector<std::uint32_t>{0x10, 0x20, 0x100, 0x101, 0x102}));
}

// The 61 root entries fill the node, so slot 61 is still within count plus one; the zero slots
// between are skipped, and 61 root entries plus one per child make 63.
TEST(DirectoryTest, EmptySlotsAreSkippedAndTheLastSlotIsReachable) {
    DatImage image(256);
    DirectoryNode last_child;
    last_child.entries = {entry(0xFFFFFFF0)};
    DirectoryNode first_child;
    first_child.entries = {entry(0x1)};
    DirectoryNode root;
    for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry(0x1000 + i));
    root.branches[0] = image.store_node(first_child);
    root.branches[61] = image.store_node(last_child);
    image.header.root_offset = image.store_node(root);
    const auto db = open_ok(image);
    EXPECT_EQ((*db.directory().value()).size(), 63u);
    EXPECT_TRUE((*db.directory().value()).contains(0xFFFFFFF0));
}

TEST(DirectoryTest, TheEntryReadLastWinsInPreOrder) {
    // root {A, B} -> child0 {A'} -> grandchild {B'}; child1 {A''}.
    // Pre-order: root, child0, grandchild, child1: A'' and B' survive.
    DatImage image(1024);
    DirectoryNode grandchild;
    grandchild.entries = {entry(0xB, 3)};
    DirectoryNode child0;
    child0.entries = {entry(0xA, 2)};
    child0.branches[0] = image.store_node(grandchild);
    DirectoryNode child1;
    child1.entries = {entry(0xA, 4), entry(0xC, 4), entry(0xC, 5)};
    DirectoryNode root;
    root.entries = {entry(0xA, 1), entry(0xB, 1)};
    root.branches[0] = image.store_node(child0);
    root.branches[1] = image.store_node(child1);
    image.header.root_offset = image.store_node(root);
    const auto db = open_ok(image);
    // A, B and C appear once each: an entry read later replaces the earlier one with its id
    // instead of adding to the count.
    EXPECT_EQ((*db.directory().value()).size(), 3u);
    EXPECT_EQ((*db.directory().value()).find(0xA)->offset, 4u);
    EXPECT_EQ((*db.directory().value()).find(0xB)->offset, 3u);
    EXPECT_EQ((*db.directory().value()).find(0xC)->offset, 5u) << "within one node the later entry wins";
}

// A node is 62 four-byte branches, a four-byte count and 61 entries of 24 bytes, 248 + 4 + 1464 =
// 1716 bytes; a count of 62 asks for a 62nd entry starting at the node's end, so its first field
// finds no bytes.
TEST(DirectoryTest, AnEntryCountAboveTheNodeCapacityIsAShortRecord) {
    DatImage image(1024);
    DirectoryNode root;
    for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back(entry(i + 1));
    root.entry_count = 62;
    image.header.root_offset = image.store_node(root);
    auto opened = open_bytes(image.bytes());
    ASSERT_FALSE(opened.db);
    EXPECT_EQ(opened.db.error().kind(), dat::DatErrorKind::BinRead);
    EXPECT_EQ(opened.db.error().message(),
              "Binary read error: failed to fill whole buffer\nWhile parsing field 'bit_flags' in DatFileEntry");
}

TEST(DirectoryTest, ANodeReachedTwiceIsCorruption) {
    struct Case {
        const char* what;
        // Builds the image; returns the offset that must be named.
        std::uint32_t (*build)(DatImage&);
    };
    // Each builder stores the nodes and returns the offset that the walk arrives at a second time,
    // which the error message must name.
    const Case cases[] = {
        {"root links to itself",
         [](DatImage& image) {
             DirectoryNode root;
             root.entries = {entry(1)};
             // next_offset is where the root is about to be stored, so branch 0 points at the root
             // itself.
             root.branches[0] = image.next_offset();
             return image.header.root_offset = image.store_node(root);
         }},
        {"child links back to the root",
         [](DatImage& image) {
             const std::uint32_t root_at = image.next_offset();
             DirectoryNode child;
             child.entries = {entry(2)};
             child.branches[0] = root_at;
             // A 1716-byte node takes two 1024-byte blocks, each giving 1020 bytes after its link
             // word, so the child stored after the root starts 2 * 1024 further on.
             DirectoryNode root;
             root.entries = {entry(1)};
             // The root is stored first, so the child follows it.
             root.branches[0] = root_at + 2 * 1024;
             image.header.root_offset = image.store_node(root);
             image.store_node(child);
             return root_at;
         }},
        {"two slots share one child",
         [](DatImage& image) {
             DirectoryNode child;
             child.entries = {entry(2)};
             const std::uint32_t child_at = image.store_node(child);
             DirectoryNode root;
             root.entries = {entry(1)};
             // The same child offset is reached through slot 0 and again through slot 1; that
             // second arrival fails the open.
             root.branches[0] = child_at;
             root.branches[1] = child_at;
             image.header.root_offset = image.store_node(root);
             return child_at;
         }},
    };
    for (const auto& c : cases) {
        DatImage image(1024);
        const std::uint32_t named = c.build(image);
        auto opened = open_bytes(image.bytes());
        ASSERT_FALSE(opened.db) << c.what;
        EXPECT_EQ(opened.db.error().kind(), dat::DatErrorKind::Corruption) << c.what;
        EXPECT_EQ(opened.db.error().message(),
                  fmt::format("Corruption detected: directory node at offset 0x{:08X} is reached more than once", named))
            << c.what;
    }
}

TEST(DirectoryTest, NodesThatShareBlocksCannotOutnumberWhatTheFileHolds) {
    // Every node has a first block of its own (one child, no entries) and
    // then the same second block: 1024 file bytes per 1716-byte node.
    DatImage image(1024);
    // An all-zero block appended before the nodes; as every node's second block it supplies the
    // remaining 696 node bytes, all zero, so no node has entries there.
    const std::uint32_t shared_tail = image.append_raw(Bytes(1024, 0));
    const std::uint32_t first = image.next_offset();
    constexpr std::uint32_t kNodes = 8;
    // Each first block has its link at word 0 and branch 0 at word 4, the start of the payload;
    // the count and other branches stay zero, so each node is an inner node that follows only slot
    // 0.
    for (std::uint32_t i = 0; i < kNodes; ++i) {
        Bytes block(1024, 0);
        support::put_u32(block, 0, shared_tail);
        // The last node's branch 0 stays zero, so the chain would end there as a leaf.
        if (i + 1 < kNodes) support::put_u32(block, 4, first + (i + 1) * 1024);
        image.append_raw(block);
    }
    image.header.root_offset = first;
    const Bytes file = image.bytes();
    // The eight nodes count 8 * 1716 = 13728 bytes against a file of only nine 1024-byte blocks
    // past the header, so the node count check fails the open.
    auto opened = open_bytes(file);
    ASSERT_FALSE(opened.db);
    EXPECT_EQ(opened.db.error().message(),
              fmt::format("Corruption detected: directory has more nodes than a file of {} bytes can hold", file.size()));
}

TEST(DirectoryTest, ANodeChainPastTheEndOfTheFileFailsTheOpen) {
    DatImage image(1024);
    // The root lies far past the image's end, so reading its first block comes up short and the
    // open fails with that read's IO error.
    image.header.root_offset = 0x00F00000;
    auto opened = open_bytes(image.bytes());
    ASSERT_FALSE(opened.db);
    EXPECT_EQ(opened.db.error().message(), "IO error: failed to fill whole buffer");
}

TEST(DirectoryTest, NodesAreReadOneBlockAtATime) {
    DatImage image(256);
    DirectoryNode root;
    root.entries = {entry(1)};
    // Scattered places the node's blocks apart, so each block costs one read of its own.
    image.header.root_offset = image.store_node(root, support::BlockLayout::Scattered);
    auto opened = open_bytes(image.bytes());
    ASSERT_TRUE(opened.db);
    // The header, then ceil(1716 / 252) = 7 blocks.
    EXPECT_EQ(opened.reads->size(), 1u + 7u);
}

TEST(DirectoryTest, GetFileReturnsStoredOrDecompressedBytes) {
    support::DatBuilder builder(256, 2);
    const Bytes plain = support::pattern_bytes(700, 1);
    const Bytes text = support::repetitive_bytes(3000, 2);
    builder.add_file(0x10, plain);
    // lrs stores the data compressed: the entry's bit_flags becomes 1 and its size falls below the
    // input's.
    builder.add_file(0x11, text, {.lrs = true});
    builder.add_file(0x12, {});
    // extra_flags is kept beside the compression bit: 0x00020000 | 1 gives 0x00020001.
    builder.add_file(0x13, support::pattern_bytes(40, 3), {.lrs = true, .extra_flags = 0x00020000});
    auto opened = open_bytes(builder.build());
    ASSERT_TRUE(opened.db);
    const auto& db = *opened.db;

    EXPECT_EQ(db.get_file(0x10).value(), plain);
    const auto* compressed = (*db.directory().value()).find(0x11);
    ASSERT_NE(compressed, nullptr);
    EXPECT_EQ(compressed->bit_flags, 1u);
    EXPECT_LT(compressed->size, text.size());
    EXPECT_EQ(db.get_file(0x11).value(), text) << "the length comes from the compressed data";
    EXPECT_EQ((*db.directory().value()).find(0x13)->bit_flags, 0x00020001u);
    EXPECT_EQ(db.get_file(0x13).value(), support::pattern_bytes(40, 3));

    // Clearing the log leaves only the reads the empty file makes, which must be none.
    opened.reads->clear();
    EXPECT_EQ(db.get_file(0x12).value(), Bytes{});
    EXPECT_TRUE(opened.reads->empty()) << "an empty file reads nothing";
    // An id never added gives a NotFound error rather than empty bytes.
    auto missing = db.get_file(0x14);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), dat::DatErrorKind::NotFound);
}

TEST(DirectoryTest, MultiLevelTreesOfEveryShapeLoadCompletely) {
    struct Case {
        std::size_t files;
        std::size_t capacity;
        std::uint32_t block_size;
        support::BlockLayout layout;
    };
    // Shapes include one file, exactly 61 in a single full node, 62 that need a second node,
    // capacities of 1 and 3 for deep trees, and 3844 = 62 * 62 files.
    const Case cases[] = {
        {1, 61, 1024, support::BlockLayout::Contiguous},  {61, 61, 1024, support::BlockLayout::Contiguous},
        {62, 61, 256, support::BlockLayout::Contiguous},  {4000, 61, 256, support::BlockLayout::Scattered},
        {500, 1, 512, support::BlockLayout::Contiguous},  {700, 3, 256, support::BlockLayout::Scattered},
        {3844, 61, 1024, support::BlockLayout::Contiguous},
    };
    for (const auto& c : cases) {
        support::DatBuilder builder(c.block_size, 1);
        builder.set_node_capacity(c.capacity).set_layout(c.layout);
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < c.files; ++i) {
            // Ids in scrambled order so the builder's sort matters.
            const auto id = static_cast<std::uint32_t>((i * 2654435761u) ^ 0x06000000u);
            ids.push_back(id);
            builder.add_file(id, support::pattern_bytes(i % 300, id));
        }
        auto opened = open_bytes(builder.build());
        ASSERT_TRUE(opened.db) << c.files << ": " << opened.db.error().message();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids_of(*opened.db), ids) << c.files << " files, capacity " << c.capacity;
        // Every 97th file is read back, its id recomputed the same way as when it was added.
        for (std::size_t i = 0; i < c.files; i += 97) {
            const auto id = static_cast<std::uint32_t>((i * 2654435761u) ^ 0x06000000u);
            EXPECT_EQ(opened.db->get_file(id).value(), support::pattern_bytes(i % 300, id));
        }
    }
}

TEST(DirectoryTest, AHundredThousandFilesInADeepTree) {
    support::DatBuilder builder(256, 2);
    std::vector<std::uint32_t> ids;
    // 64 ids share each upper half, low parts 0x100 to 0x13F: i = 65 gives 0x00010101.
    for (std::uint32_t i = 0; i < 100000; ++i) ids.push_back(((i / 64) << 16) | (0x100 + i % 64));
    builder.add_files_sharing_data(ids, support::pattern_bytes(600, 5));
    // Low part 0xFFFF lies outside 0x100 to 0x13F, so this id is new and sorts after upper half
    // 1's group, making 100001 entries.
    builder.add_file(0x0001FFFF, support::pattern_bytes(70, 6));
    auto opened = open_bytes(builder.build());
    ASSERT_TRUE(opened.db) << opened.db.error().message();
    const auto& files = (*opened.db->directory().value());
    ASSERT_EQ(files.size(), 100001u);
    // The array must come back ascending by id even though the tree holds 100001 entries across
    // many levels.
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [](auto& a, auto& b) { return a.id < b.id; }));
    EXPECT_EQ(opened.db->get_file(ids[77777]).value(), support::pattern_bytes(600, 5));
    EXPECT_EQ(opened.db->get_file(0x0001FFFF).value(), support::pattern_bytes(70, 6));
}

}  // namespace
