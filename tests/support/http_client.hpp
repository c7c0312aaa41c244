#pragma once
// A small HTTP/1.1 client for the viewer's end-to-end tests: requests sent
// exactly as written (so malformed and hostile ones can be sent too) to a
// server on the loopback address, responses read by Content-Length, and a
// connection kept open across requests when the server keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // as received, in order
    std::string body;

    // The first header of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

class HttpConnection {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit HttpConnection(std::uint16_t port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // "{method} {target} HTTP/1.1" with Host: 127.0.0.1:port (unless
    // `headers` names a Host) and `headers`, then the response.
    HttpResponse request(const std::string& target, const HttpHeaders& headers = {}, const std::string& method = "GET");
    // Sends bytes as they are.
    void send(std::string_view bytes);
    // Reads one response (with no body after a HEAD request); throws when
    // the connection ends first or stays silent for 30 seconds.
    HttpResponse read_response(bool head = false);
    // Whether the server has closed the connection (within `milliseconds`).
    bool closed_by_server(int milliseconds = 5000);

private:
    bool fill();  // more bytes into the buffer; false at the end
    int fd_ = -1;
    std::uint16_t port_;
    std::string buffer_;
};

// One request on a connection of its own.
HttpResponse http_request(std::uint16_t port, const std::string& target, const HttpHeaders& headers = {},
                          const std::string& method = "GET");

}  // namespace support
