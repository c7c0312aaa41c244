#pragma once
// One file of a container, whatever its kind: what a walk, a lookup and a
// report see of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dattool/dat/namespace.hpp"

namespace dat {

// The kinds of container. Code outside the backends never switches on it:
// it names a kind (for a report's "provider", for a table of kinds), no more.
enum class ContainerKind { Dat, Archive };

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
    bool pruned = false;            // archive only: the record's pruned flag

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

// What a walk holds an archive's index to.
enum class WalkChecks {
    // The records as they are (list, meta, verify's own checks): only a
    // record whose namespace bytes are no valid label fails.
    AsStored,
    // Everything an index must hold for its entries to be taken as files
    // (unpack, convert, diff, Python): each record in the span of its own
    // namespace, keys strictly ascending (no (namespace, id) twice), stored
    // bytes in the data region and shared with no other entry. The first
    // problem is Corruption naming the entry, at its place, or at the end
    // of the walk for a repeat or an overlap whose records lie apart.
    Strict,
    // The same checks, but a record with a problem is handed out with it
    // (EntryWalker::damage()) instead of ending the walk: the mount lists it
    // and fails only its reads. A record whose namespace is no label still
    // ends the walk.
    Marked,
};

}  // namespace dat
