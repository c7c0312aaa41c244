// zra-pack's later options: --namespace, -q, --jobs and --level.

#include <gtest/gtest.h>

#include "dattool/dat/archive/reader.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::outcome;
using workflow_test::run_in;

// With -q only the notices remain on stdout, here the Skipping line for README; the given label
// replaces the namespace the output name would choose.
TEST(ZraPackOptions, NamespaceOverridesTheNameRule) {
    support::TempDir work;
    std::filesystem::create_directory(work / "in");
    support::write_text(work / "in/1.6", "one");
    support::write_text(work / "in/README", "skipped");
    const auto run = run_in(work.path(), {"zra-pack", "in", "cell.zra", "--namespace", "mods/extra", "-q"});
    ASSERT_EQ(run.status, 0) << outcome(run);
    EXPECT_EQ(run.out, "Skipping README (expected format: [ID].[TYPE] in hex)\n") << "only the notices";
    const auto reader = dat::ZraReader::open(work / "cell.zra").value();
    EXPECT_EQ(reader.read_entry_at(0).value().namespace_id().value().as_str(), "mods/extra");

    // An empty label fails with status 1 and nothing on stdout, while --jobs 0 is refused with
    // status 2 instead.
    const auto empty = run_in(work.path(), {"zra-pack", "in", "x.zra", "--namespace", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Error: Invalid namespace: namespace label cannot be empty\n");
    EXPECT_EQ(run_in(work.path(), {"zra-pack", "in", "x.zra", "--jobs", "0"}).status, 2);
}

// --level 3 is -c; another level changes the frames and still reads back.
TEST(ZraPackOptions, LevelChoosesTheFrames) {
    support::TempDir work;
    std::filesystem::create_directory(work / "in");
    std::string text;
    // Four hundred lines of one phrase with growing squares, enough text that every level
    // compresses it and levels 3 and 19 give different bytes.
    for (int i = 0; i < 400; ++i) text += "a line of text that repeats with a number " + std::to_string(i * i) + "\n";
    support::write_text(work / "in/1.6", text);
    for (const auto& args : {std::vector<std::string>{"-c"}, {"--level", "3"}, {"--level", "19"}}) {
        // {"-c"} writes c.zra, {"--level", "3"} writes 3.zra and {"--level", "19"} writes 19.zra.
        const std::string name = (args.size() == 1 ? "c" : args.back()) + ".zra";
        std::vector<std::string> all = {"zra-pack", "in", name, "-q"};
        all.insert(all.end(), args.begin(), args.end());
        const auto run = run_in(work.path(), all);
        ASSERT_EQ(run.status, 0) << outcome(run);
        const auto reader = dat::ZraReader::open(work / name).value();
        const auto entry = reader.read_entry_at(0).value();
        EXPECT_TRUE(entry.compressed()) << args.back();
        const auto data = reader.read_entry_data(entry).value();
        EXPECT_EQ(std::string(data.begin(), data.end()), text) << args.back();
    }
    // -c and --level 3 must produce byte-identical archives; level 19 must not.
    EXPECT_EQ(support::read_bytes(work / "3.zra"), support::read_bytes(work / "c.zra"));
    EXPECT_NE(support::read_bytes(work / "19.zra"), support::read_bytes(work / "c.zra"));
}

}  // namespace
