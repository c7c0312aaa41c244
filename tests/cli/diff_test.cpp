// dat-tool diff through the binary: the report lines, the JSON lines (read
// back by nlohmann and by jq), quiet mode, exit statuses 0, 3, 1 and 2, and
// containers of 100,000 files.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cli_fixture.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "support/archive_builder.hpp"
#include "support/converted_archive.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;
using dat::Bytes;
namespace fs = std::filesystem;

// Sample containers kept with the sources; the summaries below expect portal.dat to hold 17 files
// and cell.dat 7.
const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

// Each test compares against old.dat written in SetUp, and most build the new side with
// write_new_archive, so the expected report lines follow from the differences between these two.
class DiffTest : public ToolFixture {
protected:
    // The old side: a portal DAT with a plain, an LRS-compressed and a
    // multi-block file.
    void SetUp() override {
        support::DatBuilder portal(1024, 1);
        // Four files. 0x0E000005 exists only on this side, so it is the one removed entry, and the
        // bytes {1, 2, 3} of 0x01000001 become {1, 2, 4} on the new side.
        portal.add_file(0x01000001, Bytes{1, 2, 3})
            .add_file(0x06000002, support::patterned_bytes(3000), {.lrs = true})
            .add_file(0x0E000003, support::patterned_bytes(2500, 7))
            .add_file(0x0E000005, Bytes(10, 5));
        write_dat("old.dat", portal);
    }

    // The new side: one file of each kind of change, and a cell file.
    void write_new_archive(const std::string& name) const {
        // Five entries. 01000001 keeps its size but one byte differs, 06000002 keeps its 3000
        // bytes but its type goes from 6 to 7, and 0E000003 shrinks from 2500 to 9 bytes. These
        // three are the changes; 0E000004 and the cell file are the two additions.
        support::write_bytes(path(name), support::ArchiveBuilder()
                                             .add("eor/portal", 0x01000001, Bytes{1, 2, 4}, 0x01)
                                             .add_compressed("eor/portal", 0x06000002, support::patterned_bytes(3000), 7)
                                             .add("eor/portal", 0x0E000003, Bytes(9, 1), 0x0E)
                                             .add("eor/portal", 0x0E000004, Bytes(4, 1), 0x0E)
                                             .add_compressed("eor/cell", 0xA9B4FFFF, Bytes(252, 3), 0xFE)
                                             .build()
                                             .bytes);
    }
};

// Converting a sample, plain or compressed, and diffing it in either order and with any job count
// reports no difference. How the bytes are stored is not a change.
TEST_F(DiffTest, AContainerAndItsArchivePrintOnlyTheSummary) {
    for (const auto& sample : {"portal.dat", "cell.dat"}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", sample, compress));
            support::write_converted_archive(kSamples / sample, path("converted.zra"), compress);
            const std::string summary =
                fmt::format("0 added, 0 removed, 0 changed, {} unchanged\n", sample == std::string("portal.dat") ? 17 : 7);
            expect_run({"diff", (kSamples / sample).string(), "converted.zra"}, {0, summary, ""});
            expect_run({"diff", "converted.zra", (kSamples / sample).string(), "--jobs", "3"}, {0, summary, ""});
        }
    }
    expect_run({"diff", (kSamples / "portal.zra").string(), (kSamples / "portal.dat").string()},
               {0, "0 added, 0 removed, 0 changed, 17 unchanged\n", ""});
}

// Lines run by namespace, then by id, so eor/cell comes before eor/portal. "+" shows the new type
// and size, "-" the old ones, and "~" shows old -> new size, adding the type only when it differs.
// Exit status 3 means differences were found.
TEST_F(DiffTest, EachDifferenceHasItsLine) {
    write_new_archive("new.zra");
    const std::string lines =
        "+ eor/cell:A9B4FFFF 00FE 252\n"
        "~ eor/portal:01000001 0001 3 -> 3\n"
        "~ eor/portal:06000002 0007 3000 -> 3000 (type 0006 -> 0007)\n"
        "~ eor/portal:0E000003 000E 2500 -> 9\n"
        "+ eor/portal:0E000004 000E 4\n"
        "- eor/portal:0E000005 000E 10\n";
    // One job and two jobs print the same lines in the same order.
    for (const char* jobs : {"1", "2"}) {
        expect_run({"diff", "old.dat", "new.zra", "-j", jobs}, {3, lines + "2 added, 1 removed, 3 changed, 0 unchanged\n", ""});
    }
    // --namespace limits both sides and the summary to that namespace, so the four portal
    // differences drop out.
    expect_run({"diff", "old.dat", "new.zra", "--namespace", "eor/cell"},
               {3, "+ eor/cell:A9B4FFFF 00FE 252\n1 added, 0 removed, 0 changed, 0 unchanged\n", ""});
    // Comparing nothing is no answer: a namespace neither side holds is an error.
    expect_run({"diff", "old.dat", "new.zra", "--namespace", "eor/nothing"},
               {1, "", "Error: neither \"old.dat\" nor \"new.zra\" holds the namespace eor/nothing\n"});
    // An empty label is rejected as an invalid namespace, with status 1 and nothing on stdout.
    expect_run({"diff", "old.dat", "new.zra", "--namespace", ""},
               {1, "", "Error: Invalid namespace: namespace label cannot be empty\n"});

    // A DAT of an unknown dataset has no namespace: "-".
    support::DatBuilder unknown(512, 7);
    unknown.add_file(0x00000010, Bytes{1});
    write_dat("unknown.dat", unknown);
    // The file without a namespace is listed before the eor/portal files. Every file of old.dat
    // counts as added here, so 0x06000002 shows its DAT type, 0006.
    expect_run({"diff", "unknown.dat", "old.dat", "--jobs", "1"},
               {3,
                "- -:00000010 0000 1\n+ eor/portal:01000001 0001 3\n+ eor/portal:06000002 0006 3000\n"
                "+ eor/portal:0E000003 000E 2500\n+ eor/portal:0E000005 000E 10\n"
                "4 added, 1 removed, 0 changed, 0 unchanged\n",
                ""});
}

// --json prints one object per difference, in the same order as the text lines, and then a summary
// object. Ids are decimal: 2847211519 is 0xA9B4FFFF, 100663298 is 0x06000002 and 234881029 is
// 0x0E000005.
TEST_F(DiffTest, JsonLinesCarryTheSameFacts) {
    write_new_archive("new.zra");
    const auto result = run({"diff", "old.dat", "new.zra", "--json"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "");
    std::vector<nlohmann::json> objects;
    std::size_t start = 0;
    // Only lines that end in '\n' are parsed, so the summary line must end in one too, or the
    // count of 7 fails.
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        objects.push_back(nlohmann::json::parse(result.out.substr(start, end - start)));
    }
    // Six difference lines and the summary.
    ASSERT_EQ(objects.size(), 7u);
    // An added entry carries only new_type and new_size, and a removed one only old_type and
    // old_size.
    EXPECT_EQ(objects[0], nlohmann::json::parse(R"({"change":"added","namespace":"eor/cell","id":2847211519,
                                                    "new_type":254,"new_size":252})"));
    EXPECT_EQ(objects[2], nlohmann::json::parse(R"({"change":"changed","namespace":"eor/portal","id":100663298,
                                                    "old_type":6,"old_size":3000,"new_type":7,"new_size":3000})"));
    EXPECT_EQ(objects[5], nlohmann::json::parse(R"({"change":"removed","namespace":"eor/portal","id":234881029,
                                                    "old_type":14,"old_size":10})"));
    // The summary is last and has no "change" member.
    EXPECT_EQ(objects[6], nlohmann::json::parse(R"({"added":2,"removed":1,"changed":3,"unchanged":0})"));
    // Compact lines, members in this order.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              R"({"change":"added","namespace":"eor/cell","id":2847211519,"new_type":254,"new_size":252})");

    support::RunOptions to_jq;
    to_jq.stdin_text = result.out;
    // jq -s slurps every line into one array. The first filter lists the ids of the changed
    // entries: 16777217 is 0x01000001 and 234881027 is 0x0E000003. `last | .changed` reads the
    // summary's count.
    const auto jq = support::run_program(
        "/usr/bin/jq", {"-s", "-c", R"([.[] | select(.change == "changed") | .id] , (last | .changed))"}, to_jq);
    EXPECT_EQ(jq.status, 0) << jq.err;
    EXPECT_EQ(jq.out, "[16777217,100663298,234881027]\n3\n");

    // The same containers: only the summary, and status 0.
    expect_run({"diff", "new.zra", "new.zra", "--json"},
               {0, R"({"added":0,"removed":0,"changed":0,"unchanged":5})" "\n", ""});
    // A file without a namespace has "namespace": null.
    support::DatBuilder unknown(512, 7);
    unknown.add_file(0x00000010, Bytes{1});
    write_dat("unknown.dat", unknown);
    const auto out = run({"diff", "unknown.dat", "new.zra", "--json"}).out;
    // Id 16 is the 0x00000010 of the DAT, which no longer appears on the new side.
    EXPECT_EQ(out.substr(0, out.find('\n')),
              R"({"change":"removed","namespace":null,"id":16,"old_type":0,"old_size":1})");
}

// With -q the status is the whole answer: 3 for differences, 0 for none (with --json too), and 1
// for an error, whose message and cause chain still go to stderr.
TEST_F(DiffTest, QuietPrintsNothingAndAnswersWithTheStatus) {
    write_new_archive("new.zra");
    expect_run({"diff", "-q", "old.dat", "new.zra"}, {3, "", ""});
    expect_run({"diff", "--quiet", "--json", "new.zra", "new.zra"}, {0, "", ""});
    expect_run({"diff", "-q", "old.dat", "missing.zra"},
               {1, "",
                "Error: could not open \"missing.zra\"\n\nCaused by:\n"
                "    0: Failed to open file at missing.zra: No such file or directory (os error 2)\n"
                "    1: No such file or directory (os error 2)\n"});
}

// bad.zra's entry 5 is flagged compressed but holds 50 bytes of 0xEE, which do not decode to its
// 200 bytes. With either side damaged, and with --json, -q or two jobs, diff exits 1, names
// bad.zra and prints nothing on stdout.
TEST_F(DiffTest, ADamagedFileIsAFailureNeverUnchanged) {
    const Bytes data = support::patterned_bytes(200);
    support::write_bytes(path("good.zra"), support::ArchiveBuilder()
                                               .add("eor/portal", 4, Bytes{4}, 1)
                                               .add_compressed("eor/portal", 5, data, 1)
                                               .build()
                                               .bytes);
    support::ArchiveEntry bad_frame{.file_id = 5, .type_id = 1, .stored = Bytes(50, 0xEE), .size = 200,
                                    .flags = dat::kZraFlagCompressed};
    support::write_bytes(path("bad.zra"),
                         support::ArchiveBuilder().add("eor/portal", 4, Bytes{4}, 1).add_entry(bad_frame).build().bytes);
    const std::string cause = "\n\nCaused by:\n    Failed to recover compressed file 00000005\n";
    for (const char* quiet : {"--json", "-q"}) {
        expect_run({"diff", "bad.zra", "good.zra", quiet},
                   {1, "", "Error: could not read eor/portal:00000005 of \"bad.zra\"" + cause});
        expect_run({"diff", "good.zra", "bad.zra", quiet, "-j", "2"},
                   {1, "", "Error: could not read eor/portal:00000005 of \"bad.zra\"" + cause});
    }
    // An index that cannot be walked names no file.
    auto built = support::ArchiveBuilder().add("eor/portal", 1, Bytes{1}, 1).add("eor/portal", 2, Bytes{2}, 1).build();
    // Writes 1 at byte 32 of the second index record, which the inline comment says gives it the
    // first record's id, so the index is no longer in strict order.
    support::put_u32(built.bytes, built.record_offset(1) + 32, 1);  // the same id twice
    support::write_bytes(path("twice.zra"), built.bytes);
    // Entry 1 at position 0 is already reported as added before the walk fails at position 1. The
    // partial report stays on stdout and the status is still 1.
    expect_run({"diff", "good.zra", "twice.zra"},
               {1, "+ eor/portal:00000001 0001 1\n",
                "Error: could not read the entries of \"twice.zra\"\n\nCaused by:\n"
                "    Corruption detected: entries out of order: eor/portal:00000001 at position 1 follows "
                "eor/portal:00000001\n"});
}

// Usage errors exit 2: a single path, zero jobs, and an extra positional argument.
TEST_F(DiffTest, UsageErrors) {
    EXPECT_EQ(run({"diff", "old.dat"}).status, 2);
    EXPECT_EQ(run({"diff", "old.dat", "old.dat", "--jobs", "0"}).status, 2);
    EXPECT_EQ(run({"diff", "old.dat", "old.dat", "extra"}).status, 2);
}

// Two archives of 100,000 files that differ in three, and a DAT of
// 100,000 files against its archive.
TEST_F(DiffTest, AHundredThousandFiles) {
    constexpr std::uint32_t kFiles = 100'000;
    // Writes ids 0 to 99999 except removed_id. Each file is 32 + i % 5 bytes of the byte i, and
    // changed_id has its first byte flipped. ASSERT inside the lambda only returns from the
    // lambda.
    const auto write = [&](const std::string& name, std::uint32_t changed_id, std::uint32_t removed_id) {
        auto writer = dat::ZraStreamWriter::create(path(name), false).value();
        for (std::uint32_t i = 0; i < kFiles; ++i) {
            if (i == removed_id) continue;
            Bytes data(32 + i % 5, static_cast<std::uint8_t>(i));
            if (i == changed_id) data[0] ^= 1;
            ASSERT_TRUE(writer.add("eor/portal", i, 0x0D, std::move(data)).has_value());
        }
        ASSERT_TRUE(std::move(writer).finish().has_value());
    };
    write("a.zra", 70'000, 12);
    write("b.zra", 99'999, 50'000);
    // Id 12 is missing from a.zra, so it is added (32 + 12 % 5 = 34 bytes). Id 50000 (0xC350) is
    // missing from b.zra, so it is removed (32 bytes). Ids 70000 and 99999 each differ on one
    // side. Of the 99998 ids both hold, 2 changed and 99996 are unchanged.
    expect_run({"diff", "a.zra", "b.zra"},
               {3,
                "+ eor/portal:0000000C 000D 34\n- eor/portal:0000C350 000D 32\n"
                "~ eor/portal:00011170 000D 32 -> 32\n~ eor/portal:0001869F 000D 36 -> 36\n"
                "1 added, 1 removed, 2 changed, 99996 unchanged\n",
                ""});

    support::DatBuilder dat(1024, 1);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < kFiles; ++i) ids.push_back(0x0D000000 + i);
    // All 100,000 ids share one block of 1500 bytes. The converted archive must still match each
    // file, with status 0.
    dat.add_files_sharing_data(ids, support::patterned_bytes(1500));
    write_dat("big.dat", dat);
    support::write_converted_archive(path("big.dat"), path("big.zra"), false);
    expect_run({"diff", "big.dat", "big.zra"}, {0, "0 added, 0 removed, 0 changed, 100000 unchanged\n", ""});
}

}  // namespace
