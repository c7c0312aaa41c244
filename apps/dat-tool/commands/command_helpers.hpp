#pragma once
// Steps every container command shares.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "dattool/common/parse_id.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/decoded_size.hpp"
#include "report.hpp"

namespace app {

// The container at `path`, opened by the provider's rules (the original
// commands).
inline std::expected<dat::Container, Failure> open_container(const std::filesystem::path& path) {
    auto container = dat::Container::open(path);
    if (!container) return std::unexpected(Failure(container.error()));
    return std::move(*container);
}

// The container at `path` for the commands that came later: an existing
// file is opened as itself, siblings only when nothing is there
// (Container::open_named).
inline std::expected<dat::Container, Failure> open_named_container(const std::filesystem::path& path) {
    auto container = dat::Container::open_named(path);
    if (!container) return std::unexpected(Failure(container.error()));
    return std::move(*container);
}

// The id typed by the user; a bad id is reported with the parser's message
// and no cause.
inline std::expected<std::uint32_t, Failure> id_argument(std::string_view text) {
    auto id = common::parse_id_auto(text);
    if (!id) return std::unexpected(Failure::message(std::string(common::describe(id.error()))));
    return *id;
}

// A type code as --type takes it: hexadecimal.
inline bool is_type_code(const std::string& text) { return common::parse_u32_radix(text, 16).has_value(); }

// What --decoded-sizes asks of the documents.
inline dat::DecodedSizes decoded_sizes(bool from_streams) {
    return from_streams ? dat::DecodedSizes::FromStreams : dat::DecodedSizes::Stated;
}

// A library result as the command's result.
template <class T>
std::expected<T, Failure> checked(dat::Expected<T> result) {
    if (!result) return std::unexpected(Failure(result.error()));
    return std::move(*result);
}

}  // namespace app
