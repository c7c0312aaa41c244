#pragma once
// A subcommand: its name and about text, the arguments it declares, and
// what it does. Each lives in one file under commands/ and is listed once
// in command_list.def; nothing else needs to change to add one.

#include <memory>
#include <span>
#include <string_view>

#include "arguments.hpp"
#include "report.hpp"

namespace app {

class Command {
public:
    virtual ~Command() = default;
    // Declares the arguments, bound to the command's own members.
    virtual void declare(Arguments& arguments) = 0;
    // Runs once the command line has been read.
    virtual CommandResult run() = 0;
    // The exit status after a successful run: 0, or a command's own verdict
    // (for example "the inputs differ") that is not a failure to report.
    virtual int exit_status() const { return 0; }
};

struct CommandInfo {
    std::string_view name;
    std::string_view about;
    std::unique_ptr<Command> (*make)();
};

// Every subcommand, in the order help lists them.
std::span<const CommandInfo* const> all_commands();

// For a command file: `const CommandInfo meta_command = command<Meta>("meta", "...")`.
template <class C>
constexpr CommandInfo command(std::string_view name, std::string_view about) {
    return {name, about, []() -> std::unique_ptr<Command> { return std::make_unique<C>(); }};
}

}  // namespace app
