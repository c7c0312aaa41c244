#include "read_window.hpp"

#include <algorithm>
#include <cstring>

namespace dat {

// Reads that continue where the window ended double the next refill; a jump
// elsewhere halves it (never below what one request needs).
void ReadWindow::adapt_limit(std::uint64_t offset) {
    if (sizing_ != Sizing::Adaptive || filled_ == 0) return;
    if (offset == start_ + filled_) {
        limit_ = std::min(limit_ * 2, kMaxWindow);
    } else {
        limit_ = std::max<std::size_t>(limit_ / 2, 1);
    }
}

bool ReadWindow::refill(std::uint64_t offset, std::size_t size, std::uint64_t ahead_end, Refill when) {
    adapt_limit(offset);
    const std::uint64_t wanted_end = std::min({std::max(ahead_end, offset + size), offset + limit_, length_});
    // Nothing to gain from the window (or the request runs past the file's
    // end, which the direct read reports).
    if (offset >= length_ || wanted_end < offset + size) return false;
    if (when == Refill::ToReadAhead && wanted_end == offset + size) return false;
    const auto filled = static_cast<std::size_t>(wanted_end - offset);
    if (filled > capacity_) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(filled);
        capacity_ = filled;
    }
    filled_ = 0;
    if (!source_.read_exact_at_compat({buffer_.get(), filled}, offset)) return false;
    start_ = offset;
    filled_ = filled;
    return true;
}

IoResult<void> ReadWindow::read(std::span<std::uint8_t> out, std::uint64_t offset, std::uint64_t ahead_end) {
    if (out.empty()) return {};
    if (sizing_ == Sizing::None) return source_.read_exact_at_compat(out, offset);
    if (!holds(offset, out.size()) && !refill(offset, out.size(), ahead_end, Refill::ToReadAhead)) {
        return source_.read_exact_at_compat(out, offset);
    }
    std::memcpy(out.data(), buffer_.get() + (offset - start_), out.size());
    return {};
}

std::optional<std::span<const std::uint8_t>> ReadWindow::view(std::uint64_t offset, std::size_t size,
                                                              std::uint64_t ahead_end) {
    if (size == 0 || sizing_ == Sizing::None) return std::nullopt;
    if (!holds(offset, size) && !refill(offset, size, ahead_end, Refill::ToHold)) return std::nullopt;
    return std::span<const std::uint8_t>(buffer_.get() + (offset - start_), size);
}

}  // namespace dat
