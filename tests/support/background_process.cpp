/*
 * Runs a program as a forked child with stdin on /dev/null and stdout and stderr in files, then
 * tracks its exit: wait_for_exit polls and caches the status, running() is a zero-timeout poll,
 * and stop(), also called by the destructor, sends SIGTERM and escalates to SIGKILL after 5
 * seconds. processes_mentioning finds other processes by scanning /proc for a command line
 * containing a text.
 */
#include "support/background_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace support {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd, const std::filesystem::path& output,
                                     const std::filesystem::path& error_output) {
    // The argv array is built before fork, so the child only points into strings that already
    // exist in its copy of memory.
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string output_path = output.string();
    const std::string error_path = error_output.string();
    const bool apart = error_output != output;
    const std::string folder = cwd.string();
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Ends with the test program, whatever way that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal will come, so the child
        // quits with 126 rather than run on unattended.
        if (::getppid() != parent || ::chdir(folder.c_str()) != 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When both paths are the same, stderr shares stdout's descriptor and file offset, so the
        // two streams do not overwrite each other through two separate truncating opens.
        const int err = apart ? ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : out;
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

std::optional<int> BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal reports -1, as does a waitpid error other than EINTR;
            // either is cached so later calls return at once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (done < 0 && errno != EINTR) {
            status_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool BackgroundProcess::running() { return !wait_for_exit(std::chrono::milliseconds(0)); }

void BackgroundProcess::stop() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(std::chrono::seconds(5))) return;
    ::kill(pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(30));
}

std::vector<pid_t> processes_mentioning(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric /proc entries are processes; the test program itself is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline;
        try {
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended between the listing and the read (ESRCH)
        }
        if (cmdline.find(text) != std::string::npos) found.push_back(pid);
    }
    return found;
}

}  // namespace support
