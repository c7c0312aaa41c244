#pragma once
// An entry's decoded bytes in order, a piece at a time, held to the strict
// checks: for readers that must never hold a whole file (verify, diff, the
// mount). Memory stays at a few hundred kilobytes whatever the entry
// declares: a compressed entry of a few kilobytes that declares gigabytes
// costs the time to decode it, never the memory.
//
//   auto stream = EntryStream::open(container, entry);
//   for (;;) {
//       auto piece = stream->next();      // error, or the next bytes
//       if (!piece || piece->empty()) break;
//   }
//
// Whatever the container declares is checked as the bytes come: output
// beyond the declared length fails at once, and the end of the data before
// it fails at the end.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dattool/dat/container.hpp"

namespace dat {

class EntryStream {
public:
    static Expected<EntryStream> open(const Container& container, const ContainerEntry& entry);
    static Expected<EntryStream> open(const ContainerBackend& backend, const ContainerEntry& entry);
    // The stream of stored bytes a backend gave for the entry `id`.
    static Expected<EntryStream> open(StoredStream stored, std::uint32_t id);

    // The calling thread keeps what decoding an entry needs (a decompression
    // context) for its next stream: for workers that stream entry after
    // entry. Other threads keep nothing between streams.
    static void keep_decoders_on_this_thread();

    EntryStream(EntryStream&&) noexcept;
    EntryStream& operator=(EntryStream&&) noexcept;
    ~EntryStream();

    // The next decoded bytes; empty after the last. The span stays valid
    // until the next call. After an error the stream is over.
    Expected<std::span<const std::uint8_t>> next();

    // Decoded bytes handed out so far.
    std::uint64_t position() const;
    // The decoded length the entry declares, when it is known (an LRS
    // stream's once its first bytes were read).
    std::optional<std::uint64_t> declared_size() const;

    // Why the last error happened, in the words of a check that reports
    // problems rather than failing (verify): zstd's explanation, the
    // shortfall of an LRS stream or of frames. Empty for an I/O error or
    // Corruption of the container itself, whose message says it all.
    const std::string& explanation() const;

    class Decoder;

private:
    explicit EntryStream(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace dat
