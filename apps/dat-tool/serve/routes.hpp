#pragma once
// The API routes of one container. Each answers with the document its
// command prints with --json, built by the same builder of libs/tools, or
// with the bytes its command writes; an error is the command's report with
// an HTTP status. Every read is the checked one (DataChecks::Strict).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dattool/dat/container.hpp"
#include "serve/entry_index.hpp"
#include "serve/map_cache.hpp"
#include "serve/reply.hpp"

namespace serve {

struct ServedContainer {
    std::filesystem::path path;  // as named on the command line
    dat::Container container;
    EntryIndex index;
    std::unique_ptr<MapCache> maps = std::make_unique<MapCache>();
};

// Routes without an argument: /api/containers/{k}/meta, ...
Answer<Reply> meta_route(const ServedContainer& served, const Request& request);
Answer<Reply> facets_route(const ServedContainer& served, const Request& request);
Answer<Reply> entries_route(const ServedContainer& served, const Request& request);
Answer<Reply> spells_route(const ServedContainer& served, const Request& request);
Answer<Reply> map_route(const ServedContainer& served, const Request& request);

// Routes of one id: /api/containers/{k}/entries/{id}, ...
Answer<Reply> entry_route(const ServedContainer& served, std::string_view id, const Request& request);
Answer<Reply> raw_route(const ServedContainer& served, std::string_view id, const Request& request);
Answer<Reply> native_route(const ServedContainer& served, std::string_view id, const Request& request);
Answer<Reply> weenie_route(const ServedContainer& served, std::string_view id, const Request& request);
Answer<Reply> weenie_find_route(const ServedContainer& served, std::string_view wcid, const Request& request);
Answer<Reply> landblock_route(const ServedContainer& served, std::string_view id, const Request& request);

// What the routes share: the entry a request names (found as the command
// line finds it) and its bytes.
Answer<dat::ContainerEntry> find_entry(const dat::Container& container, const std::optional<std::string>& ns,
                                       std::uint32_t id);
Answer<dat::Bytes> read_entry(const dat::Container& container, const dat::ContainerEntry& entry);
// A file's bytes, whole or the one range the Range header asks for.
Reply bytes_reply(std::shared_ptr<const dat::Bytes> data, std::string content_type, std::string disposition,
                  const std::optional<std::string>& range);

}  // namespace serve
