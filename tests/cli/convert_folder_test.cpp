// convert with folders among its inputs, end to end: a folder that unpack
// wrote goes back to the very archive it came from; loose files find their
// namespace by the output's name or by --namespace-for, namespace
// sub-folders by their names; names are checked and skipped as zra-pack
// checks them; and what is refused (repeated ids, a sub-folder of no known
// namespace, the output among the folder's files, a file that is not what
// its listing said) leaves the output as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "dattool/dat/archive/reader.hpp"
#include "edit_support.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

namespace fs = std::filesystem;
using edit_test::contents_of;
using edit_test::write_loose;
using workflow_test::outcome;

constexpr const char* kPrevious = "previous archive";

dat::Bytes bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }

class ConvertFolderTest : public ::testing::Test {
protected:
    support::TempDir work;

    void SetUp() override {
        workflow_test::write_sample(work.path(), support::portal_sample());
        workflow_test::write_sample(work.path(), support::cell_sample());
    }
    support::RunResult run(const std::vector<std::string>& args) const { return workflow_test::run_in(work.path(), args); }
    void run_ok(const std::vector<std::string>& args) const {
        const auto result = run(args);
        ASSERT_EQ(result.status, 0) << outcome(result);
    }
    void expect(const std::vector<std::string>& args, int status, const std::string& out,
                const std::string& err) const {
        const auto result = run(args);
        EXPECT_EQ(result.status, status) << fmt::format("{}", fmt::join(args, " ")) << "\n" << result.err;
        EXPECT_EQ(result.out, out) << fmt::format("{}", fmt::join(args, " "));
        EXPECT_EQ(result.err, err) << fmt::format("{}", fmt::join(args, " "));
    }
    std::string summary(const std::string& archive, const std::string& name) const {
        const auto reader = dat::ZraReader::open(work / archive).value();
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) total += reader.read_entry_at(i).value().size;
        return fmt::format("Converted {} files ({} bytes) into \"{}\"\n", reader.header().entry_count, total, name);
    }
};

// How many entries are stored compressed and how many as they are.
std::pair<int, int> compressed_and_stored(const fs::path& archive) {
    const auto reader = dat::ZraReader::open(archive).value();
    std::pair<int, int> counts;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        (reader.read_entry_at(i).value().compressed() ? counts.first : counts.second)++;
    }
    return counts;
}

// unpack A.zra D, then convert D -o B.zra: B is A byte for byte, for
// archives that convert and zra-pack make with their own options, stored,
// compressed where that pays (the rest stored), with checksums or at another
// level, and with any number of jobs.
TEST_F(ConvertFolderTest, WhatUnpackWroteConvertsBackToTheSameArchive) {
    run_ok({"unpack", "portal.dat", "portal_files", "-q"});
    run_ok({"unpack", "cell.dat", "cell_files", "-q"});
    struct Case {
        std::vector<std::string> make;  // writes a.zra, or cell_a.zra (the namespace zra-pack chooses by name)
        std::vector<std::string> options;  // convert's, beside the folder and the output
        std::string folders;               // the top of what unpack writes
    };
    const std::vector<Case> cases = {
        {{"convert", "portal.dat", "-o", "a.zra"}, {}, ""},
        {{"zra-pack", "cell_files", "cell_a.zra", "-c"}, {"-c"}, ""},
        {{"zra-pack", "portal_files", "a.zra", "--level", "9"}, {"--level", "9", "-j", "3"}, ""},
        {{"convert", "portal.dat", "cell.dat", "-o", "a.zra"}, {"-j", "1"}, "eor_cell eor_portal"},
        {{"convert", "portal.dat", "cell.dat", "--checksum", "-o", "a.zra"}, {"--checksum"}, "eor_cell eor_portal"},
        {{"convert", "portal.dat", "cell.dat", "--namespace-for", "cell.dat=mods/terrain", "-c", "-o", "a.zra"},
         {"-c", "--namespace-for", "unpacked/mods_terrain=mods/terrain"},
         "eor_portal mods_terrain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.make, " ")));
        const bool cell = c.make[0] == "zra-pack" && c.make[2] == "cell_a.zra";
        const std::string a = cell ? "cell_a.zra" : "a.zra";
        const std::string b = cell ? "cell_b.zra" : "b.zra";
        fs::remove_all(work / "unpacked");
        run_ok(c.make);
        run_ok({"unpack", a, "unpacked", "-q"});
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work / "unpacked")) {
            if (entry.is_directory()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(fmt::format("{}", fmt::join(names, " ")), c.folders);

        std::vector<std::string> args = {"convert", "unpacked", "-o", b};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expect(args, 0, summary(a, b), "");
        EXPECT_EQ(support::read_bytes(work / b), support::read_bytes(work / a));
        const auto [compressed, stored] = compressed_and_stored(work / b);
        if (c.options.empty() || c.options[0] == "-j") {
            EXPECT_EQ(compressed, 0);
        } else {
            EXPECT_GT(compressed, 0);
            EXPECT_GT(stored, 0) << "some entries do not get shorter compressed";
        }
    }
}

// Loose files go to the namespace given for their folder, else to the one
// zra-pack gives the output's name; namespace sub-folders to theirs; all of
// it beside a DAT and an archive in one run. Names without exactly one dot
// are skipped with zra-pack's notice; links are followed as zra-pack follows
// them (a link to nothing is left out, a link to a folder is a sub-folder).
TEST_F(ConvertFolderTest, LooseFilesFindTheirNamespaces) {
    write_loose(work / "loose", 0x0A, 0x06, "ten");
    write_loose(work / "loose", 0x0B, 0x22, "eleven");
    support::write_text(work / "loose/README", "not a resource");
    fs::create_symlink("missing", work / "loose/0000000C.0006");  // a link to nothing
    write_loose(work / "layout/eor_cell", 0xAAAA0001, 0x01, "a cell");
    write_loose(work / "elsewhere", 0x0D, 0x06, "thirteen");
    fs::create_symlink("../elsewhere", work / "layout/mine");
    fs::create_symlink("../loose/0000000A.0006", work / "layout/0000000E.0006");
    run_ok({"convert", "portal.dat", "-o", "portal.zra", "-q"});
    const auto portal = contents_of(work / "portal.zra");

    expect({"convert", "loose", "-o", "out.zra"}, 0,
           "Skipping README (expected format: [ID].[TYPE] in hex)\nConverted 2 files (9 bytes) into \"out.zra\"\n", "");
    EXPECT_EQ(contents_of(work / "out.zra"),
              (edit_test::Contents{{{"eor/portal", 0x0A}, {0x06, false, bytes("ten")}},
                                   {{"eor/portal", 0x0B}, {0x22, false, bytes("eleven")}}}));
    expect({"convert", "loose", "-o", "my_cells.zra", "-q"}, 0,
           "Skipping README (expected format: [ID].[TYPE] in hex)\n", "");
    EXPECT_EQ(contents_of(work / "my_cells.zra").begin()->first, (std::pair<std::string, std::uint32_t>{"eor/cell", 0x0A}));

    run_ok({"convert", "cell.dat", "-o", "cell.zra", "-q"});
    const auto run_all = run({"convert", "layout/", "portal.zra", "loose", "cell.dat", "--namespace-for",
                              "loose=mods/loose", "--namespace-for", "./layout/mine=mods/mine", "-o", "all.zra"});
    ASSERT_EQ(run_all.status, 0) << outcome(run_all);
    EXPECT_EQ(run_all.out, "Skipping README (expected format: [ID].[TYPE] in hex)\n" + summary("all.zra", "all.zra"));
    EXPECT_EQ(run_all.err, "");
    auto expected = portal;
    expected.merge(contents_of(work / "cell.zra"));
    expected.insert({{{"mods/loose", 0x0A}, {0x06, false, bytes("ten")}},
                     {{"mods/loose", 0x0B}, {0x22, false, bytes("eleven")}},
                     {{"eor/cell", 0xAAAA0001}, {0x01, false, bytes("a cell")}},
                     {{"mods/mine", 0x0D}, {0x06, false, bytes("thirteen")}},
                     {{"eor/portal", 0x0E}, {0x06, false, bytes("ten")}}});
    EXPECT_EQ(contents_of(work / "all.zra"), expected);
}

// Refused before anything is written, the output left as it was: an id
// met twice (across inputs, or in one folder under two names), a name with
// one dot that is not hexadecimal, a sub-folder of no known namespace, a
// --namespace-for that names no input folder's sub-folder or gives a bad
// label, and a file whose length is not the one it was listed with (a file
// of /proc, which states none).
TEST_F(ConvertFolderTest, RefusalsLeaveTheOutputAsItWas) {
    const std::uint32_t portal_id = support::portal_sample().files.front().id;
    write_loose(work / "dup", portal_id, 6, "again");
    write_loose(work / "twice", 1, 6, "one");
    support::write_text(work / "twice/1.6", "one again");
    write_loose(work / "badid", 1, 6, "one");
    support::write_text(work / "badid/0G.0006", "");
    write_loose(work / "badtype", 1, 6, "one");
    support::write_text(work / "badtype/1.x6", "");
    write_loose(work / "layout/extra", 1, 6, "one");
    const bool proc = fs::exists("/proc/version") && fs::file_size("/proc/version") == 0;
    fs::create_directories(work / "proc");
    fs::create_symlink("/proc/version", work / "proc/00000005.0006");
    support::write_text(work / "out.zra", kPrevious);

    struct Case {
        std::vector<std::string> inputs;
        std::string err;
    };
    const std::string too_many_ids = fmt::format("Error: Duplicate namespaced file eor/portal:{:08X} detected\n", portal_id);
    const std::vector<Case> cases = {
        {{"dup", "portal.dat"}, too_many_ids},
        {{"portal.dat", "dup"}, too_many_ids},
        {{"twice"}, "Error: Duplicate namespaced file eor/portal:00000001 detected\n"},
        {{"badid"}, "Error: Invalid hex ID in filename: 0G.0006\n\nCaused by:\n    invalid digit found in string\n"},
        {{"badtype"}, "Error: Invalid hex Type ID in filename: 1.x6\n\nCaused by:\n    invalid digit found in string\n"},
        {{"layout"},
         "Error: the folder \"layout/extra\" is named after no well-known namespace: give its label with "
         "--namespace-for layout/extra=LABEL\n"},
        {{"layout", "--namespace-for", "layout/other=x"},
         "Error: --namespace-for names \"layout/other\", which is not one of the inputs\n"},
        {{"layout", "--namespace-for", "layout/extra="},
         "Error: could not convert \"layout/extra\"\n\nCaused by:\n    Invalid namespace: namespace label cannot be "
         "empty\n"},
        {{"dup", "--namespace-for", "dup=bad\x01label"},
         "Error: could not convert \"dup\"\n\nCaused by:\n    Invalid namespace: namespace label \"bad\\u{1}label\" "
         "holds a control character\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {"-o", "out.zra"});
        expect(args, 1, "", c.err);
        EXPECT_EQ(support::read_text(work / "out.zra"), kPrevious);
    }
    if (!proc) GTEST_SKIP() << "no /proc/version of unstated length here";
    expect({"convert", "proc", "-o", "out.zra"}, 1, "",
           "Error: could not read eor/portal:00000005 from \"proc\"\n\nCaused by:\n    \"proc/00000005.0006\" changed "
           "while it was read: it is no longer the 0 bytes it was listed with\n");
    EXPECT_EQ(support::read_text(work / "out.zra"), kPrevious);
}

// An output inside the input folder: it is not there when the folder is
// listed, so it holds the folder's files only; once there it is a name
// like any other, so zra-pack's name rules refuse it; named like a
// resource, it is an input and is not overwritten. A pipe named like a
// resource is left out without being opened.
TEST_F(ConvertFolderTest, AnOutputInsideTheFolderIsNeverItsOwnInput) {
    write_loose(work / "in", 1, 6, "one");
    ASSERT_EQ(::mkfifo((work / "in/00000002.0006").c_str(), 0600), 0);
    support::RunOptions options;
    options.cwd = work.path();
    options.timeout_seconds = 20;
    const auto first = support::run_tool({"convert", "in", "-o", "in/packed.zra"}, options);
    EXPECT_EQ(first.status, 0) << outcome(first);
    EXPECT_EQ(first.out, "Converted 1 files (3 bytes) into \"in/packed.zra\"\n");
    EXPECT_EQ(contents_of(work / "in/packed.zra"),
              (edit_test::Contents{{{"eor/portal", 1}, {0x06, false, bytes("one")}}}));
    const auto packed = support::read_bytes(work / "in/packed.zra");
    expect({"convert", "in", "-o", "in/packed.zra"}, 1, "",
           "Error: Invalid hex ID in filename: packed.zra\n\nCaused by:\n    invalid digit found in string\n");
    fs::rename(work / "in/packed.zra", work / "in/000000FF.0001");
    expect({"convert", "in", "-o", "./in/../in/000000FF.0001"}, 1, "",
           "Error: could not write \"./in/../in/000000FF.0001\"\n\nCaused by:\n    the output is one of the inputs (the "
           "same file, perhaps by another name); it is not overwritten while it is read\n");
    EXPECT_EQ(support::read_bytes(work / "in/000000FF.0001"), packed);
}

}  // namespace
