/*
 * OutputFile owns a writable descriptor and closes it on destruction or move-assignment. Named
 * files are opened by truncating, exclusive, in-place or existing-only creators. Unnamed files
 * come from create_unnamed and must be given a name through link_to before close, or they are
 * lost. Writes and kernel copies both pass through wrote, which, when write_behind_ is set, starts
 * writeback for every 8 MiB. copy_from tries copy_file_range first and falls back to pread and
 * write. close can fsync and reports errors that close itself returns.
 */
#include "dattool/dat/output.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace dat {

namespace {

// make turns the descriptor into the result, so a creator can inspect the file first. The mode is
// 0666 less the umask, and interrupted opens are retried.
IoResult<OutputFile> open_with(const std::filesystem::path& path, int flags, auto make) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return make(fd);
}

}  // namespace

IoResult<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    return open_with(path, O_TRUNC, [](int fd) { return OutputFile(fd); });
}

// O_EXCL with O_CREAT fails with EEXIST if the name exists, even as a dangling symbolic link.
IoResult<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
    return open_with(path, O_EXCL, [](int fd) { return OutputFile(fd); });
}

// Without O_TRUNC, a file that appeared meanwhile keeps its data while the check below refuses it.
IoResult<OutputFile> OutputFile::open_in_place(const std::filesystem::path& path) {
    return open_with(path, O_NOCTTY, [](int fd) -> IoResult<OutputFile> {
        OutputFile file(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
        // Only a file created just now (through a link to nothing) is a
        // regular file here; one that holds data is someone's file that
        // appeared meanwhile, and is not overwritten in place.
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            return std::unexpected(IoError::other("the output became an existing file while it was opened; it is not "
                                                  "overwritten in place"));
        }
        return file;
    });
}

// Without O_CREAT the file must already exist. O_NONBLOCK keeps the open from waiting on a FIFO
// with no reader.
IoResult<OutputFile> OutputFile::open_existing(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    OutputFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
    // Regular files ignore O_NONBLOCK; anything else is no file to edit.
    if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      sync_on_close_(other.sync_on_close_),
      write_behind_(other.write_behind_),
      not_handed_(other.not_handed_) {
    other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        sync_on_close_ = other.sync_on_close_;
        write_behind_ = other.write_behind_;
        not_handed_ = other.not_handed_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops over partial writes. A write of zero bytes becomes write_zero rather than an endless loop,
// and each written piece is counted through wrote.
IoResult<void> OutputFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (n == 0) return std::unexpected(IoError::write_zero());
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        wrote(static_cast<std::uint64_t>(n));
    }
    return {};
}

// For example, with write_behind_ set, three 3 MiB writes leave 9 MiB not handed. The third write
// starts writeback of the 9 MiB ending at the current position and resets the count.
void OutputFile::wrote(std::uint64_t bytes) {
    static constexpr std::uint64_t kHandOver = std::uint64_t{8} << 20;
    if (!write_behind_) return;
    not_handed_ += bytes;
    if (not_handed_ < kHandOver) return;
    // The bytes just before the position. Only a hint: a failure here is
    // the final sync's to report, and pipes and devices take none.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    // The check keeps the range start from going negative when the position is smaller than the
    // count.
    if (end >= 0 && static_cast<std::uint64_t>(end) >= not_handed_) {
        ::sync_file_range(fd_, end - static_cast<off_t>(not_handed_), static_cast<off_t>(not_handed_),
                          SYNC_FILE_RANGE_WRITE);
    }
    not_handed_ = 0;
}

IoResult<std::uint64_t> OutputFile::position() const {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(at);
}

// off_t is signed, so larger offsets get EINVAL before lseek.
IoResult<void> OutputFile::seek_to(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::from_errno(EINVAL));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
    not_handed_ = 0;  // left to the final sync
    return {};
}

// lseek fails on pipes and sockets, which is how those are told apart from seekable files.
bool OutputFile::can_seek() const { return ::lseek(fd_, 0, SEEK_CUR) >= 0; }

// fdatasync flushes the data and the metadata needed to read it back.
IoResult<void> OutputFile::sync() {
    if (::fdatasync(fd_) != 0) return std::unexpected(IoError::last_os_error());
    return {};
}

IoResult<void> OutputFile::truncate(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::from_errno(EINVAL));
    int result;
    do {
        result = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::unexpected(IoError::last_os_error());
    return {};
}

// The bounds check lets offset + length fit in off_t. The kernel advances from as it copies, so
// the buffered fallback resumes exactly where the kernel stopped. An early end of the source gives
// unexpected_eof.
IoResult<void> OutputFile::copy_from(const PositionalFile& source, std::uint64_t offset, std::uint64_t length) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(INT64_MAX) - offset) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    auto from = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t n = ::copy_file_range(source.fd(), &from, fd_, nullptr, length, 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            wrote(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n == 0) return std::unexpected(IoError::unexpected_eof());
        if (errno == EINTR) continue;
        // Files the kernel cannot copy between (other file systems, devices)
        // are copied through a buffer.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
            return std::unexpected(IoError::last_os_error());
        }
        break;
    }
    // The buffer holds at most 1 MiB and is empty when the kernel copied everything.
    Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 20)));
    while (length > 0) {
        const auto piece = std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size())));
        if (auto read = source.read_exact_at_compat(piece, static_cast<std::uint64_t>(from)); !read) return read;
        if (auto written = write_all(piece); !written) return written;
        from += static_cast<off_t>(piece.size());
        length -= piece.size();
    }
    return {};
}

// Gives false only without waiting and when another open file description holds the lock. Other
// failures are errors.
IoResult<bool> OutputFile::lock_exclusive(bool wait) {
    for (;;) {
        if (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) return false;
        return std::unexpected(IoError::last_os_error());
    }
}

// O_TMPFILE creates a file with no name inside the folder. An empty folder means the current
// directory.
IoResult<OutputFile> OutputFile::create_unnamed(const std::filesystem::path& folder) {
    const auto path = folder.empty() ? std::filesystem::path(".") : folder;
    int fd;
    do {
        fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return OutputFile(fd);
}

IoResult<void> OutputFile::link_to(const std::filesystem::path& path) const {
    // By the descriptor itself where the process may (AT_EMPTY_PATH needs
    // CAP_DAC_READ_SEARCH, and fails with ENOENT without it); else through
    // its name in /proc, which any process may link.
    static std::atomic<bool> by_proc{false};
    if (!by_proc.load(std::memory_order_relaxed)) {
        if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
        if (errno != ENOENT) return std::unexpected(IoError::last_os_error());
    }
    // Once the /proc route has worked, by_proc makes every later call in the process go straight
    // to it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    by_proc.store(true, std::memory_order_relaxed);
    return {};
}

// fd_ is cleared first, so a second close or the destructor does nothing even after a failure.
// With sync_on_close_, a failed fsync still closes the descriptor, and EINTR from close is treated
// as success.
IoResult<void> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (sync_on_close_ && ::fsync(fd) != 0) {
        const IoError error = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(error);
    }
    // close() reports delayed write errors (for example on network file systems).
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
    return {};
}

}  // namespace dat
