#pragma once
// The site over HTTP/1.1, through cpp-httplib (the only file that sees it).
//
// Each connection is served by one of `jobs` workers, for as long as it
// keeps sending requests (keep-alive), so a slow or idle client holds its
// own worker and no other. What a client may cost is bounded: a request's
// line and headers must arrive within kRequestDeadline and kMaxRequestHead
// bytes, every read and write waits at most a few seconds, an idle
// connection is closed after kKeepAlive. Only GET and HEAD are answered
// (405 otherwise, and the connection is closed, its body unread), only for
// Host headers that HostCheck allows (403), and any failure inside a
// request, running out of memory included, answers that request with an
// error document: the server serves on.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "report.hpp"
#include "serve/host_check.hpp"
#include "serve/site.hpp"

namespace serve {

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::chrono::seconds kRequestDeadline{10};
inline constexpr std::chrono::seconds kKeepAlive{3};

class HttpServer {
public:
    HttpServer(const Site& site, HostCheck hosts, unsigned jobs);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; the port taken (the one asked for, or a
    // free one for port 0).
    std::expected<unsigned, app::Failure> bind(const std::string& address, unsigned port);
    // Serves until stop() (true), or until accepting fails (false). Returns
    // once the requests in flight are answered.
    bool listen();
    // Stops accepting; callable from any thread.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serve
