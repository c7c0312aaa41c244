// list: one line per file, in the container's order; the line's layout
// differs by kind (a DAT entry has no stored type or namespace).

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "listing.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Lines are collected in a chunk of this size before they go to the output.
constexpr std::size_t kListChunk = 64 * 1024;

class List final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_); }

    // Lines printed before a failing archive record stay printed.
    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        ListLineFormatter format(*container);
        std::string chunk;
        chunk.reserve(kListChunk + 256);
        CommandResult result;
        for (auto walker = container->walk();;) {
            auto entry = checked(walker.next());
            if (!entry) {
                result = std::unexpected(entry.error());
                break;
            }
            if (!*entry) break;
            format.append(chunk, **entry);
            if (chunk.size() >= kListChunk) {
                standard_output().write(chunk);
                chunk.clear();
            }
        }
        standard_output().write(chunk);
        return result;
    }

private:
    std::filesystem::path path_;
};

}  // namespace

extern const CommandInfo list_command = command<List>("list", "List all files in the DAT");

}  // namespace app
