/*
 * Answers every viewer request from a fixed set of containers. `route` splits the path into
 * pieces: anything outside /api goes to the page's built-in files, /api/containers lists the
 * containers, and a container index hands the remaining pieces to `container_route`. That function
 * matches them against two constant tables, one of single-name routes and one of id routes.
 * `answer` is the only entry point that always yields a `Reply`, turning any refusal into the
 * error document.
 */
#include "serve/site.hpp"

#include <fmt/format.h>

#include "dattool/common/quoted_path.hpp"
#include "serve/page_assets.hpp"
#include "serve/params.hpp"

namespace serve {
namespace {

namespace doc = tools::doc;

// "/api/containers/0/meta" → {"api", "containers", "0", "meta"}; an empty
// piece (a doubled or trailing slash) stays, and matches no route.
std::vector<std::string_view> pieces(std::string_view path) {
    // A path without a leading slash yields no pieces, so `route` treats it as a page file. "/"
    // yields one empty piece, which also goes to `page_file`.
    std::vector<std::string_view> parts;
    if (!path.starts_with('/')) return parts;
    path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        path.remove_prefix(slash + 1);
    }
}

std::unexpected<ApiError> no_route(std::string_view path) {
    return refuse(404, fmt::format("no such page or route: {}", path));
}

// "/" is the page itself; "/viewer.js" and the like its other files.
Answer<Reply> page_file(std::string_view path) {
    // Only "/" is renamed; "/viewer.js" is looked up as "viewer.js". Any other name that no asset
    // carries, such as "/a/b", is a 404.
    const std::string_view name = path == "/" ? "index.html" : path.substr(1);
    for (const auto& asset : page_assets()) {
        if (asset.name != name) continue;
        Reply reply;
        reply.content_type = asset_content_type(asset.name);
        reply.text = asset.bytes;
        return reply;
    }
    return no_route(path);
}

Answer<Reply> containers_list(const std::vector<ServedContainer>& containers, const Request& request) {
    // The query is checked with an empty list of names, and a failed check is returned as the
    // route's error.
    if (auto query = QueryParams::accept(request.params, {}); !query) return std::unexpected(query.error());
    doc::Array list;
    for (std::size_t i = 0; i < containers.size(); ++i) {
        const auto& container = containers[i].container;
        list.emplace_back(doc::Object{{"index", i},
                                      {"path", common::display_path(containers[i].path)},
                                      {"kind", container.kind_label()},
                                      {"file_count", container.file_count()}});
    }
    return json_reply(list);
}

struct NamedRoute {
    std::string_view name;
    Answer<Reply> (*answer)(const ServedContainer&, const Request&);
};
// Matched by exact name against a one-piece rest, so "meta/" (rest {"meta", ""}) falls through to
// the id table and finds nothing.
constexpr NamedRoute kNamedRoutes[] = {
    {"meta", meta_route}, {"facets", facets_route}, {"entries", entries_route}, {"spells", spells_route},
    {"map.png", map_route}};

// "{name}/{id}" and "{name}/{id}/{tail}".
struct IdRoute {
    std::string_view name;
    std::string_view tail;
    Answer<Reply> (*answer)(const ServedContainer&, std::string_view, const Request&);
};
constexpr IdRoute kIdRoutes[] = {
    {"entries", "", entry_route},         {"entries", "raw", raw_route},
    {"entries", "native", native_route},  {"weenies", "", weenie_route},
    {"weenie-find", "", weenie_find_route}, {"landblocks", "", landblock_route},
};

}  // namespace

Site::Site(std::vector<ServedContainer> containers) : containers_(std::move(containers)) {}

Reply Site::answer(const Request& request) const {
    auto reply = route(request);
    if (!reply) return error_reply(reply.error());
    return std::move(*reply);
}

Answer<Reply> Site::route(const Request& request) const {
    const auto parts = pieces(request.path);
    if (parts.empty() || parts[0] != "api") return page_file(request.path);
    if (parts.size() < 2 || parts[1] != "containers") return no_route(request.path);
    if (parts.size() == 2) return containers_list(containers_, request);
    const std::string_view index = parts[2];
    // At most nine digits keeps the value below 1,000,000,000, so `stoul` below can neither throw
    // nor overflow. "0" passes, while "" (from "/api/containers/"), "-1" and "1234567890" are
    // refused.
    if (index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string_view::npos) {
        return refuse(kBadRequest, fmt::format("'{}' is no container index", index));
    }
    // Leading zeros are accepted: "007" becomes container 7.
    const std::size_t k = std::stoul(std::string(index));
    if (k >= containers_.size()) {
        return refuse(404, fmt::format("no container {}: the viewer shows {}", k, containers_.size()));
    }
    // Whatever follows the index is passed on as `rest`. For "/api/containers/0" it is empty, so
    // no route matches.
    return container_route(containers_[k], std::span(parts).subspan(3), request);
}

Answer<Reply> Site::container_route(const ServedContainer& served, std::span<const std::string_view> rest,
                                    const Request& request) const {
    if (rest.size() == 1) {
        for (const auto& route : kNamedRoutes) {
            if (route.name == rest[0]) return route.answer(served, request);
        }
    }
    // "/api/containers/0/entries/12/raw" gives rest {"entries", "12", "raw"}, which matches
    // `raw_route` with id "12". Two pieces use the tail "".
    if (rest.size() == 2 || rest.size() == 3) {
        const std::string_view tail = rest.size() == 3 ? rest[2] : "";
        for (const auto& route : kIdRoutes) {
            // An empty id, as in "entries//raw", matches nothing and ends in the 404 below.
            if (route.name == rest[0] && route.tail == tail && !rest[1].empty()) {
                return route.answer(served, rest[1], request);
            }
        }
    }
    return no_route(request.path);
}

std::string_view asset_content_type(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".svg")) return "image/svg+xml";
    if (name.ends_with(".png")) return "image/png";
    // Suffixes are compared case-sensitively, so "X.PNG" falls to this default.
    return "application/octet-stream";
}

}  // namespace serve
