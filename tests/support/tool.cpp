// The built dat-tool, for the suites that run it. Kept apart from the rest
// of the support library (target dat_test_tool): only this file knows where
// the program is, so a suite that does not link it can neither start the
// program nor wait for it to be built.

#include <cstdlib>

#include "support/process.hpp"

namespace support {

std::filesystem::path tool_binary() {
    // Another build of the program may stand in: the ThreadSanitizer build
    // runs the end-to-end suite's parallel cases that way.
    if (const char* other = std::getenv("DAT_TOOL_UNDER_TEST"); other && *other) return other;
    return DAT_TOOL_BINARY;
}

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    return run_program(tool_binary(), args, options);
}

}  // namespace support
