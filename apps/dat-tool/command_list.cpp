/*
 * Builds the command table by including command_list.def twice: first to declare each name_command
 * object, then to list their addresses in the file's order.
 */
#include <array>

#include "command.hpp"

namespace app {

#define DAT_TOOL_COMMAND(name) extern const CommandInfo name##_command;
#include "command_list.def"
#undef DAT_TOOL_COMMAND

std::span<const CommandInfo* const> all_commands() {
    static constexpr std::array kCommands = {
#define DAT_TOOL_COMMAND(name) &name##_command,
#include "command_list.def"
#undef DAT_TOOL_COMMAND
    };
    return kCommands;
}

}  // namespace app
