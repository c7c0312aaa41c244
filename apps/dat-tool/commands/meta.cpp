// meta: what kind of container this is, its header values and counts. The
// lines after the first four are the kind's own (its describer's).

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "dattool/tools/container_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

// The lines printed before a failure stay printed.
CommandResult print_meta(const dat::Container& container) {
    auto& out = standard_output();
    out.print("Loaded {} provider with {} files.\n", container.kind_label(), container.file_count());
    out.print("--- Meta Information ---\n");
    out.print("Provider:    {}\n", container.kind_label());
    out.print("File Count:  {}\n", container.file_count());
    auto lines = container.describer().meta_lines([&](std::string_view line) { out.write(line); });
    if (!lines) return std::unexpected(Failure(lines.error()));
    return {};
}

class Meta final : public Command {
public:
    void declare(Arguments& arguments) override { arguments.path(path_).json(json_); }

    CommandResult run() override {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        if (!json_) return print_meta(*container);
        const auto document = checked(tools::meta_json(*container));
        if (!document) return std::unexpected(document.error());
        return print_json_document(*document);
    }

private:
    std::filesystem::path path_;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo meta_command = command<Meta>("meta", "List meta info about the ZRA/DAT file itself");

}  // namespace app
