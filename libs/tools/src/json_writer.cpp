/*
 * Serializes document values as JSON text in a pretty or compact layout. It can walk a whole Value
 * tree, or take begin, key, value and end calls one at a time. A stack of levels records, for each
 * open container, whether it is an object and how many entries it holds. That count decides
 * commas, line breaks and whether a closing bracket gets its own line. Strings are checked for
 * UTF-8 and escaped, and the first invalid string becomes the error that finish returns instead of
 * the text. Doubles are written with their shortest round-trip digits, in plain notation for
 * moderate exponents.
 */
#include "dattool/tools/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "dattool/common/overloaded.hpp"
#include "dattool/common/utf8.hpp"

namespace tools::json {
namespace {

void append_unsigned(std::string& out, std::uint64_t number) {
    // Twenty characters hold the largest uint64_t, which has 20 digits.
    char buffer[20];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), number);
    out.append(buffer, result.ptr);
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

void Writer::begin_object() {
    before_value();
    open('{', true);
}
void Writer::end_object() { close('}'); }
void Writer::begin_array() {
    before_value();
    open('[', false);
}
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view key) {
    // A key given while no container is open is dropped silently.
    if (levels_.empty()) return;  // no open object: nothing to name
    Level& level = levels_.back();
    // The count is compared before it is incremented, so only the first member goes without a
    // comma.
    if (level.count++ > 0) out_ += ',';
    new_line(levels_.size());
    string(key);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
}

void Writer::value(const Value& value) {
    before_value();
    write(value);
}

// Consumes the writer. Once any error is recorded, the text is discarded, even though most of it
// was written.
std::expected<std::string, WriteError> Writer::finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(out_);
}

void Writer::write(const Value& value) {
    std::visit(common::overloaded{
                   [&](const Null&) { out_ += "null"; },
                   [&](bool flag) { out_ += flag ? "true" : "false"; },
                   [&](std::uint64_t number) { append_unsigned(out_, number); },
                   [&](std::int64_t number) {
                       if (number < 0) out_ += '-';
                       // The magnitude of INT64_MIN does not fit in an int64_t.
                       append_unsigned(out_, number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                                        : static_cast<std::uint64_t>(number));
                   },
                   [&](double number) { append_number(out_, number); },
                   [&](const std::string& text) { string(text); },
                   [&](const Array& items) {
                       // Nested containers call open directly rather than begin_*, because value()
                       // has already run before_value for this container.
                       open('[', false);
                       for (const auto& item : items) this->value(item);
                       close(']');
                   },
                   [&](const Object& members) {
                       open('{', true);
                       for (const auto& member : members) {
                           key(member.key);
                           this->value(member.value);
                       }
                       close('}');
                   },
               },
               value.data());
}

void Writer::string(std::string_view text) {
    if (auto invalid = common::validate_utf8(text)) {
        // Only the first error is kept. The invalid string is left out of the text entirely.
        if (!error_) error_ = WriteError{"string is not valid UTF-8: " + invalid->describe()};
        return;
    }
    append_escaped(out_, text);
}

// An array element goes on a line of its own, after a comma if it has a
// predecessor; an object member's value follows its key on the same line.
void Writer::before_value() {
    // Inside an object, key() has already written the comma and newline, and a top-level value
    // needs neither.
    if (levels_.empty() || levels_.back().object) return;
    if (levels_.back().count++ > 0) out_ += ',';
    new_line(levels_.size());
}

void Writer::open(char bracket, bool object) {
    out_ += bracket;
    levels_.push_back({object, 0});
}

// An empty container closes on the same line: "[]", "{}".
void Writer::close(char bracket) {
    if (levels_.empty()) return;  // nothing open
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    // The new line is indented to the parent's depth, so the bracket lines up with the line that
    // opened the container.
    if (!empty) new_line(levels_.size());
    out_ += bracket;
}

void Writer::new_line(std::size_t depth) {
    // Compact layout writes neither newlines nor indentation.
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    // Each level of depth indents by two spaces.
    out_.append(2 * depth, ' ');
}

std::expected<std::string, WriteError> write_pretty(const Value& value) {
    Writer writer(Layout::Pretty);
    writer.value(value);
    return std::move(writer).finish();
}

std::expected<std::string, WriteError> write_compact(const Value& value) {
    Writer writer(Layout::Compact);
    writer.value(value);
    return std::move(writer).finish();
}

void append_number(std::string& out, double number) {
    // NaN and infinities are written as null.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The scientific form of to_chars without a precision holds exactly the
    // shortest digits that read back to `number`: "[-]d[.ddd]e±XX".
    char buffer[32];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), number, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr);
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // For example, 1234.5 is formatted as "1.2345e+03", which gives digits "12345" and exponent 3.
    const std::size_t e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const auto count = static_cast<int>(digits.size());
    // Exponents 0 to 15 are written plainly, with exponent + 1 digits before the point. For 1234.5
    // that is 4 digits, giving "1234.5". For 1000, digits "1" are padded with zeros to "1000.0".
    if (exponent >= 0 && exponent < 16) {
        const int integral = exponent + 1;
        if (count <= integral) {
            out += digits;
            out.append(static_cast<std::size_t>(integral - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(integral));
            out += '.';
            out.append(digits, static_cast<std::size_t>(integral));
        }
    } else if (exponent < 0 && exponent >= -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        out += digits.front();
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
    }
}

}  // namespace tools::json
