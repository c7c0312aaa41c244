/*
 * Checks the path helpers that pick a container file. path_extension gives the text after the last
 * dot of the final component, with none for dotfiles, "." , ".." or a bare root. with_extension
 * replaces or appends an extension, and extension_is compares extensions ignoring ASCII case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/container_path.hpp"

namespace {

TEST(ContainerPathTest, ExtensionAndSiblingOfAPath) {
    struct Case {
        std::string path;
        std::optional<std::string> extension;
        std::string zra_sibling;
    };
    const std::vector<Case> cases = {
        {"portal.dat", "dat", "portal.zra"},
        {"data/client_portal.bin", "bin", "data/client_portal.zra"},
        {"archive.tar.gz", "gz", "archive.tar.zra"},
        {"noext", std::nullopt, "noext.zra"},
        {"dir.d/noext", std::nullopt, "dir.d/noext.zra"},
        {".hidden", std::nullopt, ".hidden.zra"},
        {"dir/.hidden", std::nullopt, "dir/.hidden.zra"},
        {"name.", "", "name.zra"},
        {"..dat", "dat", "..zra"},
        {"dir/", std::nullopt, "dir.zra"},
        {"dir/x.DAT/", "DAT", "dir/x.zra"},
        {"x.dat/.", "dat", "x.zra"},
        {"/abs/y.ZRA", "ZRA", "/abs/y.zra"},
        {"..", std::nullopt, ".."},
        {"a/..", std::nullopt, "a/.."},
        {".", std::nullopt, "."},
        {"/", std::nullopt, "/"},
        {"bad\xFF.b\xFE", "b\xFE", "bad\xFF.zra"},
    };
    // Cases such as "dir/x.DAT/" and "x.dat/." show that trailing separators and a final "." are
    // dropped before the extension is read, while "..", "." and "/" have no extension and come
    // back from with_extension unchanged.
    for (const auto& c : cases) {
        const auto extension = dat::path_extension(c.path);
        EXPECT_EQ(extension.has_value(), c.extension.has_value()) << c.path;
        if (extension && c.extension) {
            EXPECT_EQ(*extension, *c.extension) << c.path;
        }
        EXPECT_EQ(dat::with_extension(c.path, "zra"), c.zra_sibling) << c.path;
    }
}

TEST(ContainerPathTest, ExtensionsCompareIgnoringAsciiCase) {
    EXPECT_TRUE(dat::extension_is("ZrA", "zra"));
    EXPECT_TRUE(dat::extension_is("dat", "dat"));
    EXPECT_FALSE(dat::extension_is("data", "dat"));
    EXPECT_FALSE(dat::extension_is("da", "dat"));
    EXPECT_FALSE(dat::extension_is("", "dat"));
    // The UTF-8 letter makes this four bytes long, so it cannot equal "dat" under ASCII case
    // folding.
    EXPECT_FALSE(dat::extension_is("d\xC3\xA4t", "dat"));
}

}  // namespace
