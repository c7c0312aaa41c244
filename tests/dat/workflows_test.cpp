// The whole-container jobs called in process, as the program calls them:
// convert, unpack, pack and verify on containers the builders wrote to a
// temporary folder. A DAT goes round (convert, unpack, pack) to the same
// bytes; a failure leaves no output behind; and everything a job returns or
// writes is the same for one worker and for four.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/diff.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/workflows/convert.hpp"
#include "dattool/dat/workflows/pack.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "dattool/dat/workflows/verify.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dat::Bytes;

constexpr unsigned kJobCounts[] = {1, 4};

std::string failure_text(const dat::JobError& failure) {
    return failure.context.empty() ? failure.error.message() : failure.context + ": " + failure.error.message();
}

// The options of any job, with only its number of workers set.
template <class Options>
Options with_jobs(unsigned jobs) {
    Options options;
    options.jobs = jobs;
    return options;
}

dat::ArchiveJob archive_job(bool compress, unsigned jobs) {
    auto job = with_jobs<dat::ArchiveJob>(jobs);
    job.compression.enabled = compress;
    job.write_context = "could not write the archive";
    return job;
}

template <class T>
T succeeded(dat::JobResult<T> result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : failure_text(result.error()));
    return result.value_or(T{});
}

// Every entry below `root` by its relative path: a file's bytes, a folder
// as the text "<dir>".
std::map<std::string, Bytes> folder_contents(const fs::path& root) {
    std::map<std::string, Bytes> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = fs::relative(entry.path(), root).string();
        found[name] = entry.is_directory() ? Bytes{'<', 'd', 'i', 'r', '>'} : support::read_bytes(entry.path());
    }
    return found;
}

// What a container holds: "{namespace}:{id:08X}.{type:04X}" → decoded bytes.
std::map<std::string, Bytes> files_of(const fs::path& path) {
    const auto container = dat::Container::open(path).value();
    std::map<std::string, Bytes> files;
    auto walker = container.walk();
    while (auto entry = walker.next().value()) {
        files[fmt::format("{}:{:08X}.{:04X}", entry->label().value_or("-"), entry->id, entry->type)] =
            container.read(*entry).value();
    }
    return files;
}

// A portal DAT of files of every kind of size (empty, one block, many
// blocks), some LRS-compressed, in a directory several levels deep.
support::DatBuilder varied_portal_dat() {
    support::DatBuilder builder(1024, 1);
    builder.set_node_capacity(5);
    constexpr std::uint32_t kPrefixes[] = {0x01, 0x06, 0x0A, 0x0E, 0x31};
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::size_t size = i % 9 == 0 ? 0 : (i * 7919) % 6000;
        builder.add_file(kPrefixes[i % 5] << 24 | (0x100 + i),
                         i % 2 == 0 ? support::repetitive_bytes(size, i) : support::pattern_bytes(size, i),
                         {.lrs = i % 4 == 1 && size > 0});
    }
    return builder;
}

// A portal DAT of twenty 3000-byte files 0x06000000..13 in which the block
// chain of `broken` leads out of the file.
void write_dat_with_broken_chain(const fs::path& path, std::uint32_t broken) {
    support::DatBuilder builder(1024, 1);
    for (std::uint32_t i = 0; i < 20; ++i) builder.add_file(0x06000000 + i, support::pattern_bytes(3000, i));
    auto image = builder.build();
    support::write_bytes(path, image);
    const auto first_block = dat::Container::open(path).value().find(std::nullopt, broken).value().offset;
    support::put_u32(image, first_block, 0x7FFFFF00);
    support::write_bytes(path, image);
}

std::vector<dat::LooseFile> loose_files_in(const fs::path& folder) {
    std::vector<dat::LooseFile> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = dat::parse_pack_file_name(entry.path().filename().string()).value().value();
        files.push_back({name.id, name.type, entry.path()});
    }
    return files;
}

TEST(Workflows, ADatGoesRoundToTheSameBytesWithAnyNumberOfJobs) {
    const support::TempDir dir;
    varied_portal_dat().write(dir / "portal.dat");
    const auto original = files_of(dir / "portal.dat");
    const auto input = dat::Container::open(dir / "portal.dat").value();
    for (const bool compress : {false, true}) {
        std::map<unsigned, Bytes> archives;
        std::map<unsigned, std::map<std::string, Bytes>> unpacked;
        for (const unsigned jobs : kJobCounts) {
            SCOPED_TRACE(fmt::format("compress {} jobs {}", compress, jobs));
            const auto work = dir / fmt::format("{}-{}", compress, jobs);
            fs::create_directory(work);
            const dat::ConvertInput inputs[] = {{&input, "\"portal.dat\"", std::nullopt}};
            const dat::ConvertOptions options{.compression = {.enabled = compress}, .jobs = jobs};
            const auto converted = succeeded(dat::convert(inputs, work / "portal.zra", options));
            EXPECT_EQ(converted.files, original.size());
            EXPECT_EQ(files_of(work / "portal.zra"), original);

            // diff sees the DAT and its archive as the same files.
            const auto archive = dat::Container::open(work / "portal.zra").value();
            const auto every_file = [](const dat::FileComparison&) { return true; };
            const auto counts = dat::diff_containers(input, archive, with_jobs<dat::DiffOptions>(jobs), every_file);
            ASSERT_TRUE(counts.has_value());
            EXPECT_EQ(*counts, (dat::DiffCounts{.unchanged = original.size()}));

            // Unpacked, the DAT and the archive give the same folder, and
            // packing that folder gives back the archive, byte for byte.
            const auto unpack_options = with_jobs<dat::UnpackOptions>(jobs);
            const auto from_dat = succeeded(dat::unpack(input, work / "from-dat", unpack_options));
            const auto from_archive = succeeded(dat::unpack(archive, work / "from-zra", unpack_options));
            EXPECT_EQ(from_dat.files, original.size());
            EXPECT_EQ(from_archive.bytes, from_dat.bytes);
            unpacked[jobs] = folder_contents(work / "from-dat");
            EXPECT_EQ(folder_contents(work / "from-zra"), unpacked[jobs]);
            const auto packed = succeeded(dat::pack_loose_files(loose_files_in(work / "from-zra"), "eor/portal",
                                                                work / "packed.zra", archive_job(compress, jobs)));
            EXPECT_EQ(packed.files, original.size());
            archives[jobs] = support::read_bytes(work / "portal.zra");
            EXPECT_EQ(support::read_bytes(work / "packed.zra"), archives[jobs]);

            const auto verified = dat::verify(archive, jobs, [](const dat::VerifyProblem& problem) {
                ADD_FAILURE() << problem.entry << ": " << problem.what;
            });
            EXPECT_EQ(succeeded(verified).files, original.size());
        }
        EXPECT_EQ(archives[1], archives[4]);
        EXPECT_EQ(unpacked[1], unpacked[4]);
    }
}

TEST(Workflows, AFailedJobLeavesNoOutputBehind) {
    const support::TempDir dir;
    write_dat_with_broken_chain(dir / "bad.dat", 0x0600000A);
    const auto bad = dat::Container::open(dir / "bad.dat").value();
    const auto names_in = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const unsigned jobs : kJobCounts) {
        SCOPED_TRACE(fmt::format("jobs {}", jobs));
        const auto output = dir / fmt::format("archive-{}", jobs) / "out.zra";
        fs::create_directory(output.parent_path());
        support::write_text(output, "previous archive");
        const dat::ConvertInput inputs[] = {{&bad, "\"bad.dat\"", std::nullopt}};
        const auto converted = dat::convert(inputs, output, {.compression = {.enabled = true}, .jobs = jobs});
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error().context, "could not read eor/portal:0600000A from \"bad.dat\"");

        // One file that cannot be read fails a pack the same way.
        const dat::LooseFile files[] = {{1, 6, dir / "bad.dat"}, {2, 6, dir / "missing"}, {3, 6, dir / "bad.dat"}};
        const auto packed = dat::pack_loose_files({std::begin(files), std::end(files)}, "eor/portal", output,
                                                  archive_job(false, jobs));
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(packed.error().error.kind(), dat::DatErrorKind::Io) << failure_text(packed.error());

        // The archive that was there is untouched, and nothing was left beside it.
        EXPECT_EQ(support::read_text(output), "previous archive");
        EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"out.zra"});

        // unpack stops at the broken file: the files before it are whole,
        // and no part of it or of any later file is there.
        const auto unpacked_to = dir / fmt::format("unpacked-{}", jobs);
        const auto unpacked = dat::unpack(bad, unpacked_to, with_jobs<dat::UnpackOptions>(jobs));
        ASSERT_FALSE(unpacked.has_value());
        std::vector<std::string> expected;
        for (std::uint32_t i = 0; i < 10; ++i) expected.push_back(fmt::format("{:08X}.0006", 0x06000000 + i));
        EXPECT_EQ(names_in(unpacked_to), expected);
        for (std::uint32_t i = 0; i < 10; ++i) {
            EXPECT_EQ(support::read_bytes(unpacked_to / expected[i]), support::pattern_bytes(3000, i)) << expected[i];
        }
    }
}

TEST(Workflows, VerifyNamesTheSameProblemsInTheSameOrderForAnyJobs) {
    const support::TempDir dir;
    // A frame whose checksum no longer matches: one byte of its data changed.
    auto broken_frame = support::zstd_compress(support::patterned_bytes(4000, 2), {.checksum = true});
    broken_frame[broken_frame.size() - 6] ^= 0x20;
    support::ArchiveBuilder builder;
    builder.add_compressed("eor/portal", 1, support::patterned_bytes(3000, 1), 6)
        .add_entry({.file_id = 2, .type_id = 6, .stored = broken_frame, .size = 4000, .flags = dat::kZraFlagCompressed})
        .add_entry({.file_id = 3, .type_id = 6, .stored = Bytes(10, 1), .size = 10, .flags = dat::kZraFlagCompressed})
        .add("eor/portal", 4, Bytes(20, 4), 6)
        .add_entry({.file_id = 5, .type_id = 6, .stored = Bytes(10, 5), .size = 12});
    support::write_bytes(dir / "damaged.zra", builder.build().bytes);
    write_dat_with_broken_chain(dir / "damaged.dat", 0x06000003);

    for (const char* name : {"damaged.zra", "damaged.dat"}) {
        const auto container = dat::Container::open(dir / name).value();
        std::map<unsigned, std::vector<std::string>> lines;
        for (const unsigned jobs : kJobCounts) {
            const auto summary = dat::verify(container, jobs, [&](const dat::VerifyProblem& problem) {
                lines[jobs].push_back(problem.entry + ": " + problem.what);
            });
            ASSERT_TRUE(summary.has_value()) << failure_text(summary.error());
            EXPECT_EQ(summary->files, container.file_count()) << name;
            EXPECT_EQ(summary->problems, lines[jobs].size()) << name;
        }
        EXPECT_EQ(lines[1], lines[4]) << name;
        if (std::string_view(name) == "damaged.dat") {
            ASSERT_EQ(lines[1].size(), 1u);
            EXPECT_TRUE(lines[1][0].starts_with("eor/portal:06000003: ")) << lines[1][0];
            continue;
        }
        ASSERT_EQ(lines[1].size(), 4u);
        EXPECT_TRUE(lines[1][0].starts_with("eor/portal:00000002: zstd data does not decode: ")) << lines[1][0];
        // The index check, then the read of the same entry.
        EXPECT_EQ(lines[1][1], "eor/portal:00000003: compressed, but comp_size 10 is not below size 10");
        EXPECT_EQ(lines[1][2],
                  "eor/portal:00000003: zstd data does not decode: not a sequence of complete zstd frames");
        EXPECT_EQ(lines[1][3], "eor/portal:00000005: not compressed, but comp_size 10 differs from size 12");
    }
}

// A loose file is read only as it was listed: one that grew or shrank
// since fails, and so does a pipe put in its place, without being waited on.
TEST(Workflows, AListedFileIsReadOnlyAsListed) {
    support::TempDir work;
    support::write_text(work / "1.6", "abc");
    const auto listed = dat::list_pack_folder(work.path(), "eor/portal");
    ASSERT_TRUE(listed && listed->files.size() == 1);
    const dat::LooseFile& file = listed->files.front();
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(dat::read_listed_file(file).value(), (Bytes{'a', 'b', 'c'}));

    const std::string changed =
        fmt::format("\"{}\" changed while it was read: it is no longer the 3 bytes it was listed with",
                    file.path.string());
    for (const char* now : {"abcd", "ab"}) {
        support::write_text(work / "1.6", now);
        const auto read = dat::read_listed_file(file);
        ASSERT_FALSE(read) << now;
        EXPECT_EQ(read.error().describe(), changed);
    }
    fs::remove(work / "1.6");
    ASSERT_EQ(::mkfifo((work / "1.6").c_str(), 0600), 0);
    const auto pipe = dat::read_listed_file(file);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().describe(), fmt::format("\"{}\" is not a regular file", file.path.string()));
}

// zra-pack's compact listing packs a folder of many files of mixed sizes
// (batches of small files, a file heavier than a batch alone) to the same
// archive with any number of jobs, and as the listing with full paths
// does; a file gone after the listing fails the pack, whichever batch it
// is in.
TEST(Workflows, ACompactListingPacksManyFilesAsAFullOne) {
    const support::TempDir dir;
    const auto folder = dir / "loose";
    fs::create_directory(folder);
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::size_t size = i == 150 ? (std::size_t{3} << 20) / 2 : (i * 7919) % 9000;
        support::write_bytes(folder / dat::loose_file_name(0x06000000 + i, 6), support::pattern_bytes(size, i));
    }
    for (const bool compress : {false, true}) {
        const auto full = dir / fmt::format("full-{}.zra", compress);
        succeeded(dat::pack_loose_files(loose_files_in(folder), "eor/portal", full, archive_job(compress, 1)));
        for (const unsigned jobs : {1u, 2u, 4u}) {
            SCOPED_TRACE(fmt::format("compress {} jobs {}", compress, jobs));
            auto listed = dat::list_pack_files(folder, "eor/portal");
            ASSERT_TRUE(listed.has_value());
            EXPECT_EQ(listed->files.size(), 300u);
            const auto output = dir / "compact.zra";
            const auto packed = succeeded(
                dat::pack_listed_files(std::move(*listed), "eor/portal", output, archive_job(compress, jobs)));
            EXPECT_EQ(packed.files, 300u);
            EXPECT_EQ(support::read_bytes(output), support::read_bytes(full));
        }
    }
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(fmt::format("jobs {}", jobs));
        auto listed = dat::list_pack_files(folder, "eor/portal");
        ASSERT_TRUE(listed.has_value());
        const auto gone = folder / dat::loose_file_name(0x06000000 + 250, 6);
        const Bytes kept = support::read_bytes(gone);
        fs::remove(gone);
        const auto output = dir / fmt::format("gone-{}.zra", jobs);
        const auto packed = dat::pack_listed_files(std::move(*listed), "eor/portal", output, archive_job(true, jobs));
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(failure_text(packed.error()), "IO error: No such file or directory (os error 2)");
        EXPECT_FALSE(fs::exists(output));
        support::write_bytes(gone, kept);
    }
}

}  // namespace
