/*
 * Turns what verification finds into single problem lines: a declared size past kMaxFileInMemory,
 * or the first failure met while decoding an entry to its end.
 */
#include "verify_words.hpp"

#include <fmt/format.h>

#include "dattool/dat/entry_stream.hpp"

namespace dat {

std::string one_line(std::string text) {
    // Each newline becomes "; ", so "bad\nat 4" comes out as "bad; at 4".
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
}

std::optional<std::string> too_large_problem(std::optional<std::uint64_t> declared) {
    if (!declared || *declared <= kMaxFileInMemory) return std::nullopt;
    return fmt::format("declares {} bytes, more than the {} that export, unpack and convert hold in memory",
                       *declared, kMaxFileInMemory);
}

std::optional<std::string> decoding_problem(const ContainerBackend& backend, const ContainerEntry& entry) {
    return decoding_problem(EntryStream::open(backend, entry));
}

std::optional<std::string> decoding_problem(Expected<EntryStream> stream) {
    if (!stream) return one_line(stream.error().message());
    for (;;) {
        auto piece = stream->next();
        // The stream's own explanation, when non-empty, takes the place of the piece's error.
        if (!piece) return stream->explanation().empty() ? one_line(piece.error().message()) : stream->explanation();
        // An empty piece is the end of a decode with no problem.
        if (piece->empty()) return std::nullopt;
    }
}

}  // namespace dat
