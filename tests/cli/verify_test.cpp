// verify end to end: damage put into each structure of an archive and a
// DAT is named on its own line; clean containers report nothing.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "support/archive_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::outcome;
using workflow_test::run_in;

// Copies the characters of text into a dat::Bytes with no trailing zero, so "plain" gives five
// bytes: that is the comp_size 5 in the case of an uncompressed entry of another size.
dat::Bytes bytes(std::string_view text) { return dat::Bytes(text.begin(), text.end()); }

// Field offsets inside a 60-byte index record.
constexpr std::uint64_t kIdField = 32;
// Read with get_u64 in stored_offset and written with put_u64 in the out-of-bounds case.
constexpr std::uint64_t kOffsetField = 40;
// Written with put_u32 in the size cases below.
constexpr std::uint64_t kSizeField = 48;

// Index records: 0 eor/cell:1, then eor/portal:1 (a frame of 2000 bytes),
// :2 ("plain"), :3 (a frame with a checksum of 1000 zeros and 500 bytes of
// noise, which stay literal bytes in the frame), :4 ("four").
support::BuiltArchive clean_archive(std::optional<support::ArchiveEntry> extra = std::nullopt) {
    // Record 3's content is 1500 bytes, 1000 zeros and then 500 pattern bytes, which matches the
    // .size = 1500 given for it below.
    dat::Bytes zeros_then_noise(1000, 0);
    const auto noise = support::pattern_bytes(500, 3);
    zeros_then_noise.insert(zeros_then_noise.end(), noise.begin(), noise.end());
    support::ArchiveBuilder builder;
    // Records are numbered in the order they are added: cell:1 is record 0 and portal:1 to
    // portal:4 are records 1 to 4. The Damage lambdas address records by these numbers.
    builder.add("eor/cell", 1, bytes("cell one"), 0xFE)
        .add_compressed("eor/portal", 1, support::patterned_bytes(2000), 6)
        .add("eor/portal", 2, bytes("plain"), 6)
        .add_entry({.ns = "eor/portal",
                    .file_id = 3,
                    .type_id = 6,
                    .stored = support::zstd_compress(zeros_then_noise, {.checksum = true}),
                    .size = 1500,
                    .flags = dat::kZraFlagCompressed})
        .add("eor/portal", 4, bytes("four"), 6);
    // An extra entry is added after portal:4 as record 5, so that run counts six files, not five.
    if (extra) builder.add_entry(*extra);
    return builder.build();
}

// The offset field is where the entry's stored bytes begin, so for record 1 this points at the
// first byte of its zstd frame, where the frame magic lies.
std::uint64_t stored_offset(const support::BuiltArchive& archive, std::uint32_t record) {
    return support::get_u64(archive.bytes, archive.record_offset(record) + kOffsetField);
}

// The namespace bytes start at offset 0 of the record, so only the label changes; the id, offset
// and size fields stay as they were.
void put_label(support::BuiltArchive& archive, std::uint32_t record, std::string_view label) {
    const auto raw = support::raw_namespace(label);
    std::copy(raw.begin(), raw.end(),
              archive.bytes.begin() + static_cast<std::ptrdiff_t>(archive.record_offset(record)));
}

// One case. apply changes the built archive in memory before it is written. problems may hold
// {end} and {end2}, which are filled in from the archive's length. extra is passed to
// clean_archive.
struct Damage {
    std::string name;
    std::function<void(support::BuiltArchive&)> apply;
    std::string problems;  // the lines before the count
    std::optional<support::ArchiveEntry> extra = std::nullopt;
};

TEST(Verify, NamesEachDamageToAnArchive) {
    // One damage can give two lines. In "pair repeated apart", record 3 gets id 1, so the ids read
    // 1, 2, 1, 4: one line for the break in order after 2 and one for the repeat of record 1. In
    // the compressed case, "ab" compresses to 11 stored bytes, which is not below its size of 2.
    const std::vector<Damage> damages = {
        {"clean", [](auto&) {}, ""},
        {"changed byte in a frame with a checksum", [](auto& a) { a.bytes[stored_offset(a, 3) + 100] ^= 0x01; },
         "eor/portal:00000003: zstd data does not decode: Restored data doesn't match checksum\n"},
        {"frame magic overwritten", [](auto& a) { support::put_u32(a.bytes, stored_offset(a, 1), 0x12345678); },
         "eor/portal:00000001: zstd data does not decode: not a sequence of complete zstd frames\n"},
        {"size above what the frame holds",
         [](auto& a) { support::put_u32(a.bytes, a.record_offset(1) + kSizeField, 2100); },
         "eor/portal:00000001: zstd data decodes to 2000 bytes, size says 2100\n"},
        {"size below what the frame holds",
         [](auto& a) { support::put_u32(a.bytes, a.record_offset(1) + kSizeField, 1900); },
         "eor/portal:00000001: zstd data does not decode: Destination buffer is too small\n"},
        {"compressed entry not shorter", [](auto&) {},
         "eor/portal:00000005: compressed, but comp_size 11 is not below size 2\n",
         support::ArchiveEntry{.ns = "eor/portal",
                               .file_id = 5,
                               .stored = support::zstd_compress(bytes("ab")),
                               .size = 2,
                               .flags = dat::kZraFlagCompressed}},
        {"uncompressed entry of another size",
         [](auto& a) { support::put_u32(a.bytes, a.record_offset(2) + kSizeField, 9); },
         "eor/portal:00000002: not compressed, but comp_size 5 differs from size 9\n"},
        {"stored bytes beyond the file",
         [](auto& a) { support::put_u64(a.bytes, a.record_offset(4) + kOffsetField, a.bytes.size() - 2); },
         "eor/portal:00000004: Corruption detected: Entry range out of bounds for 0x00000004: offset {end2} + "
         "comp_size 4 > file_len {end}\n"},
        {"ids out of order", [](auto& a) { support::put_u32(a.bytes, a.record_offset(2) + kIdField, 7); },
         "eor/portal:00000003: is out of order after eor/portal:00000007\n"},
        {"pair repeated next to each other",
         [](auto& a) { support::put_u32(a.bytes, a.record_offset(2) + kIdField, 1); },
         "eor/portal:00000001: repeats index record 1\n"},
        {"pair repeated apart", [](auto& a) { support::put_u32(a.bytes, a.record_offset(3) + kIdField, 1); },
         "eor/portal:00000001: is out of order after eor/portal:00000002\n"
         "eor/portal:00000001: repeats index record 1\n"},
        {"namespace of another span", [](auto& a) { put_label(a, 0, "eor/cellar"); },
         "eor/cellar:00000001: lies in the span of namespace eor/cell in the namespace block\n"},
        {"namespace that is no label", [](auto& a) { put_label(a, 4, "eor/portal\xff"); },
         "index record 4: Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes "
         "from index 10\n"
         "index record 4: lies in the span of namespace eor/portal in the namespace block\n"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        support::TempDir work;
        auto archive = clean_archive(damage.extra);
        damage.apply(archive);
        support::write_bytes(work / "damaged.zra", archive.bytes);
        std::string problems = damage.problems;
        // The out-of-bounds offset depends on the built length. With an archive of N bytes, the
        // offset is N-2, and N-2 + 4 > N is the expected message.
        for (const auto& [key, value] : {std::pair{std::string("{end2}"), archive.bytes.size() - 2},
                                         std::pair{std::string("{end}"), archive.bytes.size()}}) {
            if (const auto at = problems.find(key); at != std::string::npos) {
                problems.replace(at, key.size(), std::to_string(value));
            }
        }
        // Each problem line ends in '\n', so the count equals the number of problems; the clean
        // case gives 0.
        const std::size_t count = std::count(problems.begin(), problems.end(), '\n');
        const std::size_t files = damage.extra ? 6 : 5;
        // Both job counts must print the same lines in the same order.
        for (const std::string jobs : {"1", "3"}) {
            const auto run = run_in(work.path(), {"verify", "damaged.zra", "--jobs", jobs});
            EXPECT_EQ(run.out, problems + fmt::format("checked {} files: {} problems\n", files, count)) << jobs;
            EXPECT_EQ(run.err, "");
            // The exit status is 1 exactly when at least one problem is reported.
            EXPECT_EQ(run.status, count == 0 ? 0 : 1);
        }
    }
}

TEST(Verify, NamesEachDamageToADat) {
    support::TempDir work;
    // Every shipped sample must verify with no problems, whatever its file count.
    for (const auto& sample : support::all_samples()) {
        workflow_test::write_sample(work.path(), sample);
        const auto run = run_in(work.path(), {"verify", sample.file_name});
        EXPECT_EQ(run.out, fmt::format("checked {} files: 0 problems\n", sample.files.size())) << outcome(run);
        EXPECT_EQ(run.status, 0);
    }

    support::write_bytes(work / "chain.dat", workflow_test::dat_with_broken_chain(0x0600000A));
    const auto chain = run_in(work.path(), {"verify", "chain.dat"});
    EXPECT_EQ(chain.status, 1);
    // Only the prefix and the summary are fixed here; the text between them is not. The DAT holds
    // 20 files, one of which has a broken chain.
    EXPECT_TRUE(chain.out.starts_with("eor/portal:0600000A: ")) << chain.out;
    EXPECT_TRUE(chain.out.ends_with("\nchecked 20 files: 1 problems\n")) << chain.out;

    // The arguments are the block size and the dataset, as subjects() in the round-trip test
    // passes them.
    support::DatBuilder lrs(1024, 1);
    // The first four bytes declare 16 bytes, but only three letters follow them.
    lrs.add_file(0x06000001, dat::Bytes{16, 0, 0, 0, 0, 'a', 'b', 'c'}, {.extra_flags = 1});  // says 16, gives 3
    // Two bytes are too short for a size field.
    lrs.add_file(0x06000002, bytes("ab"), {.extra_flags = 1});
    // A well-formed LRS file adds no line.
    lrs.add_file(0x06000003, support::patterned_bytes(3000), {.lrs = true});
    lrs.write(work / "lrs.dat");
    // With -q the summary line is left out, so only the problem lines remain.
    const auto streams = run_in(work.path(), {"verify", "lrs.dat", "-q"});
    EXPECT_EQ(streams.out,
              "eor/portal:06000001: LRS stream decodes to 3 of its 16 bytes\n"
              "eor/portal:06000002: LRS data of 2 bytes has no size field\n");
    EXPECT_EQ(streams.status, 1);

    // An unopenable path gives an error on stderr, status 1 and nothing on stdout.
    const auto missing = run_in(work.path(), {"verify", "missing.zra"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("Error: Failed to open file at missing.zra")) << missing.err;
    EXPECT_EQ(missing.out, "");
}

}  // namespace
