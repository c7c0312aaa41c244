#pragma once
// The two ways the archive uses zstd: one frame per resource when that saves
// space, and bounded one-shot decoding of stored frames.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dattool/dat/io.hpp"

struct ZSTD_CCtx_s;  // zstd's compression context
struct ZSTD_DCtx_s;  // zstd's decompression context

namespace dat {

// zstd's levels as its command line offers them: 3 unless asked, up to 19,
// and up to 22 for those who ask for the "ultra" levels.
inline constexpr int kDefaultCompressionLevel = 3;
inline constexpr int kMaxCompressionLevel = 19;
inline constexpr int kMaxUltraCompressionLevel = 22;

// One compression context for many frames. Each frame starts a new session
// with the level kept, which gives the same bytes as a fresh context and
// spares setting up the context's tables again for every small resource.
class ZstdCompressor {
public:
    // With `checksum`, every frame ends with zstd's content checksum, which
    // decoders check.
    explicit ZstdCompressor(bool checksum = false, int level = kDefaultCompressionLevel)
        : checksum_(checksum), level_(level) {}

    // Compresses `data` into one zstd frame at the level, feeding it to the
    // streaming context 32 KiB at a time and ending the frame explicitly.
    // Gives the frame when it is strictly shorter than `data`, nothing when
    // it is not, or the compressor's error text.
    std::expected<std::optional<Bytes>, std::string> compress_if_smaller(std::span<const std::uint8_t> data);

private:
    struct Free {
        void operator()(::ZSTD_CCtx_s* context) const;
    };
    bool checksum_ = false;
    int level_ = kDefaultCompressionLevel;
    std::unique_ptr<::ZSTD_CCtx_s, Free> context_;
};

// An upper bound of what `data`, a sequence of complete zstd frames
// (skippable frames included), decodes to; nothing when `data` is not such
// a sequence. Each frame is bounded by its blocks, and by its declared
// content size when it has one, so a frame that lies about its content size
// cannot raise the bound.
std::optional<std::uint64_t> zstd_decoded_bound(std::span<const std::uint8_t> data);

// Decodes all frames of `data` in one call with a fresh decompression
// context, into a buffer of min(zstd_decoded_bound, limit) bytes. Nothing on
// any zstd error, including output that would exceed `limit`.
std::optional<Bytes> zstd_decompress_at_most(std::span<const std::uint8_t> data, std::uint64_t limit);

// Decodes a sequence of zstd frames that arrives in pieces into output of
// bounded size: what a check or a streaming read of an entry uses instead
// of allocating the size an entry declares. Failures are explained as
// zstd_decompress_explained explains them.
class ZstdFrameStream {
public:
    ZstdFrameStream();
    ZstdFrameStream(ZstdFrameStream&&) noexcept;
    ZstdFrameStream& operator=(ZstdFrameStream&&) noexcept;
    ~ZstdFrameStream();

    // Decodes from `input` (from `consumed` on, which it advances) into
    // `out`; returns how many bytes it wrote there. 0 with all input
    // consumed means it needs more input (or the frames ended).
    std::expected<std::size_t, std::string> decode(std::span<const std::uint8_t> input, std::size_t& consumed,
                                                   std::span<std::uint8_t> out);
    // After the last input: whether it ended between frames (else the last
    // frame is incomplete).
    bool between_frames() const { return !in_frame_; }

    // The calling thread keeps the contexts of its finished streams for its
    // next ones (a few, small ones): for workers that decode entry after
    // entry.
    static void keep_contexts_on_this_thread();

    static const char* incomplete_frames();  // "not a sequence of complete zstd frames"
    static const char* output_too_large();   // zstd's text for output that outgrows its buffer

private:
    struct Free {
        void operator()(::ZSTD_DCtx_s* context) const;
    };
    std::unique_ptr<::ZSTD_DCtx_s, Free> context_;
    bool in_frame_ = false;
};

}  // namespace dat
