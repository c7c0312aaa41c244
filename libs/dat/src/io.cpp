/*
 * Reads files at explicit offsets through PositionalFile, which owns one read-only descriptor,
 * closes it on destruction and hands it over on move. Every read goes through pread, so no shared
 * file position is kept between calls. read_whole_file and read_whole_regular_file open a file,
 * take its length from fstat and pass both to read_all. read_all reads that many bytes and keeps
 * reading if the file grew. open_regular also refuses anything that is not a regular file.
 */
#include "dattool/dat/io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dattool/common/quoted_path.hpp"

namespace dat {

namespace {

// Retries the open while it is interrupted by a signal. O_CLOEXEC keeps the descriptor out of
// programs started through exec. On failure it returns a negative value with errno still set for
// the caller.
int open_for_reading(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The length is only a hint (the file may change): the first read asks for
// one byte more, so that a file of that length is read, end and all, in one
// system call; one that grew is read on to its end.
IoResult<Bytes> read_all(const PositionalFile& file, std::uint64_t length) {
    Bytes bytes(static_cast<std::size_t>(length) + 1);
    auto got = file.read_up_to_at(bytes, 0, PositionalFile::Reads::One);
    if (!got) return std::unexpected(got.error());
    // The buffer is trimmed to what was read. For example, with a length of 100, an unchanged file
    // gives 100 bytes and returns at once. A file that shrank to 60 gives 60 bytes, and the loop
    // then reads 0 at offset 60 and stops. A file that grew gives 101 bytes, and the loop goes on
    // from offset 101.
    bytes.resize(*got);
    if (*got == length) return bytes;
    std::uint8_t more[4096];
    for (;;) {
        // Each read starts at the current end of what is held, so the loop stops only when a read
        // returns no bytes.
        auto extra = file.read_up_to_at(more, bytes.size());
        if (!extra) return std::unexpected(extra.error());
        if (*extra == 0) break;
        bytes.insert(bytes.end(), more, more + *extra);
    }
    return bytes;
}

}  // namespace

IoResult<PositionalFile> PositionalFile::open(const std::filesystem::path& path) {
    const int fd = open_for_reading(path, 0);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return PositionalFile(fd);
}

// O_NONBLOCK keeps the open from waiting on a FIFO with no writer. O_NOCTTY keeps a terminal from
// becoming the controlling terminal. A null length pointer skips reporting the size. The file
// object exists before fstat so that every error return closes the descriptor.
IoResult<PositionalFile> PositionalFile::open_regular(const std::filesystem::path& path, std::uint64_t* length) {
    const int fd = open_for_reading(path, O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    PositionalFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::other(common::quoted(path) + " is not a regular file"));
    if (length) *length = static_cast<std::uint64_t>(info.st_size);
    // Regular files ignore O_NONBLOCK; reads stay as they were.
    return file;
}

// The moved-from object is left with -1, so its destructor closes nothing.
PositionalFile::PositionalFile(PositionalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// The self-check keeps the object from closing its own descriptor.
PositionalFile& PositionalFile::operator=(PositionalFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PositionalFile::~PositionalFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The size is the one fstat reports at the time of the call; read_all treats it only as a hint.
IoResult<std::uint64_t> PositionalFile::len_compat() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(info.st_size);
}

// Reads until the buffer is full, a read returns 0 (end of file), or the offset leaves the signed
// range. The count is short only at the end of the file or under Reads::One.
IoResult<std::size_t> PositionalFile::read_up_to_at(std::span<std::uint8_t> buffer, std::uint64_t offset,
                                                    Reads reads) const {
    std::size_t done = 0;
    // With Reads::One the loop stops after the first read that returned data, even if the buffer
    // is not full.
    while (done < buffer.size() && !(reads == Reads::One && done > 0)) {
        // pread takes a signed offset: beyond that range nothing can be read.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last_os_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// An empty buffer succeeds without a system call. A short read means the file ended first, and it
// becomes unexpected_eof.
IoResult<void> PositionalFile::read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
    if (buffer.empty()) return {};
    auto got = read_up_to_at(buffer, offset);
    if (!got) return std::unexpected(got.error());
    if (*got < buffer.size()) return std::unexpected(IoError::unexpected_eof());
    return {};
}

IoResult<void> MemorySource::read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
    if (buffer.empty()) return {};
    // offset is checked first, so the subtraction cannot wrap. For example, with 10 bytes held,
    // offset 8 and a 3-byte buffer, 3 > 2 gives eof.
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) {
        return std::unexpected(IoError::unexpected_eof());
    }
    std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
}

// Takes anything that opens for reading, including pipes and devices, whose fstat size read_all
// may exceed or undercut.
IoResult<Bytes> read_whole_file(const std::filesystem::path& path) {
    auto file = PositionalFile::open(path);
    if (!file) return std::unexpected(file.error());
    auto length = file->len_compat();
    if (!length) return std::unexpected(length.error());
    return read_all(*file, *length);
}

IoResult<Bytes> read_whole_regular_file(const std::filesystem::path& path) {
    std::uint64_t length = 0;
    auto file = PositionalFile::open_regular(path, &length);
    if (!file) return std::unexpected(file.error());
    return read_all(*file, length);
}

}  // namespace dat
