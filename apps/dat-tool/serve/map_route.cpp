// The world map: the PNG file map writes, drawn by the same library calls
// and kept per namespace and style (serve/map_cache.hpp).

#include "commands/job_options.hpp"
#include "dattool/dat/png.hpp"
#include "dattool/dat/workflows/unpack.hpp"
#include "dattool/dat/workflows/world_map.hpp"
#include "serve/params.hpp"
#include "serve/routes.hpp"

namespace serve {
namespace {

// Beside the requests being served rather than instead of them.
constexpr unsigned kMapJobs = 2;

Answer<dat::MapStyle> style_param(const std::optional<std::string>& text) {
    if (!text || *text == "gray") return dat::MapStyle::Gray;
    if (*text == "relief") return dat::MapStyle::Relief;
    return refuse(kBadRequest, "parameter 'style': '" + *text + "' is not one of: gray, relief");
}

// render_world_map fails before it reads anything when the namespace cannot
// be chosen (400, as for every route), at an index record it cannot read
// (named in the context: damaged, 422), and after a whole walk that found
// no cell landblock to draw (404, as for a missing entry).
int map_failure_status(const dat::Container& container, const std::optional<std::string>& ns,
                       const dat::JobError& error) {
    if (!error.context.empty()) return kDamaged;
    if (error.error.kind() != dat::DatErrorKind::Other) return lookup_status(error.error);
    const auto layout = dat::UnpackLayout::of(container, ns);
    return layout && !layout->per_namespace() ? 404 : kBadRequest;
}

// map's file, or its report; landblocks that do not decode are left out of
// the picture, as map leaves them out of its file.
Answer<dat::Bytes> draw_map(const dat::Container& container, const std::optional<std::string>& ns,
                            dat::MapStyle style) {
    const dat::WorldMapOptions options{ns, style, false, kMapJobs};
    const auto map = dat::render_world_map(container, options);
    if (!map) return refuse(map_failure_status(container, ns, map.error()), app::job_failure(map.error()));
    auto png = dat::encode_png(map->image);
    if (!png) return refuse(500, app::Failure(png.error()));
    return std::move(*png);
}

}  // namespace

Answer<Reply> map_route(const ServedContainer& served, const Request& request) {
    const auto query = QueryParams::accept(request.params, {"namespace", "style"});
    if (!query) return std::unexpected(query.error());
    const auto ns = query->one("namespace");
    const auto style_text = query->one("style");
    if (!ns) return std::unexpected(ns.error());
    if (!style_text) return std::unexpected(style_text.error());
    const auto style = style_param(*style_text);
    if (!style) return std::unexpected(style.error());

    const std::string style_name = *style == dat::MapStyle::Relief ? "relief" : "gray";
    // A label holds no zero byte, so the key tells no namespace from any.
    const std::string key = style_name + '\0' + (*ns ? '+' + **ns : std::string());
    auto png = served.maps->get(key, [&] { return draw_map(served.container, *ns, *style); });
    if (!png) return std::unexpected(png.error());
    return bytes_reply(std::move(*png), "image/png", "inline; filename=\"map-" + style_name + ".png\"", request.range);
}

}  // namespace serve
