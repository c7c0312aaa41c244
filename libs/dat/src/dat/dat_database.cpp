#include "dattool/dat/dat_database.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "dattool/dat/lrs.hpp"
#include "dattool/dat/dat_chain.hpp"
#include "read_window.hpp"

namespace dat {
namespace {

constexpr std::uint32_t kLinkSize = 4;

// The header fields present in the file decide which field a short file
// fails on, so only the bytes that exist are read. A file whose length says
// it is too short is still asked for the whole header first: devices and
// pipes report no length, and either deliver the bytes or fail to seek.
Expected<DatHeader> read_header(const ByteSource& source, std::uint64_t length) {
    std::array<std::uint8_t, DatHeader::kSize> raw{};
    const std::uint64_t available =
        length > DatHeader::kOffset ? std::min<std::uint64_t>(DatHeader::kSize, length - DatHeader::kOffset) : 0;
    std::span<std::uint8_t> present(raw.data(), static_cast<std::size_t>(available));
    bool read_whole = false;
    if (available < DatHeader::kSize) {
        auto whole = source.read_exact_at_compat(raw, DatHeader::kOffset);
        if (!whole && whole.error().kind() == IoError::Kind::Os) return fail(whole.error());
        read_whole = whole.has_value();
        if (read_whole) present = raw;
    }
    if (!read_whole) {
        if (auto read = source.read_exact_at_compat(present, DatHeader::kOffset); !read) {
            return fail(RecordError::from_io(read.error()).within("magic", "DatHeader"));
        }
    }
    ByteCursor cursor(present);
    auto header = DatHeader::decode(cursor);
    if (!header) return fail(std::move(header.error()));
    return *header;
}

}  // namespace

// The sorted array of every entry, and what makes building it on first
// request safe for threads sharing the database.
struct DatDatabase::LazyDirectory {
    std::mutex building;  // one thread reads the leaves for directory(), the others wait
    std::mutex keeping;
    std::atomic<const DatDirectory*> built{nullptr};
    DatDirectory directory;
};

DatDatabase::DatDatabase(std::unique_ptr<ByteSource> source, std::uint64_t length, const DatHeader& header)
    : source_(std::move(source)), length_(length), header_(header), lazy_(std::make_unique<LazyDirectory>()) {}
DatDatabase::DatDatabase(DatDatabase&&) noexcept = default;
DatDatabase& DatDatabase::operator=(DatDatabase&&) noexcept = default;
DatDatabase::~DatDatabase() = default;

Expected<DatDatabase> DatDatabase::new_(const std::filesystem::path& path) {
    auto file = PositionalFile::open(path);
    if (!file) return fail(DatError::path_error(path, file.error()));
    return from_source(std::make_unique<PositionalFile>(std::move(*file)));
}

Expected<DatDatabase> DatDatabase::from_source(std::unique_ptr<ByteSource> source) {
    auto length = source->len_compat();
    if (!length) return fail(length.error());
    auto header = read_header(*source, *length);
    if (!header) return fail(std::move(header.error()));
    DatDatabase database(std::move(source), *length, *header);
    if (auto loaded = database.read_directory(); !loaded) return fail(std::move(loaded.error()));
    return database;
}

Expected<Bytes> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
    return read_chain_bytes(offset, size,
                            {.end = ChainEnd::ReadOn, .reads = ChainReads::OnePerBlock, .id = std::nullopt});
}

Expected<Bytes> DatDatabase::read_chain_bytes(std::uint32_t offset, std::uint32_t size,
                                              const DatChainReader::Options& options) const {
    if (size == 0) return Bytes{};
    if (auto refused = check_chain_size(size); !refused) return fail(std::move(refused.error()));
    Bytes result(size);
    DatChainReader chain(*source_, length_, header_.block_size, offset, size, options);
    if (auto read = chain.read_into(result); !read) return fail(std::move(read.error()));
    return result;
}

Expected<void> DatDatabase::check_chain_size(std::uint32_t size) const {
    if (header_.block_size <= kLinkSize) {
        return fail(DatError::corruption(
            fmt::format("block size {} leaves no room for data after the link word", header_.block_size)));
    }
    // Every byte of a chain comes from a distinct place in the file, after
    // at least one link word: a larger size cannot be satisfied.
    if (std::uint64_t{size} + kLinkSize > length_) return fail(IoError::unexpected_eof());
    return {};
}

Expected<DatChainReader> DatDatabase::chain(const DatFileEntry& entry, ChainEnd end) const {
    if (entry.size > 0) {
        if (auto refused = check_chain_size(entry.size); !refused) return fail(std::move(refused.error()));
    }
    return DatChainReader(*source_, length_, header_.block_size, entry.offset, entry.size,
                          {.end = end, .reads = ChainReads::Window, .id = entry.id});
}

void DatDatabase::DirectoryEntries::note_rise(std::span<const DatFileEntry> added) {
    if (added.empty() || !ascending) return;
    bool rising = !last_id || *last_id < added[0].id;
    for (std::size_t i = 1; i < added.size(); ++i) rising &= added[i - 1].id < added[i].id;
    ascending = rising;
    last_id = added.back().id;
}

// A node on the walk's stack: its links, its entries, and how far the
// in-order pass has got (child `step`, then entry `step`).
struct DatDatabase::DirectoryFrame {
    std::array<std::uint8_t, kNodeSize> bytes;
    std::array<std::uint32_t, kNodeBranches> branches{};
    // The entries the walk takes one at a time (an inner node's in key
    // order); the others go to the directory as the node is read.
    std::array<DatFileEntry, kNodeEntries> entries{};
    std::uint32_t entry_count = 0;
    std::uint32_t step = 0;
    bool child_done = false;
    // Per child slot: where the run of children stored one after another
    // from that slot on ends in the file.
    std::array<std::uint64_t, kNodeBranches> run_end{};

    bool is_leaf() const { return branches[0] == 0; }
    // The last child slot the walk visits.
    std::size_t last_slot() const { return std::min<std::size_t>(entry_count, kNodeBranches - 1); }
};

// A node's 1716 bytes where they lie: in pieces of `payload` bytes, one at
// the start of each `stride` bytes from `first`. Blocks stored one after
// another are read this way straight from the window; a node gathered
// block by block is one piece.
struct DatDatabase::NodeBytes {
    const std::uint8_t* first;
    std::uint64_t stride;
    std::uint64_t payload;

    // Copies node bytes [from, from + size) to `out`.
    void copy(std::uint64_t from, void* out, std::size_t size) const {
        auto* to = static_cast<std::uint8_t*>(out);
        while (size > 0) {
            const std::uint64_t within = from % payload;
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, payload - within));
            std::memcpy(to, first + from / payload * stride + within, piece);
            from += piece;
            to += piece;
            size -= piece;
        }
    }
};

namespace {

constexpr std::uint64_t kBranchesAt = 0;
constexpr std::uint64_t kCountAt = DatDatabase::kNodeBranches * 4;
constexpr std::uint64_t kEntriesAt = kCountAt + 4;

}  // namespace

// The node at `offset` in place in the window, when its chain is a run of
// blocks each linking to the next: what a chain read of it would give,
// without the chain's reads. Nothing otherwise (a link elsewhere, an early
// last block, bytes past the file's end): the chain is then read.
std::optional<DatDatabase::NodeBytes> DatDatabase::node_in_place(ReadWindow& window, std::uint32_t offset,
                                                    std::uint64_t run_end) const {
    const std::uint64_t payload = header_.block_size - kLinkSize;
    const std::uint64_t blocks = (kNodeSize + payload - 1) / payload;
    // The chain reads each block's link word, and of the last block only
    // the payload still needed.
    const std::uint64_t extent = (blocks - 1) * header_.block_size + kLinkSize + (kNodeSize - (blocks - 1) * payload);
    if (extent > ReadWindow::kMaxWindow) return std::nullopt;
    const auto held = window.view(offset, static_cast<std::size_t>(extent), run_end);
    if (!held) return std::nullopt;
    for (std::uint64_t k = 0; k + 1 < blocks; ++k) {
        std::uint32_t link;
        std::memcpy(&link, held->data() + k * header_.block_size, sizeof link);
        if (link != offset + (k + 1) * header_.block_size) return std::nullopt;
    }
    return NodeBytes{held->data() + kLinkSize, header_.block_size, payload};
}

Expected<DatDatabase::NodeBytes> DatDatabase::fetch_node(ReadWindow& window, std::uint32_t offset,
                                                         std::uint64_t run_end,
                                                         std::array<std::uint8_t, kNodeSize>& spare) const {
    if (auto refused = check_chain_size(kNodeSize); !refused) return fail(std::move(refused.error()));
    if (auto node = node_in_place(window, offset, run_end)) return *node;
    DatChainReader chain(window, header_.block_size, offset, kNodeSize,
                         {.end = ChainEnd::ReadOn, .reads = ChainReads::Window, .id = std::nullopt, .run_end = run_end});
    if (auto read = chain.read_into(spare); !read) return fail(std::move(read.error()));
    return NodeBytes{spare.data(), kNodeSize, kNodeSize};
}

Expected<void> DatDatabase::read_node(ReadWindow& window, std::uint32_t offset, std::uint64_t run_end,
                                      EntryOrder order, DirectoryEntries& taken, DirectoryFrame& frame) const {
    auto node = fetch_node(window, offset, run_end, frame.bytes);
    if (!node) return fail(std::move(node.error()));
    node->copy(kBranchesAt, frame.branches.data(), sizeof frame.branches);
    std::uint32_t count;
    node->copy(kCountAt, &count, sizeof count);
    frame.entry_count = count;
    frame.step = 0;
    frame.child_done = false;
    // The entries are stored as they lie in memory: they are copied as they
    // are. A count above the node's capacity runs out of node bytes at the
    // first entry too many, which fails like any short record.
    static_assert(std::endian::native == std::endian::little && sizeof(DatFileEntry) == DatFileEntry::kSize &&
                  std::is_trivially_copyable_v<DatFileEntry>);
    if (count > kNodeEntries) return too_many_entries(*node, frame);
    if (order == EntryOrder::Walk) {
        // In walk order every node's entries go to the directory as it is read.
        const auto added = taken.list.grow(count);
        node->copy(kEntriesAt, added.data(), added.size_bytes());
        taken.note_rise(added);
    } else {
        node->copy(kEntriesAt, frame.entries.data(), count * sizeof(DatFileEntry));
        // A leaf's entries come in key order at once; only where they lie is kept.
        if (frame.is_leaf()) {
            const std::span<const DatFileEntry> leaf(frame.entries.data(), count);
            taken.note_rise(leaf);
            taken.index.add_leaf(offset, run_end, leaf);
        }
    }
    if (frame.is_leaf()) {
        frame.step = count + 1;
        return {};
    }
    note_child_runs(frame);
    return {};
}

// How a node whose count exceeds its capacity fails: at the first entry
// its bytes cannot hold.
Expected<void> DatDatabase::too_many_entries(const NodeBytes& node, DirectoryFrame& frame) const {
    node.copy(0, frame.bytes.data(), frame.bytes.size());
    ByteCursor cursor(std::span<const std::uint8_t>(frame.bytes).subspan(kEntriesAt));
    for (std::uint32_t i = 0; i < frame.entry_count; ++i) {
        if (auto entry = DatFileEntry::decode(cursor); !entry) return fail(std::move(entry.error()));
    }
    return fail(DatError::other("a node holds more entries than its bytes"));  // cannot happen
}

// Children whose chains lie side by side (a gap smaller than one read
// costs is bridged) are read in one go by the window.
void DatDatabase::note_child_runs(DirectoryFrame& frame) const {
    constexpr std::uint64_t kBridgedGap = 4096;
    const std::uint64_t node_span =
        (kNodeSize + header_.block_size - kLinkSize - 1) / (header_.block_size - kLinkSize) * header_.block_size;
    for (std::size_t k = frame.last_slot() + 1; k-- > 0;) {
        const std::uint64_t at = frame.branches[k];
        frame.run_end[k] = at + node_span;
        if (k < frame.last_slot()) {
            const std::uint64_t next = frame.branches[k + 1];
            if (next >= at + node_span && next - (at + node_span) <= kBridgedGap) frame.run_end[k] = frame.run_end[k + 1];
        }
    }
}

Expected<DatDatabase::DirectoryEntries> DatDatabase::collect_entries(EntryOrder order) const {
    // Depth-first with an explicit stack, nodes read pre-order with
    // children in slot order; a node reached twice means the tree is
    // corrupt (a cycle would otherwise never end, and shared subtrees could
    // multiply the work).
    DirectoryEntries entries;
    if (header_.root_offset == 0) return entries;
    ReadWindow window(*source_, length_, ReadWindow::Sizing::AsHinted);
    std::vector<std::unique_ptr<DirectoryFrame>> stack;  // frames kept for reuse below `depth`
    std::size_t depth = 0;
    std::unordered_set<std::uint32_t> visited;
    const auto enter = [&](std::uint32_t offset, std::uint64_t run_end) -> Expected<void> {
        if (!visited.insert(offset).second) {
            return fail(DatError::corruption(
                fmt::format("directory node at offset 0x{:08X} is reached more than once", offset)));
        }
        if (depth == stack.size()) stack.push_back(std::make_unique<DirectoryFrame>());
        DirectoryFrame& frame = *stack[depth];
        if (auto read = read_node(window, offset, run_end, order, entries, frame); !read) return read;
        // Each node's bytes lie in blocks of their own, so a file holds at
        // most length / 1716 nodes. Chains that overlap could otherwise make
        // a small file cost a read of every node for nearly every byte.
        if (std::uint64_t{visited.size()} * kNodeSize > length_) {
            return fail(DatError::corruption(
                fmt::format("directory has more nodes than a file of {} bytes can hold", length_)));
        }
        ++depth;
        return {};
    };

    if (auto root = enter(header_.root_offset, 0); !root) return fail(std::move(root.error()));
    while (depth > 0) {
        DirectoryFrame& frame = *stack[depth - 1];
        if (frame.step > frame.entry_count) {
            --depth;
            continue;
        }
        if (!frame.child_done) {
            frame.child_done = true;
            if (!frame.is_leaf() && frame.step <= frame.last_slot() && frame.branches[frame.step] != 0) {
                if (auto child = enter(frame.branches[frame.step], frame.run_end[frame.step]); !child) {
                    return fail(std::move(child.error()));
                }
                continue;
            }
        }
        if (frame.step < frame.entry_count && order == EntryOrder::Key) {
            entries.note_rise({&frame.entries[frame.step], 1});
            entries.index.add_held(frame.entries[frame.step]);
        }
        ++frame.step;
        frame.child_done = false;
    }
    return entries;
}

Expected<void> DatDatabase::read_directory() {
    // A well-formed B-tree lists its ids strictly ascending in key order:
    // where its entries lie is then the directory. Otherwise which of
    // several entries with one id survives depends on the walk order, so
    // the walk is made again in it and its entries sorted.
    auto in_key_order = collect_entries(EntryOrder::Key);
    if (!in_key_order) return fail(std::move(in_key_order.error()));
    if (in_key_order->ascending) {
        index_ = std::move(in_key_order->index);
        indexed_ = true;
        return {};
    }
    in_key_order->index = {};
    auto in_walk_order = collect_entries(EntryOrder::Walk);
    if (!in_walk_order) return fail(std::move(in_walk_order.error()));
    const auto walk = in_walk_order->list.view();
    lazy_->directory = DatDirectory::from_walk_order({walk.begin(), walk.end()});
    lazy_->built.store(&lazy_->directory, std::memory_order_release);
    return {};
}

std::size_t DatDatabase::run_count() const { return indexed_ ? index_.pieces().size() : 1; }

std::size_t DatDatabase::file_count() const { return indexed_ ? index_.size() : lazy_->directory.size(); }

Expected<std::optional<DatFileEntry>> DatDatabase::find(std::uint32_t id) const {
    if (const DatDirectory* built = lazy_->built.load(std::memory_order_acquire)) {
        const DatFileEntry* entry = built->find(id);
        return entry ? std::optional(*entry) : std::nullopt;
    }
    const DirectoryIndex::Piece* piece = index_.piece_for(id);
    if (!piece) return std::nullopt;
    if (piece->held()) return index_.held(*piece);
    ReadWindow window(*source_, length_, ReadWindow::Sizing::AsHinted);
    std::array<DatFileEntry, kNodeEntries> leaf;
    // One leaf, not the run of its neighbours the walk read with it.
    auto entries = read_leaf(window, *piece, 0, leaf);
    if (!entries) return fail(std::move(entries.error()));
    const auto it = std::lower_bound(entries->begin(), entries->end(), id,
                                     [](const DatFileEntry& entry, std::uint32_t key) { return entry.id < key; });
    if (it == entries->end() || it->id != id) return std::nullopt;
    return *it;
}

Expected<std::span<const DatFileEntry>> DatDatabase::read_leaf(ReadWindow& window, const DirectoryIndex::Piece& piece,
                                                               std::uint64_t run_end,
                                                               std::array<DatFileEntry, kNodeEntries>& out) const {
    std::array<std::uint8_t, kNodeSize> spare;
    auto node = fetch_node(window, piece.node, run_end, spare);
    if (!node) return fail(std::move(node.error()));
    std::uint32_t first_branch;
    std::uint32_t count;
    node->copy(kBranchesAt, &first_branch, sizeof first_branch);
    node->copy(kCountAt, &count, sizeof count);
    const std::span<const DatFileEntry> entries(out.data(), piece.count);
    if (first_branch == 0 && count == piece.count) {
        node->copy(kEntriesAt, out.data(), entries.size_bytes());
        if (entries.front().id == piece.first_id && entries.back().id == piece.last_id &&
            DirectoryIndex::checksum_of(entries) == piece.checksum) {
            return entries;
        }
    }
    return fail(DatError::corruption(
        fmt::format("directory node at offset 0x{:08X} changed after the file was opened", piece.node)));
}

Expected<const DatDirectory*> DatDatabase::directory() const {
    if (const DatDirectory* built = lazy_->built.load(std::memory_order_acquire)) return built;
    const std::lock_guard lock(lazy_->building);
    if (const DatDirectory* built = lazy_->built.load(std::memory_order_acquire)) return built;
    EntryList all;
    for (auto stream = entries();;) {
        auto run = stream.next();
        if (!run) return fail(std::move(run.error()));
        if (run->empty()) break;
        all.append(*run);
    }
    return keep_directory(std::move(all));
}

bool DatDatabase::directory_kept() const { return lazy_->built.load(std::memory_order_acquire) != nullptr; }

// A walk that gathers the array may finish while directory() builds it too:
// the first array kept is the one every caller gets.
const DatDirectory* DatDatabase::keep_directory(EntryList all) const {
    const std::lock_guard lock(lazy_->keeping);
    if (const DatDirectory* built = lazy_->built.load(std::memory_order_relaxed)) return built;
    lazy_->directory = DatDirectory::from_ascending(std::move(all));
    lazy_->built.store(&lazy_->directory, std::memory_order_release);
    return &lazy_->directory;
}

DatDatabase::EntryStream::EntryStream(const DatDatabase& database, std::size_t first_run, std::size_t end_run)
    : database_(&database),
      window_(std::make_unique<ReadWindow>(*database.source_, database.length_, ReadWindow::Sizing::AsHinted)),
      piece_(first_run),
      end_piece_(end_run) {}
DatDatabase::EntryStream::EntryStream(EntryStream&&) noexcept = default;
DatDatabase::EntryStream::~EntryStream() = default;

void DatDatabase::EntryStream::restart(std::size_t first_run, std::size_t end_run) {
    piece_ = first_run;
    end_piece_ = end_run;
    started_ = false;
    sorted_given_ = false;
}

Expected<std::span<const DatFileEntry>> DatDatabase::EntryStream::next() {
    if (!std::exchange(started_, true)) {
        // A part of an indexed walk reads its leaves even once the array is
        // kept, so that parts made before and after it still fit together.
        const bool whole_walk = piece_ == 0 && end_piece_ == SIZE_MAX;
        sorted_given_ = (whole_walk || !database_->indexed_) &&
                        database_->lazy_->built.load(std::memory_order_acquire) != nullptr;
        if (sorted_given_ && piece_ == 0 && end_piece_ > 0) return database_->lazy_->directory.entries();
    }
    if (sorted_given_) return std::span<const DatFileEntry>{};
    const auto pieces = database_->index_.pieces();
    if (piece_ >= std::min(pieces.size(), end_piece_)) return std::span<const DatFileEntry>{};
    const DirectoryIndex::Piece& piece = pieces[piece_++];
    if (piece.held()) return std::span<const DatFileEntry>(&database_->index_.held(piece), 1);
    return database_->read_leaf(*window_, piece, piece.run_end, leaf_);
}

Expected<Bytes> DatDatabase::get_file(std::uint32_t id) const {
    auto entry = find(id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return fail(DatError::not_found(id));
    return read_entry(**entry);
}

Expected<Bytes> DatDatabase::read_entry(const DatFileEntry& entry, DataChecks checks) const {
    const ChainEnd end = checks == DataChecks::Strict ? ChainEnd::Complete : ChainEnd::ReadOn;
    // The stored bytes are held whole (for a file stored as it is, they are the file).
    if (entry.size > kMaxFileInMemory) return fail(too_large_to_hold(entry.id, entry.size));
    // A whole file's chain, its blocks usually one after another: read
    // through a window, about one read per file instead of one per block.
    auto stored = read_chain_bytes(entry.offset, entry.size, {.end = end, .reads = ChainReads::Window, .id = entry.id});
    if (!stored) return fail(std::move(stored.error()));
    if (!entry.is_lrs_compressed()) return stored;
    const auto declared = lrs_declared_size(*stored);
    if (declared && std::min<std::uint64_t>(*declared, lrs_output_bound(stored->size())) > kMaxFileInMemory) {
        return fail(too_large_to_hold(entry.id, *declared));
    }
    Bytes decoded = decompress_lrs(*stored);
    if (checks == DataChecks::Strict) {
        if (!declared) {
            return fail(DatError::corruption(
                fmt::format("file {:08X}: LRS data of {} bytes has no size field", entry.id, stored->size())));
        }
        if (decoded.size() != *declared) {
            return fail(DatError::corruption(fmt::format("file {:08X}: LRS stream decodes to {} of its {} bytes",
                                                         entry.id, decoded.size(), *declared)));
        }
    }
    return decoded;
}

}  // namespace dat
