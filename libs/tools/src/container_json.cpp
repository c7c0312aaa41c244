#include "dattool/tools/container_json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>

#include "dattool/dat/archive/format.hpp"
#include "dattool/dat/archive/space.hpp"
#include "dattool/dat/well_known.hpp"
#include "dattool/tools/json_values.hpp"
#include "variant_warning.hpp"

namespace tools {
namespace {

// Member values that list's line writer takes from its caches.
struct EntryNamespace {
    const dat::ContainerEntry& entry;
};
struct TypeLabel {
    std::uint32_t code;
};

// The members of an entry, in order, handed to `sink.member(key, value)`:
// the one description of an entry, which a document and a list line are
// both made from.
template <class Sink>
void describe_entry(Sink& sink, const dat::ContainerEntry& entry, dat::ContainerKind kind,
                    std::optional<std::uint32_t> decoded_size) {
    const bool archive = kind == dat::ContainerKind::Archive;
    if (archive) sink.member("namespace", EntryNamespace{entry});
    sink.member("id", entry.id);
    sink.member("type", entry.type);
    sink.member("type_label", TypeLabel{entry.type});
    sink.member("size", entry.size);
    if (archive) sink.member("stored_size", entry.stored_size);
    sink.member("offset", entry.offset);
    sink.member("flags", entry.flags);
    sink.member("compressed", entry.compressed);
    if (archive) {
        sink.member("pruned", (entry.flags & dat::kZraFlagPruned) != 0);
    } else {
        sink.member("stored_size", entry.stored_size);
    }
    sink.member("decoded_size", decoded_size);
}

doc::Value namespace_value(const dat::ContainerEntry& entry) {
    if (!entry.ns) return doc::Null{};
    return json::text_value(entry.ns->as_str());
}

doc::Value member_value(EntryNamespace ns) { return namespace_value(ns.entry); }
doc::Value member_value(TypeLabel type) { return bare_type_label(type.code); }
doc::Value member_value(std::optional<std::uint32_t> number) { return doc::value_or_null(number); }
template <class T>
doc::Value member_value(T value) {
    return value;
}

// Collects the members into an object.
struct ObjectSink {
    doc::Object members;
    template <class T>
    void member(std::string_view key, T value) {
        members.push_back({std::string(key), member_value(value)});
    }
};

// A value known to write (no invalid UTF-8 can reach it) on one line.
std::string compact(const doc::Value& value) { return json::write_compact(value).value_or("null"); }

char* put(char* at, std::string_view text) { return std::copy(text.begin(), text.end(), at); }

// Room for a line's keys, punctuation, numbers and booleans: eleven members
// whose keys are below 16 bytes and whose numbers have at most 20 digits,
// and the closing brace and newline, without the cached texts.
constexpr std::size_t kLineRoom = 11 * (16 + 4 + 20) + 2;

}  // namespace

// Writes a line through a pointer into room made once per line, as list's
// text lines are: a million lines cost no allocation and no format parsing.
// Every member is written after a comma; the first comma becomes the brace.
class EntryLineWriter {
public:
    EntryLineWriter(char* at, std::string_view namespace_text, std::string_view type_label_text)
        : begin_(at), at_(at), namespace_text_(namespace_text), type_label_text_(type_label_text) {}

    template <class T>
        requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    void member(std::string_view key, T number) {
        write_key(key);
        at_ = std::to_chars(at_, at_ + 20, number).ptr;
    }
    void member(std::string_view key, bool flag) {
        write_key(key);
        at_ = put(at_, flag ? "true" : "false");
    }
    void member(std::string_view key, std::optional<std::uint32_t> number) {
        if (number) return member(key, *number);
        write_key(key);
        at_ = put(at_, "null");
    }
    void member(std::string_view key, EntryNamespace) {
        write_key(key);
        at_ = put(at_, namespace_text_);
    }
    void member(std::string_view key, TypeLabel) {
        write_key(key);
        at_ = put(at_, type_label_text_);
    }
    // One past the line's newline.
    char* end() {
        *begin_ = '{';
        return put(at_, "}\n");
    }

private:
    void write_key(std::string_view key) {
        *at_++ = ',';
        *at_++ = '"';
        at_ = put(at_, key);
        *at_++ = '"';
        *at_++ = ':';
    }

    char* begin_;
    char* at_;
    std::string_view namespace_text_;
    std::string_view type_label_text_;
};

std::string_view bare_type_label(std::uint32_t code) {
    return dat::label(dat::dat_file_type_from_code(code).value_or(dat::DatFileType::Unknown));
}

doc::Object entry_json(const dat::ContainerEntry& entry, dat::ContainerKind kind,
                       std::optional<std::uint32_t> decoded_size) {
    ObjectSink sink;
    describe_entry(sink, entry, kind, decoded_size);
    return std::move(sink.members);
}

doc::Object entry_json(const dat::ContainerEntry& entry, dat::ContainerKind kind) {
    return entry_json(entry, kind, entry.decoded_size());
}

doc::Object found_entry_json(const dat::ContainerEntry& entry, dat::ContainerKind kind,
                             std::optional<std::uint32_t> decoded_size) {
    return doc::joined({{"found", true}}, entry_json(entry, kind, decoded_size));
}

doc::Object missing_entry_json(std::uint32_t id) { return {{"found", false}, {"id", id}}; }

// `"eor/portal"`, or `null` for an archive record without a valid label.
const std::string& EntryJsonLines::namespace_text(const dat::ContainerEntry& entry) {
    const bool valid = entry.ns.has_value();
    if (!have_namespace_ || valid != namespace_valid_ || (valid && entry.ns->bytes() != namespace_bytes_)) {
        have_namespace_ = true;
        namespace_valid_ = valid;
        if (valid) namespace_bytes_ = entry.ns->bytes();
        namespace_text_ = compact(namespace_value(entry));
    }
    return namespace_text_;
}

// `"Texture (DDS/JPG)"`.
const std::string& EntryJsonLines::type_label_text(std::uint32_t code) {
    auto found = type_label_texts_.find(code);
    if (found == type_label_texts_.end()) {
        found = type_label_texts_.emplace(code, compact(doc::Value(bare_type_label(code)))).first;
    }
    return found->second;
}

void EntryJsonLines::append(std::string& out, const dat::ContainerEntry& entry,
                            std::optional<std::uint32_t> decoded_size) {
    const std::string_view ns = kind_ == dat::ContainerKind::Archive ? namespace_text(entry) : std::string_view();
    const std::string_view type_label = type_label_text(entry.type);
    // Room that is written over, so it is not filled first.
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + ns.size() + type_label.size() + kLineRoom, [&](char* data, std::size_t) {
        EntryLineWriter line(data + start, ns, type_label);
        describe_entry(line, entry, kind_, decoded_size);
        return static_cast<std::size_t>(line.end() - data);
    });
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

dat::Expected<doc::Object> meta_json(const dat::Container& container) {
    doc::Object members{{"provider", container.kind_label()}, {"file_count", container.file_count()}};
    if (const auto* database = container.dat()) {
        const auto& header = database->header();
        members.push_back({"magic", header.magic});
        members.push_back({"block_size", header.block_size});
        members.push_back({"dataset", header.dataset});
        members.push_back({"namespace", doc::value_or_null(dat::namespace_of_dataset(dat::dataset_kind_from_header(header)))});
        return members;
    }
    const auto& header = container.zra()->header();
    members.push_back({"version", header.version});
    members.push_back({"index_offset", header.index_offset});
    members.push_back({"metadata_size", header.metadata_size});
    auto counts = count_entries_per_namespace(container);
    if (!counts) return std::unexpected(counts.error());
    doc::Object namespaces;
    for (const auto& [label, count] : *counts) namespaces.push_back({label, count});
    members.push_back({"namespaces", std::move(namespaces)});
    auto space = dat::archive_space(*container.zra());
    if (!space) return std::unexpected(space.error());
    members.push_back({"reclaimable_bytes", space->reclaimable()});
    return members;
}

}  // namespace tools
