// zra-pack's later options: --namespace, -q and --jobs.

#include <gtest/gtest.h>

#include "dattool/dat/archive/reader.hpp"
#include "support/temp_dir.hpp"
#include "workflow_support.hpp"

namespace {

using workflow_test::outcome;
using workflow_test::run_in;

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

    const auto empty = run_in(work.path(), {"zra-pack", "in", "x.zra", "--namespace", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "Error: Invalid namespace: namespace label cannot be empty\n");
    EXPECT_EQ(run_in(work.path(), {"zra-pack", "in", "x.zra", "--jobs", "0"}).status, 2);
}

}  // namespace
