/*
 * Checks namespace labels and stores them as fixed-size, zero-padded byte arrays of kSize bytes.
 * new_ takes text and requires it to be non-empty, at most kSize bytes and free of NUL. from_bytes
 * takes a stored array and requires zero padding after the label, a non-empty label and valid
 * UTF-8. as_str reads the label back up to the first zero. Control characters are checked
 * separately through refuse_control_characters.
 */
#include "dattool/dat/namespace.hpp"

#include <algorithm>

#include "dattool/common/quoted_path.hpp"
#include "dattool/common/utf8.hpp"

namespace dat {

// Checks no UTF-8 here. A label of exactly kSize bytes leaves no terminating zero, which as_str
// allows for.
Expected<ResourceNamespace> ResourceNamespace::new_(std::string_view label) {
    if (label.empty()) return fail(DatError::invalid_namespace("namespace label cannot be empty"));
    if (label.size() > kSize) {
        return fail(DatError::invalid_namespace(fmt::format("namespace label '{}' exceeds {} bytes", label, kSize)));
    }
    if (label.find('\0') != std::string_view::npos) {
        return fail(DatError::invalid_namespace(fmt::format("namespace label '{}' contains a NUL byte", label)));
    }
    Raw raw{};
    std::memcpy(raw.data(), label.data(), label.size());
    return ResourceNamespace(raw);
}

Expected<ResourceNamespace> ResourceNamespace::from_bytes(std::span<const std::uint8_t, kSize> bytes) {
    // The label ends at the first zero and every byte after it must be zero. For example, "abc"
    // then zeros gives length 3, while "ab", zero, "c" is refused.
    const auto first_zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(first_zero - bytes.begin());
    if (std::any_of(first_zero, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
        return fail(DatError::invalid_namespace("namespace bytes must be zero-padded without embedded trailing data"));
    }
    if (length == 0) return fail(DatError::invalid_namespace("namespace label cannot be empty"));
    if (auto error = common::validate_utf8(bytes.first(length))) {
        return fail(DatError::invalid_namespace("namespace bytes are not valid UTF-8: " + error->describe()));
    }
    Raw raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return ResourceNamespace(raw);
}

// Flags C0 controls and DEL as single bytes, and C1 controls in their two-byte UTF-8 form.
bool has_control_character(std::string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto byte = static_cast<unsigned char>(label[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
        if (byte == 0xC2 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(label[i + 1]) >= 0x80) {
            return true;
        }
    }
    return false;
}

Expected<void> refuse_control_characters(std::string_view label) {
    if (!has_control_character(label)) return {};
    return fail(DatError::invalid_namespace(
        fmt::format("namespace label {} holds a control character", common::quoted(label))));
}

// strnlen stops at kSize, so a full-length label with no zero still reads correctly.
std::string_view ResourceNamespace::as_str() const {
    const auto* begin = reinterpret_cast<const char*>(bytes_.data());
    return std::string_view(begin, strnlen(begin, kSize));
}

}  // namespace dat
