// Replacing a file only once its new contents are complete.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dattool/dat/output.hpp"
#include "support/temp_dir.hpp"

namespace {

// A umask can only be read by setting it. The first call sets it to 0 and returns the old mask,
// and the second call restores that mask.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so the result compares directly with octal modes such as 0640.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// directory_iterator skips only "." and "..". A leftover temporary therefore counts, even when its
// name starts with a dot.
std::size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// The file handed out by take_file is written and closed here. The callers commit only after this.
void write_through(dat::ReplacementFile& replacement, std::string_view text) {
    auto file = replacement.take_file();
    ASSERT_TRUE(file.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    ASSERT_TRUE(file.close());
}

// The target does not exist until commit. The temporary is created with the mode a new file would
// get, 0666 minus the umask: with a umask of 022 that is 0644.
TEST(ReplacementFile, NewFileAppearsOnlyOnCommitWithUsualMode) {
    support::TempDir dir;
    auto replacement = dat::ReplacementFile::open(dir / "out.zra").value();
    EXPECT_EQ(mode_of(replacement.temporary_path()), 0666 & ~current_umask());
    write_through(replacement, "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.zra"));
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(support::read_text(dir / "out.zra"), "new");
    EXPECT_EQ(mode_of(dir / "out.zra"), 0666 & ~current_umask());
    // After the commit only the target remains in the directory, with no temporary beside it.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The replacement is destroyed without a commit. The old contents survive, and the entry count of
// 1 shows that the temporary was removed as well.
TEST(ReplacementFile, AbandonedReplacementLeavesTheOldFileAndNoTemporary) {
    support::TempDir dir;
    support::write_text(dir / "out.zra", "old");
    {
        auto replacement = dat::ReplacementFile::open(dir / "out.zra").value();
        write_through(replacement, "half");
    }
    EXPECT_EQ(support::read_text(dir / "out.zra"), "old");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// Opening through a symlink replaces the file the link names, and the link stays a link. The
// replaced file's mode 0640 is kept rather than the umask-derived default.
TEST(ReplacementFile, KeepsModeOfReplacedFileAndLinksToIt) {
    support::TempDir dir;
    support::write_text(dir / "real.zra", "old");
    ::chmod((dir / "real.zra").c_str(), 0640);
    std::filesystem::create_symlink("real.zra", dir / "link.zra");
    auto replacement = dat::ReplacementFile::open(dir / "link.zra").value();
    write_through(replacement, "new");
    ASSERT_TRUE(replacement.commit());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.zra"));
    EXPECT_EQ(support::read_text(dir / "real.zra"), "new");
    EXPECT_EQ(mode_of(dir / "real.zra"), 0640u);
}

// can_replace accepts only an absent path or a regular file. A directory, a dangling link, a
// device and a path ending in a separator are all refused.
TEST(ReplacementFile, OnlyAbsentPathsAndRegularFilesAreReplaced) {
    support::TempDir dir;
    support::write_text(dir / "file", "x");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    EXPECT_TRUE(dat::can_replace(dir / "absent"));
    EXPECT_TRUE(dat::can_replace(dir / "file"));
    EXPECT_FALSE(dat::can_replace(dir / "sub"));
    EXPECT_FALSE(dat::can_replace(dir / "dangling"));
    EXPECT_FALSE(dat::can_replace("/dev/null"));
    EXPECT_FALSE(dat::can_replace(dir.path() / ""));
}

// The id of a process that has ended.
pid_t ended_process() {
    // The child exits at once, and waitpid reaps it, so the returned id belongs to a process that
    // has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Temporaries are named ".<target>.tmp-<pid>-<salt>". The rejected names show the rules: a 7-digit
// salt, a non-numeric pid and an uppercase salt do not count as temporaries. Only a temporary
// whose pid has ended and that no one has locked is removed. Ours, the locked one and a symlink
// with a temporary's name all stay.
TEST(ReplacementFile, TemporariesOfWritersThatAreGoneAreRemovedOthersStay) {
    support::TempDir dir;
    const pid_t gone = ended_process();
    const auto name = [](pid_t pid, std::string_view salt) { return fmt::format(".out.zra.tmp-{}-{}", pid, salt); };
    const std::string stale = name(gone, "0123abcd");
    const std::string locked = name(gone, "89abcdef");
    const std::string ours = name(::getpid(), "0123abcd");
    const std::vector<std::string> not_temporaries = {"out.zra", ".out.zra.tmp-12-0123abc", ".out.zra.tmp-x-0123abcd",
                                                      fmt::format(".out.zra.tmp-{}-0123ABCD", gone)};
    for (const auto& file : {stale, locked, ours}) support::write_text(dir / file, "part");
    for (const auto& file : not_temporaries) support::write_text(dir / file, "kept");
    std::filesystem::create_symlink("out.zra", dir / name(gone, "aaaaaaaa"));
    // A writer whose process this one cannot see still holds its lock.
    const int holder = ::open((dir / locked).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    dat::remove_stale_temporaries(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / stale));
    for (const auto& file : {locked, ours, name(gone, "aaaaaaaa")}) {
        // symlink_status tests the link entry itself, not the file it points to.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / file))) << file;
    }
    for (const auto& file : not_temporaries) EXPECT_EQ(support::read_text(dir / file), "kept") << file;
    EXPECT_TRUE(dat::is_temporary_name(stale));
    for (const auto& file : not_temporaries) EXPECT_FALSE(dat::is_temporary_name(file)) << file;

    ::close(holder);
    // Once the lock is released, a second sweep removes the file that was locked.
    dat::remove_stale_temporaries(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / locked));
}

// A durable output hands what it wrote to storage every few MiB: written
// and kernel-copied pieces, and a head rewritten after a seek back, all
// arrive where they were written.
TEST(ReplacementFile, DurableOutputHandedOverInPiecesReadsBackWhole) {
    support::TempDir dir;
    // The byte at i is i × 131 + (i >> 16). The pattern changes with both the position and each 64
    // KiB region, so a piece landing at the wrong offset shows up in the comparison.
    std::string source_text(20u << 20, '\0');
    for (std::size_t i = 0; i < source_text.size(); ++i) source_text[i] = static_cast<char>(i * 131 + (i >> 16));
    support::write_text(dir / "source.bin", source_text);
    auto source = dat::PositionalFile::open_regular(dir / "source.bin").value();

    auto replacement = dat::ReplacementFile::open(dir / "out.bin").value();
    auto file = replacement.take_file();
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    std::string expected = "head";
    // Four placeholder bytes are written first, to be overwritten with "head" after the seek back
    // to 0.
    ASSERT_TRUE(file.write_all(bytes("....")));
    // This loop makes four 3 MiB writes from offsets 0, 3, 6 and 9 MiB, 12 MiB in all. After that,
    // 15 MiB is copied from source offset 5 MiB, so the file ends at 4 bytes + 27 MiB.
    for (std::size_t at = 0; at < (12u << 20); at += 3u << 20) {  // crosses a hand-over inside a write
        ASSERT_TRUE(file.write_all(bytes(std::string_view(source_text).substr(at, 3u << 20))));
    }
    expected += source_text.substr(0, 12u << 20);
    ASSERT_TRUE(file.copy_from(source, 5u << 20, 15u << 20));
    expected += source_text.substr(5u << 20, 15u << 20);
    ASSERT_TRUE(file.seek_to(0));
    ASSERT_TRUE(file.write_all(bytes("head")));
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(replacement.commit());
    // The comparison uses == inside EXPECT_TRUE, so a failure does not print two strings of about
    // 27 MiB.
    EXPECT_TRUE(support::read_text(dir / "out.bin") == expected);
}

// Here the target name alone is 250 bytes. The test shows that the temporary's name still fits
// within 255 bytes and is still recognised as a temporary name.
TEST(ReplacementFile, TemporaryNamesFitTheNameLimit) {
    support::TempDir dir;
    const std::string long_name(250, 'n');
    auto replacement = dat::ReplacementFile::open(dir / long_name).value();
    EXPECT_LE(replacement.temporary_path().filename().native().size(), 255u);
    EXPECT_TRUE(dat::is_temporary_name(replacement.temporary_path().filename().native()));
    write_through(replacement, "new");
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(support::read_text(dir / long_name), "new");
}

// The target's identity decides, by any name: through a link, or with
// replace_entry the name itself (a link there is replaced, not followed).
TEST(ReplacementFile, AnOutputThatIsAnInputIsRefused) {
    // An input is matched by identity, not by name. The plain name, the symlink and the hard link
    // are all refused. With replace_entry, "second" is still refused because that name is itself
    // the input file. "link" is allowed because the link entry is replaced rather than followed.
    // The input's contents stay unchanged throughout.
    support::TempDir dir;
    support::write_text(dir / "input", "read");
    std::filesystem::create_symlink("input", dir / "link");
    std::filesystem::create_hard_link(dir / "input", dir / "second");
    dat::InputFiles inputs;
    inputs.add(dat::identity_of(dir / "input"));
    for (const char* name : {"input", "link", "second"}) {
        EXPECT_FALSE(dat::ReplacementFile::open(dir / name, {.inputs = &inputs})) << name;
    }
    EXPECT_FALSE(dat::ReplacementFile::open(dir / "second", {.replace_entry = true, .inputs = &inputs}));
    EXPECT_TRUE(dat::ReplacementFile::open(dir / "link", {.replace_entry = true, .inputs = &inputs}));
    EXPECT_TRUE(dat::ReplacementFile::open(dir / "other", {.inputs = &inputs}));
    EXPECT_EQ(support::read_text(dir / "input"), "read");
}

// Opening a pipe for reading waits for a writer; open_regular must not.
// Checked in a child that an alarm ends should it block.
TEST(PositionalFile, OpenRegularRefusesAPipeWithoutWaiting) {
    // The child runs under alarm(10). If open_regular blocked on the FIFO, the SIGALRM would kill
    // the child, and WIFEXITED would be false.
    support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        const auto file = dat::PositionalFile::open_regular(dir / "pipe");
        ::_exit(!file && file.error().describe() == fmt::format("\"{}\" is not a regular file", (dir / "pipe").native())
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the open failed with exactly the "not a regular file" message. Status 1
    // means any other outcome.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
