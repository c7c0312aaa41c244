// The mount module as dat-tool has it. libfuse3 is loaded by mounts alone:
// the program that mounts is dat-tool-mount, dat-tool's commands linked with
// the real module (fuse_server.cpp), and dat-tool links this launcher in its
// place. The mount command's first call into the module comes before it has
// opened anything or written a byte; it replaces this process with
// dat-tool-mount on the same command line, which runs the command from the
// start (the command line is read again, as it was here).

#include <string>
#include <vector>

#include "command_line.hpp"
#include "helper_program.hpp"
#include "mount/fuse_server.hpp"

namespace app::mount {
namespace {

constexpr const char* kMountProgram = "dat-tool-mount";

Failure become_mount_program() {
    std::vector<std::string> args = {kMountProgram};
    for (const char* arg : given_arguments().subspan(1)) args.emplace_back(arg);
    return become_program(helper_program(kMountProgram), args, "the file system");
}

}  // namespace

std::expected<Mountpoint, Failure> check_mountpoint(const std::filesystem::path&) {
    return std::unexpected(become_mount_program());
}

std::expected<void, Failure> serve(const dat::ResourceTree&, const Mountpoint&, const ServeOptions&) {
    return std::unexpected(become_mount_program());
}

}  // namespace app::mount
