#pragma once
// `dat-tool serve --port 0 ...` running for a test: started in the test's
// folder, its address read from the one line it prints, and stopped (with
// SIGTERM, then SIGKILL) when the test ends, however it ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/background_process.hpp"
#include "support/http_client.hpp"

namespace cli_test {

class ViewerProcess {
public:
    // Throws std::runtime_error when no address is printed within 30 s.
    ViewerProcess(const std::vector<std::string>& args, const std::filesystem::path& dir);

    std::uint16_t port() const { return port_; }
    std::string out() const;
    std::string err() const;

    support::HttpResponse get(const std::string& target, const support::HttpHeaders& headers = {},
                              const std::string& method = "GET") const {
        return support::http_request(port_, target, headers, method);
    }

    // Sends `signal` and waits for the exit status (none when it does not end).
    std::optional<int> stop(int signal);

private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    support::BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace cli_test
