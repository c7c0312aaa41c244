// convert end to end: what goes into the archive and under which
// namespace, what is refused before anything is written, and that a
// failure, a kill or a full disk never leaves a partial archive at the
// output's path.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/archive/reader.hpp"
#include "support/archive_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_cli.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::folder_tree;
using workflow_test::outcome;
using workflow_test::run_in;

dat::Bytes bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }

constexpr const char* kPrevious = "previous archive";

class ConvertTest : public ::testing::Test {
protected:
    support::TempDir work;

    support::RunResult convert(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"convert"};
        all.insert(all.end(), args.begin(), args.end());
        return run_in(work.path(), all);
    }
    void write_archive(const std::string& name, const support::ArchiveBuilder& builder) const {
        support::write_bytes(work / name, builder.build().bytes);
    }
    // The output still holds what was there before, and nothing else was left beside it.
    void expect_previous_output_only(const std::filesystem::path& dir, const std::set<std::string>& inputs) const {
        EXPECT_EQ(support::read_text(dir / "out.zra"), kPrevious);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        std::set<std::string> expected = inputs;
        expected.insert("out.zra");
        EXPECT_EQ(names, expected);
    }
};

struct Record {
    std::string ns;
    std::uint32_t id;
    std::uint32_t type;
    std::uint8_t flags;
    friend bool operator==(const Record&, const Record&) = default;
};

std::vector<Record> records_of(const std::filesystem::path& archive) {
    const auto reader = dat::ZraReader::open(archive).value();
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto e = reader.read_entry_at(i).value();
        records.push_back({std::string(e.namespace_id().value().as_str()), e.file_id, e.type_id, e.flags});
    }
    return records;
}

TEST_F(ConvertTest, ArchivesKeepNamespacesTypesAndPrunedFlagsInKeyOrder) {
    write_archive("a.zra", support::ArchiveBuilder()
                               .add("eor/portal", 9, bytes("nine"), 0x77, dat::kZraFlagPruned)
                               .add_compressed("mod/extra", 1, support::patterned_bytes(500), 5));
    write_archive(
        "b.zra",
        support::ArchiveBuilder().add("eor/cell", 3, bytes("three"), 0xFE).add("eor/portal", 1, bytes("one"), 6));
    const auto run = convert({"b.zra", "a.zra", "-o", "out.zra"});
    ASSERT_EQ(run.status, 0) << outcome(run);
    EXPECT_EQ(run.out, "Converted 4 files (512 bytes) into \"out.zra\"\n");
    EXPECT_EQ(records_of(work / "out.zra"), (std::vector<Record>{{"eor/cell", 3, 0xFE, 0},
                                                                 {"eor/portal", 1, 6, 0},
                                                                 {"eor/portal", 9, 0x77, dat::kZraFlagPruned},
                                                                 {"mod/extra", 1, 5, 0}}));
    EXPECT_EQ(convert({"a.zra", "-c", "-o", "c.zra", "-q"}).out, "");
    EXPECT_EQ(records_of(work / "c.zra")[1].flags, dat::kZraFlagCompressed);
}

TEST_F(ConvertTest, RepeatedPairsAndUnnamedDatasetsAreRefusedBeforeWriting) {
    support::write_text(work / "out.zra", kPrevious);
    write_archive("a.zra", support::ArchiveBuilder().add("eor/portal", 0x0600001A, bytes("a")));
    workflow_test::write_sample(work.path(), support::portal_sample());
    support::DatBuilder(1024, 7).add_file(0x0600001A, bytes("odd")).write(work / "odd.dat");

    EXPECT_EQ(convert({"portal.dat", "a.zra", "odd.dat", "-o", "out.zra"}).err,
              "Error: \"odd.dat\" is a DAT of no known dataset: give its namespace with --namespace-for "
              "odd.dat=LABEL\n");
    EXPECT_EQ(convert({"a.zra", "odd.dat", "--namespace-for", "odd.dat=eor/portal", "-o", "out.zra"}).err,
              "Error: Duplicate namespaced file eor/portal:0600001A detected\n");
    EXPECT_EQ(convert({"portal.dat", "portal.dat", "-o", "out.zra"}).err,
              "Error: Duplicate namespaced file eor/portal:01000001 detected\n");
    EXPECT_EQ(convert({"a.zra", "--namespace-for", "a.zra=x", "-o", "out.zra"}).err,
              "Error: \"a.zra\" is an archive: its entries keep their own namespaces\n");
    EXPECT_EQ(convert({"a.zra", "--namespace-for", "b.zra=x", "-o", "out.zra"}).err,
              "Error: --namespace-for names \"b.zra\", which is not one of the inputs\n");
    EXPECT_EQ(convert({"a.zra", "--namespace-for", "x", "-o", "out.zra"}).err,
              "Error: --namespace-for takes PATH=LABEL, not x\n");
    EXPECT_EQ(
        convert({"odd.dat", "--namespace-for", "odd.dat=", "-o", "out.zra"}).err,
        "Error: could not convert \"odd.dat\"\n\nCaused by:\n    Invalid namespace: namespace label cannot be empty\n");
    expect_previous_output_only(work.path(), {"a.zra", "portal.dat", "odd.dat"});

    const auto named = convert({"odd.dat", "--namespace-for", "odd.dat=mods/odd", "-o", "odd.zra"});
    ASSERT_EQ(named.status, 0) << outcome(named);
    EXPECT_EQ(records_of(work / "odd.zra"), (std::vector<Record>{{"mods/odd", 0x0600001A, 6, 0}}));
    EXPECT_EQ(convert({"a.zra"}).status, 2) << "the output is required";
}

// Frames with a checksum: the flag is in every frame's header, zstd itself
// accepts them, and a changed byte is caught when the entry is decoded.
TEST_F(ConvertTest, ChecksumsAreStoredAndChecked) {
    workflow_test::write_sample(work.path(), support::portal_sample());
    ASSERT_EQ(convert({"portal.dat", "--checksum", "-o", "sum.zra"}).status, 0);
    const auto reader = dat::ZraReader::open(work / "sum.zra").value();
    auto archive = support::read_bytes(work / "sum.zra");
    std::optional<dat::ZraEntry> largest;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto entry = reader.read_entry_at(i).value();
        if (!entry.compressed()) continue;
        constexpr std::uint8_t kChecksumFlag = 0x04;  // frame header descriptor, after the 4-byte magic
        EXPECT_EQ(archive[entry.offset + 4] & kChecksumFlag, kChecksumFlag) << entry.file_id;
        if (!largest || entry.comp_size > largest->comp_size) largest = entry;
    }
    ASSERT_TRUE(largest);
    const dat::Bytes frame(archive.begin() + largest->offset, archive.begin() + largest->offset + largest->comp_size);
    if (support::zstd_cli()) {
        EXPECT_EQ(support::zstd_cli_decompress(frame), reader.read_entry_data(*largest).value());
    }
    EXPECT_EQ(run_in(work.path(), {"verify", "sum.zra"}).status, 0);

    archive[largest->offset + largest->comp_size - 6] ^= 0x20;  // inside the data, before the checksum
    support::write_bytes(work / "sum.zra", archive);
    const auto verified = run_in(work.path(), {"verify", "sum.zra"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.out.find(fmt::format("eor/portal:{:08X}: zstd data does not decode: ", largest->file_id)),
              std::string::npos)
        << verified.out;
    EXPECT_EQ(run_in(work.path(), {"export", "sum.zra", fmt::format("0x{:08X}", largest->file_id)}).status, 1);
}

// zstd's levels: 3 is -c's bytes, the others are ordinary frames zstd
// decodes; above 19 only with --ultra, as zstd asks.
TEST_F(ConvertTest, LevelsChooseTheFrames) {
    workflow_test::write_sample(work.path(), support::portal_sample());
    ASSERT_EQ(convert({"portal.dat", "-c", "-o", "c.zra"}).status, 0);
    for (const std::vector<std::string>& level : {std::vector<std::string>{"--level", "3"}, {"--level=3", "-c"}}) {
        std::vector<std::string> args = {"portal.dat", "-o", "3.zra"};
        args.insert(args.end(), level.begin(), level.end());
        ASSERT_EQ(convert(args).status, 0);
        EXPECT_EQ(support::read_bytes(work / "3.zra"), support::read_bytes(work / "c.zra"));
    }
    for (const std::vector<std::string>& level : {std::vector<std::string>{"--level", "1"}, {"--level", "19"},
                                                 {"--level", "22", "--ultra"}}) {
        std::vector<std::string> args = {"portal.dat", "-o", "l.zra"};
        args.insert(args.end(), level.begin(), level.end());
        const auto converted = convert(args);
        ASSERT_EQ(converted.status, 0) << outcome(converted);
        const auto reader = dat::ZraReader::open(work / "l.zra").value();
        const auto archive = support::read_bytes(work / "l.zra");
        std::size_t frames = 0;
        for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
            const auto entry = reader.read_entry_at(i).value();
            if (!entry.compressed() || !support::zstd_cli()) continue;
            const dat::Bytes frame(archive.begin() + entry.offset, archive.begin() + entry.offset + entry.comp_size);
            EXPECT_EQ(support::zstd_cli_decompress(frame), reader.read_entry_data(entry).value()) << level[1];
            ++frames;
        }
        EXPECT_TRUE(frames > 0 || !support::zstd_cli()) << level[1];
        EXPECT_EQ(run_in(work.path(), {"verify", "l.zra", "-q"}).status, 0) << level[1];
    }
    for (const std::vector<std::string>& refused : {std::vector<std::string>{"--level", "0"}, {"--level", "20"},
                                                   {"--level", "23", "--ultra"}, {"--level", "fast"}}) {
        std::vector<std::string> args = {"portal.dat", "-o", "bad.zra"};
        args.insert(args.end(), refused.begin(), refused.end());
        EXPECT_EQ(convert(args).status, 2) << refused[1];
    }
    const auto ultra = convert({"portal.dat", "-o", "bad.zra", "--level", "20"});
    EXPECT_EQ(ultra.err, "error: --level: levels above 19 need --ultra\n\n"
                         "Usage: dat-tool convert [OPTIONS] INPUT...\n\nFor more information, try '--help'.\n");
    EXPECT_FALSE(std::filesystem::exists(work / "bad.zra"));
}

TEST_F(ConvertTest, AFailedConvertLeavesTheOutputUntouched) {
    support::write_bytes(work / "bad.dat", workflow_test::dat_with_broken_chain(0x0600000A));
    support::write_text(work / "out.zra", kPrevious);
    const auto run = convert({"bad.dat", "-o", "out.zra", "-c"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: could not read eor/portal:0600000A from \"bad.dat\"\n\nCaused by:\n"))
        << run.err;
    expect_previous_output_only(work.path(), {"bad.dat"});
}

// A big input, so that the writing takes a while.
void write_big_dat(const std::filesystem::path& path) {
    support::DatBuilder builder(1024, 1);
    for (std::uint32_t i = 0; i < 96; ++i) builder.add_file(0x06000000 + i, support::repetitive_bytes(256 * 1024, i));
    builder.write(path);
}

TEST_F(ConvertTest, AKilledConvertLeavesTheOutputUntouched) {
    write_big_dat(work / "big.dat");
    support::write_text(work / "out.zra", kPrevious);
    // Killed as soon as the archive is being written beside the output.
    const std::string script = R"(
        "$0" convert big.dat -c --jobs 1 -o out.zra & pid=$!
        while kill -0 $pid 2>/dev/null && ! ls -A | grep -q '^\.out\.zra\.tmp-'; do sleep 0.001; done
        kill -9 $pid; wait $pid; echo "status $?")";
    support::RunOptions options;
    options.cwd = work.path();
    const auto run = support::run_program("/bin/bash", {"-c", script, support::tool_binary().string()}, options);
    ASSERT_EQ(run.out, "status 137\n") << "convert was not killed midway\n" << outcome(run);
    EXPECT_EQ(support::read_text(work / "out.zra"), kPrevious);
}

// Written under a file size limit: the write fails with EFBIG.
TEST_F(ConvertTest, RunningOutOfRoomLeavesTheOutputUntouched) {
    workflow_test::varied_dat(300, 1).write(work / "in.dat");
    support::write_text(work / "out.zra", kPrevious);
    const std::string script = R"(ulimit -f 64 && trap "" XFSZ && exec "$0" convert in.dat -o out.zra)";
    support::RunOptions options;
    options.cwd = work.path();
    const auto run = support::run_program("/bin/bash", {"-c", script, support::tool_binary().string()}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: could not write \"out.zra\"\n\nCaused by:\n    File too large (os error 27)\n");
    expect_previous_output_only(work.path(), {"in.dat"});
}

// A full file system, in a mount namespace of its own so the mount goes
// away with the shell.
TEST_F(ConvertTest, AFullDiskLeavesTheOutputUntouched) {
    const auto unshare = support::find_program("unshare");
    if (unshare.empty() || support::run_program(unshare, {"-m", "true"}).status != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    workflow_test::varied_dat(300, 1).write(work / "in.dat");
    std::filesystem::create_directory(work / "small");
    const std::string script = R"(
        mount -t tmpfs -o size=128k tmpfs small || exit 77
        printf 'previous archive' > small/out.zra
        "$0" convert in.dat -o small/out.zra; echo "status $?"
        cat small/out.zra; echo; ls -A small)";
    support::RunOptions options;
    options.cwd = work.path();
    const auto run =
        support::run_program(unshare, {"-m", "/bin/bash", "-c", script, support::tool_binary().string()}, options);
    if (run.status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;
    EXPECT_EQ(run.out, "status 1\nprevious archive\nout.zra\n");
    EXPECT_EQ(run.err,
              "Error: could not write \"small/out.zra\"\n\nCaused by:\n    No space left on device (os error 28)\n");
}

}  // namespace
