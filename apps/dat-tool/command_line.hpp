#pragma once
// Reading the command line: the subcommands of the command table, help,
// version and usage errors.

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "command.hpp"

namespace app {

// What the parser decided instead of a command: help, version or a usage
// error, with the texts for each stream and the exit status.
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;
};

// The chosen command with its arguments read, ready to run.
std::expected<std::unique_ptr<Command>, ParseExit> parse_command_line(int argc, const char* const* argv);

// The command line that parse_command_line() read, program name first, for
// a command that hands it on to a program of its own (mount/launcher.cpp).
std::span<const char* const> given_arguments();

}  // namespace app
