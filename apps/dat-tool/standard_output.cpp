#include "standard_output.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

void Output::write(std::string_view text) {
    // A block as large as the buffer goes out as it is, after what is
    // buffered, instead of being copied first.
    if (text.size() >= kCapacity) {
        if (!buffer_.empty()) flush_buffer();
        write_unbuffered(text);
        return;
    }
    buffer_.append(text);
    if (buffer_.size() >= kCapacity) flush_buffer();
}

void Output::write_unbuffered(std::string_view text) {
    if (error_) return;
    auto written = write_all(fd_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) error_ = written.error();
}

void Output::flush_buffer() {
    // After a failure the rest of the output is dropped: the run reports the
    // first error instead.
    write_unbuffered(buffer_);
    buffer_.clear();
}

dat::IoResult<void> Output::flush() {
    if (!buffer_.empty()) flush_buffer();
    if (error_) return std::unexpected(*error_);
    return {};
}

Output& standard_output() {
    static Output out(STDOUT_FILENO);
    return out;
}

Output& standard_error() {
    static Output err(STDERR_FILENO);
    return err;
}

Output& report_output(const std::filesystem::path& output) {
    struct stat out {};
    struct stat named {};
    const bool same = ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(output.c_str(), &named) == 0 &&
                      out.st_dev == named.st_dev && out.st_ino == named.st_ino;
    return same ? standard_error() : standard_output();
}

dat::IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(dat::IoError::last_os_error());
        }
        if (n == 0) return std::unexpected(dat::IoError::write_zero());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace app
