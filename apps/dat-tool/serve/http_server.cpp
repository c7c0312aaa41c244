#include "serve/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kReadTimeout{5};
constexpr std::chrono::seconds kWriteTimeout{5};
// How often a waiting worker looks whether the server is stopping.
constexpr milliseconds kPollInterval{50};
constexpr std::size_t kMaxRequestsPerConnection = 10000;
// The library's own queue of connections waiting to be accepted holds 5.
constexpr int kListenBacklog = 128;
// How long a closing connection's unread bytes are waited for.
constexpr milliseconds kLingerTime{500};
// What one write to the socket takes from a body.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Set by a request's handler when its connection must not be used again
// (a request whose body was left unread). Each connection is served by one
// worker thread from its first request to its last.
thread_local bool t_close_connection = false;

// Waits until the socket is ready for `events`, for at most `timeout`.
bool wait_for(int fd, short events, milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A connection as the library reads and writes it, with the limits of one
// request: a byte budget and a deadline for its line and headers (nothing
// else is ever read: no route takes a body).
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(int fd) : fd_(fd) {}

    void begin_request() {
        budget_ = kMaxRequestHead;
        deadline_ = Clock::now() + kRequestDeadline;
    }
    bool has_buffered() const { return begin_ < end_; }

    bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, kReadTimeout); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, kWriteTimeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0) return -1;
        if (!has_buffered()) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0 || !wait_for(fd_, POLLIN, std::min<milliseconds>(left, kReadTimeout))) return -1;
            const ssize_t got = receive();
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min({size, end_ - begin_, budget_});
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_for(fd_, POLLOUT, kWriteTimeout)) return -1;
        for (;;) {
            const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR) return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    ssize_t receive() {
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got >= 0 || errno != EINTR) return got;
        }
    }

    int fd_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t budget_ = 0;
    Clock::time_point deadline_{};
};

Request site_request(const httplib::Request& request) {
    Request out;
    out.path = request.path;
    out.params.assign(request.params.begin(), request.params.end());
    if (request.has_header("Range")) out.range = request.get_header_value("Range");
    return out;
}

// The response headers every answer carries: nothing is sniffed into
// another type, and the page runs only its own files.
void add_common_headers(httplib::Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data: blob:; media-src 'self'; object-src 'none'; "
                        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

void fill(httplib::Response& response, Reply reply) {
    response.status = reply.status;
    for (auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.data && reply.length > 0) {
        response.set_content_provider(
            reply.length, reply.content_type,
            [data = reply.data, first = reply.first](size_t offset, size_t length, httplib::DataSink& sink) {
                const char* bytes = reinterpret_cast<const char*>(data->data()) + first + offset;
                return sink.write(bytes, std::min(length, kWriteChunk));
            });
        return;
    }
    response.set_header("Content-Type", reply.content_type);
    response.body = std::move(reply.text);
}

Reply failure_reply(int status, std::string message) { return error_reply({status, app::Failure::message(std::move(message))}); }

// Why the library refused a request before any route saw it.
std::string refusal_message(int status) {
    switch (status) {
        case 400: return "the request could not be read (a malformed request line, or headers too long or too many)";
        case 413: return "the request carries a body larger than the viewer reads";
        case 414: return "the request line is too long";
        case 416: return "the Range header is malformed";
        default: return fmt::format("the request was refused ({})", status);
    }
}

}  // namespace

class HttpServer::Impl final : public httplib::Server {
public:
    Impl(const Site& site, HostCheck hosts, unsigned jobs) : site_(site), hosts_(hosts) {
        new_task_queue = [jobs] { return new httplib::ThreadPool(jobs); };
        set_read_timeout(kReadTimeout.count());
        set_write_timeout(kWriteTimeout.count());
        set_keep_alive_timeout(kKeepAlive.count());
        set_keep_alive_max_count(kMaxRequestsPerConnection);
        set_payload_max_length(kMaxRequestHead);
        set_tcp_nodelay(true);
        // The library's default also sets SO_REUSEPORT, which would let a
        // second viewer share the port instead of failing to bind it.
        set_socket_options([](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
            return HandlerResponse::Handled;
        });
        // Errors the library answers itself (a malformed request line, a
        // request line too long, a bad Range header) get a document too.
        set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty() || response.has_header("Content-Length")) return HandlerResponse::Unhandled;
            add_common_headers(response);
            response.set_header("Content-Type", kJsonType);
            response.body = failure_reply(response.status, refusal_message(response.status)).text;
            return HandlerResponse::Handled;
        }));
        set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_header("Content-Type", kJsonType);
            response.body = R"({"error": "unexpected failure", "causes": []})"
                            "\n";
        });
    }

    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
    int listening_socket() const { return svr_sock_; }

private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        const auto started = Clock::now();
        Reply reply;
        try {
            reply = reply_to(request);
        } catch (const std::bad_alloc&) {
            reply = failure_reply(500, "out of memory");
        } catch (const std::exception& error) {
            reply = failure_reply(500, std::string("unexpected failure: ") + error.what());
        }
        add_common_headers(response);
        fill(response, std::move(reply));
        // The time the answer took here, for the browser's tools and the
        // benchmarks: the round trip without the network.
        const auto spent = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        response.set_header("Server-Timing", fmt::format("app;dur={:.3f}", spent));
    }

    Reply reply_to(const httplib::Request& request) {
        const auto host = request.has_header("Host") ? std::optional(request.get_header_value("Host")) : std::nullopt;
        if (!hosts_.allows(host)) {
            return failure_reply(403, fmt::format("the viewer answers requests for localhost and loopback addresses, "
                                                  "not for the host '{}'",
                                                  *host));
        }
        if (request.method != "GET" && request.method != "HEAD") {
            t_close_connection = true;
            Reply reply = failure_reply(
                405, fmt::format("the method {} is not allowed: the viewer only reads (GET, HEAD)", request.method));
            reply.headers.emplace_back("Allow", "GET, HEAD");
            reply.headers.emplace_back("Connection", "close");
            return reply;
        }
        return site_.answer(site_request(request));
    }

    bool process_and_close_socket(socket_t socket) override {
        bool served = false;
        try {
            served = serve_connection(socket);
        } catch (...) {
            // A failure outside a handler (memory, while reading headers)
            // ends this connection only.
        }
        close_gently(socket);
        return served;
    }

    // Bytes the client sent that were never read (a refused request's
    // body) would make the system answer the close with a reset, which can
    // destroy the response before the client reads it: they are read and
    // dropped first, for a moment at most.
    static void close_gently(int socket) {
        int unread = 0;
        if (::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0) {
            ::shutdown(socket, SHUT_WR);
            const auto until = Clock::now() + kLingerTime;
            std::array<char, 16384> sink{};
            for (std::size_t dropped = 0; dropped < kMaxRequestHead && Clock::now() < until;) {
                if (!wait_for(socket, POLLIN, kPollInterval)) continue;
                const ssize_t got = ::recv(socket, sink.data(), sink.size(), 0);
                if (got <= 0) break;
                dropped += static_cast<std::size_t>(got);
            }
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }

    bool serve_connection(int socket) {
        const int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ConnectionStream stream(socket);
        for (std::size_t count = 1; count <= kMaxRequestsPerConnection; ++count) {
            if (!stream.has_buffered() && !request_arrives(socket)) return true;
            stream.begin_request();
            t_close_connection = false;
            bool closed = false;
            const bool last = count == kMaxRequestsPerConnection || stopping();
            bool parsed = false;
            const bool answered = process_request(stream, last, closed, [&parsed](httplib::Request& request) {
                parsed = true;
                // Ranges are the routes' business: the library would
                // apply them to every body, unchecked against its size.
                request.ranges.clear();
            });
            // After a request that could not be read, what follows on the
            // connection cannot be trusted to start a request.
            if (!answered || !parsed || closed || last || t_close_connection) return answered;
        }
        return true;
    }

    // Whether the next request starts within the keep-alive time; a
    // stopping server waits for none.
    bool request_arrives(int socket) const {
        const auto until = Clock::now() + kKeepAlive;
        while (!stopping()) {
            if (wait_for(socket, POLLIN, kPollInterval)) return true;
            if (Clock::now() >= until) return false;
        }
        return false;
    }

    const Site& site_;
    HostCheck hosts_;
};

HttpServer::HttpServer(const Site& site, HostCheck hosts, unsigned jobs)
    : impl_(std::make_unique<Impl>(site, hosts, jobs)) {}

HttpServer::~HttpServer() = default;

std::expected<unsigned, app::Failure> HttpServer::bind(const std::string& address, unsigned port) {
    errno = 0;
    int bound = -1;
    if (port == 0) {
        bound = impl_->bind_to_any_port(address);
    } else if (impl_->bind_to_port(address, static_cast<int>(port))) {
        bound = static_cast<int>(port);
    }
    if (bound <= 0) {
        const int code = errno;
        auto failure = code != 0 ? app::Failure(dat::IoError::from_errno(code))
                                 : app::Failure::message("the address cannot be bound");
        return std::unexpected(std::move(failure).with_context(fmt::format("could not listen on {} port {}", address, port)));
    }
    ::listen(impl_->listening_socket(), kListenBacklog);
    return static_cast<unsigned>(bound);
}

bool HttpServer::listen() { return impl_->listen_after_bind(); }

void HttpServer::stop() { impl_->stop(); }

}  // namespace serve
