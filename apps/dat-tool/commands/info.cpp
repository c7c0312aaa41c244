// info: one file's entry, in the words of its kind's describer. A DAT
// reports a missing id as a line; an archive shows what its index record
// stores, without reading the data, so a damaged entry can still be looked at.

#include "commands/file_command.hpp"
#include "dattool/tools/container_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

class Info final : public FileCommand {
    void declare_more(Arguments& arguments) override {
        arguments.decoded_sizes(decoded_sizes_).json(json_);
    }

    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        const auto& describer = container.describer();
        auto entry = container.find(namespace_label(), id);
        if (!entry) {
            // A kind that holds one namespace answers for any: a missing id
            // is a line there, and an error where the lookup can fail otherwise.
            if (auto missing = describer.missing_info_text(id)) return print_missing(id, *missing);
            return std::unexpected(Failure(entry.error()));
        }
        // What the text would show, or why it cannot (a stored namespace that
        // is no label), before anything is printed.
        auto text = describer.info_text(*entry);
        if (!text) return std::unexpected(Failure(text.error()));
        if (!json_) {
            standard_output().write(*text);
            return {};
        }
        const auto decoded = checked(dat::decoded_size(container, *entry, decoded_sizes(decoded_sizes_)));
        if (!decoded) return std::unexpected(decoded.error());
        return print_json_document(tools::found_entry_json(*entry, container.backend().entry_fields(), *decoded));
    }

    CommandResult print_missing(std::uint32_t id, const std::string& text) const {
        if (json_) return print_json_document(tools::missing_entry_json(id));
        standard_output().write(text);
        return {};
    }

    bool decoded_sizes_ = false;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo info_command = command<Info>("info", "Get info about a specific file ID");

}  // namespace app
