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

IoResult<void> ReadWindow::read(std::span<std::uint8_t> out, std::uint64_t offset, std::uint64_t ahead_end) {
    if (out.empty()) return {};
    if (sizing_ == Sizing::None) return source_.read_exact_at_compat(out, offset);
    if (holds(offset, out.size())) {
        std::memcpy(out.data(), buffer_.get() + (offset - start_), out.size());
        return {};
    }
    adapt_limit(offset);
    const std::uint64_t wanted_end = std::min({std::max(ahead_end, offset + out.size()), offset + limit_, length_});
    if (offset >= length_ || wanted_end <= offset + out.size()) {
        // Nothing to gain from the window (or the request runs past the
        // file's end, which the direct read reports).
        return source_.read_exact_at_compat(out, offset);
    }
    const auto size = static_cast<std::size_t>(wanted_end - offset);
    if (size > capacity_) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    filled_ = 0;
    if (auto filled = source_.read_exact_at_compat({buffer_.get(), size}, offset); !filled) {
        return source_.read_exact_at_compat(out, offset);
    }
    start_ = offset;
    filled_ = size;
    std::memcpy(out.data(), buffer_.get(), out.size());
    return {};
}

}  // namespace dat
