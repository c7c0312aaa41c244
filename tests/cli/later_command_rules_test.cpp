// Rules of the commands beside the original ten, end to end: a named file
// is opened as itself, a namespace filter that selects nothing is an
// error, labels with control characters never reach a new archive and are
// reported by verify, and a report line never lands in data written to
// standard output.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

namespace fs = std::filesystem;
using workflow_test::outcome;

const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

dat::Bytes bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }

class LaterCommandRulesTest : public ::testing::Test {
protected:
    support::TempDir work;

    support::RunResult run(const std::vector<std::string>& args, const std::string& stdout_file = {}) const {
        support::RunOptions options;
        options.cwd = work.path();
        options.stdout_file = stdout_file;
        return support::run_tool(args, options);
    }
    void expect(const std::vector<std::string>& args, int status, const std::string& out,
                const std::string& err) const {
        const auto result = run(args);
        const std::string what = fmt::format("{}", fmt::join(args, " "));
        EXPECT_EQ(result.status, status) << what << "\n" << outcome(result);
        EXPECT_EQ(result.out, out) << what;
        EXPECT_EQ(result.err, err) << what;
    }
};

// "backup.bak" is that file, not the "backup.dat" beside it; an archive
// under any name is known by its magic; a path where nothing exists still
// finds its sibling. The original commands keep the sibling rule.
TEST_F(LaterCommandRulesTest, ANamedFileIsOpenedAsItself) {
    support::DatBuilder older(1024, 1);
    older.add_file(0x06000001, bytes("old"));
    older.write(work / "client_portal.bak");
    support::DatBuilder newer(1024, 1);
    newer.add_file(0x06000001, bytes("newer"));
    newer.write(work / "client_portal.dat");
    fs::copy_file(kSamples / "portal.zra", work / "archive.backup");

    expect({"diff", "client_portal.bak", "client_portal.dat"}, 3,
           "~ eor/portal:06000001 0006 3 -> 5\n0 added, 0 removed, 1 changed, 0 unchanged\n", "");
    expect({"verify", "archive.backup", "-q"}, 0, "", "");
    expect({"diff", "archive.backup", (kSamples / "portal.dat").string(), "-q"}, 0, "", "");
    expect({"unpack", "client_portal.bak", "out", "-q"}, 0, "", "");
    EXPECT_EQ(support::read_text(work / "out/06000001.0006"), "old");
    expect({"convert", "client_portal", "-o", "from_sibling.zra", "-q"}, 0, "", "");  // no such file: the sibling
    expect({"diff", "from_sibling.zra", "client_portal.dat", "-q"}, 0, "", "");
    expect({"export", "client_portal.bak", "0x06000001", "-o", "chosen.bin"}, 0,
           "Exported 06000001 to \"chosen.bin\"\n", "");
    EXPECT_EQ(support::read_text(work / "chosen.bin"), "newer");
}

// A filter that selects nothing would report "no differences" or unpack
// everything: a namespace neither container holds, or that a DAT's
// dataset does not have, is an error.
TEST_F(LaterCommandRulesTest, ANamespaceFilterThatSelectsNothingIsAnError) {
    fs::copy_file(kSamples / "portal.dat", work / "portal.dat");
    fs::copy_file(kSamples / "cell.dat", work / "cell.dat");
    support::DatBuilder other(512, 7);
    other.add_file(0x10, bytes("x"));
    other.write(work / "other.dat");
    expect({"unpack", "portal.dat", "out", "--namespace", "eor/cell"}, 1, "",
           "Error: Other error: the DAT's files are in namespace eor/portal, not eor/cell\n");
    expect({"unpack", "other.dat", "out", "--namespace", "eor/portal"}, 1, "",
           "Error: Other error: the DAT's dataset has no namespace, so none is eor/portal\n");
    EXPECT_FALSE(fs::exists(work / "out"));
    expect({"unpack", "cell.dat", "out", "--namespace", "eor/cell", "-q"}, 0, "", "");
    expect({"unpack", "cell.dat", "all", "-q"}, 0, "", "");
    EXPECT_EQ(workflow_test::folder_tree(work / "out"), workflow_test::folder_tree(work / "all"));
    expect({"diff", "portal.dat", "cell.dat", "--namespace", "eor/nowhere"}, 1, "",
           "Error: neither \"portal.dat\" nor \"cell.dat\" holds the namespace eor/nowhere\n");
}

// zra-pack and convert put no label with a control character into a new
// archive, from the command line or from an input archive; verify names
// such a stored label without printing it raw, and the original commands
// still open the archive.
TEST_F(LaterCommandRulesTest, LabelsWithControlCharactersStayOutOfNewArchives) {
    fs::create_directory(work / "in");
    support::write_text(work / "in/1.1", "x");
    fs::copy_file(kSamples / "portal.dat", work / "portal.dat");
    support::write_bytes(work / "evil.zra", support::ArchiveBuilder().add("a\tb", 1, bytes("one"), 6).build().bytes);

    const std::string refused = "Invalid namespace: namespace label \"{}\" holds a control character";
    expect({"zra-pack", "in", "out.zra", "--namespace", "fake\neor/portal:00000001"}, 1, "",
           "Error: " + fmt::format(fmt::runtime(refused), "fake\\neor/portal:00000001") + "\n");
    expect({"zra-pack", "in", "out.zra", "--namespace", "a\x7f"}, 1, "",
           "Error: " + fmt::format(fmt::runtime(refused), "a\\u{7f}") + "\n");
    expect({"convert", "evil.zra", "-o", "out.zra"}, 1, "",
           "Error: could not convert \"evil.zra\"\n\nCaused by:\n    " + fmt::format(fmt::runtime(refused), "a\\tb") +
               "\n");
    expect({"convert", "portal.dat", "--namespace-for", "portal.dat=x\ny", "-o", "out.zra"}, 1, "",
           "Error: could not convert \"portal.dat\"\n\nCaused by:\n    " +
               fmt::format(fmt::runtime(refused), "x\\ny") + "\n");
    EXPECT_FALSE(fs::exists(work / "out.zra"));
    expect({"verify", "evil.zra"}, 1,
           "index record 0: " + fmt::format(fmt::runtime(refused), "a\\tb") + "\nchecked 1 files: 1 problems\n", "");
    EXPECT_EQ(run({"list", "evil.zra"}).status, 0);
}

// Data written to standard output through its name stays exactly the data:
// the line that reports it goes to standard error.
TEST_F(LaterCommandRulesTest, ReportLinesLeaveDataOnStandardOutputAlone) {
    const std::string portal = (kSamples / "portal.dat").string();
    const auto expect_data = [&](const std::vector<std::string>& args, const std::string& data,
                                 const std::string& err) {
        const auto result = run(args);
        EXPECT_EQ(result.status, 0) << args[0] << "\n" << result.err;
        EXPECT_EQ(result.out, data) << args[0];
        EXPECT_EQ(result.err, err) << args[0];
    };
    const auto texture = run({"export", portal, "0x06000001", "-o", "texture.bin"});
    ASSERT_EQ(texture.status, 0);
    const auto texture_bytes = support::read_text(work / "texture.bin");
    expect_data({"export", portal, "0x06000001", "-o", "/dev/stdout"}, texture_bytes,
                "Exported 06000001 to \"/dev/stdout\"\n");
    expect_data({"extract", portal, "0x06000001", "-o", "/dev/stdout"}, texture_bytes.substr(24),
                "Extracted JPEG texture 06000001 to \"/dev/stdout\"\n");
    expect_data({"extract", portal, "0x0D000002", "-o", "/dev/stdout"},
                run({"export", portal, "0x0D000002", "-o", "/dev/stdout"}).out,
                "No extraction specialist for type 0D, exporting raw .bin\n");
    const auto spells = run({"spell-export", portal});
    expect_data({"spell-export", portal, "-o", "/dev/stdout"}, spells.out,
                "wrote 36 spells with 12 fields to /dev/stdout\n");

    // Standard output redirected to the very file named as the output.
    const std::string redirected = (work / "redirected.bin").string();
    auto result = run({"export", portal, "0x06000001", "-o", redirected}, redirected);
    EXPECT_EQ(result.err, fmt::format("Exported 06000001 to \"{}\"\n", redirected));
    EXPECT_EQ(support::read_text(redirected), texture_bytes);
    const std::string archive = (work / "redirected.zra").string();
    result = run({"convert", portal, "-o", archive}, archive);
    EXPECT_EQ(result.err, fmt::format("Converted 17 files (15968 bytes) into \"{}\"\n", archive));
    expect({"verify", archive, "-q"}, 0, "", "");
}

}  // namespace
