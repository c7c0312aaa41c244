// list: one line per file, in the container's order, in the layout of its
// kind (its describer's: a DAT entry has no stored type or namespace). With
// --json each line is one JSON object (JSON Lines).

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/tools/container_json.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// Lines are collected in a chunk of this size before they go to the output.
constexpr std::size_t kListChunk = 256 * 1024;

// The JSON line of each entry, with its decoded size as asked for.
class JsonLines {
public:
    JsonLines(const dat::Container& container, dat::DecodedSizes sizes)
        : container_(container), sizes_(sizes), lines_(container.backend().entry_fields()) {}

    CommandResult append(std::string& out, const dat::ContainerEntry& entry) {
        const auto decoded = checked(dat::decoded_size(container_, entry, sizes_));
        if (!decoded) return std::unexpected(decoded.error());
        lines_.append(out, entry, *decoded);
        return {};
    }

private:
    const dat::Container& container_;
    dat::DecodedSizes sizes_;
    tools::EntryJsonLines lines_;
};

// The text line of each entry, in its kind's layout.
struct TextLines {
    CommandResult append(std::string& out, const dat::ContainerEntry& entry) {
        lines->append(out, entry);
        return {};
    }
    std::unique_ptr<dat::ListLineWriter> lines;
};

// Every entry's line through `format` (anything with append(out, entry)).
// Lines printed before a failing entry stay printed.
template <class Formatter>
CommandResult print_lines(const dat::Container& container, Formatter format) {
    std::string chunk;
    chunk.reserve(kListChunk + 512);
    CommandResult result;
    for (auto walker = container.walk();;) {
        // Taken as it is (not through checked()): a line's entry is not copied.
        const auto entry = walker.next();
        if (!entry) {
            result = std::unexpected(Failure(entry.error()));
            break;
        }
        if (!*entry) break;
        if (auto added = format.append(chunk, **entry); !added) {
            result = std::move(added);
            break;
        }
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
        arguments.path(path_).decoded_sizes(decoded_sizes_).json(
            json_, "Print one JSON object per file (JSON Lines) instead of text");
    }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        if (json_) return print_lines(*container, JsonLines(*container, decoded_sizes(decoded_sizes_)));
        // A kind that writes its listing whole does so; the others are walked.
        auto written = container->describer().write_listing([](std::string_view block) { standard_output().write(block); });
        if (!written) return std::unexpected(Failure(written.error()));
        if (*written) return {};
        return print_lines(*container, TextLines{container->describer().list_lines()});
    }

private:
    std::filesystem::path path_;
    bool decoded_sizes_ = false;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo list_command = command<List>("list", "List all files in the DAT");

}  // namespace app
