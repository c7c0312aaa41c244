#pragma once
// The programs that dat-tool becomes for one command, so that the libraries
// only that command needs are loaded by it alone: dat-tool-serve (the web
// viewer, with its HTTP library) and dat-tool-mount (the FUSE view, with
// libfuse3). The process is replaced, not forked: the same process id
// serves, and its exit status is the command's.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report.hpp"

namespace app {

// Where the program `name` is: where an installed tree keeps it (relative
// to dat-tool's folder, as the build was configured), else beside dat-tool
// (the build tree).
std::filesystem::path helper_program(std::string_view name);

// Replaces this process with `program`, given `args` (args[0] included),
// once standard output and error are flushed. Returns only when that
// fails, with the failure that names `what` ("the viewer") and the program.
Failure become_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::string_view what);

}  // namespace app
