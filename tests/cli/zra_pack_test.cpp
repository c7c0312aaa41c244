// zra-pack end to end: the binary packs a directory; the archive is read
// back with the library.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "dattool/dat/archive/reader.hpp"
#include "support/archive_builder.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_cli.hpp"

namespace {

using dat::Bytes;

// One entry as read back, with its namespace as text and its data already decompressed; the
// defaulted == lets whole archives be compared as vectors.
struct Packed {
    std::string ns;
    std::uint32_t id;
    std::uint32_t type;
    std::uint8_t flags;
    Bytes data;
    friend bool operator==(const Packed&, const Packed&) = default;
};

// Reads entries by index from 0 up to the header's entry_count, so the vector keeps the archive's
// own order.
std::vector<Packed> read_archive(const std::filesystem::path& path) {
    auto reader = dat::ZraReader::open(path).value();
    std::vector<Packed> out;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto e = reader.read_entry_at(i).value();
        out.push_back({std::string(e.namespace_id().value().as_str()), e.file_id, e.type_id, e.flags,
                       reader.read_entry_data(e).value()});
    }
    return out;
}

// Splits on '\n' into a set, dropping order and duplicates. For "a\nb\n" it gives {"a", "b"} and
// start ends at 4, the size; text after the last newline is not inserted and fails the check.
std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.insert(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "output ends without a newline";
    return lines;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

support::RunOptions in_directory(const std::filesystem::path& cwd) {
    support::RunOptions options;
    options.cwd = cwd;
    return options;
}

// A fresh temporary directory holding an empty "in" folder. file() writes into "in", and pack()
// runs the tool from the temporary directory, so "in" and the output resolve relative to it.
struct PackDir {
    support::TempDir dir;
    std::filesystem::path in = dir / "in";
    PackDir() { std::filesystem::create_directory(in); }
    void file(const std::string& name, std::string_view text) { support::write_text(in / name, text); }
    support::RunResult pack(const std::string& output, bool compress = false) const {
        std::vector<std::string> args = {"zra-pack", "in", output};
        if (compress) args.push_back("-c");
        return support::run_tool(args, in_directory(dir.path()));
    }
};

// Only names of the form hex.hex are packed. Other names are skipped with a notice on stdout, and
// nothing goes to stderr.
TEST(ZraPack, PacksHexNamedFilesAndSkipsTheRest) {
    PackDir d;
    d.file("0000001A.0006", "first");
    d.file("1B.6", "second");
    d.file("a.b.c", "x");
    d.file("README", "y");
    // A directory whose name parses as a resource is neither packed nor counted.
    std::filesystem::create_directory(d.in / "00000001.0001");
    const auto run = d.pack("out.zra");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("Packing files from \"in\" into \"out.zra\"\n"));
    EXPECT_TRUE(run.out.ends_with("Successfully packed 2 files into \"out.zra\"\n"));
    // The set ignores the order of the two Skipping lines; the first and last lines are pinned by
    // the checks above.
    EXPECT_EQ(lines_of(run.out), (std::set<std::string>{
                                     "Packing files from \"in\" into \"out.zra\"",
                                     "Skipping a.b.c (expected format: [ID].[TYPE] in hex)",
                                     "Skipping README (expected format: [ID].[TYPE] in hex)",
                                     "Successfully packed 2 files into \"out.zra\"",
                                 }));
    // Both files land under eor/portal, the namespace the name out.zra chooses, with flags 0
    // because -c is not given.
    EXPECT_EQ(read_archive(d.dir / "out.zra"), (std::vector<Packed>{{"eor/portal", 0x1A, 6, 0, bytes_of("first")},
                                                                    {"eor/portal", 0x1B, 6, 0, bytes_of("second")}}));
}

// "+1A.6" parses as 0x1A, and "000000001.1" fits despite nine digits because the leading zeros add
// nothing. Mixed case reaches 0xFFFFFFFF in both parts. The entries come back in ascending id (1,
// 0x1A, 0xFFFFFFFF), not in the order the files were written.
TEST(ZraPack, HexNamesAcceptSignAndLeadingZeros) {
    PackDir d;
    d.file("+1A.6", "a");
    d.file("000000001.1", "b");
    d.file("fFfFfFfF.FFFFFFFF", "c");
    ASSERT_EQ(d.pack("out.zra").status, 0);
    const auto entries = read_archive(d.dir / "out.zra");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, 1u);
    EXPECT_EQ(entries[1].id, 0x1Au);
    EXPECT_EQ(entries[2].id, 0xFFFFFFFFu);
    EXPECT_EQ(entries[2].type, 0xFFFFFFFFu);
}

// Each of these names has exactly one dot, so it is parsed as id.type rather than skipped like
// README or a.b.c. A bad part ends the whole run with status 1, after the Packing line, and no
// out.zra is created.
TEST(ZraPack, BadNamesEndTheCommandWithoutAnArchive) {
    const struct {
        const char* name;
        const char* report;
    } cases[] = {
        {"123456789.1", "Error: Invalid hex ID in filename: 123456789.1\n\nCaused by:\n    number too large to fit in "
                        "target type\n"},
        {"-1A.6", "Error: Invalid hex ID in filename: -1A.6\n\nCaused by:\n    invalid digit found in string\n"},
        {"+.6", "Error: Invalid hex ID in filename: +.6\n\nCaused by:\n    invalid digit found in string\n"},
        {".profile", "Error: Invalid hex ID in filename: .profile\n\nCaused by:\n    cannot parse integer from empty "
                     "string\n"},
        {"readme.txt", "Error: Invalid hex ID in filename: readme.txt\n\nCaused by:\n    invalid digit found in "
                       "string\n"},
        {"1A.", "Error: Invalid hex Type ID in filename: 1A.\n\nCaused by:\n    cannot parse integer from empty "
                "string\n"},
        {"1A.0x6", "Error: Invalid hex Type ID in filename: 1A.0x6\n\nCaused by:\n    invalid digit found in string\n"},
    };
    // A fresh PackDir per case keeps one bad name per run. "123456789.1" needs more than 32 bits,
    // "-1A.6" shows a minus is rejected where a plus is taken, and "1A." and ".profile" each have
    // an empty part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackDir d;
        d.file(c.name, "data");
        const auto run = d.pack("out.zra");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.report);
        EXPECT_EQ(run.out, "Packing files from \"in\" into \"out.zra\"\n");
        EXPECT_FALSE(std::filesystem::exists(d.dir / "out.zra"));
    }
}

// 1A.6 and 001A.0007 both have id 0x1A. Their types differ, yet they count as duplicates, so the
// check is on namespace and id. The run fails and the existing out.zra keeps its old text.
TEST(ZraPack, RepeatedIdFailsAndLeavesAnExistingArchiveAlone) {
    PackDir d;
    d.file("1A.6", "a");
    d.file("001A.0007", "b");
    support::write_text(d.dir / "out.zra", "previous archive");
    const auto run = d.pack("out.zra");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Duplicate namespaced file eor/portal:0000001A detected\n");
    EXPECT_EQ(support::read_text(d.dir / "out.zra"), "previous archive");
}

TEST(ZraPack, ReplacesAnExistingArchiveOnlyWhenDoneAndLeavesNoTemporaryFile) {
    PackDir d;
    d.file("1.1", "one");
    support::write_text(d.dir / "out.zra", "previous archive");
    ASSERT_EQ(d.pack("out.zra").status, 0);
    EXPECT_EQ(read_archive(d.dir / "out.zra").size(), 1u);
    // After a successful replacement only "in" and out.zra are present, so no temporary file is
    // left beside the output.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.dir.path())) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"in", "out.zra"}));

    // A new archive gets the usual permissions, not those of a temporary file.
    ASSERT_EQ(d.pack("new.zra").status, 0);
    struct stat info {};
    ASSERT_EQ(::stat((d.dir / "new.zra").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(ZraPack, NamespaceFollowsTheOutputFileName) {
    const struct {
        const char* output;
        const char* ns;
    } cases[] = {
        {"Portal_Cell.zra", "eor/cell"}, {"excellent.zra", "eor/cell"}, {"x.CELL", "eor/portal"},
        {"portal.zra", "eor/portal"},    {"out", "eor/portal"},         {"cells/out.zra", "eor/portal"},
        {"cell.", "eor/cell"},           {".cell", "eor/cell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        PackDir d;
        // "cells" exists so that cells/out.zra can be written; its eor/portal result shows a
        // directory name does not count.
        std::filesystem::create_directory(d.dir / "cells");
        d.file("5.5", "v");
        ASSERT_EQ(d.pack(c.output).status, 0);
        EXPECT_EQ(read_archive(d.dir / c.output).at(0).ns, c.ns);
    }
    // The same rule shows in the duplicate message, before anything is written.
    PackDir d;
    d.file("5.5", "v");
    d.file("05.6", "w");
    // 5.5 and 05.6 share id 5, and my_cells.zra picks eor/cell, which the message reports.
    EXPECT_EQ(d.pack("my_cells.zra").err, "Error: Duplicate namespaced file eor/cell:00000005 detected\n");
}

// The name is not valid UTF-8 and is reported as empty, leaving two spaces after "Skipping"; the
// run still succeeds with 0 files.
TEST(ZraPack, NameThatIsNotUtf8IsSkippedAsEmpty) {
    PackDir d;
    d.file(std::string("\xFF\xFE.1"), "x");
    const auto run = d.pack("out.zra");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Packing files from \"in\" into \"out.zra\"\n"
                       "Skipping  (expected format: [ID].[TYPE] in hex)\n"
                       "Successfully packed 0 files into \"out.zra\"\n");
}

TEST(ZraPack, EmptyDirectoryMakesTheEmptyArchive) {
    PackDir d;
    const auto run = d.pack("out.zra");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Packing files from \"in\" into \"out.zra\"\nSuccessfully packed 0 files into \"out.zra\"\n");
    // An archive with no entries is exactly 28 bytes.
    EXPECT_EQ(support::read_bytes(d.dir / "out.zra").size(), 28u);
}

// With -c the 1000-byte entry gets flag 0x01, and without it 0x00. The one-byte file 2.1 stays at
// 0x00 even with -c, and the data reads back the same either way.
TEST(ZraPack, CompressionFlagDecidesTheEntryFlags) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        PackDir d;
        d.file("1.1", std::string(1000, 'z'));
        d.file("2.1", "z");
        ASSERT_EQ(d.pack("out.zra", compress).status, 0);
        const auto entries = read_archive(d.dir / "out.zra");
        EXPECT_EQ(entries[0].flags, compress ? 0x01 : 0x00);
        EXPECT_EQ(entries[0].data, Bytes(1000, 'z'));
        EXPECT_EQ(entries[1].flags, 0x00);
    }
}

TEST(ZraPack, CompressedEntriesAreOrdinaryZstdFrames) {
    // Needs the zstd command-line program; without it the test is skipped.
    if (!support::zstd_cli()) GTEST_SKIP() << "zstd is not installed";
    PackDir d;
    const Bytes big = support::patterned_bytes(250'000);
    support::write_bytes(d.in / "0E00000E.E", big);
    d.file("1.1", std::string(5000, 'q'));
    ASSERT_EQ(d.pack("out.zra", true).status, 0);
    auto reader = dat::ZraReader::open(d.dir / "out.zra").value();
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto e = reader.read_entry_at(i).value();
        // With -c both entries here must be compressed: the 250,000 patterned bytes and the 5000
        // 'q's.
        ASSERT_TRUE(e.compressed());
        // The archive is reread on each pass, and the frame is the slice of comp_size bytes
        // starting at the entry's offset.
        const Bytes file = support::read_bytes(d.dir / "out.zra");
        const Bytes frame(file.begin() + static_cast<std::ptrdiff_t>(e.offset),
                          file.begin() + static_cast<std::ptrdiff_t>(e.offset + e.comp_size));
        const Bytes data = reader.read_entry_data(e).value();
        // The command-line program must decode the frame to the same data the library reads.
        EXPECT_EQ(support::zstd_cli_decompress(frame), data);
        // A streaming frame at level 3, as zstd makes from a pipe: no content
        // size recorded, small or large.
        EXPECT_EQ(frame, support::zstd_cli_compress(data, {"-3", "--no-check"}, true)) << e.file_id;
    }
}

// The first pack sees only 1.1 and succeeds. The second finds its own earlier output inside "in"
// and parses it as a resource name: "out" is not hex, while "cab" is a valid id and "zra" is the
// bad type. The failed run leaves the first archive byte for byte.
TEST(ZraPack, ArchiveInsideTheInputDirectoryIsAnInputToo) {
    for (auto [name, report] : {std::pair{"out.zra", "Error: Invalid hex ID in filename: out.zra\n\nCaused by:\n    "
                                                      "invalid digit found in string\n"},
                                std::pair{"cab.zra", "Error: Invalid hex Type ID in filename: cab.zra\n\nCaused by:\n "
                                                      "   invalid digit found in string\n"}}) {
        PackDir d;
        d.file("1.1", "x");
        ASSERT_EQ(d.pack(std::string("in/") + name).status, 0);
        const Bytes first = support::read_bytes(d.in / name);
        const auto again = d.pack(std::string("in/") + name);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, report);
        EXPECT_EQ(support::read_bytes(d.in / name), first);
    }
}

TEST(ZraPack, UnreadableInputAndUnwritableOutputAreReported) {
    PackDir d;
    d.file("1.1", "x");
    support::write_text(d.dir / "plain", "not a directory");
    // "plain" is a regular file, so opening it as the input directory fails with error 20.
    auto run = support::run_tool({"zra-pack", "plain", "out.zra"}, in_directory(d.dir.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Failed to read input directory\n\nCaused by:\n    Not a directory (os error 20)\n");

    // A missing parent folder fails with error 2, after the Packing line has already been printed.
    run = d.pack("missing/out.zra");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: No such file or directory (os "
                       "error 2)\n    1: No such file or directory (os error 2)\n");
    EXPECT_EQ(run.out, "Packing files from \"in\" into \"missing/out.zra\"\n");

    std::filesystem::create_directory(d.dir / "taken");
    // An existing directory as the output fails with error 21.
    run = d.pack("taken");
    EXPECT_EQ(run.err, "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: Is a directory (os error 21)\n"
                       "    1: Is a directory (os error 21)\n");

    // /dev/full accepts the open but fails the write with error 28.
    run = d.pack("/dev/full");
    EXPECT_EQ(run.err, "Error: Failed to write ZRA file\n\nCaused by:\n    0: Binary read error: No space left on "
                       "device (os error 28)\n    1: No space left on device (os error 28)\n");
}

// The writer rewrites the header at the end, so a pipe would get a broken
// archive: it is refused before anything is written or printed.
TEST(ZraPack, OutputThatCannotSeekIsRefusedBeforeAnythingIsWritten) {
    PackDir d;
    d.file("1.1", "x");
    const std::string report =
        "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: the output is a pipe, socket or terminal; an "
        "archive must be written to a file (it seeks back to its header)\n    1: the output is a pipe, socket or "
        "terminal; an archive must be written to a file (it seeks back to its header)\n";
    auto run = d.pack("/dev/stdout");  // standard output is a pipe here
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, report);

    // A named pipe beside the input, with mode 0600.
    ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0);
    run = d.pack("fifo");  // never opened, so no reader is waited for
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, report);

    run = d.pack("/dev/null");  // a device that seeks is written as before
    EXPECT_EQ(run.status, 0) << run.err;
}

// The output's own permissions decide, as for a plain write: a
// write-protected archive is not replaced. A writable archive in a directory
// that takes no new files is not replaced either: it could only be
// truncated in place, and a failure half way would destroy it. Needs a user
// without root's powers: as root the tool runs as nobody through setpriv.
TEST(ZraPack, PermissionsOfTheOutputDecide) {
    PackDir d;
    d.file("1.1", "x");
    // Runs the tool directly, or as root through setpriv with uid and gid 65534 and no
    // supplementary groups, so that file permissions apply to it.
    const auto pack_as_user = [&](const std::string& output) {
        if (::geteuid() != 0) return d.pack(output);
        return support::run_program("/usr/bin/setpriv",
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", support::tool_binary().string(),
                                     "zra-pack", "in", output},
                                    in_directory(d.dir.path()));
    };
    // Opened to all, so the switched user can enter the directory, read in/1.1 and create files
    // there.
    std::filesystem::permissions(d.dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(d.in, std::filesystem::perms::all);
    std::filesystem::permissions(d.in / "1.1", std::filesystem::perms::all);
    // The probe pack shows the tool can run as that user; otherwise the test is skipped.
    if (pack_as_user("probe.zra").status != 0) GTEST_SKIP() << "cannot run the tool as an ordinary user here";

    support::write_text(d.dir / "ro.zra", "old");
    // Read-only for everyone, so the write is refused with error 13 and the old text stays.
    std::filesystem::permissions(d.dir / "ro.zra", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    auto run = pack_as_user("ro.zra");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: Permission denied (os error 13)\n"
                       "    1: Permission denied (os error 13)\n");
    EXPECT_EQ(support::read_bytes(d.dir / "ro.zra"), bytes_of("old"));

    std::filesystem::create_directory(d.dir / "closed");
    support::write_text(d.dir / "closed" / "w.zra", "old");
    std::filesystem::permissions(d.dir / "closed" / "w.zra", std::filesystem::perms::all);
    // Group and others get only read and search here, so the user setpriv switches to cannot
    // create a temporary file in the directory, even though w.zra itself is writable by all.
    std::filesystem::permissions(d.dir / "closed", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
    run = pack_as_user("closed/w.zra");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: no temporary file can be made "
                       "beside the output (Permission denied (os error 13)), and it is not overwritten in place, where "
                       "a failed write would destroy it\n    1: no temporary file can be made beside the output "
                       "(Permission denied (os error 13)), and it is not overwritten in place, where a failed write "
                       "would destroy it\n");
    EXPECT_EQ(support::read_bytes(d.dir / "closed" / "w.zra"), bytes_of("old"));
}

}  // namespace
