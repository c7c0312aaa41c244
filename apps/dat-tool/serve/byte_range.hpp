#pragma once
// The one byte range of a Range header ("bytes=FIRST-LAST", "bytes=FIRST-",
// "bytes=-SUFFIX"), so that an audio player can seek. A header of several
// ranges or another form is ignored and the whole body sent, as HTTP allows;
// a range that starts past the end cannot be satisfied (416).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace serve {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

struct Unsatisfiable {};

std::expected<std::optional<ByteRange>, Unsatisfiable> single_range(std::string_view header, std::uint64_t size);

}  // namespace serve
