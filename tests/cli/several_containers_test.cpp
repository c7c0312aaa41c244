// verify on several containers: each one's output is what a run on it alone
// prints, under a heading; a failing one does not stop the others, and the
// status says that something failed.

#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/records.hpp"

namespace {

using cli_test::Expected;
using cli_test::ToolFixture;

class SeveralContainersTest : public ToolFixture {
protected:
    void SetUp() override {
        support::DatBuilder builder(1024, 1);
        builder.add_file(0x0600001A, support::pattern_bytes(300, 1));
        builder.add_file(0x0D000002, support::repetitive_bytes(3000, 5), {.lrs = true});
        builder.write(dir / "portal.dat");

        support::ArchiveBuilder good;
        good.add("eor/cell", 0x0101FFFF, support::pattern_bytes(40, 2), 0xFE)
            .add_compressed("eor/portal", 0x0600001A, support::repetitive_bytes(500, 3), 6);
        support::write_bytes(path("good.zra"), good.build().bytes);

        // A stored frame that does not decode: a problem for verify only.
        support::ArchiveBuilder bad;
        bad.add_entry({.ns = "eor/portal", .file_id = 2, .type_id = 6, .stored = support::pattern_bytes(30, 2),
                       .size = 100, .flags = 1});
        support::write_bytes(path("bad.zra"), bad.build().bytes);
    }

    // What `command` prints for each container alone, joined as several are.
    Expected joined(const std::vector<std::string>& command, const std::vector<std::string>& containers) const {
        Expected all;
        for (std::size_t i = 0; i < containers.size(); ++i) {
            auto args = command;
            args.insert(args.begin() + 1, containers[i]);
            const auto alone = run(args);
            all.out += (i == 0 ? "" : "\n") + std::string("==> \"") + containers[i] + "\" <==\n";
            all.out += alone.out;
            all.err += alone.err;
            all.status = std::max(all.status, alone.status);
        }
        return all;
    }
};

TEST_F(SeveralContainersTest, EachOutputFollowsItsHeading) {
    const std::vector<std::string> containers{"portal.dat", "good.zra", "missing.dat", "bad.zra"};
    const std::vector<std::string> command{"verify", "-j", "2"};
    auto args = command;
    args.insert(args.begin() + 1, containers.begin(), containers.end());
    expect_run(args, joined(command, containers));
}

TEST_F(SeveralContainersTest, TheStatusSaysWhetherAnyFailed) {
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{"verify", "portal.dat", "good.zra"}, 0},
        {{"verify", "good.zra", "bad.zra", "portal.dat"}, 1},
        {{"verify", "portal.dat", "missing.dat"}, 1},
    };
    for (const auto& [args, status] : cases) {
        const auto result = run(args);
        EXPECT_EQ(result.status, status) << args[0] << " " << args[2] << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("==> \"" + args.back() + "\" <==\n"), std::string::npos) << result.out;
    }
}

}  // namespace
