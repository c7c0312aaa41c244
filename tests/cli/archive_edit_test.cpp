// add, remove and compact end to end: what an edit does to the entries
// (read back by unpack, by the format's reader and by the zstd program),
// the very archive compaction writes, what is refused without changing a
// byte, and one editor at a time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "dattool/dat/archive/reader.hpp"
#include "edit_support.hpp"
#include "support/archive_builder.hpp"
#include "support/background_process.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using edit_test::Contents;
using edit_test::contents_of;
using edit_test::expect_sound;
using edit_test::write_loose;
using workflow_test::folder_tree;
using workflow_test::outcome;
using Tree = std::map<std::string, std::string>;
namespace fs = std::filesystem;

class ArchiveEdit : public ::testing::Test {
protected:
    support::TempDir work;

    support::RunResult run(const std::vector<std::string>& args) const { return workflow_test::run_in(work.path(), args); }
    void expect(const std::vector<std::string>& args, int status, const std::string& out, const std::string& err) const {
        const auto result = run(args);
        EXPECT_EQ(result.status, status) << args[0] << "\n" << result.err;
        EXPECT_EQ(result.out, out) << args[0];
        EXPECT_EQ(result.err, err) << args[0];
    }
    void run_ok(const std::vector<std::string>& args) const {
        const auto result = run(args);
        ASSERT_EQ(result.status, 0) << outcome(result);
    }

    // eor/cell 1..3 (type FE) and eor/portal 1, 2 (type 6), compressible
    // files, packed with -c and put together by convert: every stored form
    // is the one the writers make.
    void write_two_namespaces(const std::string& name) const {
        for (std::uint32_t id = 1; id <= 3; ++id) write_loose(work / "cells", id, 0xFE, fmt::format("cell {:0>300}", id));
        for (std::uint32_t id = 1; id <= 2; ++id) write_loose(work / "portals", id, 6, fmt::format("portal {:0>300}", id));
        run_ok({"zra-pack", "-c", "cells", "cell.zra", "-q"});
        run_ok({"zra-pack", "-c", "portals", "portal.zra", "-q"});
        run_ok({"convert", "cell.zra", "portal.zra", "-c", "-o", name, "-q"});
    }
};

TEST_F(ArchiveEdit, AddReplaceAndRemoveThenUnpackGivesTheEditedFiles) {
    write_two_namespaces("two.zra");
    write_loose(work / "more", 0x10, 6, "sixteen");
    write_loose(work / "more", 0x11, 7, std::string(2000, 'x'));
    expect({"add", "two.zra", "more", "--namespace", "eor/portal", "-c"}, 0, "added 2 files, replaced 0: two.zra\n",
           "");
    // A folder laid out as unpack lays out an archive of several namespaces,
    // one file given on its own, one loose file left out by name.
    write_loose(work / "layout/eor_cell", 1, 0xFE, "new cell one");
    write_loose(work / "layout/eor_portal", 0x50, 6, "eighty");
    support::write_text(work / "layout/eor_portal/README", "not a resource");
    write_loose(work / "single", 0x51, 6, "eighty-one");
    expect({"add", "two.zra", "layout", "single/00000051.0006", "--namespace", "eor/portal", "--replace"}, 0,
           "added 1 files, replaced 0: two.zra\n", "");
    // Without --namespace, the folder's sub-folders are namespaces.
    expect({"add", "two.zra", "layout", "--replace", "-c"}, 0,
           "Skipping README (expected format: [ID].[TYPE] in hex)\nadded 1 files, replaced 1: two.zra\n", "");
    expect({"remove", "two.zra", "2", "0x3", "--namespace", "eor/cell"}, 0, "removed 2 files: two.zra\n", "");
    expect({"remove", "two.zra", "0x10", "--namespace", "eor/portal"}, 0, "removed 1 files: two.zra\n", "");

    run_ok({"unpack", "two.zra", "out", "-q"});
    const Tree expected = {{"eor_cell", "<dir>"},
                           {"eor_cell/00000001.00FE", "new cell one"},
                           {"eor_portal", "<dir>"},
                           {"eor_portal/00000001.0006", fmt::format("portal {:0>300}", 1)},
                           {"eor_portal/00000002.0006", fmt::format("portal {:0>300}", 2)},
                           {"eor_portal/00000011.0007", std::string(2000, 'x')},
                           {"eor_portal/00000050.0006", "eighty"},
                           {"eor_portal/00000051.0006", "eighty-one"}};
    EXPECT_EQ(folder_tree(work / "out"), expected);
    expect_sound(work / "two.zra");
}

// Compaction gives the very bytes of a new archive of the same entries:
// those convert writes, whose encoder made every stored form here.
TEST_F(ArchiveEdit, CompactWritesTheArchiveANewOneWouldBe) {
    write_two_namespaces("a.zra");
    write_loose(work / "more", 0x20, 6, std::string(5000, 'y'));
    write_loose(work / "more", 1, 6, "replaced");
    run_ok({"add", "a.zra", "more", "--namespace", "eor/portal", "-c", "--replace"});
    run_ok({"remove", "a.zra", "2", "--namespace", "eor/cell"});
    run_ok({"convert", "a.zra", "-c", "-o", "new.zra", "-q"});
    const auto before = contents_of(work / "a.zra");
    const auto grown = fs::file_size(work / "a.zra");
    const auto compact_size = fs::file_size(work / "new.zra");

    expect({"compact", "a.zra", "-o", "copy.zra"}, 0,
           fmt::format("compacted 5 files, {} reclaimable bytes removed: copy.zra\n", grown - compact_size), "");
    EXPECT_EQ(support::read_bytes(work / "copy.zra"), support::read_bytes(work / "new.zra"));
    EXPECT_EQ(fs::file_size(work / "a.zra"), grown) << "-o leaves the archive as it was";

    const auto meta = run({"meta", "a.zra", "--json"});
    EXPECT_NE(meta.out.find(fmt::format("\"reclaimable_bytes\": {}\n", grown - compact_size)), std::string::npos)
        << meta.out;
    expect({"verify", "a.zra"}, 0,
           fmt::format("checked 5 files: 0 problems\nnote: {} reclaimable bytes, which no entry uses; compact removes "
                       "them\n",
                       grown - compact_size),
           "");
    expect({"compact", "a.zra", "-q"}, 0, "", "");
    EXPECT_EQ(support::read_bytes(work / "a.zra"), support::read_bytes(work / "new.zra"));
    EXPECT_EQ(contents_of(work / "a.zra"), before);
    expect({"verify", "a.zra"}, 0, "checked 5 files: 0 problems\n", "");
    EXPECT_NE(run({"meta", "a.zra", "--json"}).out.find("\"reclaimable_bytes\": 0\n"), std::string::npos);
}

// Frames that no writer of ours makes (another level, a checksum), a pruned
// flag and bytes between entries: compaction copies each stored form as it
// is, in index order, back to back.
TEST_F(ArchiveEdit, CompactCopiesStoredBytesAsTheyAre) {
    const auto frame = support::zstd_compress(support::patterned_bytes(4000, 3), {.level = 19, .checksum = true});
    auto built = support::ArchiveBuilder()
                     .add("eor/portal", 9, dat::Bytes(100, 9), 6, dat::kZraFlagPruned)
                     .add_entry({.ns = "eor/portal", .file_id = 2, .type_id = 6, .stored = frame, .size = 4000,
                                 .flags = dat::kZraFlagCompressed})
                     .add("eor/cell", 5, dat::Bytes(10, 5), 0xFE)
                     .trailing(dat::Bytes(77, 0xEE))
                     .build();
    support::write_bytes(work / "odd.zra", built.bytes);
    const auto before = contents_of(work / "odd.zra");
    run_ok({"compact", "odd.zra", "-q"});

    EXPECT_EQ(contents_of(work / "odd.zra"), before);
    const auto reader = dat::ZraReader::open(work / "odd.zra").value();
    std::uint64_t offset = dat::ZraHeader::kSize;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto record = reader.read_entry_at(i).value();
        EXPECT_EQ(record.offset, offset) << i;
        offset += record.comp_size;
        if (record.file_id == 2) {
            EXPECT_EQ(reader.read_entry_stored(record).value(), frame);
        }
        if (record.file_id == 9) {
            EXPECT_EQ(record.flags, dat::kZraFlagPruned);
        }
    }
    EXPECT_EQ(reader.header().index_offset - reader.header().metadata_size, offset) << "no gap before the index";
    EXPECT_EQ(reader.file_len(), reader.header().index_offset + 3 * dat::ZraEntry::kSize) << "nothing after it";
    expect_sound(work / "odd.zra");
}

// Every refusal says why and leaves the archive as it was, byte for byte.
TEST_F(ArchiveEdit, RefusalsChangeNothing) {
    write_two_namespaces("two.zra");
    run_ok({"zra-pack", "portals", "one.zra", "-q"});
    support::write_bytes(work / "portal.dat", support::DatBuilder(1024, 1).add_file(0x06000001, dat::Bytes{1}).build());
    write_loose(work / "dup/a", 1, 6, "one");
    write_loose(work / "dup/b", 1, 7, "one again");
    write_loose(work / "odd", 0x30, 6, "thirty");
    support::write_text(work / "odd/1.zz", "not hex");
    support::write_text(work / "odd/README", "no dot");
    write_loose(work / "layout/eor_cel", 7, 6, "misspelt namespace");
    support::write_text(work / "short.bin", "ZR");
    const std::string several =
        "Error: Other error: ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"add", "one.zra", "portals"}, "Error: Duplicate namespaced file eor/portal:00000001 detected\n"},
        {{"add", "one.zra", "dup/a", "dup/b"}, "Error: Duplicate namespaced file eor/portal:00000001 detected\n"},
        {{"add", "two.zra", "odd/00000030.0006"}, several},
        {{"add", "two.zra", "layout"}, "Error: Other error: the folder \"layout/eor_cel\" is named after no namespace "
                                       "of the archive\n"},
        {{"add", "one.zra", "odd/1.zz"},
         "Error: Invalid hex Type ID in filename: 1.zz\n\nCaused by:\n    invalid digit found in string\n"},
        {{"add", "one.zra", "odd/README"}, "Error: Other error: \"odd/README\" is not named [ID].[TYPE] in hex\n"},
        {{"add", "one.zra", "odd/nothing.6"}, "Error: Failed to open file at odd/nothing.6: No such file or directory "
                                              "(os error 2)\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"add", "one.zra", "odd", "--namespace", ""},
         "Error: Invalid namespace: namespace label cannot be empty\n"},
        {{"add", "one.zra", "odd", "--namespace", "a\tb"},
         "Error: Invalid namespace: namespace label \"a\\tb\" holds a control character\n"},
        {{"add", "portal.dat", "odd/00000030.0006"}, "Error: Other error: \"portal.dat\" is a DAT; only archives are "
                                                     "edited\n"},
        {{"remove", "one.zra", "1", "7"}, "Error: File ID 00000007 not found in provider\n"},
        {{"remove", "two.zra", "1"}, several},
        {{"remove", "two.zra", "1", "--namespace", "eor/nothing"}, "Error: File ID 00000001 not found in provider\n"},
        {{"remove", "one.zra", "1x"}, "Error: invalid digit found in string\n"},
        {{"compact", "portal.dat"}, "Error: Other error: \"portal.dat\" is a DAT; only archives are edited\n"},
        // Too short for an archive's header: a DAT by its first bytes, as meta takes it.
        {{"compact", "short.bin"}, "Error: Other error: \"short.bin\" is a DAT; only archives are edited\n"},
        {{"compact", "one.zra", "-o", "./one.zra"},
         "Error: could not write \"./one.zra\"\n\nCaused by:\n    the output is one of the inputs (the same file, "
         "perhaps by another name); it is not overwritten while it is read\n"},
        {{"compact", "missing.zra"}, "Error: Failed to open file at missing.zra: No such file or directory (os error "
                                     "2)\n\nCaused by:\n    No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const auto edited = work / c.args[1];
        const auto before = fs::exists(edited) ? support::read_bytes(edited) : dat::Bytes();
        expect(c.args, 1, "", c.err);
        EXPECT_EQ(fs::exists(edited) ? support::read_bytes(edited) : dat::Bytes(), before);
    }
    // The archive itself, named like a loose file, is no input.
    fs::create_directory(work / "self");
    fs::copy_file(work / "one.zra", work / "self/00000009.0006");
    expect({"add", "self/00000009.0006", "self"}, 1, "",
           "Error: Other error: the archive is one of the files to add; it is not added to itself\n");
}

// An index that verify does not pass is not edited, whatever the damage.
TEST_F(ArchiveEdit, ADamagedIndexIsNotEdited) {
    write_loose(work / "more", 0x40, 6, "forty");
    for (const auto& damaged : support::index_damaged_archives()) {
        SCOPED_TRACE(damaged.name);
        support::write_bytes(work / "bad.zra", damaged.bytes);
        const std::string refusal = fmt::format(
            "Error: Other error: the index of \"bad.zra\" does not pass verify's checks ({}), so it is not edited\n",
            damaged.problem);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"add", "bad.zra", "more", "--namespace", "eor/portal"},
              {"remove", "bad.zra", "5", "--namespace", "eor/cell"}, {"compact", "bad.zra"}}) {
            expect(args, 1, "", refusal);
            EXPECT_EQ(support::read_bytes(work / "bad.zra"), damaged.bytes);
        }
    }
}

// An empty archive takes zra-pack's namespace from its name; removing every
// entry of a namespace removes the namespace.
TEST_F(ArchiveEdit, NamespacesComeAndGo) {
    fs::create_directory(work / "nothing");
    run_ok({"zra-pack", "nothing", "my_cells.zra", "-q"});
    write_loose(work / "more", 0x0A, 0xFE, "ten");
    write_loose(work / "more", 0x0B, 0xFE, "eleven");
    expect({"add", "my_cells.zra", "more", "-q"}, 0, "", "");
    write_loose(work / "other", 0x0C, 6, "twelve");
    run_ok({"add", "my_cells.zra", "other", "--namespace", "mods/extra"});
    EXPECT_EQ((Contents{{{"eor/cell", 0x0A}, {0xFE, false, {'t', 'e', 'n'}}},
                        {{"eor/cell", 0x0B}, {0xFE, false, {'e', 'l', 'e', 'v', 'e', 'n'}}},
                        {{"mods/extra", 0x0C}, {6, false, {'t', 'w', 'e', 'l', 'v', 'e'}}}}),
              contents_of(work / "my_cells.zra"));
    expect({"remove", "my_cells.zra", "0xA", "0xB", "--namespace", "eor/cell"}, 0,
           "removed 2 files: my_cells.zra\n", "");
    expect({"meta", "my_cells.zra"}, 0,
           fmt::format("Loaded ZRA provider with 1 files.\n--- Meta Information ---\nProvider:    ZRA\nFile Count:  1\n"
                       "Version:     2\nIndex Offs:  0x{:08X}\nMeta Size:   44\nNamespaces:  1\n"
                       "  mods/extra -> 1 entries\n",
                       dat::ZraReader::open(work / "my_cells.zra").value().header().index_offset),
           "");
    run_ok({"remove", "my_cells.zra", "0xC"});
    run_ok({"compact", "my_cells.zra", "-q"});
    run_ok({"zra-pack", "nothing", "empty.zra", "-q"});
    EXPECT_EQ(support::read_bytes(work / "my_cells.zra"), support::read_bytes(work / "empty.zra"));
}

// An index of more records than the editor reads at once: the records kept
// are copied a piece at a time, and the splices around a piece's edge (and
// at both ends) must land where the keys say, whether the edit searched for
// its few keys or walked the index for its many.
TEST_F(ArchiveEdit, EditsOfALongIndexKeepEveryOtherRecord) {
    constexpr std::uint32_t kRecords = 40000;
    constexpr std::uint32_t kPiece = (1u << 20) / dat::ZraEntry::kSize;  // records the editor reads at once
    support::ArchiveBuilder builder;
    Contents expected;
    const auto bytes_of = [](std::uint32_t id) { return dat::Bytes{std::uint8_t(id), std::uint8_t(id >> 8)}; };
    for (std::uint32_t position = 0; position < kRecords; ++position) {
        const std::uint32_t id = 2 * position;  // even ids leave room for new ones between
        builder.add("eor/portal", id, bytes_of(id), 6);
        expected[{"eor/portal", id}] = {6, false, bytes_of(id)};
    }
    support::write_bytes(work / "long.zra", builder.build().bytes);

    const std::vector<std::uint32_t> removed = {0, 2 * (kPiece - 1), 2 * kPiece, 2 * (kPiece + 1), 2 * (kRecords - 1)};
    std::vector<std::string> remove_args = {"remove", "long.zra"};
    for (const std::uint32_t id : removed) {
        remove_args.push_back(fmt::format("0x{:X}", id));
        expected.erase({"eor/portal", id});
    }
    run_ok(remove_args);
    // Many keys take another way to their places (one walk of the index
    // rather than a search for each): every 97th record from the 3rd.
    remove_args.resize(2);
    for (std::uint32_t position = 3; position < kRecords; position += 97) {
        remove_args.push_back(fmt::format("0x{:X}", 2 * position));
        expected.erase({"eor/portal", 2 * position});
    }
    run_ok(remove_args);
    for (const std::uint32_t id : {1u, 2 * kPiece - 1, 2 * kPiece + 1, 2 * kRecords + 1}) {
        write_loose(work / "odd", id, 7, "new");
        expected[{"eor/portal", id}] = {7, false, {'n', 'e', 'w'}};
    }
    write_loose(work / "odd", 2 * kPiece + 4, 7, "replaced");
    expected[{"eor/portal", 2 * kPiece + 4}] = {7, false, {'r', 'e', 'p', 'l', 'a', 'c', 'e', 'd'}};
    run_ok({"add", "long.zra", "odd", "--replace", "-q"});
    EXPECT_EQ(contents_of(work / "long.zra"), expected);
    expect_sound(work / "long.zra");
}

// The lock every editor takes: a second one fails at once or, with --wait,
// waits; two editors racing (one compacting the file away from under the
// other) both finish, and both edits are there.
TEST_F(ArchiveEdit, OneEditorAtATime) {
    for (std::uint32_t id = 1; id <= 3; ++id) write_loose(work / "in", id, 6, "first");
    run_ok({"zra-pack", "in", "a.zra", "-q"});
    write_loose(work / "more", 0x10, 6, "sixteen");
    const int held = ::open((work / "a.zra").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto before = support::read_bytes(work / "a.zra");
    const std::string busy =
        "Error: another process is editing \"a.zra\"; edits run one at a time (--wait waits for it to finish)\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"add", "a.zra", "more"},
                                                 {"remove", "a.zra", "1"}, {"compact", "a.zra"}}) {
        expect(args, 1, "", busy);
    }
    EXPECT_EQ(support::read_bytes(work / "a.zra"), before);
    EXPECT_EQ(run({"list", "a.zra"}).status, 0) << "readers take no lock";

    support::BackgroundProcess waiting(support::tool_binary(), {"add", "a.zra", "more", "--wait"}, work.path(),
                                       work / "waiting.log");
    EXPECT_FALSE(waiting.wait_for_exit(std::chrono::milliseconds(300))) << "it waits for the lock";
    ASSERT_EQ(::flock(held, LOCK_UN), 0);
    EXPECT_EQ(waiting.wait_for_exit(std::chrono::seconds(30)), 0) << support::read_text(work / "waiting.log");
    ::close(held);
    EXPECT_TRUE(contents_of(work / "a.zra").contains({"eor/portal", 0x10}));

    for (std::uint32_t round = 0; round < 6; ++round) {
        write_loose(work / fmt::format("round{}", round), 0x100 + round, 6, fmt::format("round {}", round));
        support::BackgroundProcess adding(support::tool_binary(),
                                          {"add", "a.zra", fmt::format("round{}", round), "--wait", "-q"}, work.path(),
                                          work / "adding.log");
        support::BackgroundProcess compacting(support::tool_binary(), {"compact", "a.zra", "--wait", "-q"},
                                              work.path(), work / "compacting.log");
        EXPECT_EQ(adding.wait_for_exit(std::chrono::seconds(30)), 0) << support::read_text(work / "adding.log");
        EXPECT_EQ(compacting.wait_for_exit(std::chrono::seconds(30)), 0) << support::read_text(work / "compacting.log");
        const auto contents = contents_of(work / "a.zra");
        for (std::uint32_t added = 0; added <= round; ++added) {
            EXPECT_TRUE(contents.contains({"eor/portal", 0x100 + added})) << round << " " << added;
        }
    }
    expect_sound(work / "a.zra");
}

}  // namespace
