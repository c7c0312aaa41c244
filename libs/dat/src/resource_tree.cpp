#include "dattool/dat/resource_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "dattool/common/parse_id.hpp"
#include "dattool/common/quoted_path.hpp"
#include "dattool/dat/entry_data.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/lrs.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/dat/well_known.hpp"
#include "part_readers.hpp"
#include "tree_cache.hpp"

namespace dat {
namespace {

constexpr std::size_t kIdDigits = 8;
// Enough leading bytes of a record to tell whether it has a native form:
// a texture's format code and image offset, a sound's format block.
constexpr std::size_t kNativeHeadBytes = std::max(kTextureImageOffset, kSoundSamplesOffset);

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

FileTimes newest(const FileTimes& a, const FileTimes& b) {
    return {later(a.access, b.access) ? a.access : b.access,
            later(a.modification, b.modification) ? a.modification : b.modification,
            later(a.change, b.change) ? a.change : b.change};
}

// "{id}.jpg" or "{id}.wav" for ids whose kind can have a native file.
std::optional<std::string_view> native_extension(std::uint32_t id) {
    switch (resource_prefix(id)) {
        case kTexturePrefix: return "jpg";
        case kSoundPrefix: return "wav";
        default: return std::nullopt;
    }
}

// How much longer the native file is than its record. Both conversions put
// a fixed header before the record's tail from a fixed offset, so the
// difference is the same for every record that converts; it is taken from
// the shortest such record rather than restated here.
std::int64_t native_length_change(std::uint32_t id) {
    static const auto change_for = [](std::uint32_t kind_id, Bytes shortest) {
        const auto converted = native_file(kind_id, shortest);
        return static_cast<std::int64_t>(converted ? converted->bytes.size() : 0) -
               static_cast<std::int64_t>(shortest.size());
    };
    static const std::int64_t texture = [] {
        Bytes record(kTextureImageOffset, 0);
        for (std::size_t i = 0; i < 4; ++i) record[kTextureFormatOffset + i] = (kJpegTextureFormat >> (8 * i)) & 0xFF;
        return change_for(std::uint32_t{kTexturePrefix} << 24, record);
    }();
    static const std::int64_t sound = change_for(std::uint32_t{kSoundPrefix} << 24, Bytes(kSoundSamplesOffset, 0));
    return resource_prefix(id) == kTexturePrefix ? texture : sound;
}

std::uint64_t damage_key(std::size_t source, std::uint32_t position) {
    return (static_cast<std::uint64_t>(source) << 32) | position;
}

bool is_upper_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

// ---------------------------------------------------------------- sources

Expected<TreeSource> TreeSource::open(const std::filesystem::path& path) {
    auto container = Container::open_named(path);
    if (!container) return fail(std::move(container.error()));
    struct stat info {};
    if (::stat(container->path().c_str(), &info) != 0) return fail(IoError::last_os_error());
    return TreeSource{std::move(*container), FileTimes{info.st_atim, info.st_mtim, info.st_ctim}, common::quoted(path)};
}

// ---------------------------------------------------------------- state

struct ResourceTree::State {
    enum : std::uint8_t { kUnknown, kPresent, kAbsent };

    explicit State(std::size_t files, const TreeOptions& options)
        : cache(options.cache_bytes),
          native(options.native_views ? std::make_unique<std::atomic<std::uint8_t>[]>(files) : nullptr) {}

    TreeCache cache;
    std::unique_ptr<std::atomic<std::uint8_t>[]> native;  // per file, with native views
    std::mutex sizes_mutex;
    std::unordered_map<std::size_t, std::uint32_t> decoded_sizes;  // LRS files read so far
    std::atomic<std::uint64_t> next_handle{1};
};

// ---------------------------------------------------------------- building

// Collects every source's entries, groups them by namespace and checks that
// no (namespace, id) is taken by two sources and no folder name twice. An
// archive's index is checked as a strict walk checks it, but a record with
// a problem is marked damaged instead of failing the tree: it is listed,
// and reading it fails with that problem.
class ResourceTree::Builder {
public:
    explicit Builder(ResourceTree& tree) : tree_(tree) {}

    JobResult<void> run() {
        if (tree_.sources_.size() > UINT16_MAX) return job_failure(DatError::other("too many containers"));
        for (std::size_t source = 0; source < tree_.sources_.size(); ++source) {
            auto walked = collect(source);
            if (!walked) return job_failure(std::move(walked.error()), "could not read the entries of " + name_of(source));
        }
        order_namespaces();
        std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
            return std::tie(a.folder, a.file.id, a.file.source, a.file.position) <
                   std::tie(b.folder, b.file.id, b.file.source, b.file.position);
        });
        if (auto unique = merge_repeats(); !unique) return unique;
        make_folders();
        return check_folder_names();
    }

private:
    struct Record {
        File file;
        std::uint32_t folder = 0;  // index into namespaces_, then into the folders
    };
    struct Namespace {
        std::optional<ResourceNamespace> ns;
        std::size_t first_source = 0;
    };

    // The entries of one source as its walk gives them, a damaged one
    // marked: it is listed, and reading it fails with its problem.
    Expected<void> collect(std::size_t source) {
        for (auto walker = tree_.sources_[source].container.walk(WalkChecks::Marked);;) {
            auto entry = walker.next();
            if (!entry) return fail(std::move(entry.error()));
            if (!*entry) {
                auto apart = walker.damage_after_walk();
                if (!apart) return fail(std::move(apart.error()));
                for (auto& damage : *apart) {
                    mark_damaged(source, static_cast<std::uint32_t>(damage.position), std::move(damage.error));
                }
                return {};
            }
            const ContainerEntry& e = **entry;
            const auto position = static_cast<std::uint32_t>(walker.position() - 1);
            if (walker.damage()) mark_damaged(source, position, *walker.damage());
            add(source, position, e.ns, e.id, e.type, e.size, e.lrs);
        }
    }

    void add(std::size_t source, std::uint32_t position, const std::optional<ResourceNamespace>& ns, std::uint32_t id,
             std::uint32_t type, std::uint32_t size, bool lrs) {
        // Files come grouped by namespace, so the lookup runs once per run.
        const ResourceNamespace::Raw bytes = ns ? ns->bytes() : ResourceNamespace::Raw{};
        if (bytes != last_bytes_) {
            last_bytes_ = bytes;
            last_index_ = namespace_index(ns, source);
        }
        File file;
        file.id = id;
        file.type = type;
        file.size = size;
        file.position = position;
        file.source = static_cast<std::uint16_t>(source);
        file.lrs = lrs;
        records_.push_back({file, last_index_});
    }

    // The first problem of a record is the one it reports.
    void mark_damaged(std::size_t source, std::uint32_t position, DatError error) {
        tree_.damage_.try_emplace(damage_key(source, position), std::move(error));
    }

    std::uint32_t namespace_index(const std::optional<ResourceNamespace>& ns, std::size_t source) {
        const ResourceNamespace::Raw bytes = ns ? ns->bytes() : ResourceNamespace::Raw{};
        const auto [it, added] = index_.try_emplace(bytes, static_cast<std::uint32_t>(namespaces_.size()));
        if (added) namespaces_.push_back({ns, source});
        return it->second;
    }

    // Folder order is namespace byte order (none first): renumber.
    void order_namespaces() {
        std::vector<std::uint32_t> rank(namespaces_.size());
        std::uint32_t next = 0;
        std::vector<Namespace> ordered;
        for (const auto& [bytes, index] : index_) {
            rank[index] = next++;
            ordered.push_back(namespaces_[index]);
        }
        namespaces_ = std::move(ordered);
        for (auto& record : records_) record.folder = rank[record.folder];
    }

    // A (namespace, id) of two sources refuses the tree. Records repeated
    // within one source become one name whose reads fail: the index names
    // two files there, and neither can be told to be the one.
    JobResult<void> merge_repeats() {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            Record& record = records_[i];
            if (kept > 0) {
                Record& last = records_[kept - 1];
                if (last.folder == record.folder && last.file.id == record.file.id) {
                    if (last.file.source != record.file.source) return refuse_repeat(last, record);
                    merge_into(last, record);
                    continue;
                }
            }
            records_[kept++] = record;
        }
        records_.resize(kept);
        for (auto& record : records_) {
            record.file.damaged = tree_.damage_.contains(damage_key(record.file.source, record.file.position));
        }
        return {};
    }

    std::unexpected<JobError> refuse_repeat(const Record& a, const Record& b) const {
        const auto& ns = namespaces_[a.folder].ns;
        return job_failure(DatError::duplicate_namespaced_id(ns ? std::string(ns->as_str()) : "-", a.file.id),
                           cannot_be_mounted(a.file.source, b.file.source));
    }

    const std::string& name_of(std::size_t source) const { return tree_.sources_[source].name; }

    // "A and B cannot be mounted together", or "A cannot be mounted".
    std::string cannot_be_mounted(std::size_t a, std::size_t b) const {
        if (a == b) return name_of(a) + " cannot be mounted";
        return name_of(a) + " and " + name_of(b) + " cannot be mounted together";
    }

    // The kept record takes the repeat's problem (the index check finds
    // every repeat; the duplicate error stands in should it not).
    void merge_into(const Record& kept, const Record& repeat) {
        const auto key = damage_key(kept.file.source, kept.file.position);
        if (tree_.damage_.contains(key)) return;
        auto problem = tree_.damage_.find(damage_key(repeat.file.source, repeat.file.position));
        const auto& ns = namespaces_[kept.folder].ns;
        tree_.damage_.emplace(key, problem != tree_.damage_.end()
                                       ? problem->second
                                       : DatError::duplicate_namespaced_id(ns ? std::string(ns->as_str()) : "-",
                                                                           kept.file.id));
    }

    void make_folders() {
        tree_.files_.reserve(records_.size());
        for (std::size_t n = 0; n < namespaces_.size(); ++n) {
            Folder folder;
            folder.ns = namespaces_[n].ns;
            folder.name = namespace_folder_name(folder.ns ? folder.ns->as_str() : "");
            folder.times = tree_.sources_[namespaces_[n].first_source].times;
            tree_.folders_.push_back(std::move(folder));
        }
        for (const Record& record : records_) {
            Folder& folder = tree_.folders_[record.folder];
            if (folder.first == folder.end) folder.first = tree_.files_.size();
            folder.times = newest(folder.times, tree_.sources_[record.file.source].times);
            tree_.files_.push_back(record.file);
            folder.end = tree_.files_.size();
        }
        std::vector<Record>().swap(records_);
    }

    // Labels that differ only in the characters a folder name flattens
    // ("eor/portal", "eor:portal") cannot both have a folder.
    JobResult<void> check_folder_names() const {
        std::map<std::string_view, std::size_t> seen;
        for (std::size_t n = 0; n < tree_.folders_.size(); ++n) {
            const auto [it, added] = seen.try_emplace(tree_.folders_[n].name, n);
            if (added) continue;
            const auto label = [&](std::size_t i) {
                const auto& ns = tree_.folders_[i].ns;
                return common::quoted(std::string_view(ns ? ns->as_str() : ""));
            };
            return job_failure(
                DatError::other(fmt::format("namespaces {} and {} would share the folder {}", label(it->second),
                                            label(n), common::quoted(std::string_view(tree_.folders_[n].name)))),
                cannot_be_mounted(namespaces_[it->second].first_source, namespaces_[n].first_source));
        }
        return {};
    }

    ResourceTree& tree_;
    std::vector<Record> records_;
    std::vector<Namespace> namespaces_;
    std::map<ResourceNamespace::Raw, std::uint32_t> index_;
    std::optional<ResourceNamespace::Raw> last_bytes_;
    std::uint32_t last_index_ = 0;
};

JobResult<std::unique_ptr<ResourceTree>> ResourceTree::build(std::vector<TreeSource> sources,
                                                           const TreeOptions& options) {
    std::unique_ptr<ResourceTree> tree(new ResourceTree(std::move(sources), options));
    if (auto built = Builder(*tree).run(); !built) return std::unexpected(std::move(built.error()));
    tree->first_file_node_ = kRoot + 1 + (tree->folders_.size() > 1 ? tree->folders_.size() : 0);
    tree->state_ = std::make_unique<State>(tree->files_.size(), options);
    return tree;
}

ResourceTree::ResourceTree(std::vector<TreeSource> sources, const TreeOptions& options)
    : sources_(std::move(sources)), options_(options) {
    // The name table's record stays this small: a million files take 20 MB.
    static_assert(sizeof(File) == 20);
}

ResourceTree::~ResourceTree() = default;

std::uint64_t ResourceTree::file_count() const { return files_.size(); }

// ---------------------------------------------------------------- nodes

const ResourceTree::Folder* ResourceTree::folder_of(NodeId node) const {
    if (folders_.size() == 1) return node == kRoot ? &folders_[0] : nullptr;
    if (node > kRoot && node < first_file_node_) return &folders_[node - kRoot - 1];
    return nullptr;
}

bool ResourceTree::is_folder(NodeId node) const { return node == kRoot || folder_of(node) != nullptr; }

std::optional<std::size_t> ResourceTree::file_index(NodeId node, bool& native) const {
    if (node < first_file_node_) return std::nullopt;
    const std::uint64_t index = (node - first_file_node_) / 2;
    if (index >= files_.size()) return std::nullopt;
    native = (node - first_file_node_) % 2 == 1;
    return static_cast<std::size_t>(index);
}

NodeId ResourceTree::file_node(std::size_t index, View view) const {
    const bool native = view == View::Native;
    return first_file_node_ + 2 * static_cast<NodeId>(index) + (native ? 1 : 0);
}

std::optional<NodeId> ResourceTree::next_file(NodeId node) const {
    bool native = false;
    const auto index = file_index(node, native);
    if (!index || *index + 1 >= files_.size()) return std::nullopt;
    // Folders are consecutive runs of files_, in order: the next file is in
    // another folder exactly when a folder starts with it.
    const auto starts = std::lower_bound(folders_.begin(), folders_.end(), *index + 1,
                                         [](const Folder& folder, std::size_t at) { return folder.first < at; });
    if (starts != folders_.end() && starts->first == *index + 1) return std::nullopt;
    return file_node(*index + 1, View::File);
}

std::optional<std::size_t> ResourceTree::find_in(const Folder& folder, std::uint32_t id) const {
    const auto begin = files_.begin() + static_cast<std::ptrdiff_t>(folder.first);
    const auto end = files_.begin() + static_cast<std::ptrdiff_t>(folder.end);
    const auto it = std::lower_bound(begin, end, id, [](const File& file, std::uint32_t key) { return file.id < key; });
    if (it == end || it->id != id) return std::nullopt;
    return static_cast<std::size_t>(it - files_.begin());
}

Expected<ContainerEntry> ResourceTree::entry_of(std::size_t index) const {
    const File& file = files_[index];
    return sources_[file.source].container.entry_at(file.position);
}

// ---------------------------------------------------------------- queries

Expected<std::optional<NodeId>> ResourceTree::lookup(NodeId folder_node, std::string_view name) const {
    const Folder* folder = folder_of(folder_node);
    if (!folder) {
        if (folder_node != kRoot) return std::optional<NodeId>();
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (folders_[i].name == name) return std::optional<NodeId>(kRoot + 1 + i);
        }
        return std::optional<NodeId>();
    }
    // "{id:08X}." then the type, or a native extension.
    if (name.size() <= kIdDigits + 1 || name[kIdDigits] != '.' || !is_upper_hex(name.substr(0, kIdDigits))) {
        return std::optional<NodeId>();
    }
    const auto id = common::parse_u32_radix(name.substr(0, kIdDigits), 16);
    const auto index = id ? find_in(*folder, *id) : std::nullopt;
    if (!index) return std::optional<NodeId>();
    if (name == loose_file_name(files_[*index].id, files_[*index].type)) return std::optional(file_node(*index, View::File));
    const auto extension = native_extension(*id);
    if (!options_.native_views || !extension || name.substr(kIdDigits + 1) != *extension) {
        return std::optional<NodeId>();
    }
    auto native = has_native_view(*index);
    if (!native) return fail(std::move(native.error()));
    return *native ? std::optional(file_node(*index, View::Native)) : std::nullopt;
}

NodeAttributes ResourceTree::folder_attributes(const Folder& folder) const {
    return NodeAttributes{NodeKind::Folder, 0, 2, folder.times};
}

NodeAttributes ResourceTree::file_attributes(std::size_t index, std::uint64_t size) const {
    const File& file = files_[index];
    return NodeAttributes{NodeKind::File, size, 1, sources_[file.source].times};
}

std::optional<NodeAttributes> ResourceTree::known_attributes(NodeId node) const {
    if (const Folder* folder = folder_of(node)) return folder_attributes(*folder);
    if (node == kRoot) {
        FileTimes times;
        for (const auto& source : sources_) times = newest(times, source.times);
        return NodeAttributes{NodeKind::Folder, 0, static_cast<std::uint32_t>(2 + folders_.size()), times};
    }
    bool native = false;
    const auto index = file_index(node, native);
    if (!index) return std::nullopt;
    std::optional<std::uint32_t> size;
    if (!files_[*index].lrs) {
        size = files_[*index].size;
    } else {
        std::lock_guard lock(state_->sizes_mutex);
        if (auto it = state_->decoded_sizes.find(*index); it != state_->decoded_sizes.end()) size = it->second;
    }
    if (!size) return std::nullopt;
    if (!native) return file_attributes(*index, *size);
    if (known_native_view(*index) != true) return std::nullopt;
    return file_attributes(*index, static_cast<std::uint64_t>(*size + native_length_change(files_[*index].id)));
}

Expected<NodeAttributes> ResourceTree::attributes(NodeId node) const {
    if (auto known = known_attributes(node)) return *known;
    bool native = false;
    const auto index = file_index(node, native);
    if (!index) return fail(DatError::other(fmt::format("no node {}", node)));
    auto size = decoded_size(*index);
    if (!size) return fail(std::move(size.error()));
    if (!native) return file_attributes(*index, *size);
    auto present = has_native_view(*index);
    if (!present) return fail(std::move(present.error()));
    if (!*present) return fail(DatError::other(fmt::format("file {:08X} has no native form", files_[*index].id)));
    return file_attributes(*index, static_cast<std::uint64_t>(*size + native_length_change(files_[*index].id)));
}

// An LRS file's decoded length is the size its stream declares in its
// first four bytes: a strict read of a stream that decodes to another
// length fails, so no read can show a different one.
Expected<std::uint32_t> ResourceTree::decoded_size(std::size_t index) const {
    const File& file = files_[index];
    if (!file.lrs) return file.size;
    {
        std::lock_guard lock(state_->sizes_mutex);
        if (auto it = state_->decoded_sizes.find(index); it != state_->decoded_sizes.end()) return it->second;
    }
    auto entry = entry_of(index);
    if (!entry) return fail(std::move(entry.error()));
    // A stream shorter than its size field declares nothing: no strict read
    // of it can succeed.
    if (entry->stored_size < sizeof(std::uint32_t)) {
        return fail(DatError::corruption(
            fmt::format("file {:08X}: LRS data of {} bytes has no size field", file.id, entry->stored_size)));
    }
    auto stated = sources_[file.source].container.backend().stream_declared_size(*entry);
    if (!stated) return fail(std::move(stated.error()));
    const std::uint32_t declared_size = stated->value_or(0);
    const auto* declared = &declared_size;
    std::lock_guard lock(state_->sizes_mutex);
    state_->decoded_sizes[index] = *declared;
    return *declared;
}

DatError ResourceTree::damage_of(std::size_t index) const {
    return damage_.at(damage_key(files_[index].source, files_[index].position));
}

std::optional<bool> ResourceTree::known_native_view(std::size_t index) const {
    if (!state_->native || !native_extension(files_[index].id)) return false;
    const auto known = state_->native[index].load(std::memory_order_relaxed);
    if (known == State::kUnknown) return std::nullopt;
    return known == State::kPresent;
}

Expected<bool> ResourceTree::has_native_view(std::size_t index) const {
    if (const auto known = known_native_view(index)) return *known;
    if (files_[index].damaged) return fail(damage_of(index));
    auto entry = entry_of(index);
    if (!entry) return fail(std::move(entry.error()));
    auto head = read_entry_prefix(sources_[files_[index].source].container, *entry, kNativeHeadBytes);
    if (!head) return fail(std::move(head.error()));
    const bool present = native_file(files_[index].id, *head).has_value();
    state_->native[index].store(present ? State::kPresent : State::kAbsent, std::memory_order_relaxed);
    return present;
}

void ResourceTree::list(NodeId folder_node, std::uint64_t from,
                        const std::function<bool(const ListedName&)>& take) const {
    const Folder* folder = folder_of(folder_node);
    if (!folder) {
        if (folder_node != kRoot) return;
        for (std::uint64_t i = from; i < folders_.size(); ++i) {
            if (!take(ListedName{folders_[i].name, kRoot + 1 + i, NodeKind::Folder, i + 1})) return;
        }
        return;
    }
    // Position 2k is the k-th file, 2k+1 its native view.
    const std::uint64_t end = 2 * static_cast<std::uint64_t>(folder->end - folder->first);
    for (std::uint64_t at = from; at < end; ++at) {
        const std::size_t index = folder->first + static_cast<std::size_t>(at / 2);
        const File& file = files_[index];
        std::string name;
        if (at % 2 == 0) {
            name = loose_file_name(file.id, file.type);
        } else {
            // A record that cannot be read shows no native view here; its
            // own name reports the damage when it is opened.
            const auto native = has_native_view(index);
            if (!native || !*native) continue;
            name = id_file_name(file.id, *native_extension(file.id));
        }
        if (!take(ListedName{std::move(name), file_node(index, at % 2 == 1 ? View::Native : View::File), NodeKind::File, at + 1})) return;
    }
}

// ---------------------------------------------------------------- reading

namespace {

// A request that meets an allocation it cannot make (or any other
// exception from below) fails like any damaged file: the tree serves on.
template <class Body>
auto without_exceptions(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(DatError::other("out of memory"));
    } catch (const std::exception& error) {
        return fail(DatError::other(error.what()));
    }
}

}  // namespace

Expected<std::shared_ptr<const Bytes>> ResourceTree::contents(NodeId node) const {
    if (auto cached = state_->cache.find(node)) return cached;
    bool native = false;
    const auto index = file_index(node, native);
    if (!index) return fail(DatError::other(fmt::format("no file {}", node)));
    return without_exceptions([&] { return decode_whole(node, *index, native); });
}

Expected<std::shared_ptr<const Bytes>> ResourceTree::decode_whole(NodeId node, std::size_t index, bool native) const {
    const File& file = files_[index];
    if (file.damaged) return fail(damage_of(index));
    if (native) {
        auto record = contents(file_node(index, View::File));
        if (!record) return record;
        auto converted = native_file(file.id, **record);
        if (!converted) return fail(DatError::other(fmt::format("file {:08X} has no native form", file.id)));
        return state_->cache.keep(node, std::make_shared<const Bytes>(std::move(converted->bytes)));
    }
    auto entry = entry_of(index);
    if (!entry) return fail(std::move(entry.error()));
    return decode_file(node, index, *entry);
}

// For callers that hold the file's entry already: reading it again would
// cost a read of the index.
Expected<std::shared_ptr<const Bytes>> ResourceTree::decode_file(NodeId node, std::size_t index,
                                                                 const ContainerEntry& entry) const {
    const File& file = files_[index];
    auto bytes = sources_[file.source].container.read(entry);
    if (!bytes) return fail(std::move(bytes.error()));
    if (file.lrs) {
        std::lock_guard lock(state_->sizes_mutex);
        state_->decoded_sizes[index] = static_cast<std::uint32_t>(bytes->size());
    }
    return state_->cache.keep(node, std::make_shared<const Bytes>(std::move(*bytes)));
}

namespace {

// Open files' handles count up from 1; a node's key has the top bit set,
// so a reader parked under one is never taken for the other.
constexpr std::uint64_t kNodeKeys = std::uint64_t{1} << 63;

}  // namespace

Expected<std::unique_ptr<OpenFile>> ResourceTree::open(NodeId node) const {
    return without_exceptions([&]() -> Expected<std::unique_ptr<OpenFile>> {
        std::unique_ptr<OpenFile> file(new OpenFile(*this));
        file->handle_ = state_->next_handle.fetch_add(1, std::memory_order_relaxed);
        if (auto ready = start_reads(*file, node); !ready) return fail(ready.error());
        return file;
    });
}

Expected<std::size_t> ResourceTree::read(NodeId node, std::uint64_t offset, std::span<std::uint8_t> out) const {
    OpenFile file(*this);
    file.handle_ = node | kNodeKeys;
    file.unopened_ = true;
    if (auto ready = without_exceptions([&] { return start_reads(file, node); }); !ready) return fail(ready.error());
    return read(file, offset, out);
}

// What an open and a read without one both check first.
Expected<void> ResourceTree::start_reads(OpenFile& file, NodeId node) const {
    bool native = false;
    const auto index = file_index(node, native);
    if (!index) return fail(DatError::other(fmt::format("no file {}", node)));
    if (files_[*index].damaged) return fail(damage_of(*index));
    file.node_ = node;
    file.index_ = *index;
    if (native) return hold_native_view(file);
    return file.unopened_ ? prepare_unopened_read(file) : prepare_reads(file);
}

// Converted whole, and held while open: making it again for each read
// would decode the whole record each time.
Expected<void> ResourceTree::hold_native_view(OpenFile& file) const {
    auto bytes = contents(file.node_);
    if (!bytes) return fail(std::move(bytes.error()));
    file.held_ = std::move(*bytes);
    file.size_ = file.held_->size();
    return {};
}

// A small file is decoded now, so that damage shows at the open; its reads
// find it in the cache (or decode it again). A larger one gets a part
// reader, which also checks at once what can be checked before decoding.
Expected<void> ResourceTree::prepare_reads(OpenFile& file) const {
    auto size = decoded_size(file.index_);
    if (!size) return fail(std::move(size.error()));
    file.size_ = *size;
    auto entry = entry_of(file.index_);
    if (!entry) return fail(std::move(entry.error()));
    if (*size <= kWholeFileLimit && entry->stored_size <= kWholeFileLimit) {
        if (state_->cache.find(file.node_)) return {};
        if (auto bytes = decode_file(file.node_, file.index_, *entry); !bytes) return fail(std::move(bytes.error()));
        return {};
    }
    file.reading_ = OpenFile::Reading::Parts;
    auto reader = part_reader(file, *entry);
    if (!reader) return fail(std::move(reader.error()));
    state_->cache.park(file.handle_, std::move(*reader));
    return {};
}

// A read without an open prepares only itself: a small file comes from the
// cache or is decoded, and held for this read; a larger one's read takes
// the reader parked under the node, or makes one.
Expected<void> ResourceTree::prepare_unopened_read(OpenFile& file) const {
    auto size = decoded_size(file.index_);
    if (!size) return fail(std::move(size.error()));
    file.size_ = *size;
    file.reading_ = OpenFile::Reading::Parts;
    if (*size > kWholeFileLimit) return {};
    if ((file.held_ = state_->cache.find(file.node_))) {
        file.reading_ = OpenFile::Reading::Whole;
        return {};
    }
    auto entry = entry_of(file.index_);
    if (!entry) return fail(std::move(entry.error()));
    if (entry->stored_size > kWholeFileLimit) return {};
    auto bytes = decode_file(file.node_, file.index_, *entry);
    if (!bytes) return fail(std::move(bytes.error()));
    file.held_ = std::move(*bytes);
    file.reading_ = OpenFile::Reading::Whole;
    return {};
}

Expected<std::unique_ptr<PartReader>> ResourceTree::part_reader(const OpenFile& file, const ContainerEntry& entry) const {
    const File& record = files_[file.index_];
    const Container& container = sources_[record.source].container;
    if (file.reading_ == OpenFile::Reading::Whole) return fail(DatError::other("a file read whole has no part reader"));
    return dat::part_reader(container, entry, record.position, file.size_);
}

Expected<std::size_t> ResourceTree::read(OpenFile& file, std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= file.size_ || out.empty()) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), file.size_ - offset)));
    auto done = without_exceptions([&] { return read_part(file, offset, out); });
    if (!done) return fail(std::move(done.error()));
    return out.size();
}

Expected<void> ResourceTree::read_part(OpenFile& file, std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (file.reading_ == OpenFile::Reading::Whole) {
        auto bytes = file.held_ ? Expected<std::shared_ptr<const Bytes>>(file.held_) : contents(file.node_);
        if (!bytes) return fail(std::move(bytes.error()));
        if (offset + out.size() > (*bytes)->size()) {
            return fail(DatError::corruption(
                fmt::format("file {:08X} decodes to {} bytes, not {}", files_[file.index_].id, (*bytes)->size(), file.size_)));
        }
        std::memcpy(out.data(), (*bytes)->data() + offset, out.size());
        return {};
    }
    auto reader = state_->cache.take(file.handle_);
    if (!reader) {
        auto entry = entry_of(file.index_);
        if (!entry) return fail(std::move(entry.error()));
        auto made = part_reader(file, *entry);
        if (!made) return fail(std::move(made.error()));
        reader = std::move(*made);
    }
    if (auto read = reader->read(offset, out); !read) return read;
    state_->cache.park(file.handle_, std::move(reader));
    return {};
}

void ResourceTree::forget(std::uint64_t handle) const { state_->cache.forget(handle); }

OpenFile::~OpenFile() {
    if (!unopened_) tree_.forget(handle_);
}

}  // namespace dat
