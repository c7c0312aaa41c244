#pragma once
// Everything the viewer serves: the page and the API over the containers
// named on the command line (and nothing else: no request names a path).
// Built once before the server listens and only read afterwards, so any
// number of workers answer from it at once.

#include <string>
#include <vector>

#include "serve/reply.hpp"
#include "serve/routes.hpp"

namespace serve {

class Site {
public:
    explicit Site(std::vector<ServedContainer> containers);

    // The answer to a GET or HEAD request: a page file, an API document or
    // bytes, or an error document. Runs out of memory only by throwing.
    Reply answer(const Request& request) const;

    const std::vector<ServedContainer>& containers() const { return containers_; }

private:
    Answer<Reply> route(const Request& request) const;
    Answer<Reply> container_route(const ServedContainer& served, std::span<const std::string_view> rest,
                                  const Request& request) const;

    std::vector<ServedContainer> containers_;
};

}  // namespace serve
