/*
 * Checks dat::parent_directory on path strings. Trailing slashes and '.' components are skipped
 * before the parent is taken, a bare name gives an empty parent, and a root on its own has none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/output.hpp"

namespace {

TEST(DirectoriesTest, ParentDirectoryReadsPathComponents) {
    struct Case {
        std::string path;
        std::optional<std::string> parent;
    };
    const std::vector<Case> cases = {
        {"out.json", ""},
        {"newdir/", ""},
        {"a/b/out.json", "a/b"},
        {"a//b", "a"},
        {"pp/x/.", "pp"},
        {"pp/x/./", "pp"},
        {"./x", "."},
        {".", ""},
        {"a/..", "a"},
        {"/x", "/"},
        {"/./x", "/"},
        {"/", std::nullopt},
        {"//", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parent = dat::parent_directory(c.path);
        ASSERT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
        if (parent) {
            EXPECT_EQ(parent->native(), *c.parent) << c.path;
        }
    }
}

}  // namespace
