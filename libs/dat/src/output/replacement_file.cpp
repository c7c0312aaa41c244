#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dattool/dat/output.hpp"

namespace dat {

namespace {

// The final target of any symbolic links at `target`, or `target` itself
// when nothing exists there.
std::filesystem::path resolved_target(const std::filesystem::path& target) {
    std::error_code error;
    auto real = std::filesystem::canonical(target, error);
    return error ? target : real;
}

std::filesystem::path temporary_beside(const std::filesystem::path& target, std::uint32_t salt) {
    return target.parent_path() / fmt::format(".{}.tmp-{:08x}", target.filename().string(), salt);
}

// A failure to create the temporary file that only means that the directory
// takes no new files from us (permissions, a read-only mount), so that
// writing the target in place may still work.
bool is_directory_refusal(const IoError& error) {
    if (error.kind() != IoError::Kind::Os) return false;
    const int code = error.os_code();
    return code == EACCES || code == EPERM || code == EROFS;
}

// A fresh temporary beside `target`, retrying on the unlikely clash.
IoResult<std::pair<std::filesystem::path, OutputFile>> create_temporary(const std::filesystem::path& target) {
    std::random_device seed;
    std::mt19937 salts(seed());
    for (int attempt = 0;; ++attempt) {
        auto temporary = temporary_beside(target, static_cast<std::uint32_t>(salts()));
        auto file = OutputFile::create_new(temporary);
        if (file) return std::pair{std::move(temporary), std::move(*file)};
        const auto& error = file.error();
        if (error.kind() != IoError::Kind::Os || error.os_code() != EEXIST || attempt >= 16) {
            return std::unexpected(error);
        }
    }
}

}  // namespace

bool can_replace(const std::filesystem::path& target) {
    if (!target.has_filename()) return false;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT;
    return ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

IoResult<ReplacementFile> ReplacementFile::open(const std::filesystem::path& requested, ReplaceOptions options) {
    const auto in_place = [&]() -> IoResult<ReplacementFile> {
        auto file = OutputFile::create(requested);
        if (!file) return std::unexpected(file.error());
        return ReplacementFile(requested, {}, std::move(*file), options.durable);
    };
    if (!options.replace_entry && !can_replace(requested)) return in_place();
    const std::filesystem::path target = options.replace_entry ? requested : resolved_target(requested);
    auto created = create_temporary(target);
    if (!created && !options.replace_entry && is_directory_refusal(created.error())) return in_place();
    if (!created) return std::unexpected(created.error());
    ReplacementFile replacement(target, std::move(created->first), std::move(created->second), options.durable);
    // Keep the permissions of a file that is being replaced.
    struct stat existing {};
    if (!options.replace_entry && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(replacement.file_->fd(), existing.st_mode & 07777);
    }
    replacement.file_->set_sync_on_close(options.durable);
    replacement.durable_ = options.durable;
    return replacement;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      durable_(other.durable_),
      done_(other.done_) {
    other.done_ = true;
}

ReplacementFile::~ReplacementFile() {
    if (done_) return;
    file_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

OutputFile ReplacementFile::take_file() {
    OutputFile file = std::move(*file_);
    file_.reset();
    return file;
}

IoResult<void> ReplacementFile::commit() {
    if (file_) {
        auto closed = file_->close();
        if (!closed) return closed;
    }
    if (temporary_.empty()) {
        done_ = true;
        return {};
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    done_ = true;
    // Without durability asked for (the many files of a folder), a kill
    // still leaves no partial file; syncing the directory per file would
    // cost a disk flush each.
    if (!durable_) return {};
    // Make the new name durable too; a failure here loses nothing already written.
    const auto directory = target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return {};
}

IoResult<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          ReplaceOptions options) {
    auto output = ReplacementFile::open(path, options);
    if (!output) return std::unexpected(output.error());
    if (auto written = output->file().write_all(bytes); !written) return written;
    return output->commit();
}

IoResult<void> refuse_unseekable(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return {};  // nothing there yet: a new regular file
    bool seekable = !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
    if (seekable && S_ISCHR(info.st_mode)) {
        // Character devices differ (/dev/null seeks, a terminal does not):
        // ask the device without writing to it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
            ::close(fd);
        }
    }
    if (seekable) return {};
    return std::unexpected(unseekable_output());
}

IoError unseekable_output() {
    return IoError::other(
        "the output is a pipe, socket or terminal; an archive must be written to a file (it seeks back to its header)");
}

}  // namespace dat
