#pragma once
// Serving a ResourceTree as a read-only FUSE file system. This folder is
// the only code that sees libfuse; the mount command calls serve() and
// nothing else.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "dattool/dat/resource_tree.hpp"
#include "report.hpp"

namespace app::mount {

// Where to mount: the path as the user gave it, for messages, and the path
// handed to the kernel.
struct Mountpoint {
    std::filesystem::path given;
    std::filesystem::path resolved;
};

// Checks a mount point before anything is opened. A path that exists and is
// no folder is refused: mounting on a file hides it until unmounted, and a
// forgotten mount point makes the last container one. A folder is resolved
// to an absolute path, links followed, since the path is what unmounting
// names later, after the daemon has changed its working directory (to the
// root once it detaches). A path that does not exist stays as given, for
// libfuse to report.
std::expected<Mountpoint, Failure> check_mountpoint(const std::filesystem::path& path);

struct ServeOptions {
    // Stay attached to the terminal; otherwise the process detaches once the
    // mount is in place, as other FUSE file systems do.
    bool foreground = false;
};

// Mounts `tree` on `mountpoint` and serves it until it is unmounted
// (fusermount3 -u) or the process is told to stop (SIGINT, SIGTERM, SIGHUP).
// Everything that can fail is checked before the process detaches, so the
// caller can still report it: the message, then the lines libfuse logged
// about it as its causes.
std::expected<void, Failure> serve(const dat::ResourceTree& tree, const Mountpoint& mountpoint,
                                        const ServeOptions& options);

}  // namespace app::mount
