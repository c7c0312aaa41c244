#pragma once
// Which file a path leads to, by device and inode: every name of one file
// (a link, a sibling name, "./x" and "x") has the same identity. Commands
// hand the identities of what they read to their writers, which refuse an
// output that is one of them: writing it would destroy the input while it
// is being read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace dat {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static FileIdentity of(const struct stat& info) {
        return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file at `path`, symbolic links followed; none when nothing is there.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
// The name itself, a symbolic link not followed.
std::optional<FileIdentity> entry_identity_of(const std::filesystem::path& path);

// The files a command reads.
class InputFiles {
public:
    // A file of unknown identity (a container made in memory) is no file.
    void add(std::optional<FileIdentity> identity) {
        if (identity) files_.push_back(*identity);
    }
    void add(const InputFiles& other) { files_.insert(files_.end(), other.files_.begin(), other.files_.end()); }
    bool contains(FileIdentity identity) const;
    bool empty() const { return files_.empty(); }

private:
    std::vector<FileIdentity> files_;
};

}  // namespace dat
