// An archive edited while it is mounted: an edit overwrites nothing but the
// header and compaction renames a new file into place, so the mount, which
// opened the archive before, keeps reading the files as they were, whole,
// while the edits run beside it.

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "dattool/dat/loose_names.hpp"
#include "edit_support.hpp"
#include "mount_fixture.hpp"
#include "support/archive_builder.hpp"

namespace {

using cli_test::MountFixture;
namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    return bytes;
}

TEST_F(MountFixture, AnArchiveEditedWhileMountedReadsAsItWasOpened) {
    // Small files and two of more than 1 MiB, which the mount reads in parts.
    std::map<std::string, std::string> files;
    for (std::uint32_t id = 1; id <= 30; ++id) {
        const auto bytes = support::patterned_bytes(id <= 2 ? (3u << 20) / id : id * 700, id);
        files[dat::loose_file_name(id, 6)] = std::string(bytes.begin(), bytes.end());
        edit_test::write_loose(dir / "in", id, 6, files[dat::loose_file_name(id, 6)]);
    }
    ASSERT_EQ(run({"zra-pack", "-c", "in", "a.zra", "-q"}).status, 0);
    const auto mnt = mount({"a.zra"});
    ASSERT_FALSE(mnt.empty());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            for (const auto& [name, bytes] : files) {
                if (read_file(mnt / name) != bytes) ++wrong;
                ++reads;
            }
        }
    });
    for (std::uint32_t round = 0; round < 4; ++round) {
        edit_test::write_loose(dir / fmt::format("round{}", round), 1 + round, 6, fmt::format("new bytes {}", round));
        edit_test::write_loose(dir / fmt::format("round{}", round), 0x100 + round, 6, "a new file");
        EXPECT_EQ(run({"add", "a.zra", fmt::format("round{}", round), "--replace", "-c", "-q"}).status, 0);
        EXPECT_EQ(run({"remove", "a.zra", std::to_string(10 + round)}).status, 0);
        EXPECT_EQ(run({"compact", "a.zra", "-q"}).status, 0);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong.load(), 0);

    // The mount still shows what it opened; the archive holds the edits.
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(mnt / name), bytes) << name;
    const auto contents = edit_test::contents_of(dir / "a.zra");
    EXPECT_EQ(contents.size(), 30u);
    EXPECT_FALSE(contents.contains({"eor/portal", 10}));
    EXPECT_EQ(contents.at({"eor/portal", 1}).bytes, (dat::Bytes{'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's', ' ', '0'}));
}

}  // namespace
