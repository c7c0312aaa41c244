/*
 * Reads a file's bytes from a chain of blocks, each a 4-byte link word to the next block followed
 * by block_size - 4 payload bytes. next() hands out one block's payload per call, or pieces of the
 * contiguous rest once the last block runs short. advance() picks the next block, and
 * enter_block() refuses one the chain already used. read_into() fills a caller buffer of exactly
 * the remaining size. Reads go through a ReadWindow, owned or borrowed, and position_ counts the
 * bytes handed out so far.
 */
#include "dattool/dat/dat_chain.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "read_window.hpp"

namespace dat {
namespace {

// Each block opens with a link word naming the next block's offset; 0 marks the last block.
constexpr std::uint64_t kLinkSize = 4;

// memcpy reads the word in host byte order from any alignment.
std::uint32_t load_u32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// Owns its window. It reads ahead adaptively only for ChainReads::Window; otherwise each request
// is read as asked.
DatChainReader::DatChainReader(const ByteSource& source, std::uint64_t file_len, std::uint32_t block_size,
                               std::uint32_t offset, std::uint32_t size, const Options& options)
    : own_window_(std::make_unique<ReadWindow>(source, file_len,
                                               options.reads == ChainReads::Window ? ReadWindow::Sizing::Adaptive
                                                                                   : ReadWindow::Sizing::None)),
      window_(own_window_.get()),
      payload_(block_size - kLinkSize),
      block_size_(block_size),
      size_(size),
      options_(options),
      current_(offset) {}

// Borrows the caller's window, which must outlive the reader, so chains read one after another
// share what it has buffered.
DatChainReader::DatChainReader(ReadWindow& window, std::uint32_t block_size, std::uint32_t offset,
                               std::uint32_t size, const Options& options)
    : window_(&window),
      payload_(block_size - kLinkSize),
      block_size_(block_size),
      size_(size),
      options_(options),
      current_(offset) {}

DatChainReader::DatChainReader(DatChainReader&&) noexcept = default;
DatChainReader::~DatChainReader() = default;

// Names the chain by file id if known, else by its first block, or by the starting offset before
// any block is entered.
DatError DatChainReader::corruption(std::string what) const {
    const std::string chain = options_.id ? fmt::format("block chain of file 0x{:08X}", *options_.id)
                                          : fmt::format("block chain at 0x{:08X}", blocks_.empty() ? current_ : blocks_.front());
    return DatError::corruption(chain + " " + what);
}

// Moves to the block at `offset`, refusing one the chain has already used.
// Links usually go forward; only a link at or below the highest block so far
// can return to one, so the set of blocks is built only once that happens.
Expected<void> DatChainReader::enter_block(std::uint32_t offset) {
    // Blocks 0x100, 0x200, then a link back to 0x100: 0x100 <= 0x200 builds the set {0x100,
    // 0x200}, the insert fails and the chain is refused.
    if (!blocks_.empty() && (offset <= highest_block_ || !visited_.empty())) {
        if (visited_.empty()) visited_.insert(blocks_.begin(), blocks_.end());
        if (!visited_.insert(offset).second) {
            return fail(corruption(fmt::format("returns to its block at 0x{:08X}", offset)));
        }
    }
    blocks_.push_back(offset);
    highest_block_ = std::max(highest_block_, offset);
    current_ = offset;
    return {};
}

Expected<void> DatChainReader::advance() {
    // The first call enters the starting block, which current_ already holds.
    if (!started_) {
        started_ = true;
        return enter_block(static_cast<std::uint32_t>(current_));
    }
    if (next_link_ != 0) return enter_block(next_link_);
    // The last block, yet bytes are missing.
    if (options_.end == ChainEnd::Complete) {
        return fail(corruption(fmt::format("ends after {} of its {} bytes", position_, size_)));
    }
    // Under ReadOn the rest is taken contiguously from just past the last block: a last block at
    // 0x1000 with block size 64 continues at 0x1040.
    read_on_.emplace(current_ + kLinkSize + payload_, size_ - position_);
    return {};
}

Expected<std::span<const std::uint8_t>> DatChainReader::next(std::size_t max) {
    const std::uint64_t left = size_ - position_;
    // Zero remaining signals the end, so a size-0 chain reads no block.
    if (left == 0) return std::span<const std::uint8_t>();
    if (!read_on_) {
        if (auto moved = advance(); !moved) return fail(moved.error());
    }
    if (read_on_) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(max, 1), left));
        buffer_.resize(piece);
        // read_on_->second was the count left when reading on began, so the difference is how far
        // into the rest earlier pieces have already got.
        const std::uint64_t at = read_on_->first + (read_on_->second - left);
        if (auto read = window_->read(buffer_, at, at + left); !read) return fail(read.error());
        position_ += piece;
        return std::span<const std::uint8_t>(buffer_);
    }
    // One request per block: its link word and the payload bytes still
    // needed. A window reads ahead as far as the rest of the chain would
    // reach if its blocks follow each other.
    const std::uint64_t chunk = std::min(payload_, left);
    // The read-ahead end rounds the remaining bytes up to whole blocks. With block size 64,
    // payload 60 and 130 left, that is 3 blocks, so current_ + 192.
    const std::uint64_t chain_end = current_ + (left + payload_ - 1) / payload_ * block_size_;
    buffer_.resize(static_cast<std::size_t>(kLinkSize + chunk));
    if (auto read = window_->read(buffer_, current_, std::max(chain_end, options_.run_end)); !read) {
        return fail(read.error());
    }
    // Kept for the next advance(), which follows it or treats 0 as the end.
    next_link_ = load_u32(buffer_.data());
    position_ += chunk;
    return std::span<const std::uint8_t>(buffer_).subspan(kLinkSize);
}

Expected<void> DatChainReader::read_into(std::span<std::uint8_t> out) {
    // The buffer must match what remains exactly; a partial read into place is refused.
    if (out.size() != remaining()) return fail(DatError::other("a chain is read into place whole"));
    while (!out.empty()) {
        // Once the last block is read under ReadOn, setting read_on_ here lets the rest go in one
        // read straight into `out` instead of through buffer_.
        if (!read_on_ && started_ && next_link_ == 0 && options_.end == ChainEnd::ReadOn) {
            if (auto moved = advance(); !moved) return fail(moved.error());
        }
        if (read_on_) {
            // The contiguous rest in one read, straight into place.
            const std::uint64_t at = read_on_->first + (read_on_->second - out.size());
            if (auto read = window_->read(out, at, at + out.size()); !read) return fail(read.error());
            position_ += out.size();
            return {};
        }
        auto piece = next(out.size());
        if (!piece) return fail(std::move(piece.error()));
        // Each piece is at most out.size() bytes, so it fits.
        std::memcpy(out.data(), piece->data(), piece->size());
        out = out.subspan(piece->size());
    }
    return {};
}

}  // namespace dat
