/*
 * Opens a path as one of the registered container kinds and forwards entry lookups and reads to
 * the chosen backend. open picks the kind by extension, or else by the first sibling file that
 * carries a kind's extension. open_named handles a regular file whose extension names no kind by
 * looking at its first bytes instead. open_as builds the backend through the kind's opener and
 * records the path and its identity. from wraps an already opened database or reader and sets no
 * path.
 */
#include "dattool/dat/container.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "archive/archive_backend.hpp"
#include "container_kinds.hpp"
#include "dat/dat_backend.hpp"
#include "dattool/dat/container_path.hpp"

namespace dat {
namespace {

// Something exists at `path` when its metadata can be read (links followed).
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

const ContainerKindInfo* kind_by_extension(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return nullptr;
    for (const auto& kind : container_kinds()) {
        // Extensions match in any ASCII case, so "FOO.ZRA" opens as an archive.
        if (extension_is(*extension, kind.extension)) return &kind;
    }
    return nullptr;
}

// The first kind that recognises the file's first bytes; unreadable or
// short files go to the last kind, whose reader judges them.
const ContainerKindInfo& kind_by_content(const std::filesystem::path& path) {
    std::array<std::uint8_t, 16> first{};
    std::size_t got = 0;
    if (auto file = PositionalFile::open(path)) {
        // A failed open or read leaves got at zero, and the kinds are then asked about an empty
        // prefix.
        if (auto read = file->read_up_to_at(first, 0)) got = *read;
    }
    for (const auto& kind : container_kinds()) {
        if (kind.recognises(std::span(first).first(got))) return kind;
    }
    return container_kinds().back();
}

}  // namespace

Container Container::from(DatDatabase database) { return Container(std::make_unique<DatBackend>(std::move(database))); }
Container Container::from(ZraReader reader) { return Container(std::make_unique<ArchiveBackend>(std::move(reader))); }

Expected<Container> Container::open(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    if (const auto* kind = kind_by_extension(raw)) return open_as(*kind, path);
    // The first sibling that exists decides, even when opening it fails.
    for (const auto& kind : container_kinds()) {
        // Any existing extension is replaced: for "data/x.bak" this tries "data/x.zra", then
        // "data/x.dat".
        if (const std::string sibling = with_extension(raw, kind.extension); exists(sibling)) {
            return open_as(kind, sibling);
        }
    }
    return fail(DatError::no_container(path));
}

Expected<Container> Container::open_named(const std::filesystem::path& path) {
    // Directories and missing paths go through open's extension and sibling rules.
    if (!is_regular_file(path.native())) return open(path);
    const auto* kind = kind_by_extension(path.native());
    // A regular file with an unknown extension is judged by its content rather than by its
    // siblings.
    return open_as(kind ? *kind : kind_by_content(path), path);
}

Expected<Container> Container::open_as(const ContainerKindInfo& kind, const std::filesystem::path& path) {
    auto backend = kind.open(path);
    if (!backend) return fail(std::move(backend.error()));
    Container container(std::move(*backend));
    container.path_ = path;
    // Entries read from a container made by from carry no path or identity, since only this path
    // sets them.
    container.identity_ = identity_of(path);
    return container;
}

Expected<ContainerEntry> Container::entry_at(std::uint64_t position) const { return backend_->entry_at(position); }

Expected<Bytes> Container::read_file(std::optional<std::string_view> namespace_label, std::uint32_t id,
                                     DataChecks checks) const {
    auto entry = find(namespace_label, id);
    if (!entry) return fail(std::move(entry.error()));
    return read(*entry, checks);
}

std::string ContainerEntry::name() const {
    // Ids print as eight upper-case hex digits; namespace "abc" with id 26 gives "abc:0000001A".
    if (ns) return fmt::format("{}:{:08X}", ns->as_str(), id);
    return fmt::format("{:08X}", id);
}

}  // namespace dat
