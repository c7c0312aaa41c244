// Comparing containers: a DAT and its archive are the same, every kind of
// change is found in key order whatever the number of jobs, and damage or a
// disordered index ends the comparison instead of passing for "unchanged".

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/workflows/diff.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"

namespace {

using dat::Bytes;
using dat_test::archive_container;
using dat_test::dat_container;

// One line per compared file: "= ns:id type size", "+ ...", "- ...",
// "~ ns:id old_type/old_size -> new_type/new_size".
std::string line(const dat::FileComparison& file) {
    // An entry with no namespace prints '-' in its place, as the unknown-dataset DAT below shows.
    const std::string key = fmt::format("{}:{:08X}", file.ns ? file.ns->as_str() : "-", file.id);
    // The type prints in hex and the size in decimal, so type 0x0E with 2500 bytes prints
    // 'E/2500'.
    const auto side = [](const std::optional<dat::FileVersion>& v) { return fmt::format("{:X}/{}", v->type, v->size); };
    // Added and Unchanged print the new side, Removed prints the old side, and Changed prints
    // both.
    switch (file.change) {
        case dat::FileChange::Added: return "+ " + key + " " + side(file.new_version);
        case dat::FileChange::Removed: return "- " + key + " " + side(file.old_version);
        case dat::FileChange::Changed: return "~ " + key + " " + side(file.old_version) + " -> " + side(file.new_version);
        case dat::FileChange::Unchanged: return "= " + key + " " + side(file.new_version);
    }
    return "?";
}

struct Outcome {
    std::vector<std::string> lines;
    // This holds either the tallies or a failure made of context and error, which failure_text
    // reads.
    dat::JobResult<dat::DiffCounts> counts;
};

dat::DiffOptions jobs(unsigned count) {
    dat::DiffOptions options;
    options.jobs = count;
    return options;
}

dat::DiffOptions only(std::string_view label) {
    dat::DiffOptions options;
    options.only = dat::ResourceNamespace::new_(label).value();
    return options;
}

Outcome compare(const dat::Container& a, const dat::Container& b, dat::DiffOptions options = {}) {
    std::vector<std::string> lines;
    // Returning true keeps the comparison going; a false return stops it, as
    // StopsWhereTheReportSaysSo shows.
    auto counts = dat::diff_containers(a, b, options, [&](const dat::FileComparison& file) {
        lines.push_back(line(file));
        return true;
    });
    // Lines are kept even when the comparison fails, so a test can count the files reported before
    // the error.
    return {lines, std::move(counts)};
}

// "could not read eor/portal:0000002A of old: <the error>": the input and
// the file, or the input whose entries could not be walked.
std::string failure_text(const Outcome& outcome) {
    // Success maps to a fixed marker, so an expected failure that did not happen shows up
    // readably.
    if (outcome.counts) return "(succeeded)";
    const auto& failure = outcome.counts.error();
    return failure.context + ": " + failure.error.message();
}

const Bytes kText = support::patterned_bytes(3000);

// A portal DAT: a plain file, an LRS-compressed one, one spanning blocks.
support::DatBuilder portal_dat() {
    // The builder's second argument is the dataset: 1 puts these files under eor/portal in the
    // comparisons below, while 9 gives no namespace.
    support::DatBuilder dat(1024, 1);
    dat.add_file(0x01000001, Bytes{1, 2, 3})
        .add_file(0x06000002, kText, {.lrs = true})
        .add_file(0x0E000003, support::patterned_bytes(2500, 7));
    return dat;
}

// The same files in an archive, types by the portal rules.
support::ArchiveBuilder portal_archive(bool compressed) {
    support::ArchiveBuilder archive;
    // The same bytes are stored either plainly or compressed, so the comparisons show the storage
    // form does not affect the result.
    const auto add = [&](std::uint32_t id, Bytes data, std::uint32_t type) {
        if (compressed) {
            archive.add_compressed("eor/portal", id, std::move(data), type);
        } else {
            archive.add("eor/portal", id, std::move(data), type);
        }
    };
    // Each type equals the top byte of its id, so 0x0E000003 gets type 0x0E.
    add(0x01000001, Bytes{1, 2, 3}, 0x01);
    add(0x06000002, kText, 0x06);
    add(0x0E000003, support::patterned_bytes(2500, 7), 0x0E);
    return archive;
}

TEST(Diff, ADatAndItsArchiveHoldTheSameFiles) {
    const auto dat = dat_container(portal_dat().build());
    // The LRS file shows size 3000, its decoded length, on the DAT side as well, so sizes are
    // compared after decoding.
    const std::vector<std::string> same = {"= eor/portal:01000001 1/3", "= eor/portal:06000002 6/3000",
                                           "= eor/portal:0E000003 E/2500"};
    for (bool compressed : {false, true}) {
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(fmt::format("compressed {} jobs {}", compressed, threads));
            const auto archive = archive_container(portal_archive(compressed).build().bytes);
            const auto forward = compare(dat, archive, jobs(threads));
            EXPECT_EQ(forward.lines, same);
            // Across these tests the DiffCounts fields read as added, removed, changed, unchanged;
            // here all three files are unchanged.
            EXPECT_EQ(forward.counts.value(), (dat::DiffCounts{0, 0, 0, 3}));
            // Swapping the sides still gives '=' lines, because equality does not depend on
            // direction.
            EXPECT_EQ(compare(archive, dat, jobs(threads)).lines, same);
        }
    }
}

TEST(Diff, FindsEveryKindOfChangeInKeyOrder) {
    const auto dat = dat_container(portal_dat().build());
    const auto archive = archive_container(support::ArchiveBuilder()
                                               .add("eor/portal", 0x01000001, Bytes{1, 2, 4}, 0x01)  // same size
                                               .add("eor/portal", 0x06000002, kText, 0x07)           // type only
                                               .add("eor/portal", 0x0E000003, Bytes(9, 1), 0x0E)     // size
                                               .add("eor/portal", 0x0E000004, Bytes(4, 1), 0x0E)
                                               .add_compressed("eor/cell", 0xA9B4FFFF, Bytes(252, 3), 0xFE)
                                               .build()
                                               .bytes);
    // Thread counts 1 and 4 must give the same lines in the same key order.
    for (unsigned threads : {1u, 4u}) {
        const auto outcome = compare(dat, archive, jobs(threads));
        EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                                     "+ eor/cell:A9B4FFFF FE/252",  // "eor/cell" sorts first
                                     "~ eor/portal:01000001 1/3 -> 1/3",
                                     "~ eor/portal:06000002 6/3000 -> 7/3000",
                                     "~ eor/portal:0E000003 E/2500 -> E/9",
                                     "+ eor/portal:0E000004 E/4",
                                 }));
        // Two files were added (the eor/cell file and 0E000004), three changed, and none removed
        // or unchanged.
        EXPECT_EQ(outcome.counts.value(), (dat::DiffCounts{2, 0, 3, 0}));
        // With the sides reversed, the archive-only file becomes a removal and still sorts first.
        EXPECT_EQ(compare(archive, dat, jobs(threads)).lines.front(), "- eor/cell:A9B4FFFF FE/252");
    }
    EXPECT_EQ(compare(dat, archive, only("eor/cell")).lines, std::vector<std::string>{"+ eor/cell:A9B4FFFF FE/252"});
    // A namespace that neither side holds compares nothing, so all four counts are zero.
    EXPECT_EQ(compare(dat, archive, only("eor/other")).counts.value(), dat::DiffCounts{});
}

TEST(Diff, ADatOfAnUnknownDatasetSharesNoNamespace) {
    // Dataset 9 maps to no namespace, so its file prints as '-:' and never pairs with the portal
    // file that has the same id.
    support::DatBuilder unknown(1024, 9);
    unknown.add_file(0x01000001, Bytes{1, 2, 3});
    const auto outcome = compare(dat_container(unknown.build()), dat_container(portal_dat().build()));
    EXPECT_EQ(outcome.lines.front(), "- -:01000001 1/3");
    // The old side holds one file with no namespace and the new side three portal files: three
    // added, one removed, nothing paired.
    EXPECT_EQ(outcome.counts.value(), (dat::DiffCounts{3, 1, 0, 0}));
    // Two DATs of the same unknown dataset still pair their files with each other.
    EXPECT_TRUE(compare(dat_container(unknown.build()), dat_container(unknown.build())).counts->same());
}

TEST(Diff, StopsWhereTheReportSaysSo) {
    const auto dat = dat_container(portal_dat().build());
    const auto empty = archive_container(support::ArchiveBuilder().build().bytes);
    int reported = 0;
    const auto counts = dat::diff_containers(dat, empty, jobs(2), [&](const dat::FileComparison&) {
        // The first call returns true and the second false, so the comparison stops after two of
        // the three removals, and the counts include the stopping file.
        return ++reported < 2;
    });
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(counts.value(), (dat::DiffCounts{0, 2, 0, 0}));
}

// Damage to a file that both sides hold, so that its bytes must be read.
TEST(Diff, DamageEndsTheComparisonOnEitherSide) {
    const Bytes data = support::patterned_bytes(200);
    const auto good = archive_container(support::ArchiveBuilder().add("eor/portal", 5, data, 1).build().bytes);

    // The compressed flag sits over 50 bytes of 0xEE, which fail to recover as compressed data.
    support::ArchiveEntry bad_frame{.file_id = 5, .type_id = 1, .stored = Bytes(50, 0xEE), .size = 200,
                                    .flags = dat::kZraFlagCompressed};
    support::ArchiveEntry sizes_disagree{.file_id = 5, .type_id = 1, .stored = data, .size = 200};
    sizes_disagree.stored.push_back(0);  // 201 bytes stored for 200 declared, not compressed
    auto out_of_file = support::ArchiveBuilder().add("eor/portal", 5, data, 1).build();
    // The value written at byte 40 of the record shows up as the entry's offset in the message
    // below, so the record's 200 bytes start exactly at the end of the file.
    support::put_u64(out_of_file.bytes, out_of_file.record_offset(0) + 40, out_of_file.bytes.size());

    struct Case {
        std::string name;
        Bytes archive;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"bad zstd frame", support::ArchiveBuilder().add_entry(bad_frame).build().bytes,
         "Failed to recover compressed file 00000005"},
        {"sizes disagree", support::ArchiveBuilder().add_entry(sizes_disagree).build().bytes,
         "Corruption detected: Entry size mismatch for 0x00000005: the index says 200 bytes, the data 201"},
        {"data beyond the file", out_of_file.bytes,
         fmt::format("Corruption detected: Entry range out of bounds for 0x00000005: offset {0} + comp_size 200 > "
                     "file_len {0}",
                     out_of_file.bytes.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto damaged = archive_container(c.archive);
        // The failure names the side: 'old' for the first argument and 'new' for the second.
        EXPECT_EQ(failure_text(compare(damaged, good)), "could not read eor/portal:00000005 of old: " + c.message);
        EXPECT_EQ(failure_text(compare(good, damaged, jobs(2))),
                  "could not read eor/portal:00000005 of new: " + c.message);
    }

    // A DAT file whose block chain leads out of the file.
    Bytes broken = portal_dat().build();
    const auto entry = dat_container(broken).find(std::nullopt, 0x0E000003).value();
    // The four bytes at the entry's offset become 0x7FFFFC00, which sends the block chain far past
    // the end of the file.
    support::put_u32(broken, entry.offset, 0x7FFFFC00);
    // 0x0E000003 sorts last of the three ids, so the two earlier files compare equal before the
    // read fails.
    const auto outcome = compare(dat_container(portal_dat().build()), dat_container(broken));
    EXPECT_EQ(outcome.lines.size(), 2u);  // the files before it were reported
    EXPECT_EQ(failure_text(outcome).rfind("could not read eor/portal:0E000003 of new: ", 0), 0u) << failure_text(outcome);
}

// Files whose stored bytes follow each other are read together; each is
// still compared, and fails, as itself: a change or damage at the start,
// inside or at the end of such a run is found at its own key.
TEST(Diff, NeighboursReadTogetherAreComparedEachAsThemselves) {
    constexpr std::uint32_t kFiles = 150;
    // Sizes run from 40 to 46 with a fill that depends on the id, so neighbouring files differ in
    // both length and content.
    const auto file = [](std::uint32_t id) { return support::patterned_bytes(40 + id % 7, static_cast<std::uint8_t>(id)); };
    const std::vector<std::uint32_t> changed = {1, 75, kFiles};
    const auto build = [&](bool compressed, bool with_changes) {
        support::ArchiveBuilder archive;
        for (std::uint32_t id = 1; id <= kFiles; ++id) {
            Bytes data = file(id);
            // Flipping one bit in the middle keeps the size, so only the byte comparison can catch
            // it.
            if (with_changes && std::find(changed.begin(), changed.end(), id) != changed.end()) data[data.size() / 2] ^= 1;
            if (compressed) {
                archive.add_compressed("eor/portal", id, std::move(data), 1);
            } else {
                archive.add("eor/portal", id, std::move(data), 1);
            }
        }
        return archive_container(archive.build().bytes);
    };
    for (bool compressed : {false, true}) {
        const auto old_side = build(compressed, false);
        const auto new_side = build(!compressed, true);  // the other way stored: the same files
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(fmt::format("compressed {} jobs {}", compressed, threads));
            const auto outcome = compare(old_side, new_side, jobs(threads));
            ASSERT_EQ(outcome.lines.size(), kFiles);
            for (std::uint32_t id = 1; id <= kFiles; ++id) {
                const bool differs = std::find(changed.begin(), changed.end(), id) != changed.end();
                const std::string key = fmt::format("eor/portal:{:08X}", id);
                const std::string size = std::to_string(file(id).size());
                EXPECT_EQ(outcome.lines[id - 1], differs ? "~ " + key + " 1/" + size + " -> 1/" + size
                                                         : "= " + key + " 1/" + size);
            }
            // Three files changed and the other 147 are unchanged.
            EXPECT_EQ(outcome.counts.value(), (dat::DiffCounts{0, 0, 3, kFiles - 3}));
        }
    }

    // A frame that does not decode, among neighbours that do.
    for (const std::uint32_t bad : changed) {
        SCOPED_TRACE(bad);
        support::ArchiveBuilder archive;
        for (std::uint32_t id = 1; id <= kFiles; ++id) {
            if (id != bad) {
                archive.add_compressed("eor/portal", id, file(id), 1);
                continue;
            }
            // The damaged entry goes in id order with the others, so it sits at the start, inside
            // or at the end of a run of neighbours.
            archive.add_entry({.file_id = id, .type_id = 1, .stored = Bytes(30, 0xEE),
                               .size = static_cast<std::uint32_t>(file(id).size()), .flags = dat::kZraFlagCompressed});
        }
        const auto damaged = archive_container(archive.build().bytes);
        const auto good = build(false, false);
        for (unsigned threads : {1u, 2u}) {
            const auto outcome = compare(good, damaged, jobs(threads));
            // Every file before the bad one is reported and the comparison stops there, so a bad
            // id of 75 yields 74 lines.
            EXPECT_EQ(outcome.lines.size(), bad - 1);
            EXPECT_EQ(failure_text(outcome),
                      fmt::format("could not read eor/portal:{0:08X} of new: Failed to recover compressed file {0:08X}", bad));
        }
    }
}

TEST(Diff, AnArchiveIndexOutOfOrderIsAFailure) {
    auto built = support::ArchiveBuilder()
                     .add("eor/portal", 1, Bytes{1}, 1)
                     .add("eor/portal", 2, Bytes{2}, 1)
                     .add("eor/portal", 3, Bytes{3}, 1)
                     .build();
    // Swap the ids of the last two records: 1, 3, 2.
    support::put_u32(built.bytes, built.record_offset(1) + 32, 3);
    support::put_u32(built.bytes, built.record_offset(2) + 32, 2);
    const auto sorted = archive_container(support::ArchiveBuilder()
                                              .add("eor/portal", 1, Bytes{1}, 1)
                                              .add("eor/portal", 2, Bytes{2}, 1)
                                              .add("eor/portal", 3, Bytes{3}, 1)
                                              .build()
                                              .bytes);
    // Only the disordered side fails, reported as 'new' in the context of walking its entries
    // rather than reading a file.
    const auto outcome = compare(sorted, archive_container(built.bytes));
    // Position 2 counts from zero: it is the third record, whose id 2 follows the 3 before it.
    EXPECT_EQ(failure_text(outcome),
              "could not read the entries of new: Corruption detected: entries out of order: eor/portal:00000002 at position 2 follows "
              "eor/portal:00000003");
}

}  // namespace
