// One damage policy for every command that reads entries: data that
// disagrees with what its container declares is an error naming the entry,
// in unpack, convert, diff and export alike, never bytes passed on or
// written into a clean-looking archive. The original single-file commands
// keep their reading of DAT files (a short LRS stream, a chain read on past
// an early last block); a chain that returns to its own blocks is an error
// for all of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/dat_database.hpp"

namespace {

namespace fs = std::filesystem;
using dat::Bytes;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

void put_label(support::BuiltArchive& archive, std::uint32_t record, std::string_view label) {
    const auto raw = support::raw_namespace(label);
    std::copy(raw.begin(), raw.end(), archive.bytes.begin() + static_cast<std::ptrdiff_t>(archive.record_offset(record)));
}

// A portal DAT whose file 0x06000002 is an LRS stream that declares 1000
// bytes and holds 8.
support::DatBuilder short_lrs_dat() {
    support::DatBuilder builder(1024, 1);
    builder.add_file(0x06000001, text("first"));
    Bytes stream = {0xE8, 0x03, 0, 0, 0x00};  // 1000, then a group of eight literals
    for (char c : std::string("abcdefgh")) stream.push_back(static_cast<std::uint8_t>(c));
    builder.add_file(0x06000002, stream, {.extra_flags = 1});
    builder.add_file(0x06000003, text("third"));
    return builder;
}

// The four kinds of damage: each container (and a clean one of the same
// files to compare with), and the entry the error names.
struct DamageClass {
    std::string name;
    std::string file;       // the damaged container, in the working directory
    std::string clean;      // the same files undamaged
    std::string named;      // how the error names the entry
    std::string cause;      // the innermost line of the report
};

class DamagePolicy : public cli_test::ToolFixture {
protected:
    void SetUp() override {
        // A stored entry whose size (1000) differs from its stored length (10).
        support::ArchiveBuilder mismatch;
        mismatch.add("eor/portal", 1, text("one")).add_entry({.file_id = 2, .stored = text("0123456789"), .size = 1000});
        support::write_bytes(path("mismatch.zra"), mismatch.build().bytes);
        support::write_bytes(path("mismatch-clean.zra"),
                             support::ArchiveBuilder().add("eor/portal", 1, text("one")).add("eor/portal", 2, text("0123456789")).build().bytes);

        write_dat("lrs.dat", short_lrs_dat());
        support::DatBuilder lrs_clean(1024, 1);
        lrs_clean.add_file(0x06000001, text("first")).add_file(0x06000002, text("abcdefgh")).add_file(0x06000003, text("third"));
        write_dat("lrs-clean.dat", lrs_clean);

        // The same (namespace, id) twice.
        auto twice = support::ArchiveBuilder().add("eor/portal", 1, text("a")).add("eor/portal", 2, text("b")).build();
        support::put_u32(twice.bytes, twice.record_offset(1) + 32, 1);
        support::write_bytes(path("twice.zra"), twice.bytes);

        // A record in the span of another namespace.
        auto outside = support::ArchiveBuilder()
                           .add("eor/cell", 1, text("c"))
                           .add("eor/portal", 2, text("p"))
                           .add("eor/portal", 3, text("q"))
                           .build();
        put_label(outside, 0, "eor/cellar");
        support::write_bytes(path("outside.zra"), outside.bytes);
        support::write_bytes(path("two.zra"), support::ArchiveBuilder()
                                                  .add("eor/cell", 1, text("c"))
                                                  .add("eor/portal", 2, text("p"))
                                                  .add("eor/portal", 3, text("q"))
                                                  .build()
                                                  .bytes);
    }

    std::vector<DamageClass> classes() const {
        return {
            {"stored length differs from size", "mismatch.zra", "mismatch-clean.zra", "eor/portal:00000002",
             "Corruption detected: Entry size mismatch for 0x00000002: the index says 1000 bytes, the data 10"},
            {"LRS stream shorter than it declares", "lrs.dat", "lrs-clean.dat", "eor/portal:06000002",
             "Corruption detected: file 06000002: LRS stream decodes to 8 of its 1000 bytes"},
            {"repeated (namespace, id)", "twice.zra", "", "eor/portal:00000001",
             "Corruption detected: entries out of order: eor/portal:00000001 at position 1 follows eor/portal:00000001"},
            {"record outside its namespace's span", "outside.zra", "two.zra", "eor/cellar:00000001",
             "Corruption detected: eor/cellar:00000001 lies in the span of namespace eor/cell in the namespace block"},
        };
    }
};

TEST_F(DamagePolicy, EveryJobFailsNamingTheEntry) {
    for (const auto& damage : classes()) {
        SCOPED_TRACE(damage.name);
        const auto unpacked = run({"unpack", damage.file, "out-" + damage.file, "-q"});
        EXPECT_EQ(unpacked.status, 1);
        EXPECT_NE(unpacked.err.find(damage.named), std::string::npos) << unpacked.err;
        EXPECT_TRUE(unpacked.err.ends_with("    " + damage.cause + "\n")) << unpacked.err;

        const auto converted = run({"convert", damage.file, "-o", "converted.zra", "-q"});
        EXPECT_EQ(converted.status, 1);
        EXPECT_NE(converted.err.find(damage.named), std::string::npos) << converted.err;
        EXPECT_FALSE(fs::exists(path("converted.zra"))) << "nothing laundered into a new archive";

        if (!damage.clean.empty()) {
            for (const auto& [a, b] : {std::pair{damage.file, damage.clean}, std::pair{damage.clean, damage.file}}) {
                const auto compared = run({"diff", a, b, "-q"});
                EXPECT_EQ(compared.status, 1) << a << " " << b;
                EXPECT_NE(compared.err.find(damage.named), std::string::npos) << compared.err;
                EXPECT_TRUE(compared.err.ends_with("    " + damage.cause + "\n")) << compared.err;
            }
        }
        const auto verified = run({"verify", damage.file, "-q"});
        EXPECT_EQ(verified.status, 1);
        EXPECT_TRUE(verified.out.starts_with(damage.named + ": ")) << verified.out;
    }
}

TEST_F(DamagePolicy, ExportRefusesAnArchiveEntryOfAnotherSizeButKeepsTheDatReading) {
    expect_run({"export", "mismatch.zra", "2", "-o", "two.bin"},
               {1, "",
                "Error: Corruption detected: Entry size mismatch for 0x00000002: the index says 1000 bytes, the data "
                "10\n"});
    EXPECT_FALSE(fs::exists(path("two.bin")));
    // A short LRS stream is exported as far as it decodes.
    expect_run({"export", "lrs.dat", "0x06000002", "-o", "two.bin"}, {0, "Exported 06000002 to \"two.bin\"\n", ""});
    EXPECT_EQ(support::read_bytes(path("two.bin")), text("abcdefgh"));
}

// A file whose first block links to 0 though it needs two: the original
// commands read on past the block (so the next block's link word lands in
// the data), everything else calls it damage.
TEST_F(DamagePolicy, AChainThatEndsEarlyIsDamageBeyondTheOriginalCommands) {
    support::DatBuilder builder(1024, 1);
    const Bytes data = support::pattern_bytes(1500, 3);
    builder.add_file(0x06000001, data);
    auto image = builder.build();
    const auto db = dat::DatDatabase::from_source(std::make_unique<dat::MemorySource>(image)).value();
    const std::uint32_t first = (*db.directory().value()).find(0x06000001)->offset;
    support::put_u32(image, first, 0);
    support::write_bytes(path("early.dat"), image);

    expect_run({"export", "early.dat", "0x06000001", "-o", "one.bin"}, {0, "Exported 06000001 to \"one.bin\"\n", ""});
    const Bytes exported = support::read_bytes(path("one.bin"));
    ASSERT_EQ(exported.size(), 1500u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1020, exported.begin()));

    const std::string cause = "Corruption detected: block chain of file 0x06000001 ends after 1020 of its 1500 bytes";
    expect_run({"verify", "early.dat"}, {1, "eor/portal:06000001: " + cause + "\nchecked 1 files: 1 problems\n", ""});
    const auto converted = run({"convert", "early.dat", "-o", "early.zra", "-q"});
    EXPECT_EQ(converted.status, 1);
    EXPECT_TRUE(converted.err.ends_with("    " + cause + "\n")) << converted.err;
    EXPECT_FALSE(fs::exists(path("early.zra")));
}

// Many entries at one block that links to itself, each declaring nearly the
// whole file: every reader stops at the first repeat of a block.
TEST_F(DamagePolicy, AChainThatReturnsToItsOwnBlockIsCorruptionForEveryReader) {
    support::DatImage image(1024);
    const std::uint32_t loop = image.next_offset();
    image.append_raw([&] {
        Bytes block(1024, 7);
        support::put_u32(block, 0, loop);
        return block;
    }());
    image.append_raw(Bytes(64 * 1024, 0));  // room for the sizes below
    support::DirectoryNode root;
    for (std::uint32_t i = 0; i < 61; ++i) root.entries.push_back({.id = 0x06000001 + i, .offset = loop, .size = 60000});
    image.header.root_offset = image.store_node(root);
    image.write(path("loop.dat"));

    const std::string cause = fmt::format("block chain of file 0x06000001 returns to its block at 0x{:08X}", loop);
    expect_run({"export", "loop.dat", "0x06000001", "-o", "x.bin"}, {1, "", "Error: Corruption detected: " + cause + "\n"});
    EXPECT_FALSE(fs::exists(path("x.bin")));
    const auto verified = run({"verify", "loop.dat", "-q"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(verified.out.starts_with("eor/portal:06000001: Corruption detected: " + cause + "\n")) << verified.out;
    // Every one of them shares the block, and the loop was reported for each.
    EXPECT_NE(verified.out.find("eor/portal:0600003D: shares stored bytes with eor/portal:06000001\n"), std::string::npos)
        << verified.out;
}

// verify reports stored bytes that two entries share, or that reach into
// the header or the index.
TEST_F(DamagePolicy, VerifyReportsOverlapsAndBytesInTheHeaderOrIndex) {
    auto built = support::ArchiveBuilder()
                     .add("eor/portal", 1, text("aaaaaaaa"))
                     .add("eor/portal", 2, text("bbbbbbbb"))
                     .add("eor/portal", 3, text("cccccccc"))
                     .add("eor/portal", 4, text("dddddddd"))
                     .build();
    const auto offset_of = [&](std::uint32_t record) { return support::get_u64(built.bytes, built.record_offset(record) + 40); };
    // Entry 2 starts inside entry 1; entry 3 lies in the header; entry 4 in the index.
    support::put_u64(built.bytes, built.record_offset(1) + 40, offset_of(0) + 4);
    support::put_u64(built.bytes, built.record_offset(2) + 40, 8);
    support::put_u64(built.bytes, built.record_offset(3) + 40, built.index_offset);
    support::write_bytes(path("overlaps.zra"), built.bytes);
    expect_run({"verify", "overlaps.zra", "-q"},
               {1,
                "eor/portal:00000002: shares stored bytes with eor/portal:00000001\n"
                "eor/portal:00000003: stored bytes at 8 reach into the header\n"
                "eor/portal:00000004: " +
                    fmt::format("stored bytes at {}..{} reach into the namespace block or the index\n",
                                built.index_offset, built.index_offset + 8),
                ""});
}

}  // namespace
