// dat-tool mount through the kernel: names as unpack writes them, bytes as
// export and extract write them, regular-file read semantics at any offset
// of every way a file is stored, EIO for a damaged file or index record
// only, refusals before mounting, no mount or process left behind however
// the mount ends, and a daemon that survives decompression bombs under a
// memory cap in bounded memory. Skipped, with the reason, where the machine
// has no FUSE.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/loose_names.hpp"
#include "mount_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/records.hpp"
#include "support/background_process.hpp"

namespace {

using cli_test::MountFixture;
using dat::Bytes;
namespace fs = std::filesystem;

const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file's bytes read through POSIX calls, or the errno that stopped it.
std::expected<Bytes, int> read_all(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::unexpected(errno);
    Bytes bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

// The errno a read failed with, 0 when it succeeded.
int read_error(const fs::path& path) {
    const auto bytes = read_all(path);
    return bytes ? 0 : bytes.error();
}

struct ExportedFile {
    std::string name;  // as unpack names it
    Bytes bytes;       // as export writes it
};

// Every file of a container with the bytes `dat-tool export` writes for it.
std::vector<ExportedFile> exported_files(const fs::path& container_path, const fs::path& scratch) {
    const auto container = dat::Container::open(container_path).value();
    std::vector<ExportedFile> files;
    for (auto walker = container.walk();;) {
        const auto entry = walker.next().value();
        if (!entry) break;
        std::vector<std::string> args = {"export", container_path.string(), fmt::format("0x{:08X}", entry->id), "-o",
                                         scratch.string()};
        if (container.kind() == dat::ContainerKind::Archive) {
            args.insert(args.end(), {"--namespace", std::string(entry->ns->as_str())});
        }
        const auto result = support::run_tool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        files.push_back({dat::loose_file_name(entry->id, entry->type), support::read_bytes(scratch)});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

void expect_same_files(const fs::path& folder, const std::vector<ExportedFile>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    EXPECT_EQ(listing(folder), names) << folder;
    for (const auto& file : files) {
        SCOPED_TRACE(folder / file.name);
        EXPECT_EQ(fs::file_size(folder / file.name), file.bytes.size());
        EXPECT_EQ(read_all(folder / file.name).value_or(Bytes{0xBA, 0xD0}), file.bytes);
    }
}

// A file's bytes at `offset` through pread, or the errno that stopped it.
std::expected<Bytes, int> read_at(int fd, std::uint64_t offset, std::size_t length) {
    Bytes bytes(length);
    const ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    if (n < 0) return std::unexpected(errno);
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

Bytes slice(const Bytes& bytes, std::uint64_t offset, std::size_t length) {
    if (offset >= bytes.size()) return {};
    const auto end = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(bytes.size(), offset + length));
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + end);
}

// Resident memory of a process in KiB (VmRSS), from /proc.
std::uint64_t resident_kib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    }
    ADD_FAILURE() << "no VmRSS for process " << pid;
    return 0;
}

// Waits up to ten seconds for the processes whose command line mentions
// `text` to end; whether they did.
bool processes_end(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!support::processes_mentioning(text).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What a mount daemon may keep resident whatever its files declare: twice
// its cache budget (64 MiB), for the program and the requests in flight.
constexpr std::uint64_t kResidentLimitKib = 128 << 10;

timespec modification_time(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

TEST_F(MountFixture, SampleFilesReadBackAsExportWritesThem) {
    const auto portal = kSamples / "portal.dat";
    const auto cell = kSamples / "cell.dat";
    const auto mnt = mount({portal.string(), cell.string()});
    ASSERT_FALSE(mnt.empty());
    EXPECT_EQ(listing(mnt), (std::vector<std::string>{"eor_cell", "eor_portal"}));
    expect_same_files(mnt / "eor_portal", exported_files(portal, dir / "x.bin"));
    expect_same_files(mnt / "eor_cell", exported_files(cell, dir / "x.bin"));
    // Times come from the container file.
    const auto file_time = modification_time(mnt / "eor_cell" / "A9B4FFFF.00FE");
    EXPECT_EQ(file_time.tv_sec, modification_time(cell).tv_sec);
    EXPECT_EQ(file_time.tv_nsec, modification_time(cell).tv_nsec);

    // One namespace: the files lie directly in the mount point. Real tools see the same.
    const auto archive = kSamples / "portal.zra";
    const auto alone = mount({archive.string()}, "alone");
    ASSERT_FALSE(alone.empty());
    const auto files = exported_files(archive, dir / "x.bin");
    expect_same_files(alone, files);
    std::string expected_ls;
    for (const auto& file : files) expected_ls += file.name + "\n";
    EXPECT_EQ(support::run_program("/bin/ls", {"-1", alone.string()}).out, expected_ls);
    EXPECT_EQ(support::run_program("/bin/cat", {(alone / files.front().name).string()}).out,
              std::string(files.front().bytes.begin(), files.front().bytes.end()));
}

TEST_F(MountFixture, NativeViewsHoldWhatExtractWrites) {
    const auto portal = kSamples / "portal.dat";
    const auto mnt = mount({"--native", portal.string()});
    ASSERT_FALSE(mnt.empty());
    const auto container = dat::Container::open(portal).value();
    int views = 0;
    for (auto walker = container.walk();;) {
        const auto entry = walker.next().value();
        if (!entry) break;
        const auto kind = entry->id >> 24;
        if (kind != 0x06 && kind != 0x0A) continue;
        // extract names its output by what it made of the file.
        const fs::path work = dir / fmt::format("extract_{:08X}", entry->id);
        fs::create_directories(work);
        support::RunOptions in_work;
        in_work.cwd = work;
        ASSERT_EQ(support::run_tool({"extract", portal.string(), fmt::format("0x{:08X}", entry->id)}, in_work).status,
                  0);
        const fs::path made = fs::directory_iterator(work)->path();
        const std::string native = made.extension() == ".bin" ? "" : made.filename().string();
        for (const char* extension : {".jpg", ".wav"}) {
            const auto view = mnt / dat::id_file_name(entry->id, std::string_view(extension + 1));
            SCOPED_TRACE(view);
            if (view.filename() == native) {
                ++views;
                EXPECT_EQ(fs::file_size(view), fs::file_size(made));
                EXPECT_EQ(read_all(view).value_or(Bytes{}), support::read_bytes(made));
            } else {
                EXPECT_FALSE(fs::exists(view));
            }
        }
    }
    EXPECT_GE(views, 2);  // the sample's JPEG texture and its sound
}

TEST_F(MountFixture, ContainersMergeByNamespaceAndARepeatedFileIsRefused) {
    support::DatBuilder portal(1024, 1);
    portal.add_file(0x01000001, Bytes{1}).add_file(0x06000003, Bytes{3});
    write_dat("portal.dat", portal);
    support::write_bytes(path("more.zra"), support::ArchiveBuilder()
                                               .add("eor/portal", 0x06000002, Bytes{2}, 6)
                                               .add_compressed("eor/cell", 0xA9B4FFFF, Bytes(252, 9), 0xFE)
                                               .build()
                                               .bytes);
    const auto mnt = mount({path("portal.dat").string(), path("more.zra").string()});
    ASSERT_FALSE(mnt.empty());
    EXPECT_EQ(listing(mnt / "eor_portal"), (std::vector<std::string>{"01000001.0001", "06000002.0006", "06000003.0006"}));
    EXPECT_EQ(read_all(mnt / "eor_portal" / "06000002.0006").value(), Bytes{2});
    EXPECT_EQ(read_all(mnt / "eor_cell" / "A9B4FFFF.00FE").value(), Bytes(252, 9));

    support::write_bytes(path("again.zra"),
                         support::ArchiveBuilder().add("eor/portal", 0x06000003, Bytes{4}, 6).build().bytes);
    fs::create_directories(path("refused"));
    expect_run({"mount", "portal.dat", "more.zra", "again.zra", "refused"},
               {1, "",
                "Error: \"portal.dat\" and \"again.zra\" cannot be mounted together\n\nCaused by:\n"
                "    Duplicate namespaced file eor/portal:06000003 detected\n"});
    EXPECT_FALSE(cli_test::is_mounted(path("refused")));
}

TEST_F(MountFixture, ReadsAtAnyOffsetBehaveLikeARegularFile) {
    const Bytes data = support::patterned_bytes(10000, 4);
    support::DatBuilder portal(1024, 1);
    portal.add_file(0x0E000001, data, {.lrs = true});
    write_dat("portal.dat", portal);
    support::write_bytes(path("regular.bin"), data);
    const auto mnt = mount({"portal.dat"});
    ASSERT_FALSE(mnt.empty());
    const int mounted = ::open((mnt / "0E000001.000E").c_str(), O_RDONLY);
    const int regular = ::open(path("regular.bin").c_str(), O_RDONLY);
    ASSERT_GE(mounted, 0);
    ASSERT_GE(regular, 0);
    EXPECT_EQ(::lseek(mounted, 0, SEEK_END), ::lseek(regular, 0, SEEK_END));
    const std::vector<std::pair<off_t, std::size_t>> reads = {
        {0, 1}, {1, 4095}, {4095, 2}, {4097, 8191}, {9999, 1}, {9999, 50}, {9000, 5000}, {10000, 10}, {12345, 7},
        {3, 0}};
    for (const auto& [offset, length] : reads) {
        SCOPED_TRACE(fmt::format("{} {}", offset, length));
        Bytes a(length + 1, 0xAA);
        Bytes b(length + 1, 0xAA);
        const ssize_t got_mounted = ::pread(mounted, a.data(), length, offset);
        const ssize_t got_regular = ::pread(regular, b.data(), length, offset);
        EXPECT_EQ(got_mounted, got_regular);
        EXPECT_EQ(a, b);
    }
    ::close(mounted);
    ::close(regular);
    // Read only: no writing, creating or removing.
    EXPECT_LT(::open((mnt / "0E000001.000E").c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::mkdir((mnt / "new").c_str(), 0755), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_LT(::unlink((mnt / "0E000001.000E").c_str()), 0);
    EXPECT_EQ(errno, EROFS);
}

TEST_F(MountFixture, ADamagedFileGivesEioAndTheMountKeepsWorking) {
    support::ArchiveEntry bad_frame{.file_id = 0x06000002, .type_id = 6, .stored = Bytes(40, 0xEE), .size = 100,
                                    .flags = dat::kZraFlagCompressed};
    auto built = support::ArchiveBuilder()
                     .add("eor/portal", 0x06000001, Bytes{1, 2, 3}, 6)
                     .add_entry(bad_frame)
                     .add("eor/portal", 0x06000003, Bytes(500, 5), 6)
                     .build();
    support::put_u64(built.bytes, built.record_offset(2) + 40, built.bytes.size() - 10);  // data beyond the end
    support::write_bytes(path("damaged.zra"), built.bytes);
    const auto mnt = mount({"--native", "damaged.zra"});
    ASSERT_FALSE(mnt.empty());
    EXPECT_EQ(listing(mnt), (std::vector<std::string>{"06000001.0006", "06000002.0006", "06000003.0006"}));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(read_error(mnt / "06000002.0006"), EIO);
        EXPECT_EQ(read_error(mnt / "06000003.0006"), EIO);
        EXPECT_EQ(read_all(mnt / "06000001.0006").value_or(Bytes{}), (Bytes{1, 2, 3}));
    }
    EXPECT_EQ(fs::file_size(mnt / "06000002.0006"), 100u);  // the index still says so
    EXPECT_TRUE(cli_test::is_mounted(mnt));
    EXPECT_EQ(last_mount().unmount_and_wait(), 0);
}

// A program that reads a folder in order (find and cat) gets the files
// after its first read from the kernel's cache, stored ahead by the daemon:
// they hold exactly what unpack writes, and files that do not decode to
// what the index declares are never stored ahead but fail their own reads.
TEST_F(MountFixture, ReadingAFolderInOrderGivesWhatUnpackWrites) {
    const Bytes short_data = support::patterned_bytes(3000, 4);
    const auto entry = [](std::uint32_t id, Bytes stored, std::uint32_t size) {
        return support::ArchiveEntry{.file_id = id, .type_id = 6, .stored = std::move(stored), .size = size,
                                     .flags = dat::kZraFlagCompressed};
    };
    const auto no_content_size = [&] { return support::zstd_compress(short_data, {.content_size = false}); };
    const std::vector<support::ArchiveEntry> damaged = {
        entry(0x06000004, Bytes(40, 0xEE), 100),                   // not a frame
        entry(0x06000007, no_content_size(), 3000 + 50),           // decodes short of its size
        entry(0x0600000A, no_content_size(), 3000 - 50),           // decodes past its size
    };
    const auto build = [&](bool with_damage) {
        support::ArchiveBuilder builder;
        for (std::uint32_t n = 1; n <= 12; ++n) {
            const std::uint32_t id = 0x06000000 + n * 3;  // the damaged ids fall between
            const Bytes data = support::patterned_bytes(n == 5 ? 1'500'000 : n == 6 ? 0 : n * 1365 + 1, n);
            if (n % 2 == 0) builder.add_compressed("eor/portal", id, data, 6);
            else builder.add("eor/portal", id, data, 6);
        }
        if (with_damage) for (const auto& bad : damaged) builder.add_entry(bad);
        return builder.build().bytes;
    };
    support::write_bytes(path("whole.zra"), build(false));
    support::write_bytes(path("damaged.zra"), build(true));
    ASSERT_EQ(support::run_tool({"unpack", path("whole.zra").string(), path("unpacked").string()}).status, 0);
    const auto mnt = mount({"damaged.zra"});
    ASSERT_FALSE(mnt.empty());

    std::vector<fs::path> in_order;  // the folder's own order, which find follows
    for (const auto& file : fs::directory_iterator(mnt)) in_order.push_back(file.path());
    ASSERT_EQ(in_order.size(), 15u);
    ASSERT_EQ(read_error(in_order.front()), 0);
    // Time for the files after it to be stored ahead: the reads below then
    // find them there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 0; round < 2; ++round) {
        for (const auto& file : in_order) {
            SCOPED_TRACE(file);
            const auto bytes = read_all(file);
            const bool bad = std::ranges::any_of(damaged, [&](const auto& e) {
                return file.filename() == dat::loose_file_name(e.file_id, 6);
            });
            if (bad) {
                EXPECT_EQ(bytes ? 0 : bytes.error(), EIO);
                continue;
            }
            const Bytes unpacked = support::read_bytes(path("unpacked") / file.filename());
            EXPECT_EQ(bytes.value_or(Bytes{0xBA, 0xD0}), unpacked);
            EXPECT_EQ(fs::file_size(file), unpacked.size());
        }
    }
    EXPECT_EQ(last_mount().unmount_and_wait(), 0);
}

TEST_F(MountFixture, DetachesAndLeavesNoProcessAfterUnmount) {
    const auto mnt = detached_mountpoint("detached");
    const auto portal = (kSamples / "portal.dat").string();
    expect_run({"mount", portal, mnt.string()}, {0, "", ""});
    EXPECT_TRUE(cli_test::is_mounted(mnt));
    EXPECT_EQ(support::processes_mentioning(mnt.string()).size(), 1u);
    EXPECT_EQ(fs::file_size(mnt / "01000001.0001"), 1500u);
    ASSERT_TRUE(cli_test::unmount(mnt));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!support::processes_mentioning(mnt.string()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(support::processes_mentioning(mnt.string()).empty());

    // In the foreground, unmounting ends the command with status 0.
    const auto foreground = mount({portal}, "foreground");
    ASSERT_FALSE(foreground.empty());
    EXPECT_EQ(last_mount().unmount_and_wait(), 0);
}

TEST_F(MountFixture, FailuresBeforeMountingAreReported) {
    const auto portal = (kSamples / "portal.dat").string();
    fs::create_directories(path("mnt"));
    expect_run({"mount", "missing.dat", "mnt"},
               {1, "",
                "Error: could not open \"missing.dat\"\n\nCaused by:\n"
                "    0: Failed to open file at missing.dat: No such file or directory (os error 2)\n"
                "    1: No such file or directory (os error 2)\n"});
    expect_run({"mount", portal, "nowhere"},
               {1, "",
                "Error: could not mount on \"nowhere\"\n\nCaused by:\n"
                "    fuse: failed to access mountpoint nowhere: No such file or directory\n"});
    EXPECT_EQ(run({"mount", "mnt"}).status, 2);  // no container

    // A machine without the FUSE device: /dev hidden in a mount namespace of our own.
    const auto hidden = support::run_program(
        "/usr/bin/unshare", {"-m", "/bin/sh", "-c", "mount -t tmpfs none /dev && exec \"$0\" mount \"$1\" \"$2\"",
                             support::tool_binary().string(), portal, path("mnt").string()});
    if (hidden.status == 0 || hidden.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "cannot hide /dev/fuse here: " << hidden.err;
    }
    EXPECT_EQ(hidden.status, 1);
    EXPECT_EQ(hidden.err,
              "Error: FUSE is not available on this machine: there is no /dev/fuse (install fuse3 and load the fuse "
              "module)\n\nCaused by:\n    No such file or directory (os error 2)\n");
    EXPECT_FALSE(cli_test::is_mounted(path("mnt")));
}

// 100,000 files: listing and sizes come from the index alone, so damaged
// file data does not stop them; opening a file reads it and fails alone.
TEST_F(MountFixture, AHundredThousandFilesListWithoutTheirData) {
    constexpr std::uint32_t kFiles = 100'000;
    {
        auto writer = dat::ZraStreamWriter::create(path("damaged.zra"), true).value();
        for (std::uint32_t i = 0; i < kFiles; ++i) {
            ASSERT_TRUE(writer.add("eor/portal", 0x0D000000 + i, 0x0D, Bytes(64 + i % 7, 0)).has_value());
        }
        ASSERT_TRUE(std::move(writer).finish().has_value());
    }
    // Garbage over every stored frame: the index stays sound.
    Bytes bytes = support::read_bytes(path("damaged.zra"));
    const auto header = dat::ZraReader::open(path("damaged.zra")).value().header();
    std::fill(bytes.begin() + 24, bytes.begin() + static_cast<std::ptrdiff_t>(header.index_offset - header.metadata_size),
              0xEE);
    support::write_bytes(path("damaged.zra"), bytes);

    support::DatBuilder dat(1024, 1);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < kFiles; ++i) ids.push_back(0x0D000000 + i);
    dat.add_files_sharing_data(ids, support::patterned_bytes(3000));
    write_dat("big.dat", dat);

    const auto damaged = mount({"damaged.zra"}, "damaged");
    const auto dat_mount = mount({"big.dat"}, "dat");
    ASSERT_FALSE(damaged.empty() || dat_mount.empty());
    std::uint32_t count = 0;
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(damaged)) {
        ++count;
        total += entry.file_size();
    }
    EXPECT_EQ(count, kFiles);
    EXPECT_EQ(total, 6'699'995u);  // the sum of 64 + i % 7
    EXPECT_EQ(support::run_program("/bin/sh", {"-c", "ls -l \"$0\" | grep -c ' 3000 '", dat_mount.string()}).out,
              "100000\n");
    for (std::uint32_t i = 0; i < kFiles; i += 9973) {
        const std::string name = dat::loose_file_name(0x0D000000 + i, 0x0D);
        EXPECT_EQ(read_error(damaged / name), EIO) << name;
        EXPECT_EQ(read_all(dat_mount / name).value_or(Bytes{}), support::patterned_bytes(3000)) << name;
    }
}

// Random reads of every way a file is stored, each as export writes the
// file: small files decoded whole; large ones read where they are read (an
// archive's stored range, a DAT chain walked block by block, a zstd or LRS
// stream continued or started again).
TEST_F(MountFixture, RandomReadsOfEveryStorageGiveWhatExportWrites) {
    const Bytes large = support::patterned_bytes(1'300'000, 5);
    support::DatBuilder dat(1024, 1);
    dat.set_layout(support::BlockLayout::Scattered)
        .add_file(0x0D000001, large)
        .add_file(0x0D000002, support::patterned_bytes(1'100'000, 6), {.lrs = true})
        .add_file(0x0D000003, support::patterned_bytes(5000, 7));
    write_dat("files.dat", dat);
    support::write_bytes(path("files.zra"), support::ArchiveBuilder()
                                                .add("eor/portal", 0x0D000001, large, 0x0D)
                                                .add_compressed("eor/portal", 0x0D000002, support::patterned_bytes(1'500'000, 8), 0x0D)
                                                .add("eor/portal", 0x0D000003, support::patterned_bytes(7000, 9), 0x0D)
                                                .build()
                                                .bytes);
    std::mt19937_64 random(19);
    for (const std::string name : {"files.dat", "files.zra"}) {
        const auto mnt = mount({name}, name + ".mnt");
        ASSERT_FALSE(mnt.empty());
        for (const auto& file : exported_files(path(name), dir / "x.bin")) {
            SCOPED_TRACE(name + " " + file.name);
            const int fd = ::open((mnt / file.name).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Far apart and backwards, so the kernel's cache of the file cannot answer them all.
            for (int i = 0; i < 40; ++i) {
                const std::uint64_t offset = random() % (file.bytes.size() + 100);
                const std::size_t length = 1 + random() % 70'000;
                ASSERT_EQ(read_at(fd, offset, length).value_or(Bytes{0xBA, 0xD0}), slice(file.bytes, offset, length))
                    << offset << " " << length;
            }
            ::close(fd);
            EXPECT_EQ(read_all(mnt / file.name).value_or(Bytes{0xBA, 0xD0}), file.bytes);
        }
    }
}

TEST_F(MountFixture, AMountPointThatIsNoFolderIsRefused) {
    const auto portal = (kSamples / "portal.dat").string();
    fs::copy_file(kSamples / "cell.dat", path("cell.dat"));
    for (const std::string foreground : {"", "-f"}) {
        std::vector<std::string> args = {"mount", portal, "cell.dat"};
        if (!foreground.empty()) args.push_back(foreground);
        expect_run(args, {1, "", "Error: the mount point \"cell.dat\" is not a folder\n"});
        EXPECT_FALSE(cli_test::is_mounted(path("cell.dat")));
        cli_test::unmount(path("cell.dat"));  // should it have been mounted
        EXPECT_EQ(support::read_bytes(path("cell.dat")), support::read_bytes(kSamples / "cell.dat"));
    }
}

// The daemon leaves the folder it was started in (for the root, once it
// detaches); a mount point given relative to that folder is unmounted all
// the same, on a signal or by fusermount3 -u.
TEST_F(MountFixture, ARelativeMountPointIsUnmountedHoweverTheMountEnds) {
    const auto portal = (kSamples / "portal.dat").string();
    for (const int signal : {SIGTERM, SIGINT}) {
        const auto mnt = mount({portal}, fmt::format("signal{}", signal), {.relative = true});
        ASSERT_FALSE(mnt.empty());
        EXPECT_EQ(fs::file_size(mnt / "01000001.0001"), 1500u);
        EXPECT_EQ(last_mount().signal_and_wait(signal), 0);
        EXPECT_FALSE(cli_test::is_mounted(mnt)) << signal;
        EXPECT_EQ(last_mount().log(), "");
    }
    for (const bool by_signal : {false, true}) {
        // A name no other test's process mentions.
        const std::string folder = dir.path().filename().string() + (by_signal ? "_term" : "_fusermount");
        const auto mnt = detached_mountpoint(folder);
        expect_run({"mount", portal, folder}, {0, "", ""});
        ASSERT_TRUE(cli_test::is_mounted(mnt));
        const auto daemons = support::processes_mentioning(folder);
        ASSERT_EQ(daemons.size(), 1u);
        if (by_signal) {
            ::kill(daemons.front(), SIGTERM);
        } else {
            support::RunOptions in_dir;
            in_dir.cwd = dir.path();
            EXPECT_EQ(support::run_program(support::find_program("fusermount3"), {"-u", folder}, in_dir).status, 0);
        }
        EXPECT_TRUE(processes_end(folder)) << folder;
        EXPECT_FALSE(cli_test::is_mounted(mnt)) << folder;
    }
}

// Each index problem fails the one record it concerns: listed, sized as
// the index says, EIO when read; the other files read as stored.
TEST_F(MountFixture, IndexDamageGivesEioForThatFileOnly) {
    for (const auto& damage : support::index_damaged_archives()) {
        SCOPED_TRACE(damage.name);
        support::write_bytes(path(damage.name + ".zra"), damage.bytes);
        const auto mnt = mount({damage.name + ".zra"}, damage.name);
        ASSERT_FALSE(mnt.empty());
        EXPECT_EQ(listing(mnt / "eor_portal"), (std::vector<std::string>{"0D000001.000D", "0D000002.000D"}));
        const fs::path damaged = mnt / "eor_portal" / dat::loose_file_name(damage.damaged_id, 0x0D);
        EXPECT_EQ(fs::file_size(damaged), 300u);
        EXPECT_EQ(read_error(damaged), EIO);
        const std::uint32_t other = damage.damaged_id ^ 3;  // the other portal file
        EXPECT_EQ(read_all(mnt / "eor_portal" / dat::loose_file_name(other, 0x0D)).value_or(Bytes{}),
                  Bytes(300, static_cast<std::uint8_t>(other & 3)));
        EXPECT_EQ(read_all(mnt / "eor_cell" / "00000005.00FE").value_or(Bytes{}), Bytes(300, 5));
    }
}

// A few kilobytes that declare gigabytes: a read decodes as far as it goes
// and no further, in bounded memory. Native views are decoded whole; under
// a memory cap, one that cannot be held fails with EIO, the daemon serves
// on, and opens again once memory is free.
TEST_F(MountFixture, DecompressionBombsNeitherKillNorBloatTheDaemon) {
    constexpr std::uint64_t kBomb = 0xFFFFFFFF;  // 4 GiB − 1, in 130 KB
    constexpr std::uint32_t kTexture = 256 << 20;
    support::ArchiveBuilder builder;
    builder.add_entry({.file_id = 0x0D000001, .type_id = 0x0D, .stored = support::zstd_rle_frame(kBomb, 0x42),
                       .size = static_cast<std::uint32_t>(kBomb), .flags = dat::kZraFlagCompressed});
    for (std::uint32_t id = 0x06000001; id <= 0x06000004; ++id) {
        const Bytes head = support::texture_record(id, support::kJpegTextureFormat, 16, 8, {});
        builder.add_entry({.file_id = id, .type_id = 6, .stored = support::zstd_rle_frame(kTexture, 0x17, head),
                           .size = kTexture, .flags = dat::kZraFlagCompressed});
    }
    builder.add("eor/portal", 0x0E000001, Bytes{1, 2, 3}, 0x0E);
    support::write_bytes(path("bombs.zra"), builder.build().bytes);

    const cli_test::MemoryCap cap = cli_test::memory_cap();
    const auto mnt = mount({"--native", "bombs.zra"}, "mnt", cap.options);
    ASSERT_FALSE(mnt.empty());
    EXPECT_EQ(fs::file_size(mnt / "0D000001.000D"), kBomb);
    const int bomb = ::open((mnt / "0D000001.000D").c_str(), O_RDONLY);
    ASSERT_GE(bomb, 0);
    EXPECT_EQ(read_at(bomb, 0, 65536).value_or(Bytes{}), Bytes(65536, 0x42));
    EXPECT_EQ(read_at(bomb, kBomb - 100, 4096).value_or(Bytes{}), Bytes(100, 0x42));  // all 4 GiB decoded
    ::close(bomb);
    EXPECT_LT(resident_kib(last_mount().pid()), kResidentLimitKib);
    EXPECT_EQ(read_all(mnt / "0E000001.000E").value_or(Bytes{}), (Bytes{1, 2, 3}));

    if (!cap.address_space) {
        // A sanitizer build: four native views held at once would pass the resident limit that ends it.
        GTEST_SKIP() << "allocation failures not tested: this build cannot run under an address-space limit";
    }
    std::vector<int> views;
    int refused = 0;
    for (std::uint32_t id = 0x06000001; id <= 0x06000004; ++id) {
        const int fd = ::open((mnt / dat::id_file_name(id, "jpg")).c_str(), O_RDONLY);
        if (fd < 0) {
            EXPECT_EQ(errno, EIO);
            ++refused;
            continue;
        }
        views.push_back(fd);
        EXPECT_EQ(read_at(fd, 1000, 16).value_or(Bytes{}), Bytes(16, 0x17));
    }
    EXPECT_GE(refused, 1);  // 256 MiB each, and the record beside it while it converts
    EXPECT_EQ(read_all(mnt / "0E000001.000E").value_or(Bytes{}), (Bytes{1, 2, 3}));
    for (const int fd : views) ::close(fd);
    EXPECT_EQ(read_error(mnt / dat::id_file_name(0x06000004, "jpg")), 0);
    EXPECT_TRUE(cli_test::is_mounted(mnt));
    EXPECT_EQ(last_mount().unmount_and_wait(), 0);
}

// 200 files that declare 256 MiB each (51 GiB, in 1.6 MB), all open and
// read by several readers at once: the daemon holds its cache, never the
// files.
TEST_F(MountFixture, ManyLargeFilesOpenAtOnceKeepMemoryBounded) {
    constexpr std::uint32_t kFiles = 200;
    constexpr std::uint32_t kSize = 256 << 20;
    support::ArchiveBuilder builder;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        builder.add_entry({.file_id = 0x0D000000 + i, .type_id = 0x0D,
                           .stored = support::zstd_rle_frame(kSize, static_cast<std::uint8_t>(i)), .size = kSize,
                           .flags = dat::kZraFlagCompressed});
    }
    support::write_bytes(path("large.zra"), builder.build().bytes);
    const auto mnt = mount({"large.zra"}, "mnt", cli_test::memory_cap().options);
    ASSERT_FALSE(mnt.empty());
    std::vector<int> open_files;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        open_files.push_back(::open((mnt / dat::loose_file_name(0x0D000000 + i, 0x0D)).c_str(), O_RDONLY));
        ASSERT_GE(open_files.back(), 0) << i;
    }
    // Four readers at once, all of them also in the first file.
    constexpr std::uint32_t kReaders = 4;
    std::vector<std::thread> readers;
    for (std::uint32_t reader = 0; reader < kReaders; ++reader) {
        readers.emplace_back([&, reader] {
            EXPECT_EQ(read_at(open_files[0], (reader + 1) << 25, 4096).value_or(Bytes{}), Bytes(4096, 0));
            for (std::uint32_t i = reader; i < kFiles; i += kReaders) {
                const auto fill = static_cast<std::uint8_t>(i);
                EXPECT_EQ(read_at(open_files[i], 0, 131072).value_or(Bytes{}), Bytes(131072, fill)) << i;
                if (i % 20 == 0) {
                    EXPECT_EQ(read_at(open_files[i], 200 << 20, 4096).value_or(Bytes{}), Bytes(4096, fill)) << i;
                }
            }
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_LT(resident_kib(last_mount().pid()), kResidentLimitKib);
    for (const int fd : open_files) ::close(fd);
}

}  // namespace
