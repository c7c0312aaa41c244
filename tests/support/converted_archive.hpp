#pragma once
// An archive holding exactly the files of a container, each under its own
// namespace, id and type: what converting the container gives, made with
// the library's writer.

#include <filesystem>

namespace support {

// Writes the archive of `container` (a DAT or ZRA path) to `archive`,
// compressed where that saves space when `compress` is set.
void write_converted_archive(const std::filesystem::path& container, const std::filesystem::path& archive,
                             bool compress);

}  // namespace support
