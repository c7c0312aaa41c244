#pragma once
// Standard output, fully buffered with checked writes: a failed write
// becomes the run's error instead of being lost.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "dattool/dat/io.hpp"

namespace app {

class Output {
public:
    explicit Output(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }

    void write(std::string_view text);
    template <class... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
        if (buffer_.size() >= kCapacity) flush_buffer();
    }

    // Writes out what is buffered; the first failed write of the run, if any.
    dat::IoResult<void> flush();

private:
    static constexpr std::size_t kCapacity = 64 * 1024;
    void flush_buffer();
    // Writes `text` now, unless an earlier write failed.
    void write_unbuffered(std::string_view text);

    int fd_;
    std::string buffer_;
    std::optional<dat::IoError> error_;
};

Output& standard_output();
// Standard error with the same buffering, for report lines that must not
// mix with data on standard output; flushed before an error report.
Output& standard_error();
// Where a command reports what it wrote to `output`: standard output, or
// standard error when `output` is the very file standard output goes to
// (-o /dev/stdout, or the file it is redirected to), so that the data there
// stays exactly the data. Asked before the output is written: a replaced
// file is another file afterwards.
Output& report_output(const std::filesystem::path& output);

// Writes `bytes` completely to a file descriptor, retrying interrupted writes.
dat::IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace app
