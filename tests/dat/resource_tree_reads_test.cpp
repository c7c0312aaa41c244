// Reads of the tree's files, opened or not, at any offset, in any order,
// against what a whole read gives: every way a file is read (whole, stored range, DAT
// chain walk, zstd or LRS stream), with a cache that keeps readers and
// with one that keeps nothing; damaged data failing at the read that
// reaches it and never earlier bytes of another file; index damage failing
// only the damaged record.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/resource_tree.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/failure_text.hpp"

namespace {

using dat::Bytes;
using dat::ResourceTree;

constexpr std::uint32_t kId = 0x0D000001;
constexpr std::string_view kName = "0D000001.000D";
const Bytes kLarge = support::patterned_bytes(1'200'000, 3);  // beyond kWholeFileLimit

std::unique_ptr<ResourceTree> tree_of(dat::Container container, std::size_t cache_bytes = 64 << 20) {
    std::vector<dat::TreeSource> sources;
    sources.push_back(dat::TreeSource{std::move(container), {}});
    auto tree = ResourceTree::build(std::move(sources), {.cache_bytes = cache_bytes});
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().error.message());
    return std::move(tree.value());
}

dat::NodeId node(const ResourceTree& tree, std::string_view name) {
    return tree.lookup(ResourceTree::kRoot, name).value().value();
}

// The bytes a read gives, or its error's text.
std::string read_text(const ResourceTree& tree, dat::OpenFile& file, std::uint64_t offset, std::size_t length) {
    Bytes out(length, 0xAA);
    const auto read = tree.read(file, offset, out);
    if (!read) return "error: " + read.error().message();
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*read));
}

// The same through a read without an open.
std::string read_text(const ResourceTree& tree, dat::NodeId node, std::uint64_t offset, std::size_t length) {
    Bytes out(length, 0xAA);
    const auto read = tree.read(node, offset, out);
    if (!read) return "error: " + read.error().message();
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*read));
}

std::string slice(const Bytes& bytes, std::uint64_t offset, std::size_t length) {
    if (offset >= bytes.size()) return {};
    const auto end = std::min<std::uint64_t>(bytes.size(), offset + length);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes dat_with(const Bytes& data, support::FileOptions options = {},
               support::BlockLayout layout = support::BlockLayout::Contiguous) {
    support::DatBuilder builder(1024, 1);
    builder.set_layout(layout).add_file(kId, data, options);
    return builder.build();
}

Bytes archive_with(support::ArchiveEntry entry) {
    entry.file_id = kId;
    entry.type_id = 0x0D;
    return support::ArchiveBuilder().add_entry(std::move(entry)).build().bytes;
}

dat::Container open_bytes(const Bytes& bytes) {
    return bytes[0] == 'Z' ? dat_test::archive_container(bytes) : dat_test::dat_container(bytes);
}

struct ReadKind {
    std::string name;
    Bytes container;  // DAT or archive bytes
    Bytes expected;
};

std::vector<ReadKind> read_kinds() {
    const Bytes bomb_head = support::patterned_bytes(5000, 9);
    Bytes bomb(64 << 20, 0x5A);
    std::copy(bomb_head.begin(), bomb_head.end(), bomb.begin());
    const Bytes small = support::patterned_bytes(3000);
    return {
        {"small", dat_with(small), small},
        {"archive_stored", archive_with({.stored = kLarge, .size = {}}), kLarge},
        {"archive_zstd",
         archive_with({.stored = support::zstd_compress(kLarge), .size = 1'200'000, .flags = dat::kZraFlagCompressed}),
         kLarge},
        {"archive_rle_64_mib",
         archive_with({.stored = support::zstd_rle_frame(64 << 20, 0x5A, bomb_head), .size = 64 << 20,
                       .flags = dat::kZraFlagCompressed}),
         bomb},
        {"dat_contiguous", dat_with(kLarge), kLarge},
        {"dat_scattered", dat_with(kLarge, {}, support::BlockLayout::Scattered), kLarge},
        {"dat_lrs", dat_with(kLarge, {.lrs = true}), kLarge},
    };
}

// Forward, backward, across blocks, past the end: (offset, length).
std::vector<std::pair<std::uint64_t, std::size_t>> read_pattern(std::uint64_t size) {
    return {{0, 4096},       {1019, 3},        {1020, 1021},      {700'000, 131'072}, {100, 10},
            {1'099'990, 20}, {5000, 200'000},  {size - 1, 1},     {size - 9, 9},     {size, 10},
            {size / 2, 7},   {size + 99, 1},   {3, 1'150'000},    {0, 1}};
}

TEST(ResourceTreeReads, EveryReadingGivesTheBytesOfAWholeReadAtAnyOffset) {
    for (const auto& kind : read_kinds()) {
        for (const std::size_t cache_bytes : {std::size_t{64} << 20, std::size_t{0}}) {
            SCOPED_TRACE(fmt::format("{}, cache of {} bytes", kind.name, cache_bytes));
            const auto tree = tree_of(open_bytes(kind.container), cache_bytes);
            auto file = tree->open(node(*tree, kName)).value();
            EXPECT_EQ(file->size(), kind.expected.size());
            for (const auto& [offset, length] : read_pattern(kind.expected.size())) {
                ASSERT_EQ(read_text(*tree, *file, offset, length), slice(kind.expected, offset, length))
                    << offset << " " << length;
            }
            // A second open file reads on its own.
            auto other = tree->open(node(*tree, kName)).value();
            EXPECT_EQ(read_text(*tree, *other, 1'000'000, 5), slice(kind.expected, 1'000'000, 5));
            EXPECT_EQ(read_text(*tree, *file, 1'000'005, 5), slice(kind.expected, 1'000'005, 5));
            // Reads without an open share the node's reader, beside the open files'.
            for (const auto& [offset, length] : read_pattern(kind.expected.size())) {
                ASSERT_EQ(read_text(*tree, node(*tree, kName), offset, length), slice(kind.expected, offset, length))
                    << "unopened " << offset << " " << length;
            }
            EXPECT_EQ(read_text(*tree, *other, 1'000'010, 5), slice(kind.expected, 1'000'010, 5));
        }
    }
}

// Where the data disagrees with what the container declares, reads before
// the disagreement give the file's true bytes, the read that reaches it
// fails (as the whole read does), and it fails again when repeated.
TEST(ResourceTreeReads, DamagedDataFailsAtTheReadThatReachesIt) {
    const std::uint32_t big = 2'000'000;
    Bytes trailing = support::zstd_compress(kLarge);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    // A DAT chain damaged at its 600th block (after 612,000 bytes): a link
    // back to its second block, or a last block that comes early.
    const auto chain_damaged = [](std::uint32_t link) {
        support::DatBuilder builder(1024, 1);
        builder.add_file(kId, kLarge);
        auto image = builder.build_image();
        const std::uint64_t first = dat_test::dat_container(image.bytes()).find(std::nullopt, kId).value().offset;
        image.patch_u32(first + 599 * 1024, link ? static_cast<std::uint32_t>(first + link * 1024) : 0);
        return image.bytes();
    };
    struct Case {
        std::string name;
        Bytes container;
        std::uint64_t good_until;  // reads before this give the true bytes
        std::string error;
    };
    const std::vector<Case> cases = {
        {"zstd_short", archive_with({.stored = support::zstd_compress(kLarge), .size = big, .flags = dat::kZraFlagCompressed}),
         kLarge.size(), "Corruption detected: Decompressed size mismatch for 0x0D000001: expected 2000000, got 1200000"},
        {"zstd_long",
         archive_with({.stored = support::zstd_compress(kLarge), .size = 1'100'000, .flags = dat::kZraFlagCompressed}),
         1'000'000, "Failed to recover compressed file 0D000001"},
        {"zstd_trailing_bytes", archive_with({.stored = trailing, .size = 1'200'000, .flags = dat::kZraFlagCompressed}),
         kLarge.size() - 10, "Failed to recover compressed file 0D000001"},
        {"chain_cycle", chain_damaged(1), 599 * 1020,
         "Corruption detected: block chain of file 0x0D000001 returns to its block at 0x00000"},
        {"chain_ends_early", chain_damaged(0), 599 * 1020,
         "Corruption detected: block chain of file 0x0D000001 ends after 612000 of its 1200000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = tree_of(open_bytes(c.container));
        const auto whole = tree->contents(node(*tree, kName));
        EXPECT_FALSE(whole.has_value());
        auto file = tree->open(node(*tree, kName)).value();
        const std::uint64_t size = file->size();
        EXPECT_EQ(read_text(*tree, *file, 0, 4096), slice(kLarge, 0, 4096));
        EXPECT_EQ(read_text(*tree, *file, c.good_until - 10, 10), slice(kLarge, c.good_until - 10, 10));
        for (int round = 0; round < 2; ++round) {
            const std::string failed = read_text(*tree, *file, size - 100, 100);
            EXPECT_TRUE(failed.starts_with("error: " + c.error)) << failed;
        }
        EXPECT_EQ(read_text(*tree, *file, 5, 5), slice(kLarge, 5, 5));  // and it reads on
        const dat::NodeId unopened = node(*tree, kName);
        EXPECT_EQ(read_text(*tree, unopened, c.good_until - 10, 10), slice(kLarge, c.good_until - 10, 10));
        EXPECT_TRUE(read_text(*tree, unopened, size - 100, 100).starts_with("error: " + c.error));
        EXPECT_EQ(read_text(*tree, unopened, 5, 5), slice(kLarge, 5, 5));
    }
}

TEST(ResourceTreeReads, IndexDamageFailsOnlyTheDamagedRecord) {
    for (const auto& damage : support::index_damaged_archives()) {
        SCOPED_TRACE(damage.name);
        const auto tree = tree_of(dat_test::archive_container(damage.bytes));
        const dat::NodeId portal = node(*tree, "eor_portal");
        std::vector<std::string> names;
        tree->list(portal, 0, [&](const dat::ListedName& listed) {
            names.push_back(listed.name);
            return true;
        });
        EXPECT_EQ(names, (std::vector<std::string>{"0D000001.000D", "0D000002.000D"}));
        const auto file = [&](std::uint32_t id) { return tree->lookup(portal, dat::loose_file_name(id, 0x0D)).value().value(); };
        const dat::NodeId damaged = file(damage.damaged_id);
        EXPECT_EQ(tree->attributes(damaged).value().size, 300u);  // as the index says
        EXPECT_EQ(support::failure_text(tree->open(damaged)), "Corruption detected: " + damage.problem);
        EXPECT_EQ(support::failure_text(tree->contents(damaged)), "Corruption detected: " + damage.problem);
        Bytes out(300);
        EXPECT_EQ(support::failure_text(tree->read(damaged, 0, out)), "Corruption detected: " + damage.problem);
        const std::uint32_t other = damage.damaged_id ^ 3;  // the other portal file
        EXPECT_EQ(*tree->contents(file(other)).value(), Bytes(300, static_cast<std::uint8_t>(other & 3)));
    }
}

}  // namespace
