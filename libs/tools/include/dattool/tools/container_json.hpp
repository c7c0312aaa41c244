#pragma once
// Containers and their entries as JSON, with member names and orders that
// stay the same from release to release (README, "JSON output"). Values are
// numbers, booleans and strings as stored, never formatted text: ids and
// offsets are plain integers, a type is its code plus its bare label.
//
//   entry, DAT:     {"id","type","type_label","size","offset","flags","compressed"}
//   entry, archive: {"namespace","id","type","type_label","size","stored_size",
//                    "offset","flags","compressed","pruned"}
//   meta, DAT:      {"provider","file_count","magic","block_size","dataset","namespace"}
//   meta, archive:  {"provider","file_count","version","index_offset","metadata_size",
//                    "namespaces": {label: entries, ...}}

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dattool/dat/container.hpp"
#include "dattool/dat/error.hpp"
#include "dattool/tools/json_writer.hpp"

namespace tools {

// The label of a type code without the code: "Texture (DDS/JPG)", and
// "Unknown" for 0 and every value that is no type code.
std::string_view bare_type_label(std::uint32_t code);

// One entry. An archive entry whose namespace bytes are no valid label
// (only find() returns those) has "namespace": null.
json::Object entry_json(const dat::ContainerEntry& entry, dat::ContainerKind kind);

// The lines of list --json, formatted by hand for containers of a million
// entries: append() adds exactly write_compact(entry_json(entry, kind)) and
// a newline, without building a value. The escaped namespace and type
// pieces are made once per namespace run and per type code.
class EntryJsonLines {
public:
    explicit EntryJsonLines(dat::ContainerKind kind) : archive_(kind == dat::ContainerKind::Archive) {}
    void append(std::string& out, const dat::ContainerEntry& entry);

private:
    const std::string& namespace_piece(const dat::ContainerEntry& entry);
    const std::string& type_piece(std::uint32_t code);

    bool archive_;
    bool have_namespace_ = false;
    dat::ResourceNamespace::Raw namespace_bytes_{};
    bool namespace_valid_ = false;
    std::string namespace_piece_;
    std::unordered_map<std::uint32_t, std::string> type_pieces_;
};

// Entries per namespace label in ascending bytewise order, counted from
// the entries themselves (an archive's index records, not its namespace
// block). The first record that cannot be read is the error.
using NamespaceCounts = std::map<std::string, std::uint64_t, std::less<>>;
dat::Expected<NamespaceCounts> count_entries_per_namespace(const dat::Container& container);

// What meta reports. A DAT's "namespace" is null for a dataset other than
// portal and cell. An archive's namespace counts need a walk over its index,
// which can fail.
dat::Expected<json::Object> meta_json(const dat::Container& container);

}  // namespace tools
