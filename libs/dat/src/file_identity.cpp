/*
 * Gets a file's identity from the filesystem and checks it against a list of input files.
 * `identity_of` follows symbolic links through stat, `entry_identity_of` describes the link itself
 * through lstat, and either one returns nothing if the call fails.
 */
#include "dattool/dat/file_identity.hpp"

#include <algorithm>

namespace dat {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

std::optional<FileIdentity> entry_identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity::of(info);
}

bool InputFiles::contains(FileIdentity identity) const {
    return std::find(files_.begin(), files_.end(), identity) != files_.end();
}

}  // namespace dat
