#pragma once
// LRS decompression: the byte-oriented LZ scheme of compressed DAT entries.
// A u32 declared size, then groups of one flag byte (bit 7 first) and up to
// eight tokens: a clear bit is one literal byte, a set bit a two-byte
// back-reference (12-bit distance, length 2 to 17; distance 0 ends the data).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dattool/dat/io.hpp"

namespace dat {

// Never fails: a malformed stream yields the output produced before it went
// wrong. Input shorter than the size field is returned unchanged.
Bytes decompress_lrs(std::span<const std::uint8_t> input);

// The most a stream of `stored` bytes (size field included) can yield: a
// two-byte reference copies at most 17 bytes.
constexpr std::uint64_t lrs_output_bound(std::uint64_t stored) { return stored * 9; }

// The size a stream declares in its first four bytes; none when it is
// shorter than that.
std::optional<std::uint32_t> lrs_declared_size(std::span<const std::uint8_t> input);

// decompress_lrs for a stream that arrives in pieces, in constant memory:
// the output comes out piece by piece (or is only counted), keeping the
// last 4 KiB that back-references can reach.
class LrsStreamDecoder {
public:
    // Decodes `piece`, appending the bytes it yields to `out`, or only
    // counting them when `out` is null.
    void feed(std::span<const std::uint8_t> piece, Bytes* out);
    // After the last piece: a stream shorter than its size field is its own
    // output, as decompress_lrs returns it.
    void finish(Bytes* out);
    // Bytes yielded so far; after finish(), decompress_lrs(all pieces).size().
    std::uint64_t decoded_length() const { return produced_; }
    // The declared size, once four bytes came; none before.
    std::optional<std::uint32_t> declared() const;
    // After finish(): why the stream does not hold the size it declares, in
    // words ("LRS stream decodes to 3 of its 16 bytes", "LRS data of 2 bytes
    // has no size field"), given how many stored bytes were fed.
    std::optional<std::string> length_problem(std::uint64_t stored_bytes) const;
    // Whether later pieces can add nothing (the end marker, the declared
    // size reached, or a reference with nothing to copy).
    bool done() const { return done_; }

private:
    void emit(std::uint8_t byte, Bytes* out);

    static constexpr std::size_t kHistory = 4096;  // the farthest a 12-bit reference reaches
    std::uint8_t head_[4] = {};
    std::uint32_t head_size_ = 0;
    std::uint64_t produced_ = 0;
    unsigned mask_ = 0;
    std::uint8_t flags_ = 0;
    bool reference_started_ = false;  // its first byte came, its second not yet
    std::uint8_t reference_low_ = 0;
    bool done_ = false;
    std::uint8_t first_ = 0;
    std::unique_ptr<std::uint8_t[]> history_;  // the last kHistory bytes, when producing
};

}  // namespace dat
