/*
 * Runs the tool's list and info commands end to end through ToolFixture and compares exit status,
 * standard output and standard error exactly. Most cases write a DAT whose directory is laid out
 * by hand with DatImage and DirectoryNode. The others use DatBuilder, and some of those take the
 * expected offsets and type labels from the dat library itself. Together the cases cover ascending
 * id order, type labels that depend on the dataset, empty input, a large multi-level tree,
 * directory entries split across block boundaries, and how info parses the id argument.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli_fixture.hpp"
#include "support/records.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/file_type.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;
using dat::DatFileEntry;

class ListInfoTest : public ToolFixture {
protected:
    // A portal DAT whose directory is written by hand, entries as given
    // (list and info never read file contents).
    std::string write_entries(const std::vector<DatFileEntry>& entries, std::uint32_t block_size = 1024,
                              std::uint32_t dataset = 1) const {
        // The image's block size sets how directory nodes are split into blocks. The header's
        // dataset selects the type rules that list applies, as the dataset-2 case shows.
        support::DatImage image(block_size);
        image.header.dataset = dataset;
        support::DirectoryNode root;
        root.entries = entries;
        // store_node returns the offset of the stored root node. The header must point there, or
        // the tool finds no directory to list.
        image.header.root_offset = image.store_node(root);
        return write_image("entries.dat", image);
    }
};

// Entries are given out of order, and the output must be sorted by id. The fields are flags, id,
// offset, size, and then two more, so 0x00010001 is printed as the flags of 01000001. The size
// 4294967295 fills the 10-wide size column exactly.
TEST_F(ListInfoTest, ListPrintsOneLinePerIdInAscendingOrder) {
    const std::string dat = write_entries({
        {0, 0x0600000A, 0x400, 10, 0, 0},
        {0x00010001, 0x01000001, 0xABCDEF, 4294967295u, 0, 0},
        {0, 0x06000002, 0x01A2B000, 1234, 0, 0},
        {1, 0x0B000001, 0x10, 0, 0, 0},
        {0xFFFFFFFF, 0xFFFF0001, 0xFFFFFFFF, 123456789, 0, 0},
    });
    expect_run({"list", dat},
               {0,
                "01000001 - Model (OBJ)               - Size: 4294967295 - Offset: 00ABCDEF - Flags: 00010001\n"
                "06000002 - Texture (DDS/JPG)         - Size: 1234       - Offset: 01A2B000 - Flags: 00000000\n"
                "0600000A - Texture (DDS/JPG)         - Size: 10         - Offset: 00000400 - Flags: 00000000\n"
                "0B000001 - Unknown                   - Size: 0          - Offset: 00000010 - Flags: 00000001\n"
                "FFFF0001 - Iteration (Metadata)      - Size: 123456789  - Offset: FFFFFFFF - Flags: FFFFFFFF\n",
                ""});
}

// In dataset 2 the low 16 bits choose the label: FFFF is Landblock, FFFE is LandblockInfo, 0100 is
// IndoorCell and 0000 is Unknown. The ids are given in descending order and must come out
// ascending.
TEST_F(ListInfoTest, ListUsesTheTypeRulesOfTheDataset) {
    const std::string dat = write_entries({{0, 0xA9B4FFFF, 0x200, 1, 0, 0},
                                           {0, 0xA9B4FFFE, 0x200, 2, 0, 0},
                                           {0, 0xA9B40100, 0x200, 3, 0, 0},
                                           {0, 0xA9B40000, 0x200, 4, 0, 0}},
                                          256, 2);
    expect_run({"list", dat},
               {0,
                "A9B40000 - Unknown                   - Size: 4          - Offset: 00000200 - Flags: 00000000\n"
                "A9B40100 - IndoorCell                - Size: 3          - Offset: 00000200 - Flags: 00000000\n"
                "A9B4FFFE - LandblockInfo (Static)    - Size: 2          - Offset: 00000200 - Flags: 00000000\n"
                "A9B4FFFF - Landblock (Terrain)       - Size: 1          - Offset: 00000200 - Flags: 00000000\n",
                ""});
}

TEST_F(ListInfoTest, ListOfAnEmptyDirectoryPrintsNothing) {
    // A builder with no files gives a header and an empty directory, and list then prints nothing
    // and succeeds.
    write_dat("empty.dat", support::DatBuilder(1024, 1));
    expect_run({"list", "empty.dat"}, {0, "", ""});
    // A device reports no length but delivers its bytes: an all-zero header
    // has no directory.
    std::filesystem::create_symlink("/dev/zero", path("zero.dat"));
    expect_run({"list", "zero.dat"}, {0, "", ""});
}

TEST_F(ListInfoTest, ListsAHundredThousandFilesOfAMultiLevelTree) {
    support::DatBuilder builder(256, 2);
    std::vector<std::uint32_t> ids;
    // Each group of 50 ids shares a high half i/50 and has a low half from 0x100 to 0x131. For i =
    // 99999 that gives 0x07CF0131. The ids rise with i, so the generated order is already the
    // sorted order that list prints.
    for (std::uint32_t i = 0; i < 100000; ++i) ids.push_back(((i / 50) << 16) | (0x100 + i % 50));
    // Every id points at one 300-byte data chain, so the tree is big while the file stays small.
    builder.add_files_sharing_data(ids, support::pattern_bytes(300, 1));
    builder.set_layout(support::BlockLayout::Scattered);
    const auto image = builder.build_image();
    image.write(path("big.dat"));

    const auto result = run({"list", "big.dat"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Every entry points at the one shared chain, whose offset the builder chose.
    auto db = dat::DatDatabase::new_(path("big.dat"));
    ASSERT_TRUE(db);
    // The builder chooses where the shared chain goes, so its offset is read back from the
    // directory rather than assumed.
    const std::uint32_t shared = (*db->directory().value()).find(ids[0])->offset;
    std::string expected;
    for (std::uint32_t id : ids) {
        expected += fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", id, "IndoorCell",
                                300, shared, 0);
    }
    // The sizes are compared first and then equality is checked with EXPECT_TRUE, so a mismatch
    // does not dump megabytes of listing into the failure message.
    EXPECT_EQ(result.out.size(), expected.size());
    EXPECT_TRUE(result.out == expected);
    // info looks up the last id, 0x07CF0131, which sits deep in the multi-level tree.
    expect_run({"info", "big.dat", fmt::format("0x{:08X}", ids[99999])},
               {0,
                fmt::format("File ID: {:08X}\nType:    IndoorCell\nSize:    300\nOffset:  {:08X}\nFlags:   00000000\n",
                            ids[99999], shared),
                ""});
}

TEST_F(ListInfoTest, ListAndInfoReadEntriesThatStraddleBlocksAtEveryByte) {
    // 25 payload bytes a block, prime to the 24 of an entry: the boundaries
    // fall at every byte of some entry. Two leaves and the root's one entry
    // between them; sizes of every digit count.
    support::DatImage image(29);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t i = 0; i < 2 * 61 + 1; ++i) {
        // i % 11 cycles the size through 0, 9, 99 and so on up to 999999999, and then 4294967295.
        // For i = 3 the size is 999, the flags are 0x03030303 and the id is 0x06000009.
        const std::uint32_t size = i % 11 == 10 ? 4294967295u : static_cast<std::uint32_t>(std::pow(10, i % 11)) - 1;
        entries.push_back({i * 0x01010101u, 0x06000000 + 3 * i, 0xFEDCBA98u - i * 0x1357, size, i, i});
    }
    support::DirectoryNode left;
    // Entries 0 to 60 go to the left leaf, 61 to the root and 62 to 122 to the right leaf. Walking
    // left, root, right therefore yields the whole vector in ascending order, which is the listing
    // expected below.
    left.entries.assign(entries.begin(), entries.begin() + 61);
    support::DirectoryNode right;
    right.entries.assign(entries.begin() + 62, entries.end());
    support::DirectoryNode root;
    root.entries = {entries[61]};
    root.branches[0] = image.store_node(left);
    // The right leaf's blocks are scattered, so the tool must follow a chain that is not
    // contiguous.
    root.branches[1] = image.store_node(right, support::BlockLayout::Scattered);
    image.header.root_offset = image.store_node(root);
    const std::string dat = write_image("straddling.dat", image);

    std::string listing;
    for (const auto& e : entries) {
        listing += fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", e.id,
                               "Texture (DDS/JPG)", e.size, e.offset, e.bit_flags);
    }
    expect_run({"list", dat}, {0, listing, ""});
    // These cases check both ends of each leaf, the root's entry and the last entry. Ids go up in
    // steps of 3, so id + 1 never exists and must print the not-found line.
    for (const std::size_t i : {0, 1, 60, 61, 62, 100, 122}) {
        const auto& e = entries[i];
        expect_run({"info", dat, fmt::format("0x{:08X}", e.id)},
                   {0,
                    fmt::format("File ID: {:08X}\nType:    Texture (DDS/JPG)\nSize:    {}\nOffset:  {:08X}\nFlags:   "
                                "{:08X}\n",
                                e.id, e.size, e.offset, e.bit_flags),
                    ""});
        expect_run({"info", dat, fmt::format("0x{:08X}", e.id + 1)},
                   {0, fmt::format("File ID {:08X} not found.\n", e.id + 1), ""});
    }
}

TEST_F(ListInfoTest, ListLinesOfEveryTypeInOneRunKeepTheirOwnLabels) {
    // Ids of every prefix and of the landblock parts, and a few whose type
    // codes agree in their low bits (0x01, 0x41, 0xFE01) in one leaf, in
    // each kind of dataset.
    std::vector<std::uint32_t> every_prefix = {0xFFFF0001};
    // There are 256 prefixes times 5 low halves, plus 0xFFFF0001, which makes 1281 distinct ids of
    // every type code.
    for (std::uint32_t prefix = 0; prefix < 0x100; ++prefix) {
        for (const std::uint32_t low : {0x0000u, 0x0001u, 0x0100u, 0xFFFEu, 0xFFFFu}) {
            every_prefix.push_back(prefix << 24 | low);
        }
    }
    const std::vector<std::uint32_t> one_leaf = {0x01000001, 0x41000001, 0x81000001, 0xFFFF0001, 0x0100FFFF};
    for (const std::uint32_t dataset : {1u, 2u, 7u}) {
        for (auto ids : {every_prefix, one_leaf}) {
            support::DatBuilder builder(dataset == 2 ? 256 : 1024, dataset);
            if (dataset == 7) builder.header().magic = 0x1234;  // no retail dataset
            builder.add_files_sharing_data(ids, support::pattern_bytes(10, 1));
            write_dat("types.dat", builder);
            // Each expected label comes from the library's own dataset kind and type rules. A line
            // passes only if list labels it by its own id within a run that mixes every type.
            const auto db = dat::DatDatabase::new_(path("types.dat")).value();
            const auto kind = dat::dataset_kind_from_header(db.header());
            // ids is a per-iteration copy, so it can be sorted into list's ascending order without
            // touching the source vectors.
            std::sort(ids.begin(), ids.end());
            std::string expected;
            for (const std::uint32_t id : ids) {
                expected += fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", id,
                                        dat::label(dat::file_type_in_dat(id, kind)), 10,
                                        db.find(id).value()->offset, 0);
            }
            const auto result = run({"list", "types.dat"});
            EXPECT_EQ(result.status, 0) << dataset;
            EXPECT_TRUE(result.out == expected) << dataset << " " << ids.size();
        }
    }
}

TEST_F(ListInfoTest, InfoDescribesAnEntryOrSaysItIsMissing) {
    const std::string dat = write_entries({{0x00000003, 0x0A000001, 0x01A2B000, 4030, 9, 9}});
    const Expected found{0,
                         "File ID: 0A000001\nType:    Audio (WAV)\nSize:    4030\nOffset:  01A2B000\nFlags:   00000003\n",
                         ""};
    // info prints the full label and the flags word, here 00000003.
    expect_run({"info", dat, "0x0A000001"}, found);
    // The namespace means nothing to a DAT, whatever it holds.
    expect_run({"info", dat, "0x0A000001", "--namespace", "anything"}, found);
    expect_run({"info", dat, "0x0A000001", "--namespace", ""}, found);
    // A missing id is not an error: the command prints the not-found line and exits with status 0.
    expect_run({"info", dat, "0x12"}, {0, "File ID 00000012 not found.\n", ""});
}

TEST_F(ListInfoTest, InfoConvertsTheIdOnlyAfterTheContainerOpened) {
    const std::string dat = write_entries({{0, 0x0000000A, 0x400, 1, 0, 0},
                                           {0, 0x0000001F, 0x400, 2, 0, 0},
                                           {0, 0x06000040, 0x400, 3, 0, 0},
                                           {0, 0xFFFFFFFF, 0x400, 4, 0, 0}});
    auto found = [](std::uint32_t id, int size) {
        return Expected{0,
                        fmt::format("File ID: {:08X}\nType:    {}\nSize:    {}\nOffset:  00000400\nFlags:   00000000\n",
                                    id, id == 0x06000040 ? "Texture (DDS/JPG)" : "Unknown", size),
                        ""};
    };
    struct Case {
        std::string id;
        Expected expected;
    };
    // A string made only of decimal digits is read as decimal, so 06000040 means 6000040, which is
    // 0x5B8DA8. Anything with a hex letter, or a 0x or 0X prefix, is read as hex. Surrounding
    // whitespace is trimmed, and a plus sign is accepted even after 0x. Overflow is rejected in
    // both bases.
    const std::vector<Case> cases = {
        {"10", found(0x0A, 1)},
        {"1F", found(0x1F, 2)},
        {"06000040", {0, "File ID 005B8DA8 not found.\n", ""}},  // all decimal digits: decimal
        {"0x06000040", found(0x06000040, 3)},
        {"0X06000040", found(0x06000040, 3)},
        {" 0x1f ", found(0x1F, 2)},
        {"\t1F\n", found(0x1F, 2)},
        {"+10", found(0x0A, 1)},
        {"0x+1F", found(0x1F, 2)},
        {"4294967295", found(0xFFFFFFFF, 4)},
        {"ffffffff", found(0xFFFFFFFF, 4)},
        {"0x", {1, "", "Error: cannot parse integer from empty string\n"}},
        {"0X", {1, "", "Error: cannot parse integer from empty string\n"}},
        {"  ", {1, "", "Error: cannot parse integer from empty string\n"}},
        {"FFFFFFFFF", {1, "", "Error: number too large to fit in target type\n"}},
        {"4294967296", {1, "", "Error: number too large to fit in target type\n"}},
        {"12G", {1, "", "Error: invalid digit found in string\n"}},
        {"-", {1, "", "Error: invalid digit found in string\n"}},
        {"+", {1, "", "Error: invalid digit found in string\n"}},
        {"0x-1", {1, "", "Error: invalid digit found in string\n"}},
    };
    for (const auto& c : cases) expect_run({"info", dat, c.id}, c.expected);
    // With a container that does not open, its error comes first.
    expect_run({"info", "nowhere.dat", "0x"},
               {1, "",
                "Error: Failed to open file at nowhere.dat: No such file or directory (os error 2)\n\n"
                "Caused by:\n    No such file or directory (os error 2)\n"});
    // The .bin extension matches no provider, so that message comes before the id's overflow
    // error.
    expect_run({"info", "nowhere.bin", "FFFFFFFFF"},
               {1, "", "Error: Could not open provider for \"nowhere.bin\". Expected .zra or .dat\n"});
}

}  // namespace
