#pragma once
// Opening one of several containers a command works on (as
// Container::open_named does): a failure names the path, since the
// library's message alone may not say which input it is.

#include <filesystem>

#include "commands/command_helpers.hpp"
#include "dattool/common/quoted_path.hpp"

namespace app {

inline std::expected<dat::Container, Failure> open_input(const std::filesystem::path& path) {
    auto container = dat::Container::open_named(path);
    if (!container) return std::unexpected(Failure(container.error()).with_context("could not open " + common::quoted(path)));
    return std::move(*container);
}

}  // namespace app
