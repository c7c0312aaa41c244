#include "dattool/tools/container_json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>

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

// The members of an entry, in its kind's order, handed to
// `sink.member(key, value)`: the one description of an entry, which a
// document and a list line are both made from.
template <class Sink>
void describe_entry(Sink& sink, const dat::ContainerEntry& entry, EntryFields fields,
                    std::optional<std::uint32_t> decoded_size) {
    using dat::EntryField;
    for (const EntryField field : fields) {
        switch (field) {
            case EntryField::Namespace: sink.member("namespace", EntryNamespace{entry}); break;
            case EntryField::Id: sink.member("id", entry.id); break;
            case EntryField::Type: sink.member("type", entry.type); break;
            case EntryField::TypeLabel: sink.member("type_label", TypeLabel{entry.type}); break;
            case EntryField::Size: sink.member("size", entry.size); break;
            case EntryField::StoredSize: sink.member("stored_size", entry.stored_size); break;
            case EntryField::Offset: sink.member("offset", entry.offset); break;
            case EntryField::Flags: sink.member("flags", entry.flags); break;
            case EntryField::Compressed: sink.member("compressed", entry.compressed); break;
            case EntryField::Pruned: sink.member("pruned", entry.pruned); break;
            case EntryField::DecodedSize: sink.member("decoded_size", decoded_size); break;
        }
    }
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

doc::Object entry_json(const dat::ContainerEntry& entry, EntryFields fields, std::optional<std::uint32_t> decoded_size) {
    ObjectSink sink;
    describe_entry(sink, entry, fields, decoded_size);
    return std::move(sink.members);
}

doc::Object entry_json(const dat::ContainerEntry& entry, EntryFields fields) {
    return entry_json(entry, fields, entry.decoded_size());
}

doc::Object found_entry_json(const dat::ContainerEntry& entry, EntryFields fields,
                             std::optional<std::uint32_t> decoded_size) {
    return doc::joined({{"found", true}}, entry_json(entry, fields, decoded_size));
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
    const bool shows_namespace = std::find(fields_.begin(), fields_.end(), dat::EntryField::Namespace) != fields_.end();
    const std::string_view ns = shows_namespace ? namespace_text(entry) : std::string_view();
    const std::string_view type_label = type_label_text(entry.type);
    // Room that is written over, so it is not filled first.
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + ns.size() + type_label.size() + kLineRoom, [&](char* data, std::size_t) {
        EntryLineWriter line(data + start, ns, type_label);
        describe_entry(line, entry, fields_, decoded_size);
        return static_cast<std::size_t>(line.end() - data);
    });
}

dat::Expected<doc::Object> meta_json(const dat::Container& container) {
    doc::Object members{{"provider", container.kind_label()}, {"file_count", container.file_count()}};
    auto fields = container.backend().meta_fields();
    if (!fields) return std::unexpected(fields.error());
    for (auto& field : *fields) {
        doc::Value value = std::visit(
            [](auto& v) -> doc::Value {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    return doc::Null{};
                } else if constexpr (std::is_same_v<V, dat::NamespaceCounts>) {
                    doc::Object counts;
                    for (auto& [label, count] : v) counts.push_back({std::move(label), count});
                    return counts;
                } else {
                    return std::move(v);
                }
            },
            field.value);
        members.push_back({std::string(field.key), std::move(value)});
    }
    return members;
}

}  // namespace tools
