/*
 * Starts the tool's serve command in a given folder, sends its stdout and stderr to files there,
 * and polls stdout until the one listening line appears, taking the port from it. out and err
 * reread the files on each call. stop sends a signal and waits up to 30 s for the exit status.
 */
#include "viewer_process.hpp"

#include <signal.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace cli_test {
namespace {

std::vector<std::string> serve_arguments(const std::vector<std::string>& args) {
    // Port 0 lets the server pick a free port, which is then read back from its printed line.
    std::vector<std::string> all = {"serve", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// A path where no file is: a viewer started before in the same folder left
// its output there.
std::filesystem::path fresh(const std::filesystem::path& path) {
    // Without this, a line left by an earlier viewer could match before the new one writes.
    std::filesystem::remove(path);
    return path;
}

std::string text_of(const std::filesystem::path& path) {
    std::error_code error;
    // A file not yet created reads as empty, so polling simply continues.
    return std::filesystem::exists(path, error) ? support::read_text(path) : std::string();
}

}  // namespace

ViewerProcess::ViewerProcess(const std::vector<std::string>& args, const std::filesystem::path& dir)
    : out_path_(fresh(dir / "serve.out")),
      err_path_(fresh(dir / "serve.err")),
      process_(support::tool_binary(), serve_arguments(args), dir, out_path_, err_path_) {
    static const std::regex kListening(R"(listening on http://127\.0\.0\.1:(\d+)/\n)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        const std::string text = out();
        // regex_match needs the whole output to be exactly that line; a partial line does not
        // match yet.
        if (std::regex_match(text, match, kListening)) {
            port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
            return;
        }
        // If the process has exited, waiting is pointless, so the loop stops and the throw reports
        // its output.
        if (!process_.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("dat-tool serve printed no address: " + out() + err());
}

std::string ViewerProcess::out() const { return text_of(out_path_); }
std::string ViewerProcess::err() const { return text_of(err_path_); }

std::optional<int> ViewerProcess::stop(int signal) {
    ::kill(process_.pid(), signal);
    return process_.wait_for_exit(std::chrono::seconds(30));
}

}  // namespace cli_test
