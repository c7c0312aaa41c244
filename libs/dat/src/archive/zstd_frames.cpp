#include "dattool/dat/archive/zstd_frames.hpp"

#include <algorithm>
#include <array>
#include <memory>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

namespace dat {

namespace {

constexpr std::size_t kInputPiece = 32 * 1024;

struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// What the blocks of one frame can produce at most: raw and RLE blocks say
// their decoded length, a compressed block decodes to at most the frame's
// block size limit.
std::optional<std::uint64_t> block_output_bound(std::span<const std::uint8_t> frame, const ZSTD_frameHeader& header) {
    constexpr std::size_t kBlockHeaderSize = 3;
    std::uint64_t produced = 0;
    std::size_t at = header.headerSize;
    for (;;) {
        if (at > frame.size() || frame.size() - at < kBlockHeaderSize) return std::nullopt;
        const std::uint32_t block_header = frame[at] | (frame[at + 1] << 8) | (frame[at + 2] << 16);
        at += kBlockHeaderSize;
        const bool last = (block_header & 1) != 0;
        const std::uint32_t block_size = block_header >> 3;
        switch ((block_header >> 1) & 3) {
            case 0:  // raw
                produced += block_size;
                at += block_size;
                break;
            case 1:  // RLE: one stored byte repeated
                produced += block_size;
                at += 1;
                break;
            case 2:  // compressed
                produced += header.blockSizeMax;
                at += block_size;
                break;
            default: return std::nullopt;  // reserved block type
        }
        if (at > frame.size()) return std::nullopt;
        if (last) return produced;
    }
}

}  // namespace

void ZstdCompressor::Free::operator()(::ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

std::expected<std::optional<Bytes>, std::string> ZstdCompressor::compress_if_smaller(
    std::span<const std::uint8_t> data) {
    if (!context_) {
        context_.reset(ZSTD_createCCtx());
        if (!context_) return std::unexpected(std::string("cannot create a compression context"));
        if (const std::size_t set = ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level_);
            ZSTD_isError(set)) {
            context_.reset();
            return std::unexpected(std::string(ZSTD_getErrorName(set)));
        }
        if (const std::size_t set = ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, checksum_ ? 1 : 0);
            ZSTD_isError(set)) {
            context_.reset();
            return std::unexpected(std::string(ZSTD_getErrorName(set)));
        }
    }
    // The previous frame may have been given up half-way.
    if (const std::size_t reset = ZSTD_CCtx_reset(context_.get(), ZSTD_reset_session_only); ZSTD_isError(reset)) {
        return std::unexpected(std::string(ZSTD_getErrorName(reset)));
    }
    ZSTD_CCtx* const cctx = context_.get();
    // Only a strictly shorter frame is kept, so the frame is written straight
    // into room for one byte less than `data`: a frame that runs out of room
    // is not kept. The bytes do not depend on the room: zstd compresses
    // through its own buffer where the room is short.
    Bytes frame(data.empty() ? 0 : data.size() - 1);
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    // Every piece goes in as a plain write and the frame is ended on empty
    // input afterwards, as a streaming copy does: the frame then never records
    // the content size, whatever the length, so the bytes do not depend on
    // whether the resource fits in one piece.
    const auto run = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) -> std::expected<bool, std::string> {
        for (;;) {
            const std::size_t left = ZSTD_compressStream2(cctx, &out, &in, mode);
            if (ZSTD_isError(left)) return std::unexpected(std::string(ZSTD_getErrorName(left)));
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
            // Stop as soon as the frame cannot be shorter.
            if (out.pos == out.size) return false;
        }
    };
    for (std::size_t fed = 0; fed < data.size();) {
        // The context copies what it needs, so pieces of `data` itself serve
        // as the 32 KiB input buffer.
        const std::size_t piece = std::min(kInputPiece, data.size() - fed);
        ZSTD_inBuffer in{data.data() + fed, piece, 0};
        auto fits = run(in, ZSTD_e_continue);
        if (!fits) return std::unexpected(fits.error());
        if (!*fits) return std::nullopt;
        fed += piece;
    }
    ZSTD_inBuffer end{nullptr, 0, 0};
    auto fits = run(end, ZSTD_e_end);
    if (!fits) return std::unexpected(fits.error());
    if (!*fits) return std::nullopt;
    frame.resize(out.pos);
    return frame;
}

std::optional<std::uint64_t> zstd_decoded_bound(std::span<const std::uint8_t> data) {
    std::uint64_t total = 0;
    while (!data.empty()) {
        const std::size_t frame_size = ZSTD_findFrameCompressedSize(data.data(), data.size());
        if (ZSTD_isError(frame_size)) return std::nullopt;
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, data.data(), frame_size) != 0) return std::nullopt;
        if (header.frameType == ZSTD_frame) {
            auto bound = block_output_bound(data.first(frame_size), header);
            if (!bound) return std::nullopt;
            if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) *bound = std::min<std::uint64_t>(*bound, header.frameContentSize);
            total += *bound;
        }
        data = data.subspan(frame_size);
    }
    return total;
}

// One decompression context per thread, reused. ZSTD_decompressDCtx starts
// every call afresh (no dictionary, no parameters of ours), so the result is
// what a new context gives, without creating and freeing one per entry,
// which costs more than decoding a small entry.
ZSTD_DCtx* thread_decompression_context() {
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    return context.get();
}

std::optional<Bytes> zstd_decompress_at_most(std::span<const std::uint8_t> data, std::uint64_t limit) {
    const auto bound = zstd_decoded_bound(data);
    if (!bound) return std::nullopt;
    ZSTD_DCtx* dctx = thread_decompression_context();
    if (!dctx) return std::nullopt;
    Bytes out(static_cast<std::size_t>(std::min(*bound, limit)));
    const std::size_t produced = ZSTD_decompressDCtx(dctx, out.data(), out.size(), data.data(), data.size());
    if (ZSTD_isError(produced)) return std::nullopt;
    out.resize(produced);
    return out;
}

namespace {

// The contexts of finished streams, kept for the thread's next ones on the
// threads that ask for it (keep_contexts_on_this_thread): verify and diff
// open a stream per entry, and creating a context (with its first window)
// costs more than decoding a small entry. A fixed array, so that handing
// one back never allocates; a context that grew large for a large frame is
// freed rather than kept. Other threads keep none: a mount's many threads,
// each keeping windows, would hold memory beside its cache.
class StreamContexts {
public:
    static constexpr std::size_t kKept = 2;  // diff reads two at once
    static constexpr std::size_t kLargest = std::size_t{4} << 20;

    void keep() { wanted_ = true; }

    ~StreamContexts() {
        for (std::size_t i = 0; i < count_; ++i) ZSTD_freeDCtx(kept_[i]);
        count_ = 0;
        gone_ = true;
    }
    ZSTD_DCtx* take() { return count_ > 0 && !gone_ ? kept_[--count_] : ZSTD_createDCtx(); }
    // A context is reset before it is kept: a stream given up half-way
    // leaves a frame in it.
    void give_back(ZSTD_DCtx* context) {
        if (wanted_ && !gone_ && count_ < kKept && ZSTD_sizeof_DCtx(context) <= kLargest &&
            !ZSTD_isError(ZSTD_DCtx_reset(context, ZSTD_reset_session_only))) {
            kept_[count_++] = context;
            return;
        }
        ZSTD_freeDCtx(context);
    }

private:
    std::array<ZSTD_DCtx*, kKept> kept_{};
    std::size_t count_ = 0;
    bool wanted_ = false;
    bool gone_ = false;  // a stream that outlives the thread's objects frees its own
};

thread_local StreamContexts stream_contexts;

}  // namespace

void ZstdFrameStream::Free::operator()(::ZSTD_DCtx_s* context) const {
    if (context) stream_contexts.give_back(context);
}

ZstdFrameStream::ZstdFrameStream() : context_(stream_contexts.take()) {}

void ZstdFrameStream::keep_contexts_on_this_thread() { stream_contexts.keep(); }
ZstdFrameStream::ZstdFrameStream(ZstdFrameStream&&) noexcept = default;
ZstdFrameStream& ZstdFrameStream::operator=(ZstdFrameStream&&) noexcept = default;
ZstdFrameStream::~ZstdFrameStream() = default;

const char* ZstdFrameStream::incomplete_frames() { return "not a sequence of complete zstd frames"; }
const char* ZstdFrameStream::output_too_large() { return ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall); }

std::expected<std::size_t, std::string> ZstdFrameStream::decode(std::span<const std::uint8_t> input,
                                                                std::size_t& consumed, std::span<std::uint8_t> out) {
    if (!context_) return std::unexpected(std::string("cannot create a decompression context"));
    ZSTD_inBuffer in{input.data(), input.size(), consumed};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    const std::size_t result = ZSTD_decompressStream(context_.get(), &to, &in);
    const bool took_input = in.pos > consumed;
    consumed = in.pos;
    if (ZSTD_isError(result)) {
        // Bytes that start no frame are what the one-shot path calls an
        // incomplete sequence of frames.
        if (ZSTD_getErrorCode(result) == ZSTD_error_prefix_unknown) return std::unexpected(std::string(incomplete_frames()));
        return std::unexpected(std::string(ZSTD_getErrorName(result)));
    }
    if (result == 0) {
        in_frame_ = false;  // a frame ended and is wholly flushed
    } else if (took_input || to.pos > 0) {
        in_frame_ = true;
    }
    return to.pos;
}

}  // namespace dat
