#pragma once
// An open DAT database: the header, the whole directory loaded at open, and
// the file, from which each request reads a block chain again. Read only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/dat_chain.hpp"
#include "dattool/dat/dat_directory.hpp"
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

    const DatHeader& header() const { return header_; }
    const DatDirectory& files() const { return files_; }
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
    struct DirectoryEntries {
        EntryList list;
        bool ascending = true;
        void append(std::span<const DatFileEntry> more);
        // Notes the rise of `added`, the last entries of the list.
        void note_rise(std::span<const DatFileEntry> added);
    };

    DatDatabase(std::unique_ptr<ByteSource> source, std::uint64_t length, const DatHeader& header)
        : source_(std::move(source)), length_(length), header_(header) {}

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
    Expected<void> too_many_entries(const NodeBytes& node, DirectoryFrame& frame) const;
    void note_child_runs(DirectoryFrame& frame) const;
    Expected<Bytes> read_chain_bytes(std::uint32_t offset, std::uint32_t size,
                                     const DatChainReader::Options& options) const;
    // Why a chain of `size` bytes cannot be read at all, if it cannot.
    Expected<void> check_chain_size(std::uint32_t size) const;

    std::unique_ptr<ByteSource> source_;
    std::uint64_t length_ = 0;  // file length at open; bounds every allocation
    DatHeader header_;
    DatDirectory files_;
};

}  // namespace dat
