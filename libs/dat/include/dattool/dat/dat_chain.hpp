#pragma once
// Reading one block chain of a DAT file in order, a block at a time: what a
// whole read, verify and a streaming read share. A chain is walked once:
// a link back to one of its own blocks is Corruption, since following it
// would hand out the same bytes again as if they were the rest of the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"

namespace dat {

class ReadWindow;

// What a last block (link 0) means when the file's size is not yet covered.
enum class ChainEnd {
    // The chain is short: Corruption. A chain must hold its whole file.
    Complete,
    // The rest lies contiguously after that block's link word and is read on
    // past the block's end: the reading the original commands keep.
    ReadOn,
};

// How reads are gathered.
enum class ChainReads {
    OnePerBlock,  // exactly one request per block (link word and payload)
    Window,       // through a window that reads runs of neighbouring blocks at once
};

class DatChainReader {
public:
    struct Options {
        ChainEnd end = ChainEnd::Complete;
        ChainReads reads = ChainReads::Window;
        // The file's id, for messages; none for a directory node.
        std::optional<std::uint32_t> id;
        // Where the caller's following reads end, for a window reading a
        // run of chains stored side by side (the directory walk).
        std::uint64_t run_end = 0;
    };

    // `payload` = block size − 4 (checked by the caller to be positive);
    // `size` bytes are read from the chain starting at `offset`.
    DatChainReader(const ByteSource& source, std::uint64_t file_len, std::uint32_t block_size, std::uint32_t offset,
                   std::uint32_t size, const Options& options);
    // The same, reading through a window the caller keeps (the directory
    // walk reads many node chains through one).
    DatChainReader(ReadWindow& window, std::uint32_t block_size, std::uint32_t offset, std::uint32_t size,
                   const Options& options);
    DatChainReader(DatChainReader&&) noexcept;
    DatChainReader& operator=(DatChainReader&&) = delete;
    ~DatChainReader();

    // The next bytes of the file, at most `max`: the payload of the next
    // block, or a piece of the contiguous rest after an early last block
    // (ChainEnd::ReadOn). Empty once all `size` bytes were given. The span
    // stays valid until the next call.
    Expected<std::span<const std::uint8_t>> next(std::size_t max = kMaxPiece);

    // Fills `out`, which takes all remaining() bytes, or fails.
    Expected<void> read_into(std::span<std::uint8_t> out);

    std::uint64_t remaining() const { return size_ - position_; }
    // The offsets of the blocks read so far, in chain order.
    const std::vector<std::uint32_t>& blocks() const { return blocks_; }
    // Where the contiguous rest began after an early last block, and how
    // long it is (ChainEnd::ReadOn); nothing when the chain held its file.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> read_on_range() const { return read_on_; }

    static constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

private:
    // Moves on to the next block, or to the contiguous rest after an early
    // last block.
    Expected<void> advance();
    Expected<void> enter_block(std::uint32_t offset);
    DatError corruption(std::string what) const;

    std::unique_ptr<ReadWindow> own_window_;
    ReadWindow* window_ = nullptr;
    std::uint64_t payload_;
    std::uint64_t block_size_;
    std::uint64_t size_;
    Options options_;
    std::uint64_t position_ = 0;
    std::uint64_t current_;          // the block being read
    std::uint32_t next_link_ = 0;    // its link word
    bool started_ = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> read_on_;  // (offset, length) of the rest
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint32_t> blocks_;
    std::uint32_t highest_block_ = 0;
    std::unordered_set<std::uint32_t> visited_;  // filled once a link goes backwards
};

}  // namespace dat
