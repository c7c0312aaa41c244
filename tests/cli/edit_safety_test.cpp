// What no kill, failed write or full disk can do to an archive being
// edited: leave it holding anything but exactly the old or exactly the new
// entries, or leave a temporary file behind after a failure. The test build
// numbers the failure points of an edit (one before and one after every
// write and sync) and kills or fails it at each in turn
// (DAT_TOOL_FAULT_POINT, libs/dat/src/archive/fault_points.hpp).

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include <fmt/format.h>

#include "edit_support.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using edit_test::Contents;
using edit_test::contents_of;
using edit_test::write_loose;
using workflow_test::outcome;
using workflow_test::run_in;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct Edit {
    std::string name;
    std::vector<std::string> args;  // on "a.zra", in the working folder
};

class EditSafety : public ::testing::Test {
protected:
    support::TempDir work;
    fs::path pristine;
    std::vector<Edit> edits;

    // An archive of two namespaces, compressed, with some bytes to reclaim
    // and an index of several pages; files to add (one replacing an entry)
    // beside it.
    void SetUp() override {
        for (std::uint32_t id = 1; id <= 100; ++id) write_loose(work / "in", id, 6, fmt::format("{:x>900}", id));
        write_loose(work / "cells", 7, 0xFE, "cell seven");
        ASSERT_EQ(run_in(work.path(), {"zra-pack", "-c", "in", "portal.zra", "-q"}).status, 0);
        ASSERT_EQ(run_in(work.path(), {"zra-pack", "cells", "cell.zra", "-q"}).status, 0);
        ASSERT_EQ(run_in(work.path(), {"convert", "portal.zra", "cell.zra", "-c", "-o", "base.zra", "-q"}).status, 0);
        ASSERT_EQ(run_in(work.path(), {"remove", "base.zra", "4", "--namespace", "eor/portal"}).status, 0);
        write_loose(work / "more", 2, 6, "replaced two");
        write_loose(work / "more", 0x20, 6, std::string(3000, 'z'));
        write_loose(work / "more", 0x21, 9, "twenty-one");
        pristine = work / "base.zra";
        edits = {{"add", {"add", "a.zra", "more", "--namespace", "eor/portal", "--replace", "-c"}},
                 {"remove", {"remove", "a.zra", "1", "3", "--namespace", "eor/portal"}},
                 {"compact", {"compact", "a.zra"}}};
    }

    // A fresh copy of the archive in a folder of its own, where the edit runs.
    fs::path fresh_copy() const {
        const auto folder = work / "edit";
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::copy_file(pristine, folder / "a.zra");
        fs::create_directory_symlink(work / "more", folder / "more");
        return folder;
    }

    support::RunResult run_with_fault(const fs::path& folder, const Edit& edit, const std::string& fault) const {
        support::RunOptions options;
        options.cwd = folder;
        options.env = {"DAT_TOOL_FAULT_POINT=" + fault};
        return support::run_tool(edit.args, options);
    }

    // The archive after the edit ran to its end: its entries and its bytes.
    std::pair<Contents, dat::Bytes> edited(const Edit& edit) const {
        const auto folder = fresh_copy();
        const auto run = run_with_fault(folder, edit, "kill:0");  // point 0 is never reached
        EXPECT_EQ(run.status, 0) << outcome(run);
        return {contents_of(folder / "a.zra"), support::read_bytes(folder / "a.zra")};
    }

    // Runs the edit on a fresh copy with the fault ("kill" or "fail") at
    // point 1, 2, ... until the edit runs to its end with the bytes of
    // `updated`; `check` sees every run that the fault ended.
    void at_every_point(const Edit& edit, const std::string& fault, const dat::Bytes& updated,
                        const std::function<void(const support::RunResult&, const fs::path&, int)>& check) const {
        for (int point = 1;; ++point) {
            ASSERT_LT(point, 100) << "the edit never ran to its end";
            const auto folder = fresh_copy();
            const auto run = run_with_fault(folder, edit, fmt::format("{}:{}", fault, point));
            if (run.signal == 0 && run.status == 0) {
                EXPECT_EQ(support::read_bytes(folder / "a.zra"), updated);
                return;
            }
            check(run, folder, point);
        }
    }
};

TEST_F(EditSafety, AKilledEditLeavesTheOldOrTheNewArchive) {
    const Contents old = contents_of(pristine);
    const auto old_bytes = support::read_bytes(pristine);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto [updated, updated_bytes] = edited(edit);
        std::size_t killed_old = 0;
        std::size_t killed_new = 0;
        at_every_point(edit, "kill", updated_bytes, [&](const auto& run, const fs::path& folder, int point) {
            ASSERT_EQ(run.signal, SIGKILL) << point << ": " << outcome(run);
            // The old archive (with, after an edit in place, unreferenced
            // bytes at its end) or the new one; a compaction is one file or
            // the other, whole.
            const auto bytes = support::read_bytes(folder / "a.zra");
            const bool is_old = bytes == old_bytes || (bytes.size() > old_bytes.size() &&
                                                       std::equal(old_bytes.begin(), old_bytes.end(), bytes.begin()));
            EXPECT_EQ(contents_of(folder / "a.zra"), is_old ? old : updated) << "killed at point " << point;
            if (edit.name == "compact") {
                EXPECT_TRUE(bytes == old_bytes || bytes == updated_bytes) << point;
            }
            (is_old ? killed_old : killed_new) += 1;
            // The next editor edits it, and what the killed one left beside
            // it (a temporary) is gone after that.
            const auto next = run_in(folder, {"compact", "a.zra", "-q"});
            EXPECT_EQ(next.status, 0) << "after point " << point << ": " << outcome(next);
            EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.zra", "more"})) << point;
            EXPECT_EQ(contents_of(folder / "a.zra"), is_old ? old : updated) << point;
        });
        // Both outcomes happen: the header write (the rename) is a point
        // like the others.
        EXPECT_GT(killed_old, 3u);
        EXPECT_GT(killed_new, 0u);
    }
}

// A failed write or sync: before the header points at the new index (or
// the compacted file is renamed into place), the archive keeps its old
// bytes, cut back to them; no temporary file is left.
TEST_F(EditSafety, AFailedStepLeavesTheOldArchiveByteForByteOrTheNewOne) {
    const auto old_bytes = support::read_bytes(pristine);
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto updated_bytes = edited(edit).second;
        std::size_t failed_old = 0;
        std::size_t failed_new = 0;
        at_every_point(edit, "fail", updated_bytes, [&](const auto& run, const fs::path& folder, int point) {
            EXPECT_EQ(run.status, 1) << point;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error: could not write \"a.zra\"\n\nCaused by:\n    Input/output error (os error 5)\n")
                << point;
            EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.zra", "more"})) << point;
            const auto bytes = support::read_bytes(folder / "a.zra");
            if (bytes == old_bytes) {
                ++failed_old;
            } else {
                ++failed_new;
                EXPECT_EQ(bytes, updated_bytes) << point;
            }
        });
        EXPECT_GT(failed_old, 3u);
        EXPECT_GT(failed_new, 0u);
    }
}

// A full file system (a small tmpfs, in a mount namespace of its own so the
// mount goes away with the shell): no edit gets through, nothing changes.
TEST_F(EditSafety, AFullDiskChangesNothing) {
    const auto unshare = support::find_program("unshare");
    if (::geteuid() != 0 || unshare.empty() || support::run_program(unshare, {"-m", "true"}).status != 0) {
        GTEST_SKIP() << "no tmpfs of our own here (needs root and a private mount namespace)";
    }
    write_loose(work / "big", 0x99, 6, std::string(300 * 1024, 'b'));
    fs::create_directory(work / "small");
    const std::string script = R"(
        mount -t tmpfs -o size=256k tmpfs small || exit 77
        cp base.zra small/a.zra
        "$0" add small/a.zra big --namespace eor/portal; echo "add $?"
        cmp -s base.zra small/a.zra && echo same
        dd if=/dev/zero of=small/filler bs=4k 2>/dev/null
        "$0" add small/a.zra more --namespace eor/portal --replace; echo "add $?"
        "$0" remove small/a.zra 1 --namespace eor/portal; echo "remove $?"
        "$0" compact small/a.zra; echo "compact $?"
        cmp -s base.zra small/a.zra && echo same
        ls -A small)";
    support::RunOptions options;
    options.cwd = work.path();
    const auto run =
        support::run_program(unshare, {"-m", "/bin/bash", "-c", script, support::tool_binary().string()}, options);
    if (run.status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;
    EXPECT_EQ(run.out, "add 1\nsame\nadd 1\nremove 1\ncompact 1\nsame\na.zra\nfiller\n") << run.err;
    const std::string full = "Error: could not write \"small/a.zra\"\n\nCaused by:\n    No space left on device (os error 28)\n";
    EXPECT_EQ(run.err, full + full + full + full);
}

}  // namespace
