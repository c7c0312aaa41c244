#pragma once
// Either kind of container behind one interface: a DAT database or a ZRA
// archive, chosen by the path's extension or by which sibling exists. Every
// whole-container job is a loop over its entries:
//
//   auto container = Container::open(path);        // by the provider rules
//   for (auto walker = container->walk();;) {      // list's order
//       auto entry = walker.next();                 // ContainerEntry or error
//       ...container->read(**entry)...              // decoded bytes
//   }
//
// Commands whose output differs by kind reach the readers through dat() and
// zra(); everything else goes through the entry view.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "dattool/dat/archive/labels.hpp"
#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/data_checks.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/file_type.hpp"
#include "dattool/dat/namespace.hpp"

namespace dat {

enum class ContainerKind { Dat, Archive };

// One file of a container.
struct ContainerEntry {
    // DAT: the namespace of its dataset ("eor/portal", "eor/cell"; none for
    // other datasets). Archive: its own; none only for an entry found by
    // find() whose stored bytes are no valid label (a walk fails on those).
    std::optional<ResourceNamespace> ns;
    // Archive: the namespace bytes as stored, valid or not. DAT: zeros.
    ResourceNamespace::Raw namespace_bytes{};
    std::uint32_t id = 0;
    // DAT: the code of its DatFileType by the dataset's id scheme. Archive:
    // the stored type id.
    std::uint32_t type = 0;
    // DAT: the size the directory records (the stored bytes, so for an
    // LRS-compressed file not its decoded length). Archive: the decoded size.
    std::uint32_t size = 0;
    std::uint32_t stored_size = 0;  // bytes the container holds for it
    std::uint64_t offset = 0;       // DAT: first block of its chain; archive: its stored bytes
    std::uint32_t flags = 0;        // DAT: the entry's bit flags; archive: the record's flags
    bool compressed = false;        // LRS (DAT) or zstd (archive)
    bool lrs = false;               // DAT only: `size` is not the decoded length

    std::optional<std::string_view> label() const {
        if (!ns) return std::nullopt;
        return ns->as_str();
    }
    // The decoded length when the entry knows it without decoding.
    std::optional<std::uint32_t> decoded_size() const {
        if (lrs) return std::nullopt;
        return size;
    }
    // Whether its sizes can be taken without reading: an entry stored as it
    // is must store exactly its size (a read of one that does not fails).
    bool sizes_agree() const { return compressed || stored_size == size; }
    // How reports name the entry: "{label}:{id:08X}", or "{id:08X}" for a
    // file of a DAT whose dataset has no namespace.
    std::string name() const;
};

class Container;
class ZraIndexCheck;
struct RecordProblem;

// What a walk holds an archive's index to.
enum class WalkChecks {
    // The records as they are (list, meta, verify's own checks): only a
    // record whose namespace bytes are no valid label fails.
    AsStored,
    // Everything an index must hold for its entries to be taken as files
    // (unpack, convert, diff, the mount): each record in the span of its own
    // namespace, keys strictly ascending (no (namespace, id) twice), stored
    // bytes in the data region and shared with no other entry. The first
    // problem is Corruption naming the entry, at its place, or at the end
    // of the walk for a repeat or an overlap whose records lie apart.
    Strict,
};

// The entries in list's order: ascending id for a DAT, index order
// (namespace bytes, then id) for an archive. An archive record that cannot
// be read, or whose namespace is no valid label, is an error at its place;
// the records before it have been returned.
class EntryWalker {
public:
    EntryWalker(EntryWalker&&) noexcept;
    EntryWalker& operator=(EntryWalker&&) = delete;
    ~EntryWalker();

    Expected<std::optional<ContainerEntry>> next();
    // How many entries next() has returned so far.
    std::uint64_t position() const { return position_; }

private:
    friend class Container;
    EntryWalker(const Container& container, WalkChecks checks);

    const Container& container_;
    std::optional<ZraIndexWalker> archive_;
    std::unique_ptr<ZraIndexCheck> index_check_;  // archive, strict walks
    std::vector<RecordProblem> problems_;
    EntryNamespaceLabel labels_;
    ZraEntry record_;  // the archive record being turned into an entry
    std::uint64_t position_ = 0;
};

class Container {
public:
    // Extension "zra" or "dat" (any ASCII case) picks the reader; any other
    // path tries its ".zra" sibling, then its ".dat" sibling, the first that
    // exists deciding even when it fails to open. With neither, an Other
    // error: "Could not open provider for "PATH". Expected .zra or .dat".
    static Expected<Container> open(const std::filesystem::path& path);
    // The rule of the commands that came later (unpack, convert, verify,
    // diff, mount): a path naming an existing regular file opens that very
    // file, as its extension "zra"/"dat" says or, for any other name, by
    // its first bytes (the archive magic "ZRA\0" makes it an archive,
    // anything else a DAT). Only where no such file exists does open()'s
    // rule apply, siblings included: "backup.bak" is never read as the
    // "backup.dat" beside it.
    static Expected<Container> open_named(const std::filesystem::path& path);
    static Container from(DatDatabase database) { return Container(std::move(database)); }
    static Container from(ZraReader reader) { return Container(std::move(reader)); }

    ContainerKind kind() const { return dat() ? ContainerKind::Dat : ContainerKind::Archive; }
    std::string_view kind_label() const;  // "DAT" or "ZRA"
    // DAT: the directory's entries; archive: the header's entry_count.
    std::uint64_t file_count() const;
    // The container file's length in bytes, taken when it was opened.
    std::uint64_t file_len() const;

    // The file opened (the sibling the rules picked, say); empty for a
    // container made from() a reader.
    const std::filesystem::path& path() const { return path_; }
    // That file's identity, taken when it was opened.
    std::optional<FileIdentity> identity() const { return identity_; }
    // Whether the container holds files of namespace `ns`: a DAT, that of
    // its dataset; an archive, one of its namespace block.
    bool holds_namespace(const ResourceNamespace& ns) const;

    // The readers, for output that differs by kind; nullptr for the other kind.
    const DatDatabase* dat() const { return std::get_if<DatDatabase>(&reader_); }
    const ZraReader* zra() const { return std::get_if<ZraReader>(&reader_); }

    EntryWalker walk(WalkChecks checks = WalkChecks::AsStored) const { return EntryWalker(*this, checks); }
    // The entry at a position of walk()'s order (below file_count()). An
    // archive record is read on its own, so one bad record fails only itself.
    Expected<ContainerEntry> entry_at(std::uint64_t position) const;

    // A DAT ignores the namespace entirely. An archive looks in the named
    // namespace (an invalid label is InvalidNamespace) or, without one, in
    // its only namespace (one of several is an Other error).
    Expected<ContainerEntry> find(std::optional<std::string_view> namespace_label, std::uint32_t id) const;
    // The entry's decoded bytes, LRS or zstd undone, held to `checks`. A file
    // that declares more than kMaxFileInMemory bytes is refused before
    // anything is allocated.
    Expected<Bytes> read(const ContainerEntry& entry, DataChecks checks = DataChecks::Strict) const;
    // find, then read.
    Expected<Bytes> read_file(std::optional<std::string_view> namespace_label, std::uint32_t id,
                              DataChecks checks = DataChecks::Strict) const;

private:
    friend class EntryWalker;
    using Reader = std::variant<DatDatabase, ZraReader>;
    explicit Container(Reader reader);
    // Opens the file at `path` with the reader of its kind and remembers it.
    static Expected<Container> open_file(bool archive, const std::filesystem::path& path);

    ContainerEntry from_dat(const DatFileEntry& entry) const;
    static ContainerEntry from_archive(const ZraEntry& record, std::optional<ResourceNamespace> ns);

    Reader reader_;
    std::filesystem::path path_;
    std::optional<FileIdentity> identity_;
    std::optional<ResourceNamespace> dataset_namespace_;  // DAT only
    DatasetKind dataset_kind_ = DatasetKind::Unrecognized;
};

}  // namespace dat
