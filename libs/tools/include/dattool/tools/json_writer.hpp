#pragma once
// Documents (document.hpp) as JSON text, pretty (two-space indentation,
// "[]" and "{}" for empty containers) or compact (one line, no blanks, for
// JSON Lines): strings escaped as JSON requires and otherwise written as
// UTF-8, doubles in the shortest form that reads back to the same value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dattool/tools/document.hpp"

namespace tools::json {

using doc::Array;
using doc::Member;
using doc::Null;
using doc::Object;
using doc::Value;

struct WriteError {
    std::string message;
};

enum class Layout { Pretty, Compact };

// Writes a document piece by piece, so a caller can stream its own data
// without first building a Value tree. Containers are opened and closed
// explicitly; inside an object every value follows its key(). A string (key
// or value) that is not valid UTF-8 is the one error; the first is reported
// by finish().
class Writer {
public:
    explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view key);
    void value(const Value& value);  // containers included

    // The text, without a trailing newline.
    std::expected<std::string, WriteError> finish() &&;

private:
    struct Level {
        bool object;
        std::size_t count;
    };
    void write(const Value& value);
    void string(std::string_view text);
    void before_value();
    void open(char bracket, bool object);
    void close(char bracket);
    void new_line(std::size_t depth);

    Layout layout_;
    std::vector<Level> levels_;
    std::string out_;
    std::optional<WriteError> error_;
};
using PrettyWriter = Writer;

// A whole Value in the pretty layout, without a trailing newline.
std::expected<std::string, WriteError> write_pretty(const Value& value);
// A whole Value on one line without blanks ({"a":1,"b":[true,null]}),
// without a trailing newline: one line of JSON Lines.
std::expected<std::string, WriteError> write_compact(const Value& value);

// A double in its shortest round-trip digits: plain decimal notation with at
// least one digit after the point for decimal exponents -5 to 15 (0.0,
// 0.5, 0.00001, 1000000000000000.0), otherwise a mantissa and exponent
// without "+" or leading zeros (1e16, 1.5e-7). NaN and infinities are null.
void append_number(std::string& out, double number);

}  // namespace tools::json
