// Decompression bombs: an archive of about 130 KB whose entry is a valid
// zstd frame of RLE blocks that decodes to 4 GiB − 1. Every command ends
// with a result or a clear error, in memory bounded by its window: under an
// address-space limit of 1 GiB (where the program can run under one; a
// sanitizer build instead caps single allocations and resident memory),
// never a signal or an allocation failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using dat::Bytes;

constexpr std::uint32_t kBombSize = 0xFFFFFFFF;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 30;

// Whether the program starts at all under the address-space limit (a
// sanitizer runtime reserves far more than 1 GiB of address space).
bool runs_under_limit() {
    static const bool runs = [] {
        support::RunOptions options;
        options.address_space_bytes = kAddressSpace;
        return support::run_tool({"--version"}, options).status == 0;
    }();
    return runs;
}

class Bombs : public cli_test::ToolFixture {
protected:
    void SetUp() override {
        support::ArchiveEntry bomb{.file_id = 0x0E00000E,  // where spell-export and weenie look
                                   .type_id = 0x0E,
                                   .stored = support::zstd_rle_frame(kBombSize, 0x42),
                                   .size = kBombSize,
                                   .flags = dat::kZraFlagCompressed};
        support::write_bytes(path("bomb.zra"), support::ArchiveBuilder().add_entry(bomb).build().bytes);
        bomb.stored = support::zstd_rle_frame(kBombSize, 0x43);
        support::write_bytes(path("other.zra"), support::ArchiveBuilder().add_entry(bomb).build().bytes);
    }

    support::RunResult bounded(const std::vector<std::string>& args, int timeout = 120) const {
        support::RunOptions options;
        options.cwd = dir.path();
        options.timeout_seconds = timeout;
        if (runs_under_limit()) {
            options.address_space_bytes = kAddressSpace;
        } else {
            options.env = {"ASAN_OPTIONS=allocator_may_return_null=0:max_allocation_size_mb=300:hard_rss_limit_mb=1024:exitcode=86"};
        }
        return support::run_tool(args, options);
    }
};

TEST_F(Bombs, EveryCommandEndsWithAResultOrAClearError) {
    ASSERT_LT(fs::file_size(path("bomb.zra")), 140'000u);
    const std::string refusal =
        "Error: Other error: file 0E00000E declares 4294967295 bytes; a file is read whole only up to 268435456 bytes\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // empty: any "Error: " report
    };
    const std::vector<Case> cases = {
        {{"meta", "bomb.zra"}, 0, ""},
        {{"info", "bomb.zra", "0x0E00000E"}, 0, ""},
        {{"export", "bomb.zra", "0x0E00000E", "-o", "x.bin"}, 1, refusal},
        {{"extract", "bomb.zra", "0x0E00000E", "-o", "x.bin"}, 1, refusal},
        {{"weenie", "bomb.zra", "0x0E00000E"}, 0, ""},  // a record it cannot decode is a line of output
        {{"spell-export", "bomb.zra", "-o", "spells.json"}, 1, ""},
        {{"unpack", "bomb.zra", "out", "-q"}, 1, ""},
        {{"convert", "bomb.zra", "-o", "converted.zra", "-q"}, 1, ""},
        {{"verify", "bomb.zra", "-j", "2"}, 1, "-"},  // problems are output, not errors
        {{"diff", "bomb.zra", "other.zra", "-q"}, 3, ""},
    };
    for (const auto& c : cases) {
        const auto run = bounded(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1 && c.err != "-") {
            if (c.err.empty()) {
                EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
            } else {
                EXPECT_EQ(run.err, c.err);
            }
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    EXPECT_FALSE(fs::exists(path("x.bin")));
    EXPECT_FALSE(fs::exists(path("converted.zra")));
    EXPECT_FALSE(fs::exists(path("spells.json")));
    // The frame truly decodes to its size: verify decodes it in a window and
    // says only that it is too large to be held whole.
    EXPECT_EQ(bounded({"verify", "bomb.zra"}).out,
              "eor/portal:0E00000E: declares 4294967295 bytes, more than the 268435456 that export, unpack and convert "
              "hold in memory\nchecked 1 files: 1 problems\n");
}

// Eight records sharing one frame: verify names each overlap and stays in
// its window for any --jobs; the jobs that take every entry refuse the
// index before decoding anything.
TEST_F(Bombs, RecordsSharingOneFrameAreOverlapsNotEightDecodes) {
    constexpr std::uint32_t kSize = 300u << 20;
    support::ArchiveBuilder builder;
    builder.add_entry({.file_id = 1, .stored = support::zstd_rle_frame(kSize), .size = kSize,
                       .flags = dat::kZraFlagCompressed});
    for (std::uint32_t id = 2; id <= 8; ++id) {
        builder.add_entry({.file_id = id, .stored = Bytes{}, .size = kSize, .flags = dat::kZraFlagCompressed});
    }
    auto built = builder.build();
    // Records 2 to 8 point at the first one's frame.
    const std::uint64_t first = support::get_u64(built.bytes, built.record_offset(0) + 40);
    const std::uint32_t stored = support::get_u32(built.bytes, built.record_offset(0) + 52);
    for (std::uint32_t record = 1; record < 8; ++record) {
        support::put_u64(built.bytes, built.record_offset(record) + 40, first);
        support::put_u32(built.bytes, built.record_offset(record) + 52, stored);
    }
    support::write_bytes(path("shared.zra"), built.bytes);

    const std::string too_large =
        ": declares 314572800 bytes, more than the 268435456 that export, unpack and convert hold in memory\n";
    std::string expected = "eor/portal:00000001" + too_large;
    for (std::uint32_t id = 2; id <= 8; ++id) {
        expected += fmt::format("eor/portal:{:08X}: shares stored bytes with eor/portal:00000001\n", id);
        expected += fmt::format("eor/portal:{:08X}", id) + too_large;
    }
    for (const std::string jobs : {"1", "2"}) {
        const auto run = bounded({"verify", "shared.zra", "-q", "-j", jobs});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, expected);
    }
    // convert takes stock of every entry before reading one.
    const auto converted = bounded({"convert", "shared.zra", "-o", "converted.zra", "-q"});
    EXPECT_EQ(converted.status, 1);
    EXPECT_TRUE(converted.err.ends_with(
        "    Corruption detected: eor/portal:00000002 shares stored bytes with eor/portal:00000001\n"))
        << converted.err;
    EXPECT_FALSE(fs::exists(path("converted.zra")));
}

}  // namespace
