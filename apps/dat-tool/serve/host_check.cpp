/*
 * Decides whether a Host header names this viewer. It splits off an optional port, accepts
 * localhost in any letter case, and otherwise parses the host as an IPv4 or bracketed IPv6
 * address, checked against loopback and the bound address. IpAddress holds either family in one
 * 16-byte array, on which its equality, loopback and unspecified tests work.
 */
#include "serve/host_check.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace serve {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_port(std::string_view text) {
    // A port is at most five digits, and its value is not checked against 65535.
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; none when
// the header has another shape.
std::optional<std::string_view> host_part(std::string_view header) {
    if (header.starts_with('[')) {
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = header.substr(close + 1);
        // After the bracket only nothing or ":port" may follow.
        if (!rest.empty() && !(rest.starts_with(':') && is_port(rest.substr(1)))) return std::nullopt;
        return header.substr(1, close - 1);
    }
    const std::size_t colon = header.find(':');
    // With no colon, the whole header is the host.
    if (colon == std::string_view::npos) return header;
    if (!is_port(header.substr(colon + 1))) return std::nullopt;
    return header.substr(0, colon);
}

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string copy(text);
    IpAddress address;
    // IPv4 is tried first. v6 is set only before the IPv6 attempt, so a v4 result keeps v6 false
    // and its last 12 bytes zero.
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
    address.v6 = true;
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

bool IpAddress::is_loopback() const {
    if (!v6) return bytes[0] == 127;
    // An IPv4-mapped IPv6 address is loopback when its IPv4 part starts with 127; otherwise only
    // ::1 is.
    if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes.begin())) return bytes[12] == 127;
    return std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) && bytes[15] == 1;
}

bool IpAddress::is_unspecified() const {
    const std::size_t size = v6 ? 16 : 4;
    return std::all_of(bytes.begin(), bytes.begin() + size, [](std::uint8_t b) { return b == 0; });
}

bool HostCheck::allows(std::optional<std::string_view> header) const {
    // An empty Host header is treated like a missing one.
    if (!header || header->empty()) return true;
    const auto host = host_part(*header);
    if (!host) return false;
    if (equals_ignoring_case(*host, "localhost")) return true;
    const auto address = IpAddress::parse(*host);
    if (!address) return false;
    // An unspecified bound address accepts any address. Equality compares the family and all 16
    // bytes, so a mapped IPv6 form of a bound IPv4 address does not match it.
    return address->is_loopback() || *address == bound_ || bound_.is_unspecified();
}

}  // namespace serve
