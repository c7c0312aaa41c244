#pragma once
// Mounting containers with the real dat-tool for a test, and making sure
// that every mount is gone and every mount process has ended when the test
// ends, however it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.hpp"
#include "support/background_process.hpp"

namespace cli_test {

// Why mounts cannot be tested here, if they cannot.
std::optional<std::string> fuse_unavailable();

// Whether a file system is mounted exactly at `path` (by /proc/self/mountinfo).
bool is_mounted(const std::filesystem::path& path);

// fusermount3 -u (and, should that fail, a lazy unmount); true when the
// path is no longer a mount point afterwards.
bool unmount(const std::filesystem::path& mountpoint);

// How a mount command runs, beyond its arguments.
struct MountOptions {
    // The mount point given by its name in the working directory (the
    // folder that holds it) rather than by its full path.
    bool relative = false;
    // An address-space limit (ulimit -v), in KiB.
    std::optional<std::uint64_t> address_space_kib{};
    // Environment variables, "NAME=value".
    std::vector<std::string> env{};
};

// The program and arguments that run `dat-tool ARGS` as `options` say.
std::pair<std::filesystem::path, std::vector<std::string>> tool_command(std::vector<std::string> args,
                                                                       const MountOptions& options);

// A cap on what a mount daemon may take: an address space of 1 GiB, where
// an allocation beyond it fails. A sanitizer build cannot start under such a
// limit (it reserves far more for its shadow memory); there the
// sanitizer's own limits stand in, which end the process instead of failing
// the allocation: none above 512 MiB, a resident size of at most 1 GiB.
struct MemoryCap {
    MountOptions options;
    bool address_space = false;  // whether allocations beyond it fail
};
MemoryCap memory_cap();

// One `dat-tool mount ... MOUNTPOINT -f` running for the test, in the
// folder that holds the mount point.
class ForegroundMount {
public:
    ForegroundMount(const std::vector<std::string>& arguments, const std::filesystem::path& mountpoint,
                    const std::filesystem::path& log, const MountOptions& options = {});
    ~ForegroundMount();

    pid_t pid() const { return process_.pid(); }
    // Sends `signal` and returns the command's exit status once it ended.
    std::optional<int> signal_and_wait(int signal);

    // Whether the mount came up; when not, what the command said.
    bool ready() const { return ready_; }
    std::string log() const;
    // Unmounts and returns the command's exit status once it ended (none
    // when it had to be killed).
    std::optional<int> unmount_and_wait();

private:
    std::filesystem::path mountpoint_;
    std::filesystem::path log_;
    std::pair<std::filesystem::path, std::vector<std::string>> command_;
    support::BackgroundProcess process_;
    bool ready_ = false;
};

class MountFixture : public ToolFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Mounts `arguments` (containers and options) on a new folder of the
    // working directory with -f; fails the test when the mount does not
    // come up. The folder's path, or empty.
    std::filesystem::path mount(const std::vector<std::string>& arguments, const std::string& folder = "mnt",
                                const MountOptions& options = {});
    ForegroundMount& last_mount() { return *mounts_.back(); }

    // Folders given to mounts that detach; unmounted, and their processes
    // ended, at the end of the test.
    std::filesystem::path detached_mountpoint(const std::string& folder);

private:
    std::vector<std::unique_ptr<ForegroundMount>> mounts_;
    std::vector<std::filesystem::path> detached_;
};

}  // namespace cli_test
