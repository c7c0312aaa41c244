#pragma once
// How verify words what it finds, the same for every kind of container.

#include <cstdint>
#include <optional>
#include <string>

#include "dattool/dat/container.hpp"
#include "dattool/dat/entry_stream.hpp"

namespace dat {

// Problem lines are one line each; a record error's context lines join it.
std::string one_line(std::string text);

// A file too large to be held whole is fine to verify, but the commands
// that hold a file whole (export, unpack, convert) will refuse it.
std::optional<std::string> too_large_problem(std::optional<std::uint64_t> declared);

// Decodes the entry piece by piece, as much of it as there is, holding a
// window of it at a time: a frame that decodes to gigabytes costs time,
// never memory. The problem, if any, in verify's words.
std::optional<std::string> decoding_problem(const ContainerBackend& backend, const ContainerEntry& entry);
// The same for a stream already opened (or the error of opening it).
std::optional<std::string> decoding_problem(Expected<EntryStream> stream);

}  // namespace dat
