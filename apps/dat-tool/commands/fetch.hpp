#pragma once
// What export and extract share: "PATH ID... [--namespace NS] [-o OUT]
// [--stdout] [--type CODES] [--all]".
//
// One id without the newer options is the original command: the file found,
// read and written to -o or its own name, reported line for line as ever.
// Several ids, --type or --all take many files in one run: the container is
// opened once, the files are read on --jobs threads and written in order
// into the folder -o names (created with its parents) or the working folder,
// each under the name one id's run would give it. --stdout streams the bytes
// (one file after another, in order) to standard output and reports nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "commands/command_helpers.hpp"
#include "commands/job_options.hpp"
#include "dattool/dat/output.hpp"

namespace app {

// What one fetched file becomes: the name it takes without -o, its bytes,
// and how it is reported: a line printed before the write (raw writes of
// extract), or one printed after a successful write, the quoted path
// following `written_prefix`.
struct FetchedFile {
    std::string name;
    dat::Bytes bytes;
    std::string announcement;
    std::string written_prefix;
};

class FetchCommand : public Command {
public:
    void declare(Arguments& arguments) final;
    CommandResult run() final;

protected:
    // Called on worker threads: pure, touching nothing but its arguments.
    virtual FetchedFile shape(const dat::Container& container, const dat::ContainerEntry& entry,
                              dat::Bytes bytes) const = 0;
    // Whether files of several namespaces can share one folder (their names
    // tell the namespaces apart).
    virtual bool names_carry_namespace() const = 0;

private:
    bool takes_many() const { return ids_.size() != 1 || all_ || !types_.empty(); }
    CommandResult run_one(const dat::Container& container);
    CommandResult run_many(const dat::Container& container);
    CommandResult deliver(const std::filesystem::path& folder, FetchedFile file);

    std::filesystem::path path_;
    std::vector<std::string> ids_;
    std::optional<std::string> namespace_;
    std::optional<std::filesystem::path> output_;
    bool stdout_ = false;
    std::vector<std::string> types_;
    bool all_ = false;
    JobOptions job_{0, JobOptions::Help{"Files read at once when taking several (default: the number of cores)",
                                        "No progress line"}};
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
