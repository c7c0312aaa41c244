// The directory is read through a window that takes runs of nodes in large
// reads, and whole entries through an adaptive one. Both must give exactly
// what reading each block on its own gives: the same entries, and on
// damaged input the same error. The reference here is the plain walk (a
// stack, pre-order, one read per block through read_file_data, the entry
// read last winning) on the same bytes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "dattool/dat/cursor.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dat_test_helpers.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"

namespace {

using dat::Bytes;
using dat::DatDatabase;
using dat::DatFileEntry;

// The error message, or the directory in ascending id order.
using Outcome = std::variant<std::string, std::vector<DatFileEntry>>;

// A block chain read one block at a time: the link word, then the payload
// still needed; a last block (link 0) gives the rest contiguously. A link
// back to a block of the same chain is corruption.
dat::Expected<Bytes> read_chain(const dat::ByteSource& source, std::uint64_t length, std::uint32_t block_size,
                                std::uint32_t offset, std::uint32_t size) {
    if (std::uint64_t{size} + 4 > length) return dat::fail(dat::IoError::unexpected_eof());
    Bytes out(size);
    std::size_t position = 0;
    std::uint64_t current = offset;
    std::unordered_set<std::uint64_t> visited;
    while (position < size) {
        if (!visited.insert(current).second) {
            return dat::fail(dat::DatError::corruption(
                fmt::format("block chain at 0x{:08X} returns to its block at 0x{:08X}", offset, current)));
        }
        std::array<std::uint8_t, 4> link_bytes;
        if (auto read = source.read_exact_at_compat(link_bytes, current); !read) return dat::fail(read.error());
        const std::uint32_t link = support::get_u32(link_bytes, 0);
        const std::size_t chunk = link == 0 ? size - position : std::min<std::size_t>(block_size - 4, size - position);
        if (auto read = source.read_exact_at_compat({out.data() + position, chunk}, current + 4); !read) {
            return dat::fail(read.error());
        }
        position += chunk;
        current = link;
    }
    return out;
}

Outcome reference_walk(const Bytes& bytes, std::shared_ptr<std::vector<support::ReadRecord>> reads = nullptr) {
    if (!reads) reads = std::make_shared<std::vector<support::ReadRecord>>();
    const support::CountingSource source(bytes, reads);
    const std::uint32_t block_size = support::get_u32(bytes, dat::DatHeader::kOffset + 4);
    const std::uint32_t root = support::get_u32(bytes, dat::DatHeader::kOffset + 32);
    std::map<std::uint32_t, DatFileEntry> files;
    std::vector<std::uint32_t> pending;
    std::unordered_set<std::uint32_t> visited;
    if (root != 0) pending.push_back(root);
    while (!pending.empty()) {
        const std::uint32_t offset = pending.back();
        pending.pop_back();
        if (!visited.insert(offset).second) {
            return dat::DatError::corruption(
                       fmt::format("directory node at offset 0x{:08X} is reached more than once", offset))
                .message();
        }
        auto node = read_chain(source, bytes.size(), block_size, offset, DatDatabase::kNodeSize);
        if (!node) return node.error().message();
        dat::ByteCursor cursor(*node);
        std::array<std::uint32_t, DatDatabase::kNodeBranches> branches{};
        for (auto& branch : branches) branch = cursor.u32().value();
        const std::uint32_t count = cursor.u32().value();
        for (std::uint32_t i = 0; i < count; ++i) {
            auto entry = DatFileEntry::decode(cursor);
            if (!entry) return dat::DatError(std::move(entry.error())).message();
            files[entry->id] = *entry;
        }
        if (std::uint64_t{visited.size()} * DatDatabase::kNodeSize > bytes.size()) {
            return dat::DatError::corruption(
                       fmt::format("directory has more nodes than a file of {} bytes can hold", bytes.size()))
                .message();
        }
        if (branches[0] == 0) continue;
        for (std::size_t k = std::min<std::size_t>(count, 61) + 1; k-- > 0;) {
            if (branches[k] != 0) pending.push_back(branches[k]);
        }
    }
    std::vector<DatFileEntry> sorted;
    for (const auto& [id, entry] : files) sorted.push_back(entry);
    return sorted;
}

Outcome opened(const Bytes& bytes) {
    auto db = dat_test::open_bytes(bytes).db;
    if (!db) return db.error().message();
    const auto entries = (*db->directory().value()).entries();
    return std::vector<DatFileEntry>(entries.begin(), entries.end());
}

std::string describe(const Outcome& outcome) {
    if (const auto* message = std::get_if<std::string>(&outcome)) return "error: " + *message;
    return fmt::format("{} entries", std::get<std::vector<DatFileEntry>>(outcome).size());
}

struct Tree {
    std::uint32_t block_size;
    support::BlockLayout layout;
    std::size_t node_capacity;
    std::size_t files;
};

Bytes build(const Tree& tree) {
    support::DatBuilder builder(tree.block_size, 2);
    builder.set_layout(tree.layout).set_node_capacity(tree.node_capacity);
    for (std::uint32_t i = 0; i < tree.files; ++i) {
        builder.add_file((i / 64) << 16 | (0x100 + i % 64), support::pattern_bytes(i % 700, i));
    }
    return builder.build();
}

const Tree kTrees[] = {
    {256, support::BlockLayout::Contiguous, 61, 5000},  // three levels, runs of leaves side by side
    {256, support::BlockLayout::Scattered, 61, 3000},   // every node's blocks apart, linked backwards
    {64, support::BlockLayout::Contiguous, 3, 700},     // deep tree of small nodes, 28 blocks each
    {1024, support::BlockLayout::Scattered, 2, 300},
    {8, support::BlockLayout::Contiguous, 61, 200},     // a node spans 429 blocks
};

TEST(DirectoryReadAheadTest, WellFormedTreesGiveTheEntriesOfTheBlockByBlockWalk) {
    for (const Tree& tree : kTrees) {
        const Bytes bytes = build(tree);
        const Outcome expected = reference_walk(bytes);
        ASSERT_TRUE(std::holds_alternative<std::vector<DatFileEntry>>(expected)) << describe(expected);
        EXPECT_EQ(opened(bytes), expected) << tree.block_size << " " << tree.node_capacity;
    }
}

// Words inside the blocks the walk reads are overwritten with values that
// matter to it: zero, all ones, offsets of other blocks (links and branches
// that point back, sideways or into the middle of a chain), past the end.
TEST(DirectoryReadAheadTest, DamagedTreesGiveTheSameEntriesOrTheSameError) {
    std::size_t failures = 0, differences = 0;
    for (const Tree& tree : kTrees) {
        const Bytes clean = build(tree);
        auto reads = std::make_shared<std::vector<support::ReadRecord>>();
        (void)reference_walk(clean, reads);
        std::mt19937 random(tree.block_size * 31 + tree.node_capacity);
        for (int round = 0; round < 120; ++round) {
            Bytes bytes = clean;
            const auto& read = (*reads)[random() % reads->size()];
            // Half the time a block's link word, else any word of what the walk read.
            const std::uint64_t at =
                random() % 2 == 0 ? read.offset : (read.offset + random() % read.length) & ~std::uint64_t{3};
            if (at + 4 > bytes.size() || at < dat::DatHeader::kOffset + dat::DatHeader::kSize) continue;
            const auto& other = (*reads)[random() % reads->size()];
            const std::uint32_t values[] = {0u, 0xFFFFFFFFu, static_cast<std::uint32_t>(other.offset),
                                            static_cast<std::uint32_t>(other.offset + 4 * (random() % 8)),
                                            static_cast<std::uint32_t>(bytes.size() - 2), 62u};
            support::put_u32(bytes, static_cast<std::size_t>(at), values[random() % std::size(values)]);
            const Outcome expected = reference_walk(bytes);
            if (std::holds_alternative<std::string>(expected)) ++failures;
            const Outcome got = opened(bytes);
            if (got != expected) ++differences;
            EXPECT_EQ(got, expected) << "block size " << tree.block_size << ", word at " << at << ": expected "
                                     << describe(expected) << ", got " << describe(got);
        }
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_GT(failures, 60u) << "the damage should break many walks";
}

// A file cut inside the directory: a node taken apart in the window must
// not reach past the end, and fails as the block-by-block walk does.
TEST(DirectoryReadAheadTest, TreesCutShortGiveTheSameError) {
    for (const Tree& tree : kTrees) {
        const Bytes clean = build(tree);
        auto reads = std::make_shared<std::vector<support::ReadRecord>>();
        (void)reference_walk(clean, reads);
        std::mt19937 random(tree.block_size * 7 + tree.node_capacity);
        for (int round = 0; round < 20; ++round) {
            const auto& read = (*reads)[random() % reads->size()];
            // Inside a read, or just at its end or start.
            const std::uint64_t cuts[] = {read.offset + random() % read.length, read.offset + read.length,
                                          read.offset};
            const std::uint64_t cut = cuts[random() % std::size(cuts)];
            if (cut >= clean.size()) continue;
            const Bytes bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(cut));
            const Outcome expected = reference_walk(bytes);
            EXPECT_EQ(opened(bytes), expected) << "block size " << tree.block_size << ", cut at " << cut << ": expected "
                                               << describe(expected);
        }
    }
}

TEST(DirectoryReadAheadTest, WholeEntriesReadAheadGiveTheBytesAndErrorsOfBlockByBlockReads) {
    for (std::uint32_t block_size : {8u, 256u, 1024u}) {
        for (auto layout : {support::BlockLayout::Contiguous, support::BlockLayout::Scattered}) {
            support::DatBuilder builder(block_size, 1);
            builder.set_layout(layout);
            for (std::uint32_t i = 0; i < 40; ++i) {
                builder.add_file(0x06000000 + i, support::pattern_bytes(i * i * 37 % 20000, i));
            }
            const Bytes bytes = builder.build();
            const auto full = dat_test::open_bytes(bytes).db.value();
            // The whole file, and the same file cut short in the middle of its data.
            for (const std::size_t cut : {bytes.size(), bytes.size() * 2 / 3}) {
                const Bytes cut_bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
                // A database over the cut bytes with an empty directory
                // (root 0): read_entry works on any entry.
                Bytes rootless = cut_bytes;
                support::put_u32(rootless, dat::DatHeader::kOffset + 32, 0);
                const DatDatabase reader = dat_test::open_bytes(rootless).db.value();
                std::size_t failed = 0;
                for (DatFileEntry entry : (*full.directory().value())) {
                    const auto expected = reader.read_file_data(entry.offset, entry.size);
                    entry.bit_flags = 0;  // the stored bytes, not decoded
                    const auto got = reader.read_entry(entry);
                    ASSERT_EQ(got.has_value(), expected.has_value()) << block_size << " " << entry.id;
                    if (expected) {
                        EXPECT_EQ(*got, *expected);
                    } else {
                        ++failed;
                        EXPECT_EQ(got.error().message(), expected.error().message());
                    }
                }
                EXPECT_EQ(failed > 0, cut < bytes.size()) << block_size;
            }
        }
    }
}

}  // namespace
