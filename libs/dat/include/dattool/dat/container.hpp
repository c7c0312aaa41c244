#pragma once
// Any kind of container behind one interface, chosen when it is opened by
// the registry of kinds: a DAT database or a ZRA archive today. Every
// whole-container job is a loop over its entries:
//
//   auto container = Container::open(path);        // by the provider rules
//   for (auto walker = container->walk();;) {      // list's order
//       auto entry = walker.next();                 // ContainerEntry or error
//       ...container->read(**entry)...              // decoded bytes
//   }
//
// What differs by kind lives in the kind's backend (container_backend.hpp);
// a report whose text differs by kind asks the backend's describer(). The
// readers of each kind (DatDatabase, ZraReader) stay public for programs
// that open one kind on purpose.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dattool/dat/container_backend.hpp"
#include "dattool/dat/container_entry.hpp"
#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/namespace.hpp"

namespace dat {

class DatDatabase;
class ZraReader;
struct ContainerKindInfo;

// The entries in list's order: ascending id for a DAT, index order
// (namespace bytes, then id) for an archive. An entry that cannot be read,
// or (but in WalkChecks::Marked walks) fails the walk's checks, is an error
// at its place; the entries before it have been returned.
class EntryWalker {
public:
    explicit EntryWalker(std::unique_ptr<EntryCursor> cursor) : cursor_(std::move(cursor)) {}

    Expected<std::optional<ContainerEntry>> next() {
        auto entry = cursor_->next();
        if (entry && *entry) ++position_;
        return entry;
    }
    // How many entries next() has returned so far.
    std::uint64_t position() const { return position_; }
    // WalkChecks::Marked: the index problem of the entry just returned.
    const std::optional<DatError>& damage() const { return cursor_->damage(); }
    // WalkChecks::Marked, after the last entry: the problems that needed the
    // whole index, by the entries' places in the walk.
    Expected<std::vector<EntryDamage>> damage_after_walk() { return cursor_->damage_after_walk(); }

private:
    std::unique_ptr<EntryCursor> cursor_;
    std::uint64_t position_ = 0;
};

class Container {
public:
    // Extension "zra" or "dat" (any ASCII case) picks the kind; any other
    // path tries its ".zra" sibling, then its ".dat" sibling, the first that
    // exists deciding even when it fails to open. With neither, an Other
    // error: "Could not open provider for "PATH". Expected .zra or .dat".
    static Expected<Container> open(const std::filesystem::path& path);
    // The rule of the commands that came later (unpack, convert, verify,
    // diff, mount): a path naming an existing regular file opens that very
    // file, as its extension says or, for any other name, by its first bytes
    // (each kind recognises its own). Only where no such file exists does
    // open()'s rule apply, siblings included: "backup.bak" is never read as
    // the "backup.dat" beside it.
    static Expected<Container> open_named(const std::filesystem::path& path);
    static Container from(DatDatabase database);
    static Container from(ZraReader reader);
    explicit Container(std::unique_ptr<ContainerBackend> backend) : backend_(std::move(backend)) {}

    ContainerKind kind() const { return backend_->kind(); }
    std::string_view kind_label() const { return backend_->kind_label(); }  // "DAT" or "ZRA"
    // DAT: the directory's entries; archive: the header's entry_count.
    std::uint64_t file_count() const { return backend_->file_count(); }
    // The container file's length in bytes, taken when it was opened.
    std::uint64_t file_len() const { return backend_->file_len(); }

    // The file opened (the sibling the rules picked, say); empty for a
    // container made from() a reader.
    const std::filesystem::path& path() const { return path_; }
    // That file's identity, taken when it was opened.
    std::optional<FileIdentity> identity() const { return identity_; }

    EntryWalker walk(WalkChecks checks = WalkChecks::AsStored) const { return EntryWalker(backend_->walk(checks)); }
    // The entry at a position of walk()'s order (below file_count()). An
    // archive record is read on its own, so one bad record fails only itself.
    Expected<ContainerEntry> entry_at(std::uint64_t position) const;

    // A DAT ignores the namespace entirely. An archive looks in the named
    // namespace (an invalid label is InvalidNamespace) or, without one, in
    // its only namespace (one of several is an Other error).
    Expected<ContainerEntry> find(std::optional<std::string_view> namespace_label, std::uint32_t id) const {
        return backend_->find(namespace_label, id);
    }
    // The entry's decoded bytes, LRS or zstd undone, held to `checks`. A file
    // that declares more than kMaxFileInMemory bytes is refused before
    // anything is allocated.
    Expected<Bytes> read(const ContainerEntry& entry, DataChecks checks = DataChecks::Strict) const {
        return backend_->read(entry, checks);
    }
    // find, then read.
    Expected<Bytes> read_file(std::optional<std::string_view> namespace_label, std::uint32_t id,
                              DataChecks checks = DataChecks::Strict) const;

    // The namespace of every entry of a container whose files take it from
    // the container (a DAT's dataset); none where entries store their own.
    std::optional<ResourceNamespace> dataset_namespace() const { return backend_->dataset_namespace(); }
    // Whether the entries store their own namespaces (an archive).
    bool stores_namespaces() const { return backend_->stores_namespaces(); }
    // The namespaces holding at least one entry, in walk order.
    std::vector<ResourceNamespace> namespaces() const { return backend_->namespaces(); }
    // Whether the container holds files of namespace `ns`.
    bool holds_namespace(const ResourceNamespace& ns) const { return backend_->holds_namespace(ns); }

    // What differs by kind, for the pieces of the library that need it
    // (streams, verify, the mount's reads, documents, reports).
    const ContainerBackend& backend() const { return *backend_; }
    const ContainerDescriber& describer() const { return backend_->describer(); }

private:
    // Opens the file at `path` as `kind` and remembers which file it was.
    static Expected<Container> open_as(const ContainerKindInfo& kind, const std::filesystem::path& path);

    std::unique_ptr<ContainerBackend> backend_;
    std::filesystem::path path_;
    std::optional<FileIdentity> identity_;
};

}  // namespace dat
