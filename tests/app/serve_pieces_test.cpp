// The viewer's pieces that decide alone: which byte range a Range header
// asks for, which Host headers are answered, and which entries a filter
// keeps. The server around them is tested end to end (tests/cli/serve_test).

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "serve/byte_range.hpp"
#include "serve/entry_index.hpp"
#include "serve/host_check.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using serve::ByteRange;

// The outer optional is empty when the range cannot be satisfied. The inner one is empty when the
// header is ignored and the whole body is sent. Otherwise the range holds a first byte and a
// length: "bytes=2-5" gives 2 and 4, and the suffix "bytes=-3" on 10 bytes gives 7 and 3.
TEST(ServeByteRange, OneRangeAgainstTheBodySize) {
    struct Case {
        std::string header;
        std::uint64_t size;
        std::optional<ByteRange> range;  // none: the whole body
        bool unsatisfiable = false;
    };
    // Ends past the body are clamped to it, and a suffix longer than the body takes the whole
    // body. A start at or past the size, and any suffix of zero, are unsatisfiable. Reversed
    // ranges, several ranges, other units and malformed text all fall back to the whole body.
    const std::vector<Case> cases = {
        {"bytes=0-0", 10, ByteRange{0, 1}},
        {"bytes=2-5", 10, ByteRange{2, 4}},
        {" bytes = 2 - 5 ", 10, std::nullopt},  // "bytes=" must be written so
        {"bytes= 2 - 5", 10, ByteRange{2, 4}},
        {"bytes=8-", 10, ByteRange{8, 2}},
        {"bytes=8-100", 10, ByteRange{8, 2}},
        {"bytes=-3", 10, ByteRange{7, 3}},
        {"bytes=-30", 10, ByteRange{0, 10}},
        {"bytes=0-99999999999999999999999", 10, ByteRange{0, 10}},  // beyond 64 bits: the end
        {"bytes=10-", 10, std::nullopt, true},
        {"bytes=99999999999999999999999-", 10, std::nullopt, true},
        {"bytes=-0", 10, std::nullopt, true},
        {"bytes=0-", 0, std::nullopt, true},
        {"bytes=-5", 0, std::nullopt, true},
        {"bytes=5-2", 10, std::nullopt},
        {"bytes=1-2,4-5", 10, std::nullopt},
        {"bytes=a-b", 10, std::nullopt},
        {"bytes=-", 10, std::nullopt},
        {"bytes=3", 10, std::nullopt},
        {"items=1-2", 10, std::nullopt},
        {"", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = serve::single_range(c.header, c.size);
        ASSERT_EQ(!range, c.unsatisfiable) << c.header;
        if (!range) continue;
        // The inner optional is only compared once the outer result is known to be present.
        ASSERT_EQ(range->has_value(), c.range.has_value()) << c.header;
        if (!c.range) continue;
        EXPECT_EQ((*range)->first, c.range->first) << c.header;
        EXPECT_EQ((*range)->length, c.range->length) << c.header;
    }
}

// A missing or empty Host is let through, and loopback names and addresses pass whatever address
// is bound. Otherwise the host must be the bound address itself. When bound to a wildcard, any
// address literal passes but names still do not. An empty, out-of-range or repeated port makes the
// host refused.
TEST(ServeHostCheck, NamesOtherThanLocalhostAreRefused) {
    struct Case {
        std::string bound;
        std::optional<std::string> host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", std::nullopt, true},
        {"127.0.0.1", "", true},
        {"127.0.0.1", "localhost", true},
        {"127.0.0.1", "LOCALHOST:8080", true},
        {"127.0.0.1", "127.0.0.1:8080", true},
        {"127.0.0.1", "127.255.0.9", true},
        {"127.0.0.1", "[::1]", true},
        {"127.0.0.1", "[::ffff:127.0.0.1]:80", true},
        {"127.0.0.1", "[0:0:0:0:0:0:0:1]:80", true},
        {"127.0.0.1", "attacker.example", false},
        {"127.0.0.1", "localhost.attacker.example", false},
        {"127.0.0.1", "attacker.example:8080", false},
        {"127.0.0.1", "10.0.0.5", false},
        {"127.0.0.1", "[::2]", false},
        {"127.0.0.1", "localhost:", false},
        {"127.0.0.1", "localhost:99999999", false},
        {"127.0.0.1", "127.0.0.1:80:80", false},
        {"127.0.0.1", "[::1", false},
        {"127.0.0.1", "[::1]x", false},
        {"10.0.0.5", "10.0.0.5:8080", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.5", "localhost", true},
        {"0.0.0.0", "192.168.1.20:8080", true},  // listening on every address
        {"0.0.0.0", "[fe80::1]", true},
        {"0.0.0.0", "viewer.example", false},
        {"::", "10.1.2.3", true},
        {"::1", "[::1]:8080", true},
    };
    for (const auto& c : cases) {
        const auto bound = serve::IpAddress::parse(c.bound);
        ASSERT_TRUE(bound) << c.bound;
        // An absent host is printed as "(none)" so that failures stay readable.
        EXPECT_EQ(serve::HostCheck(*bound).allows(c.host), c.allowed) << c.bound << " " << c.host.value_or("(none)");
    }
}

TEST(ServeHostCheck, LoopbackAddresses) {
    for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(serve::IpAddress::parse(loopback)->is_loopback()) << loopback;
    }
    for (const char* other : {"0.0.0.0", "::", "10.0.0.1", "::2", "128.0.0.1", "::ffff:10.0.0.1"}) {
        EXPECT_FALSE(serve::IpAddress::parse(other)->is_loopback()) << other;
    }
    // Names, incomplete dotted quads, a doubled "::" and surrounding spaces all fail to parse.
    for (const char* no_address : {"localhost", "", "1.2.3", "::1::", "127.0.0.1 "}) {
        EXPECT_FALSE(serve::IpAddress::parse(no_address)) << no_address;
    }
}

// An archive of two namespaces whose fifth record carries a namespace that
// is no valid label: the walk stops there.
class ServeEntryIndex : public ::testing::Test {
protected:
    // The fifth record's id begins with 06 but its type is 05, which shows that the type filter
    // reads the record's type field rather than the id.
    void SetUp() override {
        support::ArchiveBuilder archive;
        archive.add("a/one", 0x06000001, {1}, 0x06)
            .add("a/one", 0x0A00ABCD, {2}, 0x0A)
            .add("a/one", 0x0E000001, {3}, 0x0E)
            .add("b/two", 0x06000002, {4}, 0x06)
            .add("b/two", 0x0600FFFF, {5}, 0x05);
        // The same builder is then extended, so the damaged archive shares the good one's first
        // five records.
        support::write_bytes(dir / "good.zra", archive.build().bytes);
        // The namespace block names valid labels only (the archive opens),
        // counting the damaged record in with "b/two".
        archive.add("b/two\xff", 0x01000000, {6}, 0x01)
            .add("c/three", 0x01000001, {7}, 0x01)
            .namespace_records({support::span("a/one", 0, 3), support::span("b/two", 3, 3), support::span("c/three", 6, 1)});
        support::write_bytes(dir / "damaged.zra", archive.build().bytes);
    }

    // Fails the test with the open error's message rather than building an index from nothing.
    serve::EntryIndex index(const char* name) const {
        const auto container = dat::Container::open_named(dir / name);
        if (!container) throw std::runtime_error(container.error().message());
        return serve::EntryIndex::build(*container);
    }

    // A default limit of 100 is more than any archive here holds, so every match is returned.
    static std::vector<std::uint64_t> positions(const serve::EntryIndex& index, const serve::EntryFilter& filter,
                                                std::uint64_t offset = 0, std::uint64_t limit = 100) {
        return index.page(filter, offset, limit).positions;
    }

    support::TempDir dir;
};

// Filters combine, and a namespace must match the whole label, so "b" keeps nothing.
TEST_F(ServeEntryIndex, FiltersKeepListsOrder) {
    const auto good = index("good.zra");
    using Positions = std::vector<std::uint64_t>;
    EXPECT_EQ(positions(good, {}), (Positions{0, 1, 2, 3, 4}));
    EXPECT_EQ(positions(good, {.ns = "b/two"}), (Positions{3, 4}));
    EXPECT_EQ(positions(good, {.ns = "b"}), Positions{});
    EXPECT_EQ(positions(good, {.type = 0x06}), (Positions{0, 3}));
    EXPECT_EQ(positions(good, {.ns = "a/one", .type = 0x06}), (Positions{0}));
    // The text is looked for in the 8 hex digits and in the type label.
    EXPECT_EQ(positions(good, {.text = "abcd"}), (Positions{1}));
    // Text matching ignores case. "00000" appears in 06000001, 0E000001 and 06000002, but not in
    // 0A00ABCD or 0600FFFF.
    EXPECT_EQ(positions(good, {.text = "00000"}), (Positions{0, 2, 3}));
    EXPECT_EQ(positions(good, {.text = "TEXTURE"}), (Positions{0, 3, 4}));  // Texture (DDS/JPG), SurfaceTexture
    EXPECT_EQ(positions(good, {.text = "dds/jpg"}), (Positions{0, 3}));
    // Nine characters cannot fit inside eight hex digits.
    EXPECT_EQ(positions(good, {.text = "0600FFFF0"}), Positions{});  // longer than an id
    // Total counts every match, the page holds those from the offset on.
    const auto page = good.page({.text = "0"}, 1, 2);
    EXPECT_EQ(page.total, 5u);
    EXPECT_EQ(page.positions, (Positions{1, 2}));
    // An offset past the end gives an empty page, and a limit of zero still reports the full
    // count.
    EXPECT_EQ(good.page({}, 7, 2).positions, Positions{});
    EXPECT_EQ(good.page({}, 0, 0).total, 5u);
    EXPECT_FALSE(good.stopped());
}

// The walk stops at the sixth record, keeping the five before it and only the namespaces already
// seen, so "c/three" is never listed.
TEST_F(ServeEntryIndex, AWalkThatStopsKeepsWhatCameBefore) {
    const auto damaged = index("damaged.zra");
    EXPECT_EQ(damaged.entries().size(), 5u);
    ASSERT_TRUE(damaged.stopped());
    EXPECT_NE(damaged.stopped()->chain().front().find("amespace"), std::string::npos)
        << damaged.stopped()->chain().front();
    EXPECT_EQ(damaged.page({}, 0, 100).total, 5u);
    EXPECT_EQ(damaged.namespaces(), (std::vector<std::string>{"a/one", "b/two"}));
}

}  // namespace
