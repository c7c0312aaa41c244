/*
 * String helpers on '/'-separated paths that find the last name component and its extension,
 * replace that extension, and compare extensions ignoring case. They make no filesystem calls.
 * Trailing slashes and "." components are stripped before the name is taken.
 */
#include "dattool/dat/container_path.hpp"

#include <algorithm>

namespace dat {
namespace {

struct FileName {
    std::size_t start;
    std::string_view text;
};

// The last normal component, as a view into `path`.
std::optional<FileName> file_name(std::string_view path) {
    std::string_view rest = path;
    for (;;) {
        while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
        // A "." component after the first one is no component at all.
        if (rest.size() >= 2 && rest.ends_with("/.")) {
            // Dropping the "." leaves a trailing slash that the next pass strips, so "a/b/./"
            // becomes "a/b".
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    const std::size_t slash = rest.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = rest.substr(start);
    // An empty, "." or ".." name has no extension and cannot take one.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return FileName{start, name};
}

// The position of the dot that starts the extension, if there is one.
std::optional<std::size_t> extension_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot, as in ".hidden", marks no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return dot;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const auto dot = extension_dot(name->text);
    if (!dot) return std::nullopt;
    return name->text.substr(*dot + 1);
}

std::string with_extension(std::string_view path, std::string_view extension) {
    const auto name = file_name(path);
    // A path with no usable name comes back unchanged, with no extension added.
    if (!name) return std::string(path);
    const std::size_t stem_length = extension_dot(name->text).value_or(name->text.size());
    // Everything before the name is kept along with the name's stem, so "d/x.tar.gz" with "zra"
    // becomes "d/x.tar.zra".
    std::string out(path.substr(0, name->start + stem_length));
    out += '.';
    out += extension;
    return out;
}

bool extension_is(std::string_view extension, std::string_view lower_case_name) {
    // Only the first argument is lowered, so the second must already be lower case; the lengths
    // must also be equal.
    return std::equal(extension.begin(), extension.end(), lower_case_name.begin(), lower_case_name.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

}  // namespace dat
