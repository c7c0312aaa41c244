/*
 * Under DAT_TOOL_FAULT_POINTS, pass() numbers each call across the process and, at the number
 * DAT_TOOL_FAULT_POINT names, either kills the process or returns an EIO error.
 * refuse_unnamed_files() reads the same variable for a separate request. Both read the variable
 * once, on their first call, so later changes to it are not seen.
 */
#include "archive/fault_points.hpp"

#ifdef DAT_TOOL_FAULT_POINTS

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace dat::fault_points {
namespace {

struct Fault {
    bool kill = false;
    unsigned long point = 0;
};

std::optional<Fault> requested() {
    const char* text = std::getenv("DAT_TOOL_FAULT_POINT");
    if (!text) return std::nullopt;
    std::string_view request(text);
    Fault fault;
    if (request.starts_with("kill:")) {
        fault.kill = true;
    } else if (!request.starts_with("fail:")) {
        return std::nullopt;
    }
    // Both accepted prefixes, "kill:" and "fail:", are five characters long.
    request.remove_prefix(5);
    const auto [end, error] = std::from_chars(request.data(), request.data() + request.size(), fault.point);
    // A number that overflows or has trailing text, such as "fail:3x", cancels the whole request.
    if (error != std::errc() || end != request.data() + request.size()) return std::nullopt;
    return fault;
}

}  // namespace

IoResult<void> pass() {
    static const std::optional<Fault> fault = requested();
    static std::atomic<unsigned long> passed{0};
    // The pre-increment makes the first call point 1, and the atomic gives concurrent callers
    // distinct numbers.
    const unsigned long point = ++passed;
    if (!fault || point != fault->point) return {};
    if (fault->kill) ::raise(SIGKILL);
    return std::unexpected(IoError::from_errno(EIO));
}

bool refuse_unnamed_files() {
    static const bool refuse = [] {
        const char* text = std::getenv("DAT_TOOL_FAULT_POINT");
        return text && std::string_view(text) == "no-unnamed-files";
    }();
    return refuse;
}

}  // namespace dat::fault_points

#endif
