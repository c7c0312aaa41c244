// Writers end to end: no command destroys a file it has not replaced. An
// output that is one of the inputs is refused; a folder that takes no new
// files leaves an existing file as it was; a killed writer's temporary file
// is removed by the next writer into its folder, a live writer's never; the
// open-file limit bounds --jobs; a pipe named like a resource never blocks
// zra-pack; names close to the file system's limit still work.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "support/archive_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

namespace fs = std::filesystem;
using workflow_test::outcome;

const fs::path kSamples = fs::path(DAT_TOOL_SOURCE_DIR) / "samples";

const std::string kIsAnInput =
    "the output is one of the inputs (the same file, perhaps by another name); it is not overwritten while it is read";
const std::string kFolderRefuses =
    "no temporary file can be made beside the output (Permission denied (os error 13)), and it is not overwritten in "
    "place, where a failed write would destroy it";

bool is_temporary(const std::string& name) { return name.starts_with('.') && name.find(".tmp-") != std::string::npos; }

// Every name below `root` (relative), for "nothing new was left anywhere".
std::set<std::string> names_below(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(fs::relative(entry.path(), root).string());
    }
    return names;
}

class WriterSafetyTest : public ::testing::Test {
protected:
    support::TempDir work;

    void SetUp() override {
        for (const char* name : {"portal.dat", "portal.zra"}) fs::copy_file(kSamples / name, work / name);
    }
    support::RunResult run(const std::vector<std::string>& args) const {
        return workflow_test::run_in(work.path(), args);
    }
    // A bash script run in the working folder, the tool as $0.
    support::RunResult shell(const std::string& script, int timeout_seconds = 60) const {
        support::RunOptions options;
        options.cwd = work.path();
        options.timeout_seconds = timeout_seconds;
        return support::run_program("/bin/bash", {"-c", script, support::tool_binary().string()}, options);
    }
};

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::string kept;   // the file that must stay byte for byte as it was
    bool whole = true;  // `err` is the whole report, not only its start
};

// convert X -o X, through a link, a second name and the sibling rule;
// export, extract and spell-export onto their container; unpack of a
// container named like one of its entries into its own folder; zra-pack
// into a file of its input folder; an existing output when an input fails
// half way; an archive named .dat. Each ends with status 1, the file kept
// and nothing new left behind.
TEST_F(WriterSafetyTest, OutputsThatAreInputsOrCannotBeArchivesAreRefused) {
    fs::create_symlink("portal.zra", work / "link.zra");
    fs::create_hard_link(work / "portal.zra", work / "second.zra");
    fs::copy_file(work / "portal.zra", work / "sibling.zra");
    fs::create_directory(work / "unpacked");
    fs::copy_file(work / "portal.zra", work / "unpacked/06000001.0006");  // holds eor/portal:06000001 of type 6
    fs::create_directory(work / "pack");
    support::write_text(work / "pack/06000001.0006", "a resource");
    support::write_text(work / "pack/1.1", "another");
    support::write_bytes(work / "broken.dat", workflow_test::dat_with_broken_chain(0x0600000A));
    support::write_text(work / "previous.zra", "previous archive");

    const auto could_not_write = [](const std::string& path, const std::string& cause) {
        return fmt::format("Error: could not write \"{}\"\n\nCaused by:\n    {}\n", path, cause);
    };
    const std::vector<Case> cases = {
        {{"convert", "portal.zra", "-o", "portal.zra"}, "", could_not_write("portal.zra", kIsAnInput), "portal.zra"},
        {{"convert", "portal.dat", "portal.zra", "-o", "link.zra"}, "", could_not_write("link.zra", kIsAnInput),
         "portal.zra"},
        {{"convert", "second.zra", "-o", "portal.zra"}, "", could_not_write("portal.zra", kIsAnInput), "portal.zra"},
        {{"convert", "sibling", "-o", "sibling.zra"}, "", could_not_write("sibling.zra", kIsAnInput), "sibling.zra"},
        {{"export", "portal.zra", "0x06000001", "-o", "link.zra"}, "", "Error: " + kIsAnInput + "\n", "portal.zra"},
        {{"extract", "portal.dat", "0x06000001", "-o", "portal.dat"}, "", "Error: " + kIsAnInput + "\n", "portal.dat"},
        {{"spell-export", "portal.dat", "-o", "portal.dat"}, "",
         "Error: could not write portal.dat\n\nCaused by:\n    " + kIsAnInput + "\n", "portal.dat"},
        {{"unpack", "unpacked/06000001.0006", "unpacked", "-q"}, "",
         could_not_write("unpacked/06000001.0006", kIsAnInput), "unpacked/06000001.0006"},
        {{"zra-pack", "pack", "pack/06000001.0006"}, "Packing files from \"pack\" into \"pack/06000001.0006\"\n",
         "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: " + kIsAnInput + "\n    1: " + kIsAnInput +
             "\n",
         "pack/06000001.0006"},
        {{"convert", "broken.dat", "-o", "previous.zra"}, "",
         "Error: could not read eor/portal:0600000A from \"broken.dat\"\n\nCaused by:\n", "previous.zra", false},
        {{"convert", "portal.dat", "-o", "new.DAT"}, "",
         could_not_write("new.DAT", "an archive named .dat would be opened as a DAT by every command; name it .zra"),
         ""},
    };
    // unpack writes the entries before the one it refuses; nothing else may appear.
    const auto files_left = [&] {
        auto names = names_below(work.path());
        std::erase_if(names, [](const std::string& name) {
            return name.starts_with("unpacked/") && !is_temporary(fs::path(name).filename());
        });
        return names;
    };
    for (const auto& c : cases) {
        const auto before = files_left();
        const auto kept = c.kept.empty() ? dat::Bytes() : support::read_bytes(work / c.kept);
        const auto result = run(c.args);
        const std::string what = fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(result.status, 1) << what << "\n" << outcome(result);
        EXPECT_EQ(result.out, c.out) << what;
        EXPECT_EQ(c.whole ? result.err : result.err.substr(0, c.err.size()), c.err) << what;
        if (!c.kept.empty()) {
            EXPECT_EQ(support::read_bytes(work / c.kept), kept) << what;
        }
        EXPECT_EQ(files_left(), before) << what;
    }
}

// As a user whom the folder refuses new files (root ignores permissions:
// as root the tool runs as nobody), every writer fails on a writable file
// there and leaves it as it was; in a read-only mount the file's own
// refusal is reported.
TEST_F(WriterSafetyTest, AFolderThatTakesNoNewFilesKeepsItsFiles) {
    fs::create_directory(work / "in");
    support::write_text(work / "in/1.1", "x");
    fs::create_directory(work / "closed");
    support::write_text(work / "closed/w.zra", "old");
    for (const auto& path : {work.path(), work / "in", work / "in/1.1", work / "closed/w.zra"}) {
        fs::permissions(path, fs::perms::all);
    }
    fs::permissions(work / "closed", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    const bool root = ::geteuid() == 0;
    if (!root) fs::permissions(work / "closed", fs::perms::owner_write, fs::perm_options::remove);
    const auto run_as_user = [&](std::vector<std::string> args) {
        if (!root) return run(args);
        args.insert(args.begin(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", support::tool_binary().string()});
        support::RunOptions options;
        options.cwd = work.path();
        return support::run_program("/usr/bin/setpriv", args, options);
    };
    if (run_as_user({"meta", "portal.zra"}).status != 0) GTEST_SKIP() << "cannot run the tool as an ordinary user here";

    const std::vector<Case> cases = {
        {{"convert", "portal.dat", "-o", "closed/w.zra"}, "",
         "Error: could not write \"closed/w.zra\"\n\nCaused by:\n    " + kFolderRefuses + "\n", "closed/w.zra"},
        {{"zra-pack", "in", "closed/w.zra", "-q"}, "",
         "Error: Failed to write ZRA file\n\nCaused by:\n    0: IO error: " + kFolderRefuses + "\n    1: " +
             kFolderRefuses + "\n",
         "closed/w.zra"},
        {{"export", "portal.dat", "0x06000001", "-o", "closed/w.zra"}, "", "Error: " + kFolderRefuses + "\n",
         "closed/w.zra"},
        {{"spell-export", "portal.dat", "-o", "closed/w.zra"}, "",
         "Error: could not write closed/w.zra\n\nCaused by:\n    " + kFolderRefuses + "\n", "closed/w.zra"},
    };
    for (const auto& c : cases) {
        const auto result = run_as_user(c.args);
        EXPECT_EQ(result.status, 1) << c.args[0] << "\n" << outcome(result);
        EXPECT_EQ(result.out, c.out) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_EQ(support::read_text(work / c.kept), "old") << c.args[0];
        EXPECT_EQ(names_below(work / "closed"), (std::set<std::string>{"w.zra"})) << c.args[0];
    }

    const auto unshare = support::find_program("unshare");
    if (!root || unshare.empty()) GTEST_SKIP() << "no private mount namespace for the read-only case";
    fs::create_directory(work / "ro");
    support::write_text(work / "ro/w.zra", "old");
    support::RunOptions in_work;
    in_work.cwd = work.path();
    const auto mounted = support::run_program(
        unshare,
        {"-m", "/bin/bash", "-c",
         R"(mount --bind ro ro && mount -o remount,bind,ro ro || exit 77
            "$0" convert portal.dat -o ro/w.zra; echo "status $?"; cat ro/w.zra; echo; ls -A ro)",
         support::tool_binary().string()},
        in_work);
    if (mounted.status == 77) GTEST_SKIP() << "cannot make a read-only bind mount here: " << mounted.err;
    EXPECT_EQ(mounted.out, "status 1\nold\nw.zra\n");
    EXPECT_EQ(mounted.err,
              "Error: could not write \"ro/w.zra\"\n\nCaused by:\n    Read-only file system (os error 30)\n");
}

// A big input, so that writing it takes a while.
void write_big_dat(const fs::path& path) {
    support::DatBuilder builder(1024, 1);
    for (std::uint32_t i = 0; i < 96; ++i) builder.add_file(0x06000000 + i, support::repetitive_bytes(256 * 1024, i));
    builder.write(path);
}

// A writer stopped mid-write is alive: another writer into the folder
// leaves its temporary alone, and it then finishes. A killed writer's
// temporary is removed by the next writer there.
TEST_F(WriterSafetyTest, KilledWritersTemporariesGoLiveOnesStay) {
    write_big_dat(work / "big.dat");
    const auto run = shell(R"sh(
        count() { ls -A | grep -c '^\.out\.zra\.tmp-'; }
        start() { "$0" convert big.dat -c --jobs 1 -q -o out.zra & pid=$!
                  while kill -0 $pid 2>/dev/null && [ "$(count)" = 0 ]; do sleep 0.001; done; }
        start; kill -STOP $pid
        "$0" export portal.dat 0x06000001 -o x.bin > /dev/null; echo "stopped writer: $(count)"
        kill -CONT $pid; wait $pid; echo "status $? and $(count) left"
        start; kill -9 $pid; wait $pid; echo "killed: $(count)"
        "$0" export portal.dat 0x06000001 -o x.bin > /dev/null; echo "after the next writer: $(count)")sh");
    EXPECT_EQ(run.out, "stopped writer: 1\nstatus 0 and 0 left\nkilled: 1\nafter the next writer: 0\n") << outcome(run);
}

// zra-pack leaves temporary files out of the archive without a "Skipping"
// line, live or not, and a pipe named like a resource neither blocks it nor
// gets packed.
TEST_F(WriterSafetyTest, ZraPackSkipsTemporariesAndPipesSilently) {
    fs::create_directory(work / "in");
    support::write_text(work / "in/1.1", "x");
    support::write_text(work / "in/.0000001A.0006.tmp-1-0123abcd", "a live writer's");
    ASSERT_EQ(::mkfifo((work / "in/06000001.0006").c_str(), 0600), 0);
    const auto result = shell(R"(exec "$0" zra-pack in out.zra)", 20);
    EXPECT_EQ(result.status, 0) << outcome(result);
    EXPECT_EQ(result.out, "Packing files from \"in\" into \"out.zra\"\nSuccessfully packed 1 files into \"out.zra\"\n");
    EXPECT_EQ(result.err, "");
}

// unpack keeps no file open while it waits for its turn (here, small files
// behind a large first one), and both unpack and zra-pack run fewer jobs
// than asked where the limit of open files would be passed.
TEST_F(WriterSafetyTest, JobsStayWithinTheOpenFileLimit) {
    support::DatBuilder many(1024, 1);
    many.add_file(0x06000000, support::patterned_bytes(31'000'000));
    for (std::uint32_t i = 1; i < 2000; ++i) {
        many.add_file(0x06000000 + i, dat::Bytes(1 + i % 7, static_cast<std::uint8_t>(i)));
    }
    many.write(work / "many.dat");
    const auto result = shell(R"(ulimit -n 1024 || exit 77
        "$0" unpack many.dat out -j 1024 -q && "$0" zra-pack out packed.zra -j 1024 -q &&
        "$0" convert many.dat -o converted.zra -q && cmp packed.zra converted.zra && ls out | wc -l)");
    if (result.status == 77) GTEST_SKIP() << "cannot set the open-file limit";
    EXPECT_EQ(result.status, 0) << outcome(result);
    EXPECT_EQ(result.out, "2000\n");
}

// A 250-byte name leaves room for no usual temporary name beside it: the
// temporary takes a shorter prefix of it.
TEST_F(WriterSafetyTest, OutputNamesNearTheLimitAreWritten) {
    const std::string bin(250, 'b');
    const std::string zra = std::string(246, 'z') + ".zra";
    EXPECT_EQ(run({"export", "portal.dat", "0x06000001", "-o", bin}).status, 0);
    EXPECT_EQ(run({"convert", "portal.dat", "-o", zra, "-q"}).status, 0);
    EXPECT_EQ(run({"convert", "portal.dat", "-o", zra, "-q"}).status, 0);  // replacing it too
    EXPECT_EQ(names_below(work.path()), (std::set<std::string>{"portal.dat", "portal.zra", bin, zra}));
}

// A full disk while writing the temporary file: the report names the
// output it stood in for (a device written in place is the named file).
TEST_F(WriterSafetyTest, ZraPackNamesTheOutputItCouldNotWrite) {
    fs::create_directory(work / "in");
    support::write_bytes(work / "in/1.1", support::patterned_bytes(200 * 1024));
    const auto result = shell(R"(ulimit -f 64 && trap "" XFSZ && exec "$0" zra-pack in out.zra -q)");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error: Failed to write ZRA file\n\nCaused by:\n    0: could not write \"out.zra\"\n"
              "    1: IO error: File too large (os error 27)\n    2: File too large (os error 27)\n");
    EXPECT_EQ(names_below(work.path()), (std::set<std::string>{"in", "in/1.1", "portal.dat", "portal.zra"}));
}

}  // namespace
