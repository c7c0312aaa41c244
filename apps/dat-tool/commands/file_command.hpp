#pragma once
// The shape of the commands on one file of a container,
// "PATH ID [--namespace NAMESPACE] ...": open the container, then read the
// id (a bad id is reported only when the container opened), then the
// command's own work.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "command.hpp"
#include "commands/command_helpers.hpp"

namespace app {

class FileCommand : public Command {
public:
    void declare(Arguments& arguments) final {
        arguments.path(path_).text(id_text_, "ID").namespace_label(namespace_);
        declare_more(arguments);
    }

    CommandResult run() final {
        auto container = open_container(path_);
        if (!container) return std::unexpected(container.error());
        auto id = id_argument(id_text_);
        if (!id) return std::unexpected(id.error());
        return run_on(*container, *id);
    }

protected:
    // Arguments after the namespace option.
    virtual void declare_more(Arguments&) {}
    virtual CommandResult run_on(const dat::Container& container, std::uint32_t id) = 0;

    const std::optional<std::string>& namespace_label() const { return namespace_; }

private:
    std::filesystem::path path_;
    std::string id_text_;
    std::optional<std::string> namespace_;
};

}  // namespace app
