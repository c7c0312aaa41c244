/*
 * Runs the real dat-tool mount for tests and cleans up after it. tool_command wraps the tool in
 * env and sh when options ask for it. ForegroundMount starts `mount ... -f` and polls
 * /proc/self/mountinfo until the mount point appears. Its destructor unmounts and then stops the
 * process. MountFixture skips tests on machines without FUSE, keeps each foreground mount until
 * TearDown, and there also unmounts the detached mount points it handed out and kills the
 * processes that mention them.
 */
#include "mount_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace cli_test {
namespace {

// How long the ForegroundMount constructor keeps polling for the mount before it gives up with
// ready_ still false.
constexpr auto kMountWait = std::chrono::seconds(20);

std::optional<std::filesystem::path> fusermount() {
    for (const char* candidate : {"/usr/bin/fusermount3", "/bin/fusermount3"}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> fuse_unavailable() {
    if (!std::filesystem::exists("/dev/fuse")) return "this machine has no /dev/fuse";
    if (!fusermount()) return "fusermount3 is not installed (Debian package fuse3)";
    return std::nullopt;
}

bool is_mounted(const std::filesystem::path& path) {
    // The fifth field of each mountinfo line is the mount point as an absolute path. It is
    // compared with the canonical form of `path`, so a relative path given here still matches.
    const std::string wanted = std::filesystem::weakly_canonical(path).string();
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == wanted) return true;
    }
    return false;
}

bool unmount(const std::filesystem::path& mountpoint) {
    if (!is_mounted(mountpoint)) return true;
    // Dereferences fusermount() unchecked; MountFixture::SetUp skips the test before this when
    // fusermount3 is missing.
    support::run_program(*fusermount(), {"-u", mountpoint.string()});
    // A busy mount survives -u; the lazy -uz detaches it anyway.
    if (is_mounted(mountpoint)) support::run_program(*fusermount(), {"-uz", mountpoint.string()});
    return !is_mounted(mountpoint);
}

std::pair<std::filesystem::path, std::vector<std::string>> tool_command(std::vector<std::string> args,
                                                                       const MountOptions& options) {
    std::filesystem::path program = support::tool_binary();
    if (!options.env.empty()) {
        // env is wrapped first and sh second, so sh sets the ulimit and then execs env, which runs
        // the tool. With env {"A=1"} and a limit N the command is: /bin/sh -c "ulimit -v N && exec
        // \"$0\" \"$@\"" /usr/bin/env A=1 dat-tool ARGS.
        args.insert(args.begin(), program.string());
        args.insert(args.begin(), options.env.begin(), options.env.end());
        program = "/usr/bin/env";
    }
    if (options.address_space_kib) {
        args.insert(args.begin(), program.string());
        args.insert(args.begin(), {"-c", fmt::format("ulimit -v {} && exec \"$0\" \"$@\"", *options.address_space_kib)});
        program = "/bin/sh";
    }
    return {program, args};
}

MemoryCap memory_cap() {
    // Probed once per process: whether the tool can start at all under a 1 GiB (1 << 20 KiB)
    // address space.
    static const bool limited = [] {
        const auto [program, args] = tool_command({"--version"}, {.address_space_kib = 1 << 20});
        return support::run_program(program, args).status == 0;
    }();
    if (limited) return {{.address_space_kib = 1 << 20}, true};
    // A small quarantine of freed memory, so that the resident size says
    // what the daemon holds.
    return {{.env = {"ASAN_OPTIONS=allocator_may_return_null=0:max_allocation_size_mb=512:hard_rss_limit_mb=1024:"
                     "quarantine_size_mb=16"}},
            false};
}

ForegroundMount::ForegroundMount(const std::vector<std::string>& arguments, const std::filesystem::path& mountpoint,
                                 const std::filesystem::path& log, const MountOptions& options)
    : mountpoint_(mountpoint),
      log_(log),
      command_([&] {
          std::vector<std::string> args = {"mount"};
          args.insert(args.end(), arguments.begin(), arguments.end());
          args.push_back(options.relative ? mountpoint.filename().string() : mountpoint.string());
          args.push_back("-f");
          return tool_command(args, options);
      }()),
      process_(command_.first, command_.second, mountpoint.parent_path(), log) {
    const auto deadline = std::chrono::steady_clock::now() + kMountWait;
    // Stops early once the process has exited, because a failed mount never appears.
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
        if (is_mounted(mountpoint_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ForegroundMount::~ForegroundMount() {
    // The mount is removed before the process is stopped, so no mount outlives its daemon.
    unmount(mountpoint_);
    process_.stop();
}

std::string ForegroundMount::log() const { return support::read_text(log_); }

std::optional<int> ForegroundMount::signal_and_wait(int signal) {
    ::kill(process_.pid(), signal);
    return process_.wait_for_exit(std::chrono::seconds(10));
}

std::optional<int> ForegroundMount::unmount_and_wait() {
    EXPECT_TRUE(unmount(mountpoint_));
    return process_.wait_for_exit(std::chrono::seconds(10));
}

void MountFixture::SetUp() {
    if (const auto reason = fuse_unavailable()) GTEST_SKIP() << "mount not tested: " << *reason;
}

void MountFixture::TearDown() {
    // Clearing runs every ForegroundMount destructor, which unmounts and stops each one.
    mounts_.clear();
    for (const auto& mountpoint : detached_) {
        EXPECT_TRUE(unmount(mountpoint)) << mountpoint;
        // Only the processes started for this folder, which is unique to the test.
        for (const pid_t pid : support::processes_mentioning(mountpoint.string())) ::kill(pid, SIGKILL);
    }
}

std::filesystem::path MountFixture::mount(const std::vector<std::string>& arguments, const std::string& folder,
                                          const MountOptions& options) {
    const auto mountpoint = dir / folder;
    std::filesystem::create_directories(mountpoint);
    mounts_.push_back(std::make_unique<ForegroundMount>(arguments, mountpoint, dir / (folder + ".log"), options));
    // A mount that failed stays in mounts_, so TearDown still stops its process.
    if (!mounts_.back()->ready()) {
        ADD_FAILURE() << "the mount did not come up: " << mounts_.back()->log();
        return {};
    }
    return mountpoint;
}

std::filesystem::path MountFixture::detached_mountpoint(const std::string& folder) {
    const auto mountpoint = dir / folder;
    std::filesystem::create_directories(mountpoint);
    detached_.push_back(mountpoint);
    return mountpoint;
}

}  // namespace cli_test
