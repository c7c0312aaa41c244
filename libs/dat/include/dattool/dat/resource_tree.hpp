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
// form); a file's bytes are read and decoded when it is opened, one file at
// a time, and kept in a cache of bounded size. Every query may come from
// several threads at once.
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
#include <string>
#include <string_view>
#include <vector>

#include "dattool/dat/container.hpp"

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

    // Opens the container as Container::open_named does and takes the times
    // of the file it opened.
    static Expected<TreeSource> open(const std::filesystem::path& path);
};

struct TreeOptions {
    bool native_views = false;
    // Decoded bytes kept for files no longer open (open files keep theirs,
    // since their holders share them).
    std::size_t cache_bytes = 64 * 1024 * 1024;
};

// Why a tree could not be built: the source whose entries could not be
// walked, or the two sources (the same one twice for a repetition within
// one container) that both hold a (namespace, id), or whose namespaces
// would share a folder.
struct TreeBuildFailure {
    DatError error;
    std::size_t source = 0;
    std::optional<std::size_t> other_source;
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

    static std::expected<std::unique_ptr<ResourceTree>, TreeBuildFailure> build(std::vector<TreeSource> sources,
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
    // native view. Kept in the cache while anyone holds them and for a
    // while after.
    Expected<std::shared_ptr<const Bytes>> contents(NodeId node) const;

private:
    // One file: where its entry is and what naming and stat need.
    struct File {
        std::uint32_t id = 0;
        std::uint32_t type = 0;
        std::uint32_t size = 0;      // decoded size; an LRS file's stored size until it is decoded
        std::uint32_t position = 0;  // the entry's position in its container's walk
        std::uint16_t source = 0;
        bool lrs = false;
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

    ResourceTree(std::vector<TreeSource> sources, const TreeOptions& options);

    const Folder* folder_of(NodeId node) const;
    std::optional<std::size_t> file_index(NodeId node, bool& native) const;
    NodeId file_node(std::size_t index, bool native) const;
    Expected<ContainerEntry> entry_of(std::size_t index) const;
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
    NodeId first_file_node_ = 2;
    std::unique_ptr<State> state_;  // what queries learn and cache
};

}  // namespace dat
