#pragma once
// The files of one or more containers as a read-only tree of folders and
// loose files, named as unpack writes them: "{id:08X}.{type:04X}", directly
// in the root when all files share one namespace, otherwise in a folder per
// namespace (namespace_folder_name). With native views, a JPEG texture or a
// sound also appears as "{id:08X}.jpg" or "{id:08X}.wav" holding what
// extract writes for it. This is what a file-system front end (FUSE) serves;
// nothing here knows about one.
//
// The tree is built from the containers' indexes alone and keeps one
// 20-byte record per file; names are made from the records when asked.
// Listing a folder reads no file data (except, with native views, the first
// bytes of each texture and sound, once, to know whether it has a native
// form). A file is read where it is read: an open file (OpenFile) decodes
// only what each read asks for, continuing a compressed file's stream from
// where the last read stopped, so memory never follows the sizes files
// declare. Small files (up to kWholeFileLimit) and native views are decoded
// whole. Decoded files and the decoders open files keep between reads share
// one cache of bounded size. Every query may come from several threads at
// once.
//
// A file reads as a strict whole read (Container::read) gives it, or fails
// with that read's error: never other bytes, never more. An archive record
// with an index problem (outside its namespace's span, a repeated
// (namespace, id), stored bytes reaching into the header or index or
// shared with another entry) is listed and fails every read with the
// Corruption error that names it.
//
// Nodes are numbered: 1 is the root, then the namespace folders (when there
// are several), then two numbers per file (the file, its native view).

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

using NodeId = std::uint64_t;

struct FileTimes {
    timespec access{};
    timespec modification{};
    timespec change{};
};

// A container and the times of the file it was opened from.
struct TreeSource {
    Container container;
    FileTimes times;
    // How failures name it (the path as given, quoted).
    std::string name = "container";

    // Opens the container as Container::open_named does and takes the times
    // of the file it opened.
    static Expected<TreeSource> open(const std::filesystem::path& path);
};

struct TreeOptions {
    bool native_views = false;
    // What the cache holds between reads: decoded files and the decoders,
    // windows and walked block lists that open files keep. A read in
    // progress holds its own for its duration, and an open native view its
    // converted file.
    std::size_t cache_bytes = 64 * 1024 * 1024;
};

class ResourceTree;
class PartReader;

// One opening of a file: what a file handle of the mount holds. Its reads
// are fastest one at a time and in order (a compressed file's stream then
// continues where the last read stopped), but may come from any thread.
class OpenFile {
public:
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The decoded length, as attributes() reports it.
    std::uint64_t size() const { return size_; }

private:
    friend class ResourceTree;
    enum class Reading : std::uint8_t { Whole, Parts };
    explicit OpenFile(const ResourceTree& tree) : tree_(tree) {}

    const ResourceTree& tree_;
    // A native view's bytes, held while open; a small file's, for the one
    // read of a file read without an open.
    std::shared_ptr<const Bytes> held_;
    std::uint64_t handle_ = 0;  // what its parked reader is kept under
    bool unopened_ = false;     // a read without an open: its reader stays parked after it
    std::uint64_t size_ = 0;
    NodeId node_ = 0;
    std::size_t index_ = 0;
    Reading reading_ = Reading::Whole;
};

enum class NodeKind { Folder, File };

struct NodeAttributes {
    NodeKind kind = NodeKind::File;
    std::uint64_t size = 0;       // decoded (or converted) bytes; 0 for a folder
    std::uint32_t link_count = 1; // a folder: 2 plus its subfolders
    FileTimes times;
};

// One name of a folder listing and what a later listing resumes from.
struct ListedName {
    std::string name;
    NodeId node = 0;
    NodeKind kind = NodeKind::File;
    std::uint64_t next = 0;
};

class ResourceTree {
public:
    static constexpr NodeId kRoot = 1;

    // A source whose entries cannot be walked, two sources that both hold a
    // (namespace, id), or namespaces that would share a folder fail the
    // tree, the context naming the sources ("could not read the entries of
    // A", "A and B cannot be mounted together", "A cannot be mounted"). A
    // (namespace, id) repeated within one archive is one damaged file, not
    // a failure.
    static JobResult<std::unique_ptr<ResourceTree>> build(std::vector<TreeSource> sources,
                                                          const TreeOptions& options = {});
    ~ResourceTree();

    std::uint64_t file_count() const;
    bool is_folder(NodeId node) const;

    // The node called `name` in `folder`; none when there is no such name.
    // Errors only from reading a texture's or sound's first bytes for a
    // native name.
    Expected<std::optional<NodeId>> lookup(NodeId folder, std::string_view name) const;

    // A file's size needs reading only for an LRS-compressed DAT file
    // (decoded once, then remembered) and for a native view of one.
    Expected<NodeAttributes> attributes(NodeId node) const;
    // The size when it is known without reading anything.
    std::optional<NodeAttributes> known_attributes(NodeId node) const;

    // The names of `folder` in order, from position `from` (0 is the first
    // name; each ListedName says where the next one starts), handed to
    // `take` until it returns false or the folder ends. No file is read,
    // except for native views as the header says.
    void list(NodeId folder, std::uint64_t from, const std::function<bool(const ListedName&)>& take) const;

    // A file's bytes: what export writes, or extract's native file for a
    // native view, decoded whole (a file that declares more than
    // kMaxFileInMemory bytes is refused). Kept in the cache while anyone
    // holds them and for a while after.
    Expected<std::shared_ptr<const Bytes>> contents(NodeId node) const;

    // Files up to this length (decoded and stored) are decoded whole and
    // kept in the cache: the fastest way for the many small files; larger
    // ones are decoded where they are read.
    static constexpr std::uint64_t kWholeFileLimit = std::uint64_t{1} << 20;

    // Opens a file for reads at any offset. Fails for a file whose index
    // record is damaged, whose stored bytes lie outside the container or
    // (for a small file or a native view) whose bytes do not decode.
    Expected<std::unique_ptr<OpenFile>> open(NodeId node) const;
    // Up to out.size() bytes of the file from `offset` into `out`: how many,
    // fewer only at the file's end. A read that reaches the end also checks
    // that the data ends there.
    Expected<std::size_t> read(OpenFile& file, std::uint64_t offset, std::span<std::uint8_t> out) const;

    // A read of a file that was not opened: the bytes and errors of open()
    // and one read(), for a front end that has the kernel open files
    // without asking it. A large file's part reader is parked under its
    // node between reads, shared by all its readers.
    Expected<std::size_t> read(NodeId node, std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The file listed after `node` in its folder (files only, not native
    // views); none after a folder's last file or for a node that is no file.
    // What a front end reads ahead of a program that reads a folder in order.
    std::optional<NodeId> next_file(NodeId node) const;
    // Whether native views are shown: an open one holds its converted file.
    bool has_native_views() const { return options_.native_views; }

private:
    // One file: where its entry is and what naming and stat need.
    struct File {
        std::uint32_t id = 0;
        std::uint32_t type = 0;
        std::uint32_t size = 0;      // decoded size; an LRS file's stored size until it is decoded
        std::uint32_t position = 0;  // the entry's position in its container's walk
        std::uint16_t source = 0;
        bool lrs = false;
        bool damaged = false;  // an index problem: every read fails with it
    };
    // The files of one namespace: a run of files_, ascending by id.
    struct Folder {
        std::optional<ResourceNamespace> ns;
        std::string name;
        std::size_t first = 0;
        std::size_t end = 0;
        FileTimes times;  // the newest of its sources
    };
    struct State;
    class Builder;
    friend class OpenFile;

    ResourceTree(std::vector<TreeSource> sources, const TreeOptions& options);

    const Folder* folder_of(NodeId node) const;
    std::optional<std::size_t> file_index(NodeId node, bool& native) const;
    // A file's two nodes: the file itself and its native view.
    enum class View { File, Native };
    NodeId file_node(std::size_t index, View view) const;
    Expected<ContainerEntry> entry_of(std::size_t index) const;
    // The index problem of a damaged file.
    DatError damage_of(std::size_t index) const;
    Expected<std::shared_ptr<const Bytes>> decode_whole(NodeId node, std::size_t index, bool native) const;
    Expected<std::shared_ptr<const Bytes>> decode_file(NodeId node, std::size_t index, const ContainerEntry& entry) const;
    Expected<void> start_reads(OpenFile& file, NodeId node) const;
    Expected<void> hold_native_view(OpenFile& file) const;
    Expected<void> prepare_reads(OpenFile& file) const;
    Expected<void> prepare_unopened_read(OpenFile& file) const;
    Expected<void> read_part(OpenFile& file, std::uint64_t offset, std::span<std::uint8_t> out) const;
    Expected<std::unique_ptr<PartReader>> part_reader(const OpenFile& file, const ContainerEntry& entry) const;
    void forget(std::uint64_t handle) const;
    Expected<std::uint32_t> decoded_size(std::size_t index) const;
    Expected<bool> has_native_view(std::size_t index) const;
    std::optional<bool> known_native_view(std::size_t index) const;
    NodeAttributes file_attributes(std::size_t index, std::uint64_t size) const;
    NodeAttributes folder_attributes(const Folder& folder) const;
    std::optional<std::size_t> find_in(const Folder& folder, std::uint32_t id) const;

    std::vector<TreeSource> sources_;
    TreeOptions options_;
    std::vector<Folder> folders_;
    std::vector<File> files_;
    // Index problems by (source << 32 | position), for files marked damaged.
    std::unordered_map<std::uint64_t, DatError> damage_;
    NodeId first_file_node_ = 2;
    std::unique_ptr<State> state_;  // what queries learn and cache
};

}  // namespace dat
