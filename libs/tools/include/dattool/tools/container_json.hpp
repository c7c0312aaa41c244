#pragma once
// Containers and their entries as documents, with member names and orders
// that stay the same from release to release (README, "JSON output"). Values
// are numbers, booleans and strings as stored, never formatted text: ids and
// offsets are plain integers, a type is its code plus its bare label. Members
// added since the first release stand at the end of their object.
//
//   entry, DAT:     {"id","type","type_label","size","offset","flags","compressed",
//                    "stored_size","decoded_size"}
//   entry, archive: {"namespace","id","type","type_label","size","stored_size",
//                    "offset","flags","compressed","pruned","decoded_size"}
//   info:           {"found": true, ...the entry} or {"found": false, "id"}
//   meta, DAT:      {"provider","file_count","magic","block_size","dataset","namespace"}
//   meta, archive:  {"provider","file_count","version","index_offset","metadata_size",
//                    "namespaces": {label: entries, ...},"reclaimable_bytes"}
//
// "size" is what list's text shows (a DAT file's stored size, an archive
// entry's decoded size); "stored_size" the bytes the container holds;
// "decoded_size" the bytes export writes, null where it is not known
// without decoding (dat/decoded_size.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dattool/dat/container.hpp"
#include "dattool/dat/decoded_size.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/tools/json_writer.hpp"

namespace tools {

// The label of a type code without the code: "Texture (DDS/JPG)", and
// "Unknown" for 0 and every value that is no type code.
std::string_view bare_type_label(std::uint32_t code);

// The members an entry's document shows are its kind's
// (ContainerBackend::entry_fields(), or dat::entry_fields_of(kind)).
using EntryFields = std::span<const dat::EntryField>;

// One entry, its decoded size as given. An archive entry whose namespace
// bytes are no valid label (only find() returns those) has "namespace": null.
doc::Object entry_json(const dat::ContainerEntry& entry, EntryFields fields, std::optional<std::uint32_t> decoded_size);
// The same with the decoded size the entry states.
doc::Object entry_json(const dat::ContainerEntry& entry, EntryFields fields);

// info's document of an entry, and of an id a DAT does not hold.
doc::Object found_entry_json(const dat::ContainerEntry& entry, EntryFields fields,
                             std::optional<std::uint32_t> decoded_size);
doc::Object missing_entry_json(std::uint32_t id);

// The lines of list --json, written straight from the entry's members for
// containers of a million entries: append() adds exactly
// write_compact(entry_json(...)) and a newline without building a value.
// The escaped namespace and type label are made once per namespace run and
// per type code.
class EntryJsonLines {
public:
    explicit EntryJsonLines(EntryFields fields) : fields_(fields) {}
    void append(std::string& out, const dat::ContainerEntry& entry, std::optional<std::uint32_t> decoded_size);
    void append(std::string& out, const dat::ContainerEntry& entry) { append(out, entry, entry.decoded_size()); }

private:
    const std::string& namespace_text(const dat::ContainerEntry& entry);
    const std::string& type_label_text(std::uint32_t code);

    EntryFields fields_;
    bool have_namespace_ = false;
    dat::ResourceNamespace::Raw namespace_bytes_{};
    bool namespace_valid_ = false;
    std::string namespace_text_;
    std::unordered_map<std::uint32_t, std::string> type_label_texts_;
};

// What meta reports. A DAT's "namespace" is null for a dataset other than
// portal and cell. An archive's namespace counts and its reclaimable bytes
// (dat/archive/space.hpp) need walks over its index, which can fail.
dat::Expected<doc::Object> meta_json(const dat::Container& container);

}  // namespace tools
