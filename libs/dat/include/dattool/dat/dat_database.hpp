#pragma once
// An open DAT database: the header, the directory checked whole at open, and
// the file, from which each request reads a block chain again. Read only.
//
// Opening walks every node of the directory tree, so a damaged node anywhere
// fails the open. A well-formed tree (ids strictly ascending in key order)
// is then kept as an index of its leaves (DirectoryIndex), not as its
// entries: a lookup reads one leaf again, a walk reads the leaves again in
// order, and the full sorted array is built only when a caller asks for it.
// Any other tree is sorted into that array at open.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/dat_chain.hpp"
#include "dattool/dat/dat_directory.hpp"
#include "dattool/dat/dat_directory_index.hpp"
#include "dattool/dat/dat_file_entry.hpp"
#include "dattool/dat/dat_header.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"

namespace dat {

class ReadWindow;

class DatDatabase {
public:
    // A directory node is the content of one 1716-byte chain.
    static constexpr std::uint32_t kNodeSize = 1716;
    static constexpr std::size_t kNodeBranches = 62;
    static constexpr std::size_t kNodeEntries = 61;

    // Opens the file read-only, reads the header and loads the directory.
    static Expected<DatDatabase> new_(const std::filesystem::path& path);
    // The same, over any positional source (bytes in memory, for example).
    static Expected<DatDatabase> from_source(std::unique_ptr<ByteSource> source);

    DatDatabase(DatDatabase&&) noexcept;
    DatDatabase& operator=(DatDatabase&&) noexcept;
    ~DatDatabase();

    // Every entry in ascending id order, a run at a time (a leaf's entries,
    // read again as they are given): nothing is held beyond one leaf. Once
    // the sorted array is built, it is given whole in one run.
    //
    // A stream of runs [first_run, end_run) of the walk is a part of it, for
    // threads that share a walk: the parts that cover 0 to run_count() give
    // every entry once, in order. A part reads leaves again even once the
    // sorted array is kept; an unindexed directory is one run, the array.
    class EntryStream {
    public:
        explicit EntryStream(const DatDatabase& database, std::size_t first_run = 0,
                             std::size_t end_run = SIZE_MAX);
        EntryStream(EntryStream&&) noexcept;
        ~EntryStream();
        // The next run; empty after the last. A leaf that no longer holds
        // what the open found is Corruption.
        Expected<std::span<const DatFileEntry>> next();
        // Goes on with runs [first_run, end_run), keeping the window the
        // stream reads through: for a thread that takes part after part.
        void restart(std::size_t first_run, std::size_t end_run);

    private:
        const DatDatabase* database_;
        std::unique_ptr<ReadWindow> window_;
        std::size_t piece_ = 0;
        std::size_t end_piece_ = SIZE_MAX;
        bool started_ = false;
        bool sorted_given_ = false;
        std::array<DatFileEntry, kNodeEntries> leaf_{};
    };

    const DatHeader& header() const { return header_; }
    // How many files the directory holds (one per id).
    std::size_t file_count() const;
    // The entry of file `id`, nothing when there is none. A leaf read again
    // that no longer holds what the open found is Corruption.
    Expected<std::optional<DatFileEntry>> find(std::uint32_t id) const;
    EntryStream entries() const { return EntryStream(*this); }
    EntryStream entries(std::size_t first_run, std::size_t end_run) const {
        return EntryStream(*this, first_run, end_run);
    }
    // How many runs a walk in parts gives (a leaf's entries, or an inner
    // node's entry, each; 1 for a directory sorted at open).
    std::size_t run_count() const;
    // The whole directory as one array sorted by id, built by the first
    // caller that asks (several threads may ask at once) and then kept.
    Expected<const DatDirectory*> directory() const;
    // Keeps `all`, every entry in ascending id order as entries() gave them,
    // as the sorted array, unless one is kept already: a caller that walks
    // every entry anyway saves the array a second reading of the leaves.
    const DatDirectory* keep_directory(EntryList all) const;
    bool directory_kept() const;
    // The file's length, taken once at open.
    std::uint64_t file_len() const { return length_; }

    // Exactly `size` bytes from the chain that starts at `offset`, one read
    // per block. A last block that comes early is read on past its end; a
    // link back to a block of the same chain is Corruption.
    Expected<Bytes> read_file_data(std::uint32_t offset, std::uint32_t size) const;
    // The contents of file `id`, LRS-decompressed when its entry says so.
    Expected<Bytes> get_file(std::uint32_t id) const;
    // The contents of a directory entry, LRS-decompressed when it says so,
    // held to `checks`. Its chain is read through a window (the same bytes
    // and errors as read_file_data, in about one read when its blocks are
    // contiguous). A file that declares more than kMaxFileInMemory bytes is
    // refused before anything is allocated.
    Expected<Bytes> read_entry(const DatFileEntry& entry, DataChecks checks = DataChecks::Strict) const;
    // The entry's stored bytes in chain order, a block at a time (through a
    // window), for readers that must not hold a whole file.
    Expected<DatChainReader> chain(const DatFileEntry& entry, ChainEnd end) const;

private:
    struct DirectoryFrame;
    struct NodeBytes;
    enum class EntryOrder { Key, Walk };
    // Entries as collected, and whether their ids rise strictly throughout.
    // In walk order the entries themselves are collected; in key order
    // only where they lie.
    struct DirectoryEntries {
        EntryList list;
        DirectoryIndex index;
        bool ascending = true;
        std::optional<std::uint32_t> last_id;
        // Notes the rise of `added`, the entries met next in the walk.
        void note_rise(std::span<const DatFileEntry> added);
    };
    struct LazyDirectory;

    DatDatabase(std::unique_ptr<ByteSource> source, std::uint64_t length, const DatHeader& header);

    Expected<void> read_directory();
    // Every entry of the tree, in key order (in-order: child 0, entry 0,
    // child 1, ...) or in the order the walk meets them (pre-order).
    Expected<DirectoryEntries> collect_entries(EntryOrder order) const;
    // Reads the node at `offset`; `run_end` is where the run of sibling
    // nodes stored after it ends, which the window may read at once. The
    // entries the walk takes as the node is read (`order`) go to `taken`.
    Expected<void> read_node(ReadWindow& window, std::uint32_t offset, std::uint64_t run_end, EntryOrder order,
                             DirectoryEntries& taken, DirectoryFrame& frame) const;
    std::optional<NodeBytes> node_in_place(ReadWindow& window, std::uint32_t offset, std::uint64_t run_end) const;
    // The node's bytes in place, or read as a chain into `spare`.
    Expected<NodeBytes> fetch_node(ReadWindow& window, std::uint32_t offset, std::uint64_t run_end,
                                   std::array<std::uint8_t, kNodeSize>& spare) const;
    // The entries of an indexed leaf, read again into `out` and held to what
    // the index says of them; the window reads on to `run_end`.
    Expected<std::span<const DatFileEntry>> read_leaf(ReadWindow& window, const DirectoryIndex::Piece& piece,
                                                      std::uint64_t run_end,
                                                      std::array<DatFileEntry, kNodeEntries>& out) const;
    Expected<void> too_many_entries(const NodeBytes& node, DirectoryFrame& frame) const;
    void note_child_runs(DirectoryFrame& frame) const;
    Expected<Bytes> read_chain_bytes(std::uint32_t offset, std::uint32_t size,
                                     const DatChainReader::Options& options) const;
    // Why a chain of `size` bytes cannot be read at all, if it cannot.
    Expected<void> check_chain_size(std::uint32_t size) const;

    std::unique_ptr<ByteSource> source_;
    std::uint64_t length_ = 0;  // file length at open; bounds every allocation
    DatHeader header_;
    // Kept for a well-formed tree (`indexed_`); empty otherwise.
    DirectoryIndex index_;
    bool indexed_ = false;
    // The sorted array: built at open for a tree that is not well formed,
    // on first request otherwise.
    std::unique_ptr<LazyDirectory> lazy_;
};

}  // namespace dat
