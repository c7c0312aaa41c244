#include "temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include <fmt/format.h>

namespace dat {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kSaltDigits = 8;
// The longest name most file systems take, and the most a temporary's
// suffix needs: ".tmp-", a process id of up to ten digits, "-", the salt.
constexpr std::size_t kUsualNameMax = 255;
constexpr std::size_t kSuffixMax = kMarker.size() + 10 + 1 + kSaltDigits;

// The part of `name` that goes into its temporary's name so that the whole
// stays within `name_max` bytes, cut where a UTF-8 character begins.
std::string_view temporary_prefix(std::string_view name, std::size_t name_max) {
    const std::size_t room = name_max > 1 + kSuffixMax ? name_max - 1 - kSuffixMax : 1;
    if (name.size() <= room) return name;
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::filesystem::path temporary_beside(const std::filesystem::path& target, std::size_t name_max,
                                       std::uint32_t salt) {
    const std::string name = target.filename().native();
    return target.parent_path() /
           fmt::format(".{}{}{}-{:08x}", temporary_prefix(name, name_max), kMarker, ::getpid(), salt);
}

// The limit of the folder that holds `target`, where it is below the usual
// one; the usual one where the system does not say.
std::size_t name_max_of_folder(const std::filesystem::path& target) {
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 && static_cast<std::size_t>(limit) < kUsualNameMax ? static_cast<std::size_t>(limit)
                                                                       : kUsualNameMax;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The writer's process id in a temporary's name, if `name` is one.
std::optional<pid_t> writer_of(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    const std::size_t marker = name.rfind(kMarker);
    if (marker == std::string_view::npos || marker < 2) return std::nullopt;
    const std::string_view tail = name.substr(marker + kMarker.size());
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos || tail.size() - dash - 1 != kSaltDigits) return std::nullopt;
    const std::string_view salt = tail.substr(dash + 1);
    if (!std::all_of(salt.begin(), salt.end(), is_hex_digit)) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(tail.data(), tail.data() + dash, pid);
    if (error != std::errc() || end != tail.data() + dash || pid <= 0 || tail.front() == '+') return std::nullopt;
    return pid;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary `name` of `folder` if it is a regular file that no
// one holds the lock of.
void remove_if_unlocked(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    struct stat named {};
    // Still the same file under that name, and nobody writing it.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        ::unlinkat(folder, name, 0);
    }
    ::close(fd);
}

}  // namespace

bool is_temporary_name(std::string_view name) { return writer_of(name).has_value(); }

void remove_stale_temporaries(const std::filesystem::path& folder) {
    const auto path = folder.empty() ? std::filesystem::path(".") : folder;
    DIR* listing = ::opendir(path.c_str());
    if (!listing) return;  // a folder we may not list keeps what is in it
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const auto writer = writer_of(entry->d_name);
        if (writer && !process_exists(*writer)) remove_if_unlocked(fd, entry->d_name);
    }
    ::closedir(listing);
}

namespace output_detail {

namespace {

// A new name beside `target` for what `make` creates there (failing with
// EEXIST when the name is taken), retrying on the unlikely clash.
template <class Made>
IoResult<std::pair<std::filesystem::path, Made>> at_temporary_name(const std::filesystem::path& target, auto make) {
    std::random_device seed;
    std::mt19937 salts(seed());
    std::size_t name_max = kUsualNameMax;
    for (int attempt = 0;; ++attempt) {
        auto temporary = temporary_beside(target, name_max, static_cast<std::uint32_t>(salts()));
        IoResult<Made> made = make(temporary);
        if (made) return std::pair{std::move(temporary), std::move(*made)};
        const auto& error = made.error();
        const bool os = error.kind() == IoError::Kind::Os;
        if (os && error.os_code() == ENAMETOOLONG && name_max == kUsualNameMax) {
            // A file system of shorter names: cut the prefix to its limit.
            name_max = name_max_of_folder(target);
            if (name_max < kUsualNameMax) continue;
        }
        if (!os || error.os_code() != EEXIST || attempt >= 16) return std::unexpected(error);
    }
}

}  // namespace

IoResult<std::pair<std::filesystem::path, OutputFile>> create_temporary(const std::filesystem::path& target) {
    return at_temporary_name<OutputFile>(target, [](const std::filesystem::path& temporary) {
        auto file = OutputFile::create_new(temporary);
        // A new file: nobody else can hold its lock yet.
        if (file) (void)::flock(file->fd(), LOCK_EX | LOCK_NB);
        return file;
    });
}

IoResult<std::filesystem::path> link_temporary(const std::filesystem::path& target, const OutputFile& unnamed) {
    auto linked = at_temporary_name<std::monostate>(target, [&](const std::filesystem::path& temporary)
                                                             -> IoResult<std::monostate> {
        if (auto link = unnamed.link_to(temporary); !link) return std::unexpected(link.error());
        return std::monostate{};
    });
    if (!linked) return std::unexpected(linked.error());
    return std::move(linked->first);
}

}  // namespace output_detail
}  // namespace dat
