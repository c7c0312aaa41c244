#pragma once
// A program's output cut into its lines (without their newlines; a last
// line without one counts too).

#include <string>
#include <string_view>
#include <vector>

namespace support {

inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.emplace_back(text.substr(at, end - at));
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace support
