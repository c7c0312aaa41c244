#pragma once
// What `dat-tool serve` was asked for, and how it is handed to the viewer
// program. The server lives in a program of its own (dat-tool-serve), so
// that the HTTP library and what it links (TLS, compression) are loaded by
// serve alone and never slow the start of every other command: dat-tool
// reads the command line, then replaces itself with the viewer, passing
// these options in a fixed form that only the two programs use:
//
//   dat-tool-serve --bind ADDRESS --port N --jobs N -- CONTAINER...

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

// Workers, each serving one connection at a time: a browser keeps up to six
// connections to one server, and a slow client holds only its own worker.
inline constexpr unsigned kDefaultJobs = 8;
inline constexpr const char* kDefaultBind = "127.0.0.1";
inline constexpr unsigned kDefaultPort = 8080;
inline constexpr const char* kViewerProgram = "dat-tool-serve";

struct ServeOptions {
    std::vector<std::filesystem::path> containers;
    std::string bind = kDefaultBind;
    unsigned port = kDefaultPort;
    unsigned jobs = kDefaultJobs;
};

inline std::vector<std::string> viewer_arguments(const ServeOptions& options) {
    std::vector<std::string> args = {kViewerProgram, "--bind", options.bind, "--port", std::to_string(options.port),
                                     "--jobs", std::to_string(options.jobs), "--"};
    for (const auto& path : options.containers) args.push_back(path.native());
    return args;
}

// The options of viewer_arguments(), or none for any other command line.
inline std::optional<ServeOptions> parse_viewer_arguments(const std::vector<std::string_view>& args) {
    const auto number = [](std::string_view text) -> std::optional<unsigned> {
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return static_cast<unsigned>(std::strtoul(std::string(text).c_str(), nullptr, 10));
    };
    if (args.size() < 9 || args[1] != "--bind" || args[3] != "--port" || args[5] != "--jobs" || args[7] != "--") {
        return std::nullopt;
    }
    const auto port = number(args[4]);
    const auto jobs = number(args[6]);
    if (!port || !jobs || *port > 65535 || *jobs == 0) return std::nullopt;
    ServeOptions options;
    options.bind = std::string(args[2]);
    options.port = *port;
    options.jobs = *jobs;
    for (std::size_t i = 8; i < args.size(); ++i) options.containers.emplace_back(std::string(args[i]));
    return options;
}

}  // namespace serve
