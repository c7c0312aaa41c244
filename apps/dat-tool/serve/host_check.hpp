#pragma once
// Which Host headers the viewer answers. A web page elsewhere can make a
// browser send requests here under a name of its own that it later points
// at this machine (DNS rebinding); refusing every name but "localhost"
// keeps such pages out. An IP address in the Host header cannot be
// re-pointed, so addresses are accepted when they are a loopback address
// or the bound one, and any address when the viewer listens on all of them
// (0.0.0.0 or ::), the only way such a viewer is reached from the network.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace serve {

// An IPv4 or IPv6 address in its binary form.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<IpAddress> parse(std::string_view text);
    bool is_loopback() const;
    bool is_unspecified() const;
    bool operator==(const IpAddress&) const = default;
};

class HostCheck {
public:
    explicit HostCheck(IpAddress bound) : bound_(bound) {}
    // A request without a Host header names no host and is allowed.
    bool allows(std::optional<std::string_view> host_header) const;

private:
    IpAddress bound_;
};

}  // namespace serve
