#include "dattool/tools/json_values.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "dattool/common/utf8.hpp"

namespace tools::json {

Value text_value(std::string_view text) {
    if (common::is_valid_utf8(text)) return Value(text);
    return Value(common::to_utf8_lossy(text));
}

// The float's shortest decimal has at most 9 significant digits, which the
// nearest double keeps: the writer's shortest form of that double is the
// same decimal.
Value float32_value(float number) {
    if (!std::isfinite(number)) return Value(Null{});
    char buffer[32];
    const auto written = std::to_chars(std::begin(buffer), std::end(buffer), number);
    double nearest = 0.0;
    std::from_chars(std::begin(buffer), written.ptr, nearest);
    return Value(nearest);
}

}  // namespace tools::json
