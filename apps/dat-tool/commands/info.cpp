// info: one file's entry. A DAT reports a missing id as a line; an archive
// shows what its index record stores, without reading the data, so a
// damaged entry can still be looked at.

#include "commands/file_command.hpp"
#include "dattool/tools/container_json.hpp"
#include "json_output.hpp"
#include "standard_output.hpp"

namespace app {
namespace {

void print_dat_entry(const dat::ContainerEntry& entry) {
    auto& out = standard_output();
    const auto type = dat::dat_file_type_from_code(entry.type).value_or(dat::DatFileType::Unknown);
    out.print("File ID: {:08X}\n", entry.id);
    out.print("Type:    {}\n", type);
    out.print("Size:    {}\n", entry.size);
    out.print("Offset:  {:08X}\n", entry.offset);
    out.print("Flags:   {:08X}\n", entry.flags);
}

void print_archive_entry(const dat::ContainerEntry& entry) {
    auto& out = standard_output();
    out.print("Namespace: {}\n", entry.ns->as_str());
    out.print("File ID:   {:08X}\n", entry.id);
    out.print("Type:      {}\n", dat::format_type_label(entry.type));
    out.print("Size:      {}\n", entry.size);
    out.print("Offset:    {:08X}\n", entry.offset);
    out.print("Flags:     {:02X}\n", entry.flags);
    out.print("Pruned:    {}\n", (entry.flags & dat::kZraFlagPruned) != 0);
    out.print("Compressed:{}\n", entry.compressed);
}

class Info final : public FileCommand {
    void declare_more(Arguments& arguments) override {
        arguments.decoded_sizes(decoded_sizes_).json(json_);
    }

    CommandResult run_on(const dat::Container& container, std::uint32_t id) override {
        auto entry = container.find(namespace_label(), id);
        if (container.kind() == dat::ContainerKind::Dat) {
            // The namespace is not used; a missing id is not a failure.
            if (!entry) return print_missing(id);
            return print_entry(container, *entry);
        }
        if (!entry) return std::unexpected(Failure(entry.error()));
        if (!entry->ns) {
            // Found, but its stored bytes are no valid label: report why.
            const auto ns = dat::ResourceNamespace::from_bytes(entry->namespace_bytes);
            return std::unexpected(Failure(ns.error()));
        }
        return print_entry(container, *entry);
    }

    CommandResult print_entry(const dat::Container& container, const dat::ContainerEntry& entry) const {
        if (json_) {
            const auto decoded = checked(dat::decoded_size(container, entry, decoded_sizes(decoded_sizes_)));
            if (!decoded) return std::unexpected(decoded.error());
            return print_json_document(tools::found_entry_json(entry, container.kind(), *decoded));
        }
        if (container.kind() == dat::ContainerKind::Dat) {
            print_dat_entry(entry);
        } else {
            print_archive_entry(entry);
        }
        return {};
    }

    CommandResult print_missing(std::uint32_t id) const {
        if (json_) return print_json_document(tools::missing_entry_json(id));
        standard_output().print("File ID {:08X} not found.\n", id);
        return {};
    }

    bool decoded_sizes_ = false;
    bool json_ = false;
};

}  // namespace

extern const CommandInfo info_command = command<Info>("info", "Get info about a specific file ID");

}  // namespace app
