// list: one line per file, in the container's order; the line's layout
// differs by kind (a DAT entry has no stored type or namespace). With
// --json each line is one JSON object (JSON Lines).

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/tools/container_json.hpp"
#include "listing.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Lines are collected in a chunk of this size before they go to the output.
constexpr std::size_t kListChunk = 64 * 1024;

// Every entry's line through `format` (anything with append(out, entry)).
// Lines printed before a failing archive record stay printed.
template <class Formatter>
CommandResult print_lines(const dat::Container& container, Formatter format) {
    std::string chunk;
    chunk.reserve(kListChunk + 512);
    CommandResult result;
    for (auto walker = container.walk();;) {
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

class List final : public Command {
public:
    void declare(Arguments& arguments) override {
        arguments.path(path_).json(json_, "Print one JSON object per file (JSON Lines) instead of text");
    }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        if (json_) return print_lines(*container, tools::EntryJsonLines(container->kind()));
        return print_lines(*container, ListLineFormatter(*container));
    }

private:
    std::filesystem::path path_;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo list_command = command<List>("list", "List all files in the DAT");

}  // namespace app
