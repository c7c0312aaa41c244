#include "dattool/dat/lrs.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace dat {
namespace {

constexpr std::size_t kSizeField = 4;

struct BackReference {
    std::size_t distance;
    std::size_t length;
};

BackReference decode_reference(std::uint8_t b0, std::uint8_t b1) {
    return {static_cast<std::size_t>(b0 | ((b1 & 0xF0) << 4)), static_cast<std::size_t>((b1 & 0x0F) + 2)};
}

// Appends `length` bytes copied from `distance` back, one at a time so that
// an overlapping copy repeats its pattern. A distance past the start of the
// output takes the first byte.
void copy_back(Bytes& out, BackReference ref, std::size_t limit) {
    for (std::size_t n = 0; n < ref.length && out.size() < limit; ++n) {
        const std::size_t from = ref.distance > out.size() ? 0 : out.size() - ref.distance;
        out.push_back(out[from]);
    }
}

}  // namespace

Bytes decompress_lrs(std::span<const std::uint8_t> input) {
    if (input.size() < kSizeField) return Bytes(input.begin(), input.end());
    std::uint32_t declared;
    std::memcpy(&declared, input.data(), kSizeField);
    if (declared == 0) return {};

    const auto stream = input.subspan(kSizeField);
    const std::size_t limit = declared;
    Bytes out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, lrs_output_bound(stream.size()))));

    std::size_t i = 0;
    unsigned mask = 0;
    std::uint8_t flags = 0;
    while (i < stream.size()) {
        if (mask == 0) {
            flags = stream[i++];
            mask = 0x80;
            if (i == stream.size()) break;
        }
        if ((flags & mask) == 0) {
            out.push_back(stream[i++]);
        } else {
            if (stream.size() - i < 2) break;
            const BackReference ref = decode_reference(stream[i], stream[i + 1]);
            // Distance 0 is the end marker; with no output yet there is
            // nothing a reference could copy, so the stream is over too.
            if (ref.distance == 0 || out.empty()) break;
            i += 2;
            copy_back(out, ref, limit);
        }
        if (out.size() >= limit) break;
        mask >>= 1;
    }
    return out;
}

std::optional<std::uint32_t> lrs_declared_size(std::span<const std::uint8_t> input) {
    if (input.size() < kSizeField) return std::nullopt;
    std::uint32_t declared;
    std::memcpy(&declared, input.data(), kSizeField);
    return declared;
}

std::optional<std::uint32_t> LrsStreamDecoder::declared() const {
    if (head_size_ < kSizeField) return std::nullopt;
    return lrs_declared_size(head_);
}

void LrsStreamDecoder::emit(std::uint8_t byte, Bytes* out) {
    if (out) {
        if (produced_ == 0) first_ = byte;
        history_[produced_ % kHistory] = byte;
        out->push_back(byte);
    }
    ++produced_;
}

std::optional<std::string> LrsStreamDecoder::length_problem(std::uint64_t stored_bytes) const {
    const auto size = declared();
    if (!size) return fmt::format("LRS data of {} bytes has no size field", stored_bytes);
    if (produced_ != *size) return fmt::format("LRS stream decodes to {} of its {} bytes", produced_, *size);
    return std::nullopt;
}

void LrsStreamDecoder::finish(Bytes* out) {
    if (head_size_ >= kSizeField) return;
    if (out) out->insert(out->end(), head_, head_ + head_size_);
    produced_ = head_size_;
    done_ = true;
}

// The steps of decompress_lrs, resumable at any byte: a group's flag byte
// and a reference's two bytes may arrive in different pieces.
void LrsStreamDecoder::feed(std::span<const std::uint8_t> piece, Bytes* out) {
    std::size_t i = 0;
    while (head_size_ < kSizeField && i < piece.size()) head_[head_size_++] = piece[i++];
    if (head_size_ < kSizeField || done_) return;
    const std::uint64_t limit = *declared();
    if (limit == 0) done_ = true;
    if (out && !history_) history_ = std::make_unique<std::uint8_t[]>(kHistory);
    while (!done_ && i < piece.size()) {
        if (reference_started_) {
            reference_started_ = false;
            const BackReference ref = decode_reference(reference_low_, piece[i++]);
            if (ref.distance == 0 || produced_ == 0) {
                done_ = true;
                break;
            }
            for (std::size_t n = 0; n < ref.length && produced_ < limit; ++n) {
                emit(!out                      ? 0
                     : ref.distance > produced_ ? first_
                                                : history_[(produced_ - ref.distance) % kHistory],
                     out);
            }
        } else {
            if (mask_ == 0) {
                flags_ = piece[i++];
                mask_ = 0x80;
                if (i == piece.size()) break;  // the group goes on in the next piece
            }
            if ((flags_ & mask_) != 0) {
                reference_started_ = true;
                reference_low_ = piece[i++];
                continue;  // the mask moves on once the reference is whole
            }
            emit(piece[i++], out);
        }
        if (produced_ >= limit) {
            done_ = true;
            break;
        }
        mask_ >>= 1;
    }
}

}  // namespace dat
