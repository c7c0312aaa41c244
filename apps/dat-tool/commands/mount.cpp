// mount: the files of one or more containers as a read-only folder, named
// as unpack names them, until fusermount3 -u.

#include "command.hpp"
#include "commands/input_container.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/resource_tree.hpp"
#include "mount/fuse_server.hpp"

namespace app {
namespace {

// Opens a container as a source for the resource tree, with the path in the context line, since
// the library's message may not name which of several inputs failed.
std::expected<dat::TreeSource, Failure> open_source(const std::filesystem::path& path) {
    auto source = dat::TreeSource::open(path);
    if (!source) return std::unexpected(Failure(source.error()).with_context("could not open " + common::quoted(path)));
    return std::move(*source);
}

class Mount final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments
            .paths_then_path(containers_, "CONTAINER", "Containers to show (DAT or ZRA)", mountpoint_, "MOUNTPOINT",
                             "The folder to show them in")
            .flag(foreground_, "-f,--foreground", "Stay in the foreground until unmounted")
            .flag(native_, "--native", "Also show JPEG textures as ID.jpg and sounds as ID.wav");
    }

    // Order matters: the mount point is checked first; then containers are opened in command-line
    // order, and the first one that fails stops the run before anything is mounted.
    CommandResult run() override {
        // Before anything is opened: a forgotten mount point names a container.
        const auto mountpoint = mount::check_mountpoint(mountpoint_);
        if (!mountpoint) return std::unexpected(mountpoint.error());
        std::vector<dat::TreeSource> sources;
        for (const auto& path : containers_) {
            auto source = open_source(path);
            if (!source) return std::unexpected(source.error());
            sources.push_back(std::move(*source));
        }
        // --native adds JPEG and WAV views beside the plain files.
        auto tree = dat::ResourceTree::build(std::move(sources), {.native_views = native_});
        // FullError shows the library's I/O error as it is under the context line, not the bare
        // system message.
        if (!tree) return std::unexpected(job_failure(tree.error(), IoUnderContext::FullError));
        // mount::serve receives the --foreground flag; its result decides this command's status.
        if (auto served = mount::serve(**tree, *mountpoint, {.foreground = foreground_}); !served) {
            return std::unexpected(served.error());
        }
        return {};
    }

private:
    // Filled from the paths that come before the mount point on the command line.
    std::vector<std::filesystem::path> containers_;
    std::filesystem::path mountpoint_;
    bool foreground_ = false;
    bool native_ = false;
};

}  // namespace

extern const CommandInfo mount_command =
    command<Mount>("mount", "Show the files of containers as a read-only folder (FUSE)");

}  // namespace app
