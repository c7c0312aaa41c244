#pragma once
// What export and extract share: "PATH ID [--namespace NS] [-o OUT]", the
// file found and read, and a write reported as the system's error alone.

#include <filesystem>
#include <optional>

#include "commands/file_command.hpp"
#include "dattool/dat/output.hpp"

namespace app {

class FetchCommand : public FileCommand {
protected:
    void declare_more(Arguments& arguments) final { arguments.output(output_); }

    CommandResult run_on(const dat::Container& container, std::uint32_t id) final {
        auto entry = checked(container.find(namespace_label(), id));
        if (!entry) return std::unexpected(entry.error());
        auto bytes = checked(container.read(*entry, dat::DataChecks::DatClassic));
        if (!bytes) return std::unexpected(bytes.error());
        inputs_.add(container.identity());
        return write_out(container, *entry, *bytes);
    }

    virtual CommandResult write_out(const dat::Container& container, const dat::ContainerEntry& entry,
                                    const dat::Bytes& bytes) = 0;

    const std::optional<std::filesystem::path>& output() const { return output_; }
    // The container file: never overwritten by the output.
    const dat::InputFiles& inputs() const { return inputs_; }

private:
    std::optional<std::filesystem::path> output_;
    dat::InputFiles inputs_;
};

// A write failure is reported as the system's error alone. The file appears
// whole or not at all, as cp leaves it; like cp, it is not forced to storage
// (a flush costs more than the whole export of one entry).
inline CommandResult write_output(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  const dat::InputFiles& inputs) {
    if (auto written = dat::write_file(path, bytes, {.durable = false, .inputs = &inputs}); !written) {
        return std::unexpected(Failure(written.error()));
    }
    return {};
}

}  // namespace app
