/*
 * Locates helper programs relative to the running executable's folder and replaces this process
 * with one through execv, turning a failed exec into a Failure.
 */
#include "helper_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "dattool/common/quoted_path.hpp"
#include "standard_output.hpp"

#ifndef DAT_TOOL_HELPER_RELATIVE_DIR
// Without a configured folder, the installed path is dat-tool's own folder, the same as the
// fallback.
#define DAT_TOOL_HELPER_RELATIVE_DIR "."
#endif

namespace app {

std::filesystem::path helper_program(std::string_view name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // If /proc/self/exe cannot be read, both candidate paths are relative to the current folder.
    const auto folder = error ? std::filesystem::path(".") : self.parent_path();
    const auto installed = folder / DAT_TOOL_HELPER_RELATIVE_DIR / name;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return folder / name;
}

Failure become_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::string_view what) {
    std::vector<char*> argv;
    // execv wants non-const pointers; the strings in args outlive the call.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    (void)standard_output().flush();
    (void)standard_error().flush();
    ::execv(program.c_str(), argv.data());
    // errno is saved at once, before building the Failure can overwrite it.
    const int code = errno;
    return Failure(dat::IoError::from_errno(code))
        .with_context("could not start " + std::string(what) + " " + common::quoted(program));
}

}  // namespace app
