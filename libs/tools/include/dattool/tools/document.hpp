#pragma once
// The document model: every report and record the tools show (meta, list
// entries, info, weenies, weenie-find hits, landblocks, diff and verify
// lines, the spell export) is built once as a Value, then written as JSON
// (json_writer.hpp) or converted member for member by the Python module,
// so both carry the same keys in the same order and the same value types.
//
// A value is null, a boolean, an unsigned or signed integer (kept apart,
// so 64-bit values stay exact), a double, a string (UTF-8), an array or an
// object whose members keep the order they were added in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tools::doc {

struct Null {
    bool operator==(const Null&) const = default;
};

struct Member;
class Value;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in written order

class Value {
public:
    using Data = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    // Defined below, once Member is complete.
    Value() = default;
    Value(Null);  // NOLINT(google-explicit-constructor)
    template <class T>
        requires std::is_same_v<T, bool>
    Value(T flag);  // NOLINT(google-explicit-constructor)
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    Value(T number);               // NOLINT(google-explicit-constructor)
    Value(double number);          // NOLINT(google-explicit-constructor)
    Value(std::string text);       // NOLINT(google-explicit-constructor)
    Value(std::string_view text);  // NOLINT(google-explicit-constructor)
    Value(const char* text);       // NOLINT(google-explicit-constructor)
    Value(Array items);            // NOLINT(google-explicit-constructor)
    Value(Object members);         // NOLINT(google-explicit-constructor)

    const Data& data() const { return data_; }
    Data& data() { return data_; }
    bool operator==(const Value&) const = default;

private:
    Data data_;  // Null unless constructed otherwise
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

inline Value::Value(Null) {}
template <class T>
    requires std::is_same_v<T, bool>
inline Value::Value(T flag) : data_(flag) {}
// Unsigned numbers are held as unsigned, signed ones as signed.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
inline Value::Value(T number) {
    if constexpr (std::is_unsigned_v<T>) {
        data_ = static_cast<std::uint64_t>(number);
    } else {
        data_ = static_cast<std::int64_t>(number);
    }
}
inline Value::Value(double number) : data_(number) {}
inline Value::Value(std::string text) : data_(std::move(text)) {}
inline Value::Value(std::string_view text) : data_(std::string(text)) {}
inline Value::Value(const char* text) : data_(std::string(text)) {}
inline Value::Value(Array items) : data_(std::move(items)) {}
inline Value::Value(Object members) : data_(std::move(members)) {}

// An optional number or text as its value, or null.
template <class T>
Value value_or_null(const std::optional<T>& value) {
    return value ? Value(*value) : Value(Null{});
}

// Builds a value piece by piece, through the same calls as json::Writer,
// so one description of a document can be written as text as it goes or
// kept as a value: inside an object every value follows its key().
class Builder {
public:
    void begin_object() { open(Object{}); }
    void begin_array() { open(Array{}); }
    void end_object() { close(); }
    void end_array() { close(); }
    void key(std::string_view key) { key_ = key; }
    void value(Value value);

    // The value built; null when nothing was added.
    Value finish() && { return std::move(root_); }

private:
    struct Open {
        std::string key;  // its name in the enclosing object
        Value value;
    };
    void open(Value container);
    void close();

    std::vector<Open> open_;
    std::string key_;
    Value root_;
};

// `more`'s members appended to `object`: a document that wraps a record's
// members in its own ({"file_id", "decoded", ...weenie}).
inline Object joined(Object object, Object more) {
    for (auto& member : more) object.push_back(std::move(member));
    return object;
}

}  // namespace tools::doc
