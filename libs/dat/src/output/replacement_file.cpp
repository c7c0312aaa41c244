#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dattool/dat/output.hpp"
#include "temporaries.hpp"

namespace dat {

namespace {

// The final target of any symbolic links at `target`, or `target` itself
// when nothing exists there.
std::filesystem::path resolved_target(const std::filesystem::path& target) {
    std::error_code error;
    auto real = std::filesystem::canonical(target, error);
    return error ? target : real;
}

// A failure to create the temporary file that only means that the directory
// takes no new files from us (permissions, a read-only mount).
bool is_directory_refusal(const IoError& error) {
    if (error.kind() != IoError::Kind::Os) return false;
    const int code = error.os_code();
    return code == EACCES || code == EPERM || code == EROFS;
}

// Why an existing file whose folder takes no new temporary file is left
// alone: the file's own refusal when it is not writable either (what a
// plain write would have reported), else that it cannot be replaced safely.
IoError unreplaceable(const std::filesystem::path& target, const IoError& refusal) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return IoError::last_os_error();
    ::close(fd);
    return IoError::other("no temporary file can be made beside the output (" + refusal.describe() +
                          "), and it is not overwritten in place, where a failed write would destroy it");
}

bool is_dangling_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool can_replace(const std::filesystem::path& target) {
    if (!target.has_filename()) return false;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT;
    return ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

IoError output_is_an_input() {
    return IoError::other(
        "the output is one of the inputs (the same file, perhaps by another name); it is not overwritten while it is "
        "read");
}

IoResult<void> refuse_input(const std::filesystem::path& target, const InputFiles& inputs, bool name_itself) {
    if (inputs.empty()) return {};
    const auto identity = name_itself ? entry_identity_of(target) : identity_of(target);
    if (identity && inputs.contains(*identity)) return std::unexpected(output_is_an_input());
    return {};
}

IoResult<ReplacementFile> ReplacementFile::open(const std::filesystem::path& requested, ReplaceOptions options) {
    if (options.inputs) {
        if (auto refused = refuse_input(requested, *options.inputs, options.replace_entry); !refused) {
            return std::unexpected(refused.error());
        }
    }
    if (options.replace_entry) return replace(requested, options, false);
    if (!requested.has_filename()) return write_in_place(requested, options);  // "dir/": the system says what it is
    struct stat info {};
    if (::stat(requested.c_str(), &info) != 0) {
        // A link to nothing yet is followed, as a plain write would: the new
        // file appears where it points.
        return is_dangling_link(requested) ? write_in_place(requested, options) : replace(requested, options, false);
    }
    if (!S_ISREG(info.st_mode)) return write_in_place(requested, options);
    // The file's own permissions decide, as for a plain write.
    if (::access(requested.c_str(), W_OK) != 0) return std::unexpected(IoError::last_os_error());
    return replace(resolved_target(requested), options, true);
}

IoResult<ReplacementFile> ReplacementFile::write_in_place(const std::filesystem::path& target,
                                                          ReplaceOptions options) {
    auto file = OutputFile::open_in_place(target);
    if (!file) return std::unexpected(file.error());
    return ReplacementFile(target, {}, std::move(*file), options.durable);
}

IoResult<ReplacementFile> ReplacementFile::replace(const std::filesystem::path& target, ReplaceOptions options,
                                                   bool existing) {
    // What a killed writer left here goes first; a live writer's stays.
    if (!options.replace_entry) remove_stale_temporaries(target.parent_path());
    auto created = output_detail::create_temporary(target);
    if (!created) {
        if (existing && is_directory_refusal(created.error())) {
            return std::unexpected(unreplaceable(target, created.error()));
        }
        return std::unexpected(created.error());
    }
    ReplacementFile replacement(target, std::move(created->first), std::move(created->second), options.durable);
    // Keep the permissions of a file that is being replaced.
    struct stat replaced {};
    if (existing && ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        ::fchmod(replacement.file_->fd(), replaced.st_mode & 07777);
    }
    replacement.file_->set_sync_on_close(options.durable);
    replacement.file_->set_write_behind(options.durable);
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

IoResult<void> ReplacementFile::close_file() {
    if (!file_) return {};
    return file_->close();
}

IoResult<void> ReplacementFile::commit() {
    if (auto closed = close_file(); !closed) return closed;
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
