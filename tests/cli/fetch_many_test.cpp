// export and extract beyond one id: --stdout, several ids, --type and --all.
// Each is checked against what one-id runs of the original commands write.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/records.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;
using dat::Bytes;

// Turns file bytes into a string so they can be concatenated and compared with captured stdout.
std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Shared data: portal.dat with one record per extract branch, and two.zra holding 0x0600001A in
// two namespaces.
class FetchManyTest : public ToolFixture {
protected:
    void SetUp() override {
        support::DatBuilder builder(1024, 1);
        builder.add_file(0x0600001A, support::jpeg_texture_record(0x0600001A));
        builder.add_file(0x06000123, support::texture_record(0x06000123, 21, 4, 4, support::pattern_bytes(64, 1)));
        builder.add_file(0x0A000001, support::sound_record(0x0A000001, {}, support::pcm_tone(200)));
        builder.add_file(0x01000001, support::pattern_bytes(1500, 4));
        builder.add_file(0x0D000002, support::repetitive_bytes(3000, 5), {.lrs = true});
        builder.write(dir / "portal.dat");

        support::ArchiveBuilder archive;
        // The same id sits in eor/cell and eor/portal, and the portal copy is compressed; the last
        // argument is the type code list reports.
        archive.add("eor/cell", 0x0600001A, support::texture_record(0x0600001A, 21, 2, 2, support::pattern_bytes(8, 6)), 6)
            .add_compressed("eor/portal", 0x0600001A, support::jpeg_texture_record(0x0600001A), 6)
            .add("eor/portal", 0x0D000002, support::pattern_bytes(70, 7), 0x0D);
        support::write_bytes(path("two.zra"), archive.build().bytes);
    }

    // What one run per id writes, named as it names it, and its report.
    std::pair<std::map<std::string, Bytes>, std::string> one_by_one(const std::string& command,
                                                                     const std::string& container,
                                                                     const std::vector<std::string>& ids,
                                                                     const std::vector<std::string>& more = {}) {
        // Runs take place in a fresh subfolder and reach the container through "../", so the
        // folder afterwards holds only what those runs wrote.
        std::filesystem::create_directories(path("single"));
        std::map<std::string, Bytes> files;
        std::string report;
        for (const auto& id : ids) {
            std::vector<std::string> args{command, "../" + container, id};
            args.insert(args.end(), more.begin(), more.end());
            support::RunOptions options;
            options.cwd = path("single");
            const auto result = support::run_tool(args, options);
            // Every single-id run must succeed; their stdout lines, joined in id order, form the
            // report.
            EXPECT_EQ(result.status, 0) << result.err;
            report += result.out;
        }
        // Keyed by file name, so the map's sorted order makes comparisons independent of the order
        // of writing.
        for (const auto& file : std::filesystem::directory_iterator(path("single"))) {
            files[file.path().filename().string()] = support::read_bytes(file.path());
        }
        // Removed so that a later call starts from an empty folder.
        std::filesystem::remove_all(path("single"));
        return {files, report};
    }

    // Reads a folder into a name-keyed map in the same shape as one_by_one's, so the two compare
    // directly.
    std::map<std::string, Bytes> folder(const std::string& name) const {
        std::map<std::string, Bytes> files;
        for (const auto& file : std::filesystem::directory_iterator(path(name))) {
            files[file.path().filename().string()] = support::read_bytes(file.path());
        }
        return files;
    }
};

TEST_F(FetchManyTest, StdoutCarriesExactlyTheBytesOfTheFilesWritten) {
    const std::vector<std::string> ids{"0x0600001A", "0x06000123", "0x0A000001", "0x0D000002"};
    // export writes .bin while extract writes .jpg, .wav or .bin; both must stream exactly those
    // file bytes.
    for (const std::string command : {"export", "extract"}) {
        const auto files = one_by_one(command, "portal.dat", ids).first;
        std::string joined;
        for (const auto& id : ids) {
            auto one = run({command, "portal.dat", id, "--stdout"});
            EXPECT_EQ(one.status, 0) << one.err;
            // With --stdout nothing is announced: stderr stays empty and stdout carries only data.
            EXPECT_EQ(one.err, "");
            joined += one.out;
        }
        std::string expected;  // the files in the order asked
        for (const auto& id : ids) {
            for (const auto& [name, bytes] : files) {
                // A file belongs to an id when its name starts with the id's hex digits (substr(2)
                // drops "0x"), e.g. 0600001A.jpg for 0x0600001A.
                if (name.starts_with(id.substr(2))) expected += text_of(bytes);
            }
        }
        EXPECT_EQ(joined, expected) << command;
        // All ids in one run with -O and three jobs must give the same concatenation, in the order
        // asked.
        std::vector<std::string> args{command, "portal.dat", "-O", "-j", "3"};
        args.insert(args.end(), ids.begin(), ids.end());
        expect_run(args, {0, expected, ""});
    }
}

TEST_F(FetchManyTest, SeveralIdsWriteWhatOneIdRunsWrite) {
    struct Case {
        std::string command, container;
        std::vector<std::string> ids, more;
    };
    for (const auto& c : std::vector<Case>{
             {"export", "portal.dat", {"0x0D000002", "0x0600001A", "0x01000001"}, {}},
             {"extract", "portal.dat", {"0x0600001A", "0x06000123", "0x0A000001", "0x01000001"}, {}},
             {"export", "two.zra", {"0x0600001A", "0x0D000002"}, {"--namespace", "eor/portal"}},
         }) {
        const auto [files, report] = one_by_one(c.command, c.container, c.ids, c.more);
        // One job and four jobs must write the same files and report the lines in the same order.
        for (const std::string jobs : {"1", "4"}) {
            // Cleared each round so the folder comparison sees only this run's files.
            std::filesystem::remove_all(path("out"));
            // out/deep does not exist yet; a run with several ids creates it.
            std::vector<std::string> args{c.command, c.container, "-o", "out/deep", "-j", jobs};
            args.insert(args.end(), c.ids.begin(), c.ids.end());
            args.insert(args.end(), c.more.begin(), c.more.end());
            const auto result = run(args);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            std::string in_folder = report;
            // Moves each quoted name in the report into the folder, e.g. ` to "0600001A.bin"`
            // becomes ` to "out/deep/0600001A.bin"`. Lines without ` to "`, such as raw-fallback
            // notices, stay as they are. Stepping 5 past a match lands on the inserted prefix,
            // which holds no match.
            for (std::size_t at = 0; (at = in_folder.find(" to \"", at)) != std::string::npos; at += 5) {
                in_folder.insert(at + 5, "out/deep/");
            }
            EXPECT_EQ(result.out, in_folder) << c.command << " -j " << jobs;
            EXPECT_EQ(folder("out/deep"), files) << c.command << " -j " << jobs;
        }
    }
}

TEST_F(FetchManyTest, TypeAndAllSelectFromTheWholeContainer) {
    // --type takes comma-separated hex type bytes: 6 and A select the two textures and the sound,
    // but not the model or the 0x0D file.
    expect_run({"export", "portal.dat", "--type", "6,A", "-q"},
               {0,
                "Exported 0600001A to \"0600001A.bin\"\nExported 06000123 to \"06000123.bin\"\n"
                "Exported 0A000001 to \"0A000001.bin\"\n",
                ""});
    // Every namespace of an archive: export's names keep them apart.
    expect_run({"export", "two.zra", "--all", "-o", "all"},
               {0,
                "Exported 0600001A to \"all/eor_cell_0600001A.bin\"\n"
                "Exported 0600001A to \"all/eor_portal_0600001A.bin\"\n"
                "Exported 0D000002 to \"all/eor_portal_0D000002.bin\"\n",
                ""});
    // Limited to eor/cell, only that copy of 0x0600001A is chosen, and its format 21 sends it out
    // raw.
    expect_run({"extract", "two.zra", "--all", "--namespace", "eor/cell", "-o", "cell"},
               {0, "Texture 0600001A is not a JPEG (Format 21), exporting as .bin\n", ""});
    EXPECT_EQ(folder("cell").size(), 1u);
    // extract's "{id}.jpg" would be one name for two namespaces.
    expect_run({"extract", "two.zra", "--all", "-o", "x"},
               {1, "",
                "Error: files of several namespaces would share names in one folder; choose one with --namespace\n"});
    // The name clash is found before anything is written, so the folder is never created.
    EXPECT_FALSE(std::filesystem::exists(path("x")));
    // An unknown namespace is an error of its own and writes nothing.
    expect_run({"export", "two.zra", "--all", "--namespace", "eor/none"}, {1, "", "Error: Other error: the archive holds no namespace eor/none\n"});
}

TEST_F(FetchManyTest, OptionsThatCannotGoTogetherAreUsageErrors) {
    // Each case is a usage error: no id and no selector (with or without -o), --all or --type next
    // to explicit ids, -O next to -o, and a type that is not hex.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "portal.dat"},
             {"extract", "portal.dat", "-o", "x"},
             {"export", "portal.dat", "1", "--all"},
             {"export", "portal.dat", "1", "--type", "6"},
             {"extract", "portal.dat", "1", "-O", "-o", "x"},
             {"export", "portal.dat", "--type", "G"},
         }) {
        const auto result = run(args);
        // Usage errors exit 2 with the subcommand's usage on stderr and nothing on stdout.
        EXPECT_EQ(result.status, 2) << args[1] << " " << args.back();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: dat-tool " + args[0]), std::string::npos) << result.err;
    }
}

TEST_F(FetchManyTest, AFailureStopsTheRunAndNamesWhatFailed) {
    // Every id is found before anything is read: a missing one writes nothing.
    // Copied from list, 01000001 is read as decimal: the note says so.
    expect_run({"export", "portal.dat", "0x0600001A", "01000001", "-o", "out"},
               {1, "",
                "note: 01000001 was read as decimal; use 0x01000001 for hexadecimal\n"
                "Error: File ID 000F4241 not found in provider\n"});
    // With several ids, the error quotes the id that failed to parse.
    expect_run({"export", "portal.dat", "0x0600001A", "zz-1"}, {1, "", "Error: \"zz-1\": invalid digit found in string\n"});
    // 01000001 without 0x is decimal 1000001, i.e. 0x000F4241, which does not exist; with -O the
    // note and the error are the same.
    expect_run({"export", "portal.dat", "01000001", "-O"},
               {1, "",
                "note: 01000001 was read as decimal; use 0x01000001 for hexadecimal\n"
                "Error: File ID 000F4241 not found in provider\n"});
    // The original command keeps its output exactly.
    expect_run({"export", "portal.dat", "01000001"}, {1, "", "Error: File ID 000F4241 not found in provider\n"});
    // The missing id is found before the good one is written, so neither the out folder nor a
    // default-named file appears.
    EXPECT_FALSE(std::filesystem::exists(path("out")));
    EXPECT_FALSE(std::filesystem::exists(path("0600001A.bin")));

    // A stored frame that does not decode: the files before it are written.
    support::ArchiveBuilder archive;
    // Id 2 states flags 1 and 100 decoded bytes but stores 30 bytes of pattern, so decoding it
    // fails; ids 1 and 3 are plain.
    archive.add("eor/portal", 1, support::pattern_bytes(10, 1), 6)
        .add_entry({.ns = "eor/portal", .file_id = 2, .type_id = 6, .stored = support::pattern_bytes(30, 2),
                    .size = 100, .flags = 1})
        .add("eor/portal", 3, support::pattern_bytes(10, 3), 6);
    support::write_bytes(path("bad.zra"), archive.build().bytes);
    // Both --all with two jobs and explicit ids stop at id 2: id 1 is written and announced, and
    // id 3 never is.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "bad.zra", "--all", "-o", "bad", "-j", "2"}, {"export", "bad.zra", "1", "2", "3", "-o", "bad"}}) {
        // Cleared so that each run's folder count starts from nothing.
        std::filesystem::remove_all(path("bad"));
        const auto result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Exported 00000001 to \"bad/eor_portal_00000001.bin\"\n");
        EXPECT_TRUE(result.err.starts_with("Error: could not read eor/portal:00000002\n\nCaused by:\n")) << result.err;
        // Exactly one file remains, the one for id 1.
        EXPECT_EQ(folder("bad").size(), 1u);
    }
}

}  // namespace
