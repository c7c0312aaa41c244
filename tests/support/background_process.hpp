#pragma once
// A program left running while a test works beside it (a mounted file
// system, for example), stopped for sure when the object goes: asked with
// SIGTERM first, killed if it does not end. It also gets SIGTERM if the
// test program itself dies first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

class BackgroundProcess {
public:
    // Starts `program` with `args` in the folder `cwd`; its standard output
    // and error go to `output` (a file, replaced), its input is empty.
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::filesystem::path& output)
        : BackgroundProcess(program, args, cwd, output, output) {}
    // The same with standard error in a file of its own.
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::filesystem::path& output,
                      const std::filesystem::path& error_output);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Its exit status once it has ended by itself within `timeout` (-1 when
    // a signal ended it), nothing while it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();
    // SIGTERM, a grace period, then SIGKILL; waits for it either way.
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Ids of the processes (other than this one) whose command line contains
// `text`, read from /proc.
std::vector<pid_t> processes_mentioning(const std::string& text);

}  // namespace support
