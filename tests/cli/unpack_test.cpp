// unpack end to end: where files go (one folder, a folder per namespace,
// one namespace), which files (types, native formats), and what can never
// happen (writing outside the output, following links there, a partial
// file under its name after a kill), on file systems with and without
// unnamed files (EntryFile in output.hpp).

#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include "dattool/dat/output.hpp"
#include "support/archive_builder.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::folder_tree;
using workflow_test::outcome;
using workflow_test::run_in;
using Tree = std::map<std::string, std::string>;

dat::Bytes bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }
std::string text(const dat::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class UnpackTest : public ::testing::Test {
protected:
    support::TempDir work;

    void write_archive(const std::string& name, const support::ArchiveBuilder& builder) const {
        support::write_bytes(work / name, builder.build().bytes);
    }
    support::RunResult unpack(std::vector<std::string> args) const {
        args.insert(args.begin(), "unpack");
        return run_in(work.path(), args);
    }
    // With DAT_TOOL_FAULT_POINT set to `fault` (libs/dat/src/archive/fault_points.hpp).
    support::RunResult unpack_with_fault(std::vector<std::string> args, const std::string& fault) const {
        args.insert(args.begin(), "unpack");
        support::RunOptions options;
        options.cwd = work.path();
        options.env = {"DAT_TOOL_FAULT_POINT=" + fault};
        return support::run_tool(args, options);
    }
};

// The faults that run unpack as a file system without unnamed files would,
// and as one with them.
const std::vector<std::string> kFileSystems = {"none", "no-unnamed-files"};

TEST_F(UnpackTest, ArchiveOfSeveralNamespacesGetsAFolderEach) {
    write_archive("two.zra", support::ArchiveBuilder()
                                 .add("eor/portal", 0x06000001, bytes("texture"), 6)
                                 .add_compressed("eor/portal", 0x0A000002, support::patterned_bytes(3000), 0xA)
                                 .add("eor/cell", 0xA9B4FFFF, bytes("land"), 0xFE));
    const auto run = unpack({"two.zra", "out/nested"});
    EXPECT_EQ(run.status, 0) << outcome(run);
    EXPECT_EQ(run.out, "Unpacked 3 files (3011 bytes) into \"out/nested\"\n");
    EXPECT_EQ(run.err, "");
    const Tree expected = {{"eor_cell", "<dir>"},
                           {"eor_cell/A9B4FFFF.00FE", "land"},
                           {"eor_portal", "<dir>"},
                           {"eor_portal/06000001.0006", "texture"},
                           {"eor_portal/0A000002.000A", text(support::patterned_bytes(3000))}};
    EXPECT_EQ(folder_tree(work / "out/nested"), expected);

    // One namespace goes straight into the folder; the rest stays out.
    EXPECT_EQ(unpack({"two.zra", "cell", "--namespace", "eor/cell", "-q"}).out, "");
    EXPECT_EQ(folder_tree(work / "cell"), (Tree{{"A9B4FFFF.00FE", "land"}}));
}

TEST_F(UnpackTest, TypeFilterAndNamesOfLargeTypeCodes) {
    write_archive("one.zra", support::ArchiveBuilder()
                                 .add("eor/portal", 1, bytes("a"), 6)
                                 .add("eor/portal", 2, bytes("b"), 0xA)
                                 .add("eor/portal", 3, bytes("c"), 0x12345)
                                 .add("eor/portal", 4, bytes("d"), 7));
    EXPECT_EQ(unpack({"one.zra", "some", "--type", "6,12345", "--type", "a"}).out,
              "Unpacked 3 files (3 bytes) into \"some\"\n");
    EXPECT_EQ(folder_tree(work / "some"),
              (Tree{{"00000001.0006", "a"}, {"00000002.000A", "b"}, {"00000003.12345", "c"}}));

    const auto bad = unpack({"one.zra", "none", "--type", "6,zz"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("'zz' is not a hexadecimal type code"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(work / "none"));
}

// Labels that would name something other than a folder inside the output
// are prefixed; labels flattening to one folder are refused.
TEST_F(UnpackTest, HostileNamespaceLabelsStayInsideTheOutput) {
    support::ArchiveBuilder hostile;
    const std::vector<std::string> labels = {".", "..", "../..", "-rf", ".hidden", "ns_x", "a/../b", "/", "x"};
    for (const auto& label : labels) hostile.add(label, 1, bytes(label), 0);
    std::filesystem::create_directories(work / "inside");
    write_archive("inside/hostile.zra", hostile);
    const auto run = unpack({"inside/hostile.zra", "inside/out"});
    ASSERT_EQ(run.status, 0) << outcome(run);
    Tree expected;
    for (const auto& [label, folder] : std::vector<std::pair<std::string, std::string>>{{".", "ns_."},
                                                                                        {"..", "ns_.."},
                                                                                        {"../..", "ns_.._.."},
                                                                                        {"-rf", "ns_-rf"},
                                                                                        {".hidden", "ns_.hidden"},
                                                                                        {"ns_x", "ns_ns_x"},
                                                                                        {"a/../b", "a_.._b"},
                                                                                        {"/", "_"},
                                                                                        {"x", "x"}}) {
        expected[folder] = "<dir>";
        expected[folder + "/00000001.0000"] = label;
    }
    EXPECT_EQ(folder_tree(work / "inside/out"), expected);
    EXPECT_EQ(folder_tree(work.path()).size(), 3 + expected.size()) << "inside, its archive, out and out's tree only";

    write_archive("clash.zra",
                  support::ArchiveBuilder().add("eor/portal", 1, bytes("a")).add("eor:portal", 1, bytes("b")));
    const auto clash = unpack({"clash.zra", "clash"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err,
              "Error: Other error: the namespaces eor/portal and eor:portal would share the folder "
              "\"clash/eor_portal\"; unpack them one at a time\n");
}

// A link in the output is replaced, never followed: nothing outside changes.
TEST_F(UnpackTest, LinksInTheOutputAreReplacedNotFollowed) {
    write_archive("two.zra",
                  support::ArchiveBuilder().add("eor/portal", 1, bytes("new"), 6).add("eor/cell", 2, bytes("c"), 6));
    support::write_text(work / "outside.txt", "precious");
    std::filesystem::create_directories(work / "out/eor_portal");
    std::filesystem::create_symlink("../../outside.txt", work / "out/eor_portal/00000001.0006");
    support::write_text(work / "out/eor_portal/unrelated", "kept");
    ASSERT_EQ(unpack({"two.zra", "out"}).status, 0);
    EXPECT_EQ(support::read_text(work / "outside.txt"), "precious");
    EXPECT_EQ(folder_tree(work / "out"), (Tree{{"eor_cell", "<dir>"},
                                               {"eor_cell/00000002.0006", "c"},
                                               {"eor_portal", "<dir>"},
                                               {"eor_portal/00000001.0006", "new"},
                                               {"eor_portal/unrelated", "kept"}}));

    // A namespace folder that is a link is refused before anything is written through it.
    std::filesystem::create_directories(work / "elsewhere");
    std::filesystem::create_directories(work / "linked");
    std::filesystem::create_directory_symlink("../elsewhere", work / "linked/eor_cell");
    const auto run = unpack({"two.zra", "linked"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Error: could not create \"linked/eor_cell\"\n\nCaused by:\n    Too many levels of symbolic links "
              "(os error 40)\n");
    EXPECT_TRUE(std::filesystem::is_empty(work / "elsewhere"));

    // The output folder itself was named by the user: a link to it is fine.
    std::filesystem::create_directory_symlink("elsewhere", work / "via_link");
    ASSERT_EQ(unpack({"two.zra", "via_link", "--namespace", "eor/cell"}).status, 0);
    EXPECT_EQ(folder_tree(work / "elsewhere"), (Tree{{"00000002.0006", "c"}}));
}

TEST_F(UnpackTest, FailuresNameWhatFailed) {
    support::ArchiveEntry broken{.ns = "eor/portal",
                                 .file_id = 2,
                                 .stored = bytes("not a zstd frame"),
                                 .size = 100,
                                 .flags = dat::kZraFlagCompressed};
    write_archive("damaged.zra", support::ArchiveBuilder()
                                     .add("eor/portal", 1, bytes("fine"), 6)
                                     .add_entry(broken)
                                     .add("eor/portal", 3, bytes("never"), 6));
    const auto damaged = unpack({"damaged.zra", "out", "--jobs", "3"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(
        damaged.err,
        "Error: could not read eor/portal:00000002\n\nCaused by:\n    Failed to recover compressed file 00000002\n");
    EXPECT_EQ(folder_tree(work / "out"), (Tree{{"00000001.0006", "fine"}})) << "files before it stay; none after";

    write_archive("one.zra", support::ArchiveBuilder().add("eor/portal", 1, bytes("a")));
    EXPECT_EQ(unpack({"one.zra", "x", "--namespace", "eor/cell"}).err,
              "Error: Other error: the archive holds no namespace eor/cell\n");
    EXPECT_EQ(unpack({"one.zra", "x", "--namespace", ""}).err,
              "Error: Invalid namespace: namespace label cannot be empty\n");
    support::write_text(work / "file", "");
    EXPECT_EQ(unpack({"one.zra", "file/sub"}).err,
              "Error: could not create \"file/sub\"\n\nCaused by:\n    Not a directory (os error 20)\n");
    EXPECT_EQ(unpack({"missing.dat", "x"}).err.substr(0, 34), "Error: Failed to open file at miss");
}

// A name already taken is replaced, whatever is there and whichever way
// the file was made; a folder there fails the file, and the archive itself
// is never replaced.
TEST_F(UnpackTest, TakenNamesAreReplacedOnEveryFileSystem) {
    write_archive("a.zra", support::ArchiveBuilder()
                               .add("eor/portal", 1, bytes("new file"), 6)
                               .add("eor/portal", 2, bytes("new link"), 6)
                               .add("eor/portal", 3, bytes("free"), 6)
                               .add("eor/portal", 4, bytes("never"), 6));
    support::write_text(work / "outside.txt", "precious");
    for (const auto& fault : kFileSystems) {
        SCOPED_TRACE(fault);
        const auto out = work / "out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out / "00000004.0006");
        support::write_text(out / "00000001.0006", "old");
        std::filesystem::create_symlink("../outside.txt", out / "00000002.0006");
        const auto run = unpack_with_fault({"a.zra", "out", "--jobs", "2"}, fault);
        EXPECT_EQ(run.status, 1) << outcome(run);
        EXPECT_EQ(run.err, "Error: could not write \"out/00000004.0006\"\n\nCaused by:\n    Is a directory (os error 21)\n");
        EXPECT_EQ(folder_tree(out), (Tree{{"00000001.0006", "new file"},
                                          {"00000002.0006", "new link"},
                                          {"00000003.0006", "free"},
                                          {"00000004.0006", "<dir>"}}))
            << "no temporary file stays";
        EXPECT_EQ(support::read_text(work / "outside.txt"), "precious");

        // The archive under the name of one of its files, in the output.
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::filesystem::copy_file(work / "a.zra", out / "00000002.0006");
        const auto input = unpack_with_fault({"out/00000002.0006", "out"}, fault);
        EXPECT_EQ(input.status, 1) << outcome(input);
        EXPECT_EQ(input.err,
                  "Error: could not write \"out/00000002.0006\"\n\nCaused by:\n    the output is one of the inputs (the "
                  "same file, perhaps by another name); it is not overwritten while it is read\n");
        EXPECT_EQ(folder_tree(out).size(), 2u) << "the file before it and the archive, untouched";
        EXPECT_EQ(support::read_bytes(out / "00000002.0006"), support::read_bytes(work / "a.zra"));
    }
}

// Many neighbours, small and large, plain and compressed, pass through the
// batches and the runs read at once (a mebibyte at most, stored and
// decoded) whole and in order, with any number of jobs.
TEST_F(UnpackTest, NeighboursReadTogetherComeOutWhole) {
    support::ArchiveBuilder builder;
    Tree expected;
    for (std::uint32_t id = 1; id <= 300; ++id) {
        // Around the 70th and the 200th, files that fill or pass a run alone.
        const std::size_t size = id == 70 ? (std::size_t{1} << 20) + 1 : id == 200 ? 900'000 : (id * 37) % 5000;
        const auto data = support::patterned_bytes(size, id);
        if (id % 3 == 0) {
            builder.add_compressed("eor/portal", id, data, 6);
        } else {
            builder.add("eor/portal", id, data, 6);
        }
        expected[fmt::format("{:08X}.0006", id)] = text(data);
    }
    write_archive("many.zra", builder);
    for (const std::string jobs : {"1", "3"}) {
        const auto run = unpack({"many.zra", "out" + jobs, "--jobs", jobs, "-q"});
        EXPECT_EQ(run.status, 0) << outcome(run);
        EXPECT_EQ(folder_tree(work / ("out" + jobs)), expected) << jobs << " jobs";
    }
}

// A kill at any file leaves under each name the old file or the new one,
// whole, never part of one; the next unpack removes the temporary files
// that a replacement left and finishes the work.
TEST_F(UnpackTest, AKilledUnpackLeavesNoPartialFile) {
    support::ArchiveBuilder builder;
    Tree fresh;
    for (std::uint32_t id = 1; id <= 40; ++id) {
        const auto data = support::patterned_bytes(3000 + id, id);
        builder.add("eor/portal", id, data, 6);
        fresh[fmt::format("{:08X}.0006", id)] = text(data);
    }
    write_archive("a.zra", builder);
    for (const bool replacing : {false, true}) {
        for (const int point : {1, 17, 40}) {
            SCOPED_TRACE(fmt::format("replacing {}, killed at file {}", replacing, point));
            const auto out = work / "out";
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            if (replacing) {
                for (const auto& [name, data] : fresh) support::write_text(out / name, "old " + name);
            }
            const auto killed = unpack_with_fault({"a.zra", "out", "--jobs", "2"}, fmt::format("kill:{}", point));
            EXPECT_NE(killed.signal, 0) << outcome(killed);
            for (const auto& [name, data] : folder_tree(out)) {
                if (dat::is_temporary_name(name)) continue;
                ASSERT_TRUE(fresh.contains(name)) << name;
                if (data != fresh.at(name)) EXPECT_EQ(data, "old " + name) << "neither old nor whole";
            }
            const auto again = unpack({"a.zra", "out", "--jobs", "2"});
            EXPECT_EQ(again.status, 0) << outcome(again);
            EXPECT_EQ(folder_tree(out), fresh);
        }
    }
}

}  // namespace
