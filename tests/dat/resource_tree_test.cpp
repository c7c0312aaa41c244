// The tree a mount shows: names as unpack writes them, folders per
// namespace, exact-name lookups, listings that read no file data, sizes and
// bytes as export and extract give them, and the refusals at build time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/entry_data.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/dat/resource_tree.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/failure_text.hpp"
#include "support/records.hpp"

namespace {

using dat::Bytes;
using dat::NodeId;
using dat::ResourceTree;

// Every source here gets the same access, modification and change times. The quoted name is the
// one that appears in build errors.
dat::TreeSource source(dat::Container container, std::int64_t seconds = 1000, std::string name = "\"source\"") {
    dat::FileTimes times;
    times.access.tv_sec = times.modification.tv_sec = times.change.tv_sec = seconds;
    return dat::TreeSource{std::move(container), times, std::move(name)};
}

// Sources are move-only: an initializer list cannot hold them.
template <class... Sources>
std::vector<dat::TreeSource> sources(Sources... each) {
    // The comma fold moves each source into the vector in argument order.
    std::vector<dat::TreeSource> all;
    (all.push_back(std::move(each)), ...);
    return all;
}

std::unique_ptr<ResourceTree> tree_of(std::vector<dat::TreeSource> all, dat::TreeOptions options = {}) {
    auto tree = ResourceTree::build(std::move(all), options);
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().error.message());
    return std::move(tree.value());
}

// The callback returns true to keep listing. A nonzero from resumes a listing part way through.
std::vector<std::string> names(const ResourceTree& tree, NodeId folder, std::uint64_t from = 0) {
    std::vector<std::string> listed;
    tree.list(folder, from, [&](const dat::ListedName& name) {
        listed.push_back(name.name);
        return true;
    });
    return listed;
}

// When the name is absent, this records a failure and returns 0, so the caller still gets a node
// id.
NodeId node(const ResourceTree& tree, NodeId folder, std::string_view name) {
    const auto found = tree.lookup(folder, name).value();
    EXPECT_TRUE(found.has_value()) << name;
    return found.value_or(0);
}

Bytes contents(const ResourceTree& tree, NodeId file) { return *tree.contents(file).value(); }

const Bytes kText = support::patterned_bytes(3000);

// With one namespace, files sit directly in the root. Each name is eight uppercase hex digits of
// the id, a dot, and four hex digits of the type, and names are listed sorted. In these cases the
// type shown matches the id's top byte: 0x0E000003 becomes 000E. Listing from 2 resumes at the
// second name.
TEST(ResourceTree, OneNamespaceFillsTheRootWithLooseNames) {
    support::DatBuilder dat(1024, 1);
    dat.add_file(0x0E000003, Bytes(5, 1)).add_file(0x01000001, kText, {.lrs = true});
    const auto tree = tree_of(sources(source(dat_test::dat_container(dat.build()))));
    EXPECT_EQ(names(*tree, ResourceTree::kRoot), (std::vector<std::string>{"01000001.0001", "0E000003.000E"}));
    EXPECT_EQ(names(*tree, ResourceTree::kRoot, 2), std::vector<std::string>{"0E000003.000E"});  // resumed
    // Names match exactly: case, digits, type and the name's shape count.
    for (const char* absent : {"0e000003.000E", "0E000003.000e", "0E000003.0E", "0E000003.000F", "0E000003",
                               "E000003.000E", "0E000003.000E.", "0E000004.000E", ".", ""}) {
        // Only the exact spelling finds a file. Lowercase hex, a short type, a missing type, a
        // missing leading digit, a trailing dot, "." and "" all give nullopt.
        EXPECT_EQ(tree->lookup(ResourceTree::kRoot, absent).value(), std::nullopt) << absent;
    }
    const NodeId lrs = node(*tree, ResourceTree::kRoot, "01000001.0001");
    // The LRS file's size is unknown until it is decoded. attributes() does the decoding, after
    // which known_attributes reports the size.
    EXPECT_EQ(tree->known_attributes(lrs), std::nullopt);  // not decoded yet
    EXPECT_EQ(tree->attributes(lrs).value().size, kText.size());
    EXPECT_EQ(tree->known_attributes(lrs).value().size, kText.size());
    EXPECT_EQ(contents(*tree, lrs), kText);
    const auto root = tree->attributes(ResourceTree::kRoot).value();
    EXPECT_EQ(root.kind, dat::NodeKind::Folder);
    // The root takes its times from its only source, which was built with 1000 seconds.
    EXPECT_EQ(root.times.modification.tv_sec, 1000);
}

// Each namespace becomes a root folder named with '/' turned into '_', for example "eor/portal"
// becomes "eor_portal". The type is printed with at least four hex digits, so 0xFFFFFF00 shows as
// all eight.
TEST(ResourceTree, SeveralNamespacesGetAFolderEachFromAnyContainers) {
    support::DatBuilder cell(256, 2);
    cell.add_file(0xA9B4FFFF, Bytes(252, 7));
    const auto archive = support::ArchiveBuilder()
                             .add("eor/portal", 0x06000001, Bytes{1}, 6)
                             .add_compressed("custom/set", 2, kText, 0xFFFFFF00)
                             .build();
    const auto tree = tree_of(sources(source(dat_test::dat_container(cell.build()), 500),
                                       source(dat_test::archive_container(archive.bytes), 2000)));
    EXPECT_EQ(names(*tree, ResourceTree::kRoot), (std::vector<std::string>{"custom_set", "eor_cell", "eor_portal"}));
    const NodeId custom = node(*tree, ResourceTree::kRoot, "custom_set");
    EXPECT_TRUE(tree->is_folder(custom));
    EXPECT_EQ(names(*tree, custom), std::vector<std::string>{"00000002.FFFFFF00"});
    EXPECT_EQ(contents(*tree, node(*tree, custom, "00000002.FFFFFF00")), kText);
    const NodeId cells = node(*tree, ResourceTree::kRoot, "eor_cell");
    EXPECT_EQ(names(*tree, cells), std::vector<std::string>{"A9B4FFFF.00FE"});
    // Times: a file's are its container's, a folder's the newest of its files' containers.
    EXPECT_EQ(tree->attributes(node(*tree, cells, "A9B4FFFF.00FE")).value().times.modification.tv_sec, 500);
    EXPECT_EQ(tree->attributes(ResourceTree::kRoot).value().times.modification.tv_sec, 2000);
    // A link count of 5 is 2 plus one for each of the three subfolders, following the usual
    // directory convention.
    EXPECT_EQ(tree->attributes(ResourceTree::kRoot).value().link_count, 5u);
    // A folder's own name is not found inside it.
    EXPECT_EQ(tree->lookup(cells, "eor_cell").value(), std::nullopt);
}

// What a front end reads ahead follows a folder's listing and stops at its
// end: the next folder's files come from another listing.
TEST(ResourceTree, NextFileFollowsTheListingAndEndsWithTheFolder) {
    // Files from three namespaces give three folders. next_file must stay inside each folder's
    // listing.
    const auto archive = support::ArchiveBuilder()
                             .add("eor/portal", 0x06000001, Bytes{1}, 6)
                             .add("eor/portal", 0x06000002, Bytes{2}, 6)
                             .add("eor/portal", 0x06000003, Bytes{3}, 6)
                             .add("custom/set", 1, Bytes{4}, 7)
                             .add("custom/set", 2, Bytes{5}, 7)
                             .add("eor/cell", 0xA9B4FFFF, Bytes{6}, 0xFE)
                             .build();
    const auto tree = tree_of(sources(source(dat_test::archive_container(archive.bytes))));
    std::vector<NodeId> folders;
    tree->list(ResourceTree::kRoot, 0, [&](const dat::ListedName& name) {
        folders.push_back(name.node);
        return true;
    });
    ASSERT_EQ(folders.size(), 3u);
    for (const NodeId folder : folders) {
        std::vector<NodeId> files;
        tree->list(folder, 0, [&](const dat::ListedName& name) {
            files.push_back(name.node);
            return true;
        });
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto expected = i + 1 < files.size() ? std::optional(files[i + 1]) : std::nullopt;
            // Each file's next is the following file in its folder's listing. The last file has
            // none, even though another folder follows it.
            EXPECT_EQ(tree->next_file(files[i]), expected) << folder << " " << i;
        }
        EXPECT_EQ(tree->next_file(folder), std::nullopt);
    }
    EXPECT_EQ(tree->next_file(ResourceTree::kRoot), std::nullopt);
    // The root, any folder and an unknown id like 1000 have no next file.
    EXPECT_EQ(tree->next_file(1000), std::nullopt);
}

// The same namespaced id in two containers is refused. The context names both sources by the names
// they were given.
TEST(ResourceTree, RefusesAFileTwiceAndNamespacesSharingAFolder) {
    support::DatBuilder portal(1024, 1);
    portal.add_file(0x06000001, Bytes{1});
    const auto twice = support::ArchiveBuilder().add("eor/portal", 0x06000001, Bytes{2}, 6).build();
    auto repeated = ResourceTree::build(sources(source(dat_test::dat_container(portal.build()), 1000, "\"portal.dat\""),
                                                 source(dat_test::archive_container(twice.bytes), 1000, "\"more.zra\"")));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().error.message(), "Duplicate namespaced file eor/portal:06000001 detected");
    EXPECT_EQ(repeated.error().context, "\"portal.dat\" and \"more.zra\" cannot be mounted together");

    // "eor:portal" and "eor/portal" would both map to the folder "eor_portal", so the build
    // refuses them.
    const auto clash = support::ArchiveBuilder().add("eor:portal", 1, Bytes{1}, 6).build();
    auto shared = ResourceTree::build(sources(source(dat_test::dat_container(portal.build())),
                                               source(dat_test::archive_container(clash.bytes))));
    ASSERT_FALSE(shared.has_value());
    EXPECT_EQ(shared.error().error.message(),
              "Other error: namespaces \"eor/portal\" and \"eor:portal\" would share the folder \"eor_portal\"");
}

// The log is cleared after the build, so any later reads come from listing or reading.
TEST(ResourceTree, ListingReadsNoFileDataAndOpeningReadsOneFile) {
    support::DatBuilder dat(1024, 1);
    for (std::uint32_t i = 0; i < 200; ++i) dat.add_file(0x0D000000 + i, support::patterned_bytes(2000, i));
    auto log = std::make_shared<std::vector<support::ReadRecord>>();
    const auto tree = tree_of(sources(source(dat_test::dat_container(dat.build(), log))));
    log->clear();
    std::vector<std::string> listed;
    for (const auto& name : names(*tree, ResourceTree::kRoot)) {
        EXPECT_EQ(tree->known_attributes(node(*tree, ResourceTree::kRoot, name)).value().size, 2000u);
        listed.push_back(name);
    }
    EXPECT_EQ(listed.size(), 200u);
    // Listing 200 files and reading their known sizes touched no file data.
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(contents(*tree, node(*tree, ResourceTree::kRoot, "0D000007.000D")), support::patterned_bytes(2000, 7));
    std::size_t read = 0;
    for (const auto& record : *log) read += record.length;
    // 2000 bytes in 1024-byte blocks span two blocks, so at most 2048 bytes are read.
    EXPECT_LE(read, 2048u);  // its two blocks
    log->clear();
    // The second read is served from the cache, so the source sees no reads.
    contents(*tree, node(*tree, ResourceTree::kRoot, "0D000007.000D"));  // cached
    EXPECT_TRUE(log->empty());
}

// Native views (.jpg, .wav) exist only when native_views is on and the record converts. 06000002
// is a texture of another format, 0A000002 is too short for a WAVE file, and 01000001 is not a
// texture id, so none of them gets a view.
TEST(ResourceTree, NativeViewsMatchExtractAndExistOnlyWhereExtractConverts) {
    const Bytes jpeg_texture = support::jpeg_texture_record(0x06000001);
    const Bytes other_texture = support::texture_record(0x06000002, 21, 4, 4, Bytes(40, 1));
    const Bytes sound = support::sound_record(0x0A000001, {}, support::pcm_tone(400));
    support::DatBuilder dat(1024, 1);
    dat.add_file(0x06000001, jpeg_texture, {.lrs = true})
        .add_file(0x06000002, other_texture)
        .add_file(0x0A000001, sound)
        .add_file(0x0A000002, Bytes(29, 1))  // too short for a WAVE file
        .add_file(0x01000001, jpeg_texture);  // not a texture by its id
    for (bool native : {false, true}) {
        const auto tree = tree_of(sources(source(dat_test::dat_container(dat.build()))), {.native_views = native});
        std::vector<std::string> expected = {"01000001.0001", "06000001.0006", "06000001.jpg", "06000002.0006",
                                             "0A000001.000A", "0A000001.wav", "0A000002.000A"};
        if (!native) {
            std::erase_if(expected, [](const std::string& name) {
                return name.ends_with(".jpg") || name.ends_with(".wav");
            });
        }
        EXPECT_EQ(names(*tree, ResourceTree::kRoot), expected);
        EXPECT_EQ(tree->lookup(ResourceTree::kRoot, "06000002.jpg").value(), std::nullopt);
        EXPECT_EQ(tree->lookup(ResourceTree::kRoot, "01000001.jpg").value(), std::nullopt);
        if (!native) continue;
        for (const auto& [name, id, record] : {std::tuple{"06000001.jpg", 0x06000001u, jpeg_texture},
                                               std::tuple{"0A000001.wav", 0x0A000001u, sound}}) {
            const NodeId view = node(*tree, ResourceTree::kRoot, name);
            // A view's size and bytes must equal what native_file makes from the same record.
            const Bytes expected_bytes = dat::native_file(id, record).value().bytes;
            EXPECT_EQ(tree->attributes(view).value().size, expected_bytes.size()) << name;
            EXPECT_EQ(contents(*tree, view), expected_bytes) << name;
        }
    }
}

TEST(ResourceTree, DamageFailsOnlyTheDamagedFile) {
    // 50 stored bytes are declared to decompress to 200 bytes, so this entry cannot be recovered.
    support::ArchiveEntry bad{.file_id = 0x06000002, .type_id = 6, .stored = Bytes(50, 0xEE), .size = 200,
                              .flags = dat::kZraFlagCompressed};
    const auto archive = support::ArchiveBuilder().add("eor/portal", 0x06000001, Bytes{1, 2}, 6).add_entry(bad).build();
    const auto tree = tree_of(sources(source(dat_test::archive_container(archive.bytes))), {.native_views = true});
    // The damaged texture lists (without a native view: its start cannot be read).
    EXPECT_EQ(names(*tree, ResourceTree::kRoot), (std::vector<std::string>{"06000001.0006", "06000002.0006"}));
    const NodeId damaged = node(*tree, ResourceTree::kRoot, "06000002.0006");
    // The size comes from the index (200), with no decoding needed.
    EXPECT_EQ(tree->attributes(damaged).value().size, 200u);
    EXPECT_EQ(support::failure_text(tree->contents(damaged)), "Failed to recover compressed file 06000002");
    // Whether a .jpg view exists depends on the file's start. So looking one up fails with the
    // file's own error, rather than reporting the name as absent.
    EXPECT_EQ(support::failure_text(tree->lookup(ResourceTree::kRoot, "06000002.jpg")),
              "Failed to recover compressed file 06000002");
    // The undamaged file beside it still reads in full.
    EXPECT_EQ(contents(*tree, node(*tree, ResourceTree::kRoot, "06000001.0006")), (Bytes{1, 2}));
}

}  // namespace
