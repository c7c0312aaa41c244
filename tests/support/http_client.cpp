/*
 * A blocking HTTP/1.1 client over one loopback TCP socket. request builds the request head, sends
 * it with send, then read_response parses the reply out of buffer_, which fill tops up from the
 * socket. Bytes read past one response stay in buffer_ for the next read on the same connection.
 * Bodies are sized by Content-Length or, without one, read until the server closes. Failures
 * throw.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace support {
namespace {

// Case-blind comparison that also requires equal lengths, so "Host" and "Hosts" differ; the
// unsigned char cast keeps tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

// Inner spaces stay; only leading spaces and tabs, and trailing spaces, tabs or a carriage return,
// are dropped.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed here because a constructor that throws never reaches the destructor.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("could not connect to port " + std::to_string(port));
    }
}

HttpConnection::~HttpConnection() { ::close(fd_); }

void HttpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end
        // the test program.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A zero-byte send counts as a failure, so the loop cannot spin without progress.
        if (sent <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

HttpResponse HttpConnection::request(const std::string& target, const HttpHeaders& headers,
                                     const std::string& method) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    const bool has_host = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& header) { return same_name(header.first, "Host"); });
    if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "\r\n";
    send(text);
    // A HEAD reply may carry Content-Length with no body, so the method decides whether a body is
    // read.
    return read_response(method == "HEAD");
}

bool HttpConnection::fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no answer within 30 seconds");
    char chunk[65536];
    // The loop repeats only after EINTR; each call appends at most one chunk.
    for (;;) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

HttpResponse HttpConnection::read_response(bool head) {
    std::size_t end = 0;
    // Reads until the blank line that ends the head; anything after it, the body or a later
    // response, stays in buffer_.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) throw std::runtime_error("the connection ended before a response");
    }
    HttpResponse response;
    const std::string head_text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head_text.find("\r\n");
    const std::string status_line = head_text.substr(0, line_end);
    // Twelve characters guarantee the three-digit code at positions 9 to 11, e.g. "HTTP/1.1 200
    // OK" gives 200.
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) {
        throw std::runtime_error("not a status line: " + status_line);
    }
    response.status = std::stoi(status_line.substr(9, 3));
    // The last header line has no CRLF after it, so find gives npos, the substring runs to the end
    // and the loop stops. Lines without a colon are skipped.
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head_text.find("\r\n", start);
        const std::string line = head_text.substr(start, line_end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) response.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    if (head) return response;
    if (const auto length = response.header("Content-Length")) {
        const std::size_t size = std::stoull(*length);
        while (buffer_.size() < size) {
            if (!fill()) throw std::runtime_error("the connection ended inside a body");
        }
        response.body = buffer_.substr(0, size);
        buffer_.erase(0, size);
    } else {
        while (fill()) {
        }
        response.body = std::move(buffer_);
        buffer_.clear();
    }
    return response;
}

bool HttpConnection::closed_by_server(int milliseconds) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout reports false. End of stream also wakes poll; peeking one byte tells a close (0)
    // from waiting data, which stays unread.
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

HttpResponse http_request(std::uint16_t port, const std::string& target, const HttpHeaders& headers,
                          const std::string& method) {
    // The connection closes when it leaves scope, after the response is read.
    HttpConnection connection(port);
    return connection.request(target, headers, method);
}

}  // namespace support
