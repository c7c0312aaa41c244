// serve: a local, read-only web viewer of containers. The command line is
// read here; the server itself is the program dat-tool-serve (serve/), which
// this process becomes, so its HTTP library is loaded only when it serves.

#include "command.hpp"
#include "helper_program.hpp"
#include "serve/options.hpp"

namespace app {
namespace {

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
        return std::unexpected(
            become_program(helper_program(serve::kViewerProgram), serve::viewer_arguments(options_), "the viewer"));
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
