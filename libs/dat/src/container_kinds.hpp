#pragma once
// The registry of container kinds: how a path's extension or a file's first
// bytes name a kind, and how each opens. Container::open and open_named read
// it; adding a kind is one line here and the kind's backend folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "dattool/dat/container_backend.hpp"

namespace dat {

struct ContainerKindInfo {
    ContainerKind kind;
    std::string_view extension;  // matched in any ASCII case
    // Whether a file beginning with these bytes is of this kind; the last
    // kind takes every file the others leave.
    bool (*recognises)(std::span<const std::uint8_t> first_bytes);
    Expected<std::unique_ptr<ContainerBackend>> (*open)(const std::filesystem::path& path);
    std::span<const EntryField> (*entry_fields)();
};

// The kinds, in the order the sibling rule tries their extensions.
std::span<const ContainerKindInfo> container_kinds();

}  // namespace dat
