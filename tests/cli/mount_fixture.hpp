#pragma once
// Mounting containers with the real dat-tool for a test, and making sure
// that every mount is gone and every mount process has ended when the test
// ends, however it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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

// One `dat-tool mount ... MOUNTPOINT -f` running for the test, in the
// folder that holds the mount point.
class ForegroundMount {
public:
    ForegroundMount(const std::vector<std::string>& arguments, const std::filesystem::path& mountpoint,
                    const std::filesystem::path& log);
    ~ForegroundMount();

    // Whether the mount came up; when not, what the command said.
    bool ready() const { return ready_; }
    std::string log() const;
    // Unmounts and returns the command's exit status once it ended (none
    // when it had to be killed).
    std::optional<int> unmount_and_wait();

private:
    std::filesystem::path mountpoint_;
    std::filesystem::path log_;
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
    std::filesystem::path mount(const std::vector<std::string>& arguments, const std::string& folder = "mnt");
    ForegroundMount& last_mount() { return *mounts_.back(); }

    // Folders given to mounts that detach; unmounted, and their processes
    // ended, at the end of the test.
    std::filesystem::path detached_mountpoint(const std::string& folder);

private:
    std::vector<std::unique_ptr<ForegroundMount>> mounts_;
    std::vector<std::filesystem::path> detached_;
};

}  // namespace cli_test
