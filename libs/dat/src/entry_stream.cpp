/*
 * Streams an entry's decoded bytes piece by piece. `open` picks one of three decoders from the
 * codec the backend reports for the stored bytes, and all three share the base Decoder. Plain
 * pieces pass through unchanged, zstd frames are decoded into one reused buffer that is checked
 * against the declared size, and LRS data goes to a stream decoder that learns its size as it
 * goes. EntryStream only forwards `next`, `position`, the declared size and the explanation to
 * that decoder. Each span it returns is valid until the next call, and an empty span marks the
 * end.
 */
#include "dattool/dat/entry_stream.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/lrs.hpp"

namespace dat {

namespace {

// Upper bound of the zstd output buffer; small entries get a smaller one sized from their declared
// size.
constexpr std::size_t kOutputPiece = 128 * 1024;

}  // namespace

// Base of the three decoders: subclasses implement `produce`, and `next` wraps it to count the
// bytes handed out and to stop after the end or an error.
class EntryStream::Decoder {
public:
    Decoder(std::unique_ptr<StoredPieces> stored, std::uint32_t id, std::optional<std::uint64_t> declared)
        : stored_(std::move(stored)), id_(id), declared_(declared) {}
    virtual ~Decoder() = default;

    Expected<std::span<const std::uint8_t>> next() {
        // Once an error or the empty end piece has been returned, every later call returns an
        // empty span and `produce` is not called again.
        if (over_) return std::span<const std::uint8_t>();
        auto piece = produce();
        if (!piece) over_ = true;
        if (piece && piece->empty()) over_ = true;
        // `position_` counts decoded bytes handed out so far, and ZstdDecoder compares it with the
        // declared size before handing out more.
        if (piece) position_ += piece->size();
        return piece;
    }

    std::uint64_t position() const { return position_; }
    std::optional<std::uint64_t> declared() const { return declared_; }
    const std::string& explanation() const { return explanation_; }

protected:
    virtual Expected<std::span<const std::uint8_t>> produce() = 0;

    // Stores a plain explanation, readable through `explanation()`, beside the returned error.
    std::unexpected<DatError> explained(DatError error, std::string explanation) {
        explanation_ = std::move(explanation);
        return fail(std::move(error));
    }

    std::unique_ptr<StoredPieces> stored_;
    std::uint32_t id_;
    std::optional<std::uint64_t> declared_;
    std::uint64_t position_ = 0;

private:
    bool over_ = false;
    std::string explanation_;
};

namespace {

// Stored bytes that are the file: their count was checked against the
// declared size when the stream was opened.
class PlainDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    Expected<std::span<const std::uint8_t>> produce() override { return stored_->next(); }
};

class ZstdDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    Expected<std::span<const std::uint8_t>> produce() override {
        // Room for the declared size and one byte more, which shows a frame
        // that decodes to more; a small entry needs no 128 KiB piece.
        // Not zeroed: only what the decoder wrote is handed out.
        if (!out_) {
            // Example: a declared size of 10 gives an 11-byte buffer, while a declared size of 1
            // MiB is capped at 128 KiB.
            out_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(kOutputPiece, *declared_ + 1));
            out_ = std::make_unique_for_overwrite<std::uint8_t[]>(out_size_);
        }
        for (;;) {
            // An empty stored piece marks the end of input, and `input_done_` then stops further
            // fetches.
            if (consumed_ == input_.size() && !input_done_) {
                auto piece = stored_->next();
                if (!piece) return fail(std::move(piece.error()));
                input_ = *piece;  // valid until the next call, made once it is consumed
                consumed_ = 0;
                input_done_ = input_.empty();
            }
            auto wrote = frames_.decode(input_, consumed_, std::span(out_.get(), out_size_));
            if (!wrote) return explained(DatError::decompression_failed(id_), "zstd data does not decode: " + wrote.error());
            // Example: with 100 declared, 96 already handed out and 5 more decoded, 101 > 100, so
            // the stream fails instead of handing out too much.
            if (position_ + *wrote > *declared_) {
                return explained(DatError::decompression_failed(id_),
                                 std::string("zstd data does not decode: ") + ZstdFrameStream::output_too_large());
            }
            // A span over the reused buffer: the next call overwrites it.
            if (*wrote > 0) return std::span<const std::uint8_t>(out_.get(), *wrote);
            // No output while input is unread, or before the input is known to be over, means the
            // frame decoder needs more, so the loop consumes or fetches again.
            if (consumed_ < input_.size() || !input_done_) continue;
            // No input left and nothing more came out: the end.
            if (!frames_.between_frames()) {
                return explained(DatError::decompression_failed(id_),
                                 std::string("zstd data does not decode: ") + ZstdFrameStream::incomplete_frames());
            }
            // Output that stops short of the declared size is reported as corruption, not as a
            // decompression failure.
            if (position_ != *declared_) {
                return explained(
                    DatError::corruption(fmt::format("Decompressed size mismatch for 0x{:08X}: expected {}, got {}", id_,
                                                     *declared_, position_)),
                    fmt::format("zstd data decodes to {} bytes, size says {}", position_, *declared_));
            }
            return std::span<const std::uint8_t>();
        }
    }

private:
    ZstdFrameStream frames_;
    std::span<const std::uint8_t> input_;
    std::size_t consumed_ = 0;
    bool input_done_ = false;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t out_size_ = 0;
};

class LrsDecoder final : public EntryStream::Decoder {
public:
    using Decoder::Decoder;

protected:
    // Loops past stored pieces that yield no output, so an empty span is returned only at the real
    // end.
    Expected<std::span<const std::uint8_t>> produce() override {
        for (;;) {
            out_.clear();
            auto piece = stored_->next();
            if (!piece) return fail(std::move(piece.error()));
            // Every stored byte is counted, including those that produce no output, for the length
            // check in `end()`.
            stored_bytes_ += piece->size();
            if (piece->empty()) return end();
            lrs_.feed(*piece, &out_);
            // LRS entries are opened with no declared size; it is taken from the decoder once it
            // reports one, and `declared_size()` shows it from then on.
            if (!declared_) declared_ = lrs_.declared();
            if (!out_.empty()) return std::span<const std::uint8_t>(out_);
        }
    }

private:
    Expected<std::span<const std::uint8_t>> end() {
        // Ends the decoder with no output target, then passes the stored byte count to
        // `length_problem`; any text it returns becomes both the corruption error and the
        // explanation.
        lrs_.finish(nullptr);
        if (auto wrong = lrs_.length_problem(stored_bytes_)) {
            return explained(DatError::corruption(fmt::format("file {:08X}: {}", id_, *wrong)), *wrong);
        }
        return std::span<const std::uint8_t>();
    }

    LrsStreamDecoder lrs_;
    std::uint64_t stored_bytes_ = 0;
    Bytes out_;
};

}  // namespace

// Asks the backend for the entry's stored pieces and codec, then opens a decoder over them.
Expected<EntryStream> EntryStream::open(const ContainerBackend& backend, const ContainerEntry& entry) {
    auto stored = backend.stored_stream(entry);
    if (!stored) return fail(std::move(stored.error()));
    return open(std::move(*stored), entry.id);
}

Expected<EntryStream> EntryStream::open(StoredStream stored, std::uint32_t id) {
    // Plain and zstd decoders take the declared size from the stored stream; the LRS decoder
    // starts with none.
    switch (stored.codec) {
        case StoredCodec::Plain:
            return EntryStream(std::make_unique<PlainDecoder>(std::move(stored.pieces), id, stored.declared));
        case StoredCodec::ZstdFrames:
            return EntryStream(std::make_unique<ZstdDecoder>(std::move(stored.pieces), id, stored.declared));
        case StoredCodec::Lrs:
            return EntryStream(std::make_unique<LrsDecoder>(std::move(stored.pieces), id, std::nullopt));
    }
    // Reached only with a codec value outside the three cases above.
    return fail(DatError::other("an entry stored in no known way"));
}

// Same as opening through the container's backend.
Expected<EntryStream> EntryStream::open(const Container& container, const ContainerEntry& entry) {
    return open(container.backend(), entry);
}

EntryStream::EntryStream(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

// Concerns only the zstd frame stream's contexts and forwards to it.
void EntryStream::keep_decoders_on_this_thread() { ZstdFrameStream::keep_contexts_on_this_thread(); }

// These accessors forward to the decoder; a moved-from stream holds a null decoder and must not be
// used.
Expected<std::span<const std::uint8_t>> EntryStream::next() { return decoder_->next(); }
std::uint64_t EntryStream::position() const { return decoder_->position(); }
std::optional<std::uint64_t> EntryStream::declared_size() const { return decoder_->declared(); }
const std::string& EntryStream::explanation() const { return decoder_->explanation(); }

}  // namespace dat
