#include "dattool/tools/container_json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/json_values.hpp"

namespace tools {
namespace {

json::Value namespace_value(const dat::ContainerEntry& entry) {
    if (!entry.ns) return json::Null{};
    return json::text_value(entry.ns->as_str());
}

// A value known to write (no invalid UTF-8 can reach it) on one line.
std::string compact(const json::Value& value) { return json::write_compact(value).value_or("null"); }

char* put(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

char* put_number(char* at, std::uint64_t number) { return std::to_chars(at, at + 20, number).ptr; }

char* put_flag(char* at, bool flag) { return put(at, flag ? "true" : "false"); }

// The member names and punctuation of a line, beside its pieces and numbers.
constexpr std::string_view kStoredSize = ",\"stored_size\":";
constexpr std::string_view kOffset = ",\"offset\":";
constexpr std::string_view kFlags = ",\"flags\":";
constexpr std::string_view kCompressed = ",\"compressed\":";
constexpr std::string_view kPruned = ",\"pruned\":";
constexpr std::string_view kEnd = "}\n";
// Everything of a line after its id but its type piece, at its longest:
// four numbers of at most 20 digits, two booleans and the names.
constexpr std::size_t kLongestRest = 4 * 20 + 2 * 5 + kStoredSize.size() + kOffset.size() + kFlags.size() +
                                     kCompressed.size() + kPruned.size() + kEnd.size();

}  // namespace

std::string_view bare_type_label(std::uint32_t code) {
    return dat::label(dat::dat_file_type_from_code(code).value_or(dat::DatFileType::Unknown));
}

json::Object entry_json(const dat::ContainerEntry& entry, dat::ContainerKind kind) {
    const bool archive = kind == dat::ContainerKind::Archive;
    json::Object members;
    if (archive) members.push_back({"namespace", namespace_value(entry)});
    members.push_back({"id", entry.id});
    members.push_back({"type", entry.type});
    members.push_back({"type_label", bare_type_label(entry.type)});
    members.push_back({"size", entry.size});
    if (archive) members.push_back({"stored_size", entry.stored_size});
    members.push_back({"offset", entry.offset});
    members.push_back({"flags", entry.flags});
    members.push_back({"compressed", entry.compressed});
    if (archive) members.push_back({"pruned", (entry.flags & dat::kZraFlagPruned) != 0});
    return members;
}

// `{"namespace":"eor/portal","id":` for an archive, `{"id":` for a DAT.
const std::string& EntryJsonLines::namespace_piece(const dat::ContainerEntry& entry) {
    const bool valid = entry.ns.has_value();
    if (!have_namespace_ || valid != namespace_valid_ || (valid && entry.ns->bytes() != namespace_bytes_)) {
        have_namespace_ = true;
        namespace_valid_ = valid;
        if (valid) namespace_bytes_ = entry.ns->bytes();
        namespace_piece_ = archive_ ? "{\"namespace\":" + compact(namespace_value(entry)) + ",\"id\":" : "{\"id\":";
    }
    return namespace_piece_;
}

// `,"type":6,"type_label":"Texture (DDS/JPG)","size":`.
const std::string& EntryJsonLines::type_piece(std::uint32_t code) {
    auto found = type_pieces_.find(code);
    if (found == type_pieces_.end()) {
        std::string piece = ",\"type\":" + std::to_string(code) + ",\"type_label\":" +
                            compact(json::Value(bare_type_label(code))) + ",\"size\":";
        found = type_pieces_.emplace(code, std::move(piece)).first;
    }
    return found->second;
}

// Written through a pointer into room made once per line, as list's text
// lines are: a million lines cost no allocation and no format parsing.
void EntryJsonLines::append(std::string& out, const dat::ContainerEntry& entry) {
    const std::string& head = namespace_piece(entry);
    const std::string& type = type_piece(entry.type);
    const std::size_t start = out.size();
    out.resize(start + head.size() + 20 + type.size() + kLongestRest);
    char* at = out.data() + start;
    at = put(at, head);
    at = put_number(at, entry.id);
    at = put(at, type);
    at = put_number(at, entry.size);
    if (archive_) at = put_number(put(at, kStoredSize), entry.stored_size);
    at = put_number(put(at, kOffset), entry.offset);
    at = put_number(put(at, kFlags), entry.flags);
    at = put_flag(put(at, kCompressed), entry.compressed);
    if (archive_) at = put_flag(put(at, kPruned), (entry.flags & dat::kZraFlagPruned) != 0);
    at = put(at, kEnd);
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// The walk returns an archive's records in index order, which groups them
// by namespace: each run is counted once.
dat::Expected<NamespaceCounts> count_entries_per_namespace(const dat::Container& container) {
    NamespaceCounts counts;
    // An archive's runs come from its raw records (a compare per record, no
    // entry view); on failure the walk below names the error where it meets
    // it, as it always has.
    if (const auto* reader = container.zra()) {
        if (auto runs = dat::namespace_runs(*reader)) {
            for (const auto& run : *runs) counts[std::string(run.ns.as_str())] += run.length;
            return counts;
        }
    }
    std::optional<dat::ResourceNamespace> run_namespace;
    std::uint64_t run_length = 0;
    const auto close_run = [&] {
        if (run_length == 0) return;
        counts[std::string(run_namespace ? run_namespace->as_str() : "")] += run_length;
        run_length = 0;
    };
    for (auto walker = container.walk();;) {
        auto entry = walker.next();
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) break;
        if ((*entry)->ns != run_namespace) {
            close_run();
            run_namespace = (*entry)->ns;
        }
        ++run_length;
    }
    close_run();
    return counts;
}

dat::Expected<json::Object> meta_json(const dat::Container& container) {
    json::Object members{{"provider", container.kind_label()}, {"file_count", container.file_count()}};
    if (const auto* database = container.dat()) {
        const auto& header = database->header();
        members.push_back({"magic", header.magic});
        members.push_back({"block_size", header.block_size});
        members.push_back({"dataset", header.dataset});
        const auto ns = dat::namespace_of_dataset(dat::dataset_kind_from_header(header));
        members.push_back({"namespace", ns ? json::Value(*ns) : json::Value(json::Null{})});
        return members;
    }
    const auto& header = container.zra()->header();
    members.push_back({"version", header.version});
    members.push_back({"index_offset", header.index_offset});
    members.push_back({"metadata_size", header.metadata_size});
    auto counts = count_entries_per_namespace(container);
    if (!counts) return std::unexpected(counts.error());
    json::Object namespaces;
    for (const auto& [label, count] : *counts) namespaces.push_back({label, count});
    members.push_back({"namespaces", std::move(namespaces)});
    return members;
}

}  // namespace tools
