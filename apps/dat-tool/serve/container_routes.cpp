// meta, facets, entries and one entry (info), its raw bytes (export) and
// its native file (extract).

#include <fmt/format.h>

#include <map>

#include "dattool/dat/decoded_size.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/native_formats.hpp"
#include "dattool/tools/container_json.hpp"
#include "dattool/tools/json_writer.hpp"
#include "serve/byte_range.hpp"
#include "serve/params.hpp"
#include "serve/routes.hpp"

namespace serve {
namespace {

namespace doc = tools::doc;

// These are the limit's default and its maximum, and the largest offset a request may ask for
// (2^62).
inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 10000;
inline constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << 62;

Answer<std::optional<std::uint32_t>> decoded_size(const dat::Container& container, const dat::ContainerEntry& entry,
                                                  bool from_streams) {
    // Without decoded_sizes, the entry's own decoded_size() answers. With it, dat::decoded_size
    // works the size out FromStreams, and a failure there is reported as damage.
    if (!from_streams) return entry.decoded_size();
    auto size = dat::decoded_size(container, entry, dat::DecodedSizes::FromStreams);
    if (!size) return damaged(app::Failure(size.error()));
    return *size;
}

Answer<EntryFilter> entry_filter(const QueryParams& query) {
    EntryFilter filter;
    const auto ns = query.one("namespace");
    const auto type = query.one("type");
    const auto text = query.one("q");
    // All three parameters are read before any error is returned, and the first failure in the
    // order namespace, type, q is the one reported.
    if (!ns) return std::unexpected(ns.error());
    if (!type) return std::unexpected(type.error());
    if (!text) return std::unexpected(text.error());
    if (*ns) {
        // The label is only validated here; the filter keeps the raw text, which is matched
        // exactly against the index's namespaces.
        if (auto label = dat::ResourceNamespace::new_(**ns); !label) return lookup_failed(label.error());
        filter.ns = **ns;
    }
    if (*type) {
        const auto code = type_code_param(**type);
        if (!code) return std::unexpected(code.error());
        filter.type = *code;
    }
    // An absent q becomes empty text, which EntryFilter::any treats as no text filter.
    filter.text = text->value_or("");
    return filter;
}

// {"after": N, "error", "causes"}: where the walk at start stopped, so a
// page of a damaged container says that entries after N are missing.
std::string incomplete_member(const EntryIndex& index) {
    // This is called only when the index has stopped, and the chain's front is the error the walk
    // stopped on.
    const auto& chain = index.stopped()->chain();
    doc::Array causes(chain.begin() + 1, chain.end());
    const doc::Object stopped = {{"after", index.entries().size()}, {"error", chain.front()}, {"causes", causes}};
    auto text = tools::json::write_compact(stopped);
    // If the object cannot be written, the member still appears with the value null. The leading
    // comma assumes it follows the entries array.
    return ",\"incomplete\":" + (text ? *text : std::string("null"));
}

std::string content_disposition(std::string_view how, const std::string& file_name) {
    return fmt::format("{}; filename=\"{}\"", how, file_name);
}

}  // namespace

Reply bytes_reply(std::shared_ptr<const dat::Bytes> data, std::string content_type, std::string disposition,
                  const std::optional<std::string>& range) {
    Reply reply;
    reply.content_type = std::move(content_type);
    // Accept-Ranges goes on every bytes reply, full ones included, so a player learns it may seek.
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.headers.emplace_back("Content-Disposition", std::move(disposition));
    const std::uint64_t size = data->size();
    // The size is read before the pointer is moved into the reply, because data is empty after the
    // move.
    reply.data = std::move(data);
    reply.length = size;
    // Without a Range header, the whole body is sent with the reply's default status.
    if (!range) return reply;
    const auto one = single_range(*range, size);
    if (!one) {
        Reply refused = error_reply({416, app::Failure::message(fmt::format("no byte of {} lies in the range '{}'",
                                                                             size, *range))});
        refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return refused;
    }
    // An empty optional (several ranges or a malformed header) keeps the full body. A range sets
    // 206 and the slice: size 100 and "90-" give first 90, length 10, and "bytes 90-99/100".
    if (*one) {
        reply.status = 206;
        reply.first = (*one)->first;
        reply.length = (*one)->length;
        reply.headers.emplace_back("Content-Range",
                                   fmt::format("bytes {}-{}/{}", reply.first, reply.first + reply.length - 1, size));
    }
    return reply;
}

namespace {

// The entry named by a route's id and its namespace parameter.
Answer<dat::ContainerEntry> requested_entry(const ServedContainer& served, std::string_view id_text,
                                            const QueryParams& query) {
    // The namespace is optional; when it is absent, find_entry looks the id up with no namespace.
    const auto ns = query.one("namespace");
    if (!ns) return std::unexpected(ns.error());
    const auto id = id_param(id_text);
    if (!id) return std::unexpected(id.error());
    return find_entry(served.container, *ns, *id);
}

}  // namespace

Answer<dat::ContainerEntry> find_entry(const dat::Container& container, const std::optional<std::string>& ns,
                                       std::uint32_t id) {
    // The optional string becomes an optional view into ns, which outlives this call.
    auto entry = container.find(ns ? std::optional<std::string_view>(*ns) : std::nullopt, id);
    if (!entry) return lookup_failed(entry.error());
    return std::move(*entry);
}

Answer<dat::Bytes> read_entry(const dat::Container& container, const dat::ContainerEntry& entry) {
    // The read uses strict data checks, and data that fails them is reported as damage rather than
    // served.
    auto bytes = container.read(entry, dat::DataChecks::Strict);
    if (!bytes) return damaged(app::Failure(bytes.error()));
    return std::move(*bytes);
}

Answer<Reply> meta_route(const ServedContainer& served, const Request& request) {
    // Only whether the query is accepted matters here; its value is not used.
    if (auto query = QueryParams::accept(request.params, {}); !query) return std::unexpected(query.error());
    const auto document = tools::meta_json(served.container);
    if (!document) return damaged(app::Failure(document.error()));
    return json_reply(*document);
}

Answer<Reply> facets_route(const ServedContainer& served, const Request& request) {
    if (auto query = QueryParams::accept(request.params, {}); !query) return std::unexpected(query.error());
    const auto& index = served.index;
    // Counts come from the in-memory index, not from the container. There is one slot per
    // namespace at its index position, and a std::map keeps the types in ascending code order.
    std::vector<std::uint64_t> per_namespace(index.namespaces().size());
    std::map<std::uint32_t, std::uint64_t> per_type;
    for (const auto& entry : index.entries()) {
        // Entries without a namespace count only toward their type.
        if (entry.ns != kNoNamespace) ++per_namespace[entry.ns];
        ++per_type[entry.type];
    }
    doc::Array namespaces;
    for (std::size_t i = 0; i < per_namespace.size(); ++i) {
        namespaces.emplace_back(doc::Object{{"namespace", index.namespaces()[i]}, {"count", per_namespace[i]}});
    }
    doc::Array types;
    for (const auto& [code, count] : per_type) {
        types.emplace_back(doc::Object{{"type", code}, {"type_label", tools::bare_type_label(code)}, {"count", count}});
    }
    return json_reply(doc::Object{{"namespaces", std::move(namespaces)}, {"types", std::move(types)}});
}

Answer<Reply> entries_route(const ServedContainer& served, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"offset", "limit", "namespace", "type", "q", "decoded_sizes"});
    if (!query) return std::unexpected(query.error());
    // The offset defaults to 0 and the limit to kDefaultLimit, each with its own bounds.
    const auto offset = query->number("offset", 0, 0, kMaxOffset);
    const auto limit = query->number("limit", kDefaultLimit, 0, kMaxLimit);
    const auto filter = entry_filter(*query);
    const auto from_streams = query->flag("decoded_sizes");
    // Every parameter was parsed first, and errors are reported in the fixed order offset, limit,
    // filter, decoded_sizes.
    if (!offset) return std::unexpected(offset.error());
    if (!limit) return std::unexpected(limit.error());
    if (!filter) return std::unexpected(filter.error());
    if (!from_streams) return std::unexpected(from_streams.error());

    const auto& container = served.container;
    // The index gives only positions, and each entry shown is read again by entry_at, so a page
    // costs at most limit reads of the container.
    const EntryPage page = served.index.page(*filter, *offset, *limit);
    // The document is built by hand so that entries can be appended as lines, with total and
    // offset ahead of the array.
    std::string out = fmt::format(R"({{"total":{},"offset":{},"entries":[)", page.total, *offset);
    tools::EntryJsonLines lines(container.backend().entry_fields());
    for (const std::uint64_t position : page.positions) {
        const auto entry = container.entry_at(position);
        if (!entry) return damaged(app::Failure(entry.error()));
        const auto size = decoded_size(container, *entry, *from_streams);
        if (!size) return std::unexpected(size.error());
        lines.append(out, *entry, *size);
        // Each appended line ends in a newline, and overwriting it with a comma separates the
        // entries.
        out.back() = ',';  // the line's newline
    }
    // Only a non-empty page leaves a trailing comma to drop, and an empty page gives [].
    if (!page.positions.empty()) out.pop_back();
    out += ']';
    // A walk that stopped adds the incomplete member, so a client knows that later entries are
    // missing.
    if (served.index.stopped()) out += incomplete_member(served.index);
    out += "}";
    return json_text_reply(std::move(out));
}

Answer<Reply> entry_route(const ServedContainer& served, std::string_view id, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace", "decoded_sizes"});
    if (!query) return std::unexpected(query.error());
    const auto from_streams = query->flag("decoded_sizes");
    if (!from_streams) return std::unexpected(from_streams.error());
    // The entry is looked up only after the query and flag pass, so a bad parameter never costs a
    // lookup.
    const auto entry = requested_entry(served, id, *query);
    if (!entry) return std::unexpected(entry.error());
    const auto& container = served.container;
    // Found, but a record info cannot describe (an archive's stored
    // namespace that is no label): info fails the same way.
    if (auto text = container.describer().info_text(*entry); !text) return damaged(app::Failure(text.error()));
    const auto size = decoded_size(container, *entry, *from_streams);
    if (!size) return std::unexpected(size.error());
    return json_reply(tools::found_entry_json(*entry, container.backend().entry_fields(), *size));
}

Answer<Reply> raw_route(const ServedContainer& served, std::string_view id, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace"});
    if (!query) return std::unexpected(query.error());
    const auto entry = requested_entry(served, id, *query);
    if (!entry) return std::unexpected(entry.error());
    // The bytes are moved into a shared buffer that the reply holds, so they can be streamed after
    // this function returns.
    auto bytes = read_entry(served.container, *entry);
    if (!bytes) return std::unexpected(bytes.error());
    return bytes_reply(std::make_shared<const dat::Bytes>(std::move(*bytes)), "application/octet-stream",
                       content_disposition("attachment", served.container.describer().export_file_name(*entry)), request.range);
}

Answer<Reply> native_route(const ServedContainer& served, std::string_view id, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace"});
    if (!query) return std::unexpected(query.error());
    const auto entry = requested_entry(served, id, *query);
    if (!entry) return std::unexpected(entry.error());
    const auto bytes = read_entry(served.container, *entry);
    if (!bytes) return std::unexpected(bytes.error());
    // native_file gives no result when the bytes have no JPEG or WAVE form, and that is answered
    // with 404 and a hint.
    auto native = dat::native_file(entry->id, *bytes);
    if (!native) {
        return refuse(404, fmt::format("File ID {:08X} has no JPEG or WAVE form: extract writes it as it is stored",
                                       entry->id));
    }
    // Any extension other than jpg is served as audio/wav.
    const bool jpeg = native->extension == "jpg";
    return bytes_reply(std::make_shared<const dat::Bytes>(std::move(native->bytes)), jpeg ? "image/jpeg" : "audio/wav",
                       content_disposition("inline", dat::id_file_name(entry->id, native->extension)), request.range);
}

}  // namespace serve
