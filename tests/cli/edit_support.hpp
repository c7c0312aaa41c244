#pragma once
// What the end-to-end tests of add, remove and compact share: an archive's
// entries as the reader of the format reads them, the checks every edited
// archive must pass, and loose files to add.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "dattool/dat/io.hpp"

namespace edit_test {

struct Held {
    std::uint32_t type = 0;
    bool pruned = false;
    dat::Bytes bytes;  // decoded
    friend bool operator==(const Held&, const Held&) = default;
};
// By (namespace label, id).
using Contents = std::map<std::pair<std::string, std::uint32_t>, Held>;

// Every entry of the archive through ZraReader: opened, each index record
// read by its position and its bytes read (a frame decoded to its size).
// Any failure fails the test and gives what was read.
Contents contents_of(const std::filesystem::path& archive);

// verify finds no problem, and the zstd program decodes every compressed
// frame to the bytes the reader gives.
void expect_sound(const std::filesystem::path& archive);

// A loose file "{id:08X}.{type:04X}" in `folder` (created), holding `bytes`.
void write_loose(const std::filesystem::path& folder, std::uint32_t id, std::uint32_t type, std::string_view bytes);

}  // namespace edit_test
