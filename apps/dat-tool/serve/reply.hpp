#pragma once
// A request as the viewer's routes see it and the reply they give, free of
// the HTTP library: the routes are answered and tested without a socket.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dattool/dat/error.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/tools/document.hpp"
#include "report.hpp"

namespace serve {

// Query parameters in the order given, decoded; a name may repeat.
using Params = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string path;  // decoded, without the query
    Params params;
    std::optional<std::string> range;  // the Range header, if any
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    std::string content_type;
    Headers headers;
    // The body: `text`, or the bytes [first, first + length) of `data`
    // (an entry's bytes, shared rather than copied into the response).
    std::string text;
    std::shared_ptr<const dat::Bytes> data;
    std::size_t first = 0;
    std::size_t length = 0;

    std::size_t body_size() const { return data ? length : text.size(); }
};

// A route that cannot answer: the status and the report, as the command
// line would print it.
struct ApiError {
    int status;
    app::Failure failure;
};

template <class T>
using Answer = std::expected<T, ApiError>;

inline std::unexpected<ApiError> refuse(int status, app::Failure failure) {
    return std::unexpected(ApiError{status, std::move(failure)});
}
inline std::unexpected<ApiError> refuse(int status, std::string message) {
    return refuse(status, app::Failure::message(std::move(message)));
}

inline constexpr const char* kJsonType = "application/json";

// A document in the pretty layout and a newline, byte for byte what --json
// prints; a string that is not valid UTF-8 is damaged data.
Answer<Reply> json_reply(const tools::doc::Value& document);
// Text that is already JSON (a newline is added when it has none).
Reply json_text_reply(std::string text);
// {"error": "<the message after Error: >", "causes": [...]}.
Reply error_reply(const ApiError& error);

// Statuses for a library error: a lookup that finds nothing is 404, a
// request the container cannot answer as asked (a namespace that is no
// valid label, or none where several are held) 400, and anything else
// (unreadable or undecodable bytes) damaged data, 422.
int lookup_status(const dat::DatError& error);
inline constexpr int kDamaged = 422;

inline std::unexpected<ApiError> lookup_failed(const dat::DatError& error) {
    return refuse(lookup_status(error), app::Failure(error));
}
inline std::unexpected<ApiError> damaged(app::Failure failure) { return refuse(kDamaged, std::move(failure)); }

}  // namespace serve
