#pragma once
// Runs the dat-tool binary (or any program) and captures what it did.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

struct RunResult {
    int status = -1;        // exit status, or -1 when killed by a signal
    int signal = 0;         // the signal that ended the process, if any
    std::string out;
    std::string err;
};

struct RunOptions {
    std::filesystem::path cwd;   // empty: the current directory
    std::string stdin_text;
    std::string stdout_file;     // when set, stdout goes to this file instead
    int timeout_seconds = 60;
    // Extra environment variables for the child, "NAME=value", added to
    // (or replacing those of) the parent's environment.
    std::vector<std::string> env;
    // When not 0, the child's address space is limited to this many bytes
    // (RLIMIT_AS), so an allocation beyond it fails instead of succeeding.
    std::uint64_t address_space_bytes = 0;
};

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Runs the built dat-tool with `args`. These two live in the dat_test_tool
// library (tool.cpp), which only the suites that run the program link.
RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

std::filesystem::path tool_binary();

// A program found on PATH (the real tools that check what dat-tool wrote),
// or an empty path.
std::filesystem::path find_program(const std::string& name);

}  // namespace support
