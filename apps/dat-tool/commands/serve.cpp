// serve: a local, read-only web viewer of containers. The command line is
// read here; the server itself is the program dat-tool-serve (serve/), which
// this process becomes, so its HTTP library is loaded only when it serves.

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "command.hpp"
#include "dattool/common/quoted_path.hpp"
#include "serve/options.hpp"
#include "standard_output.hpp"

#ifndef DAT_TOOL_VIEWER_RELATIVE_DIR
#define DAT_TOOL_VIEWER_RELATIVE_DIR "."
#endif

namespace app {
namespace {

// The viewer program: where an installed tree keeps it (relative to this
// program's folder, as the build was configured), else beside this program
// (the build tree).
std::filesystem::path viewer_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto folder = error ? std::filesystem::path(".") : self.parent_path();
    const auto installed = folder / DAT_TOOL_VIEWER_RELATIVE_DIR / serve::kViewerProgram;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return folder / serve::kViewerProgram;
}

class Serve final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.paths(options_.containers, "CONTAINER", "Containers to show (DAT or ZRA)")
            .option(bind_, "--bind", "ADDRESS",
                    "Address to listen on (default: 127.0.0.1; any other than a loopback address makes the "
                    "viewer reachable from the network)")
            .number(port_, "--port", "N", "Port to listen on; 0 takes a free port (default: 8080)", 0, 65535)
            .jobs(jobs_, "Connections served at once (default: 8)");
    }

    // Replaces this process with the viewer; returns only when that fails.
    CommandResult run() override {
        if (bind_) options_.bind = *bind_;
        if (port_) options_.port = *port_;
        if (jobs_) options_.jobs = *jobs_;
        const auto program = viewer_program();
        const auto args = serve::viewer_arguments(options_);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        (void)standard_output().flush();
        (void)standard_error().flush();
        ::execv(program.c_str(), argv.data());
        const int code = errno;
        return std::unexpected(Failure(dat::IoError::from_errno(code))
                                   .with_context("could not start the viewer " + common::quoted(program)));
    }

private:
    serve::ServeOptions options_;
    std::optional<std::string> bind_;
    std::optional<unsigned> port_;
    std::optional<unsigned> jobs_;
};

}  // namespace

extern const CommandInfo serve_command =
    command<Serve>("serve", "Show containers in a web browser (a local, read-only viewer)");

}  // namespace app
