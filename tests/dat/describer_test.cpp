// Each kind's describer writes list's lines by hand; they must be exactly
// what their format strings say, for any numbers and labels.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "dattool/dat/file_type.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::ContainerEntry;

TEST(Describers, ListLinesMatchTheirFormatStrings) {
    const auto dat = dat_test::dat_container(support::DatBuilder(1024, 1).build());
    const auto archive = dat_test::archive_container(support::ArchiveBuilder().build().bytes);
    const auto dat_lines = dat.describer().list_lines();
    const auto archive_lines = archive.describer().list_lines();

    const std::uint32_t types[] = {0, 1, 6, 7, 0xFE, 0xFFFF0001, 0xFFFFFFFF};
    const std::uint32_t numbers[] = {0, 1, 9, 10, 0xF, 0x10, 99, 100, 101, 65535, 999999999, 1000000000, 0x01A2B000, 0x7FFFFFFF,
                                     0xFFFFFFFF};
    const std::string_view labels[] = {"eor/portal", "a", "a label of thirty-two bytes long"};
    std::string dat_out, dat_expected, archive_out, archive_expected;
    for (const auto type : types) {
        for (const auto n : numbers) {
            ContainerEntry entry;
            entry.id = n;
            entry.type = type;
            entry.size = n;
            entry.offset = ~std::uint64_t{n};
            entry.flags = (n ^ 0x5A5A5A5A) & 0xFF;
            dat_lines->append(dat_out, entry);
            const auto dat_type = dat::dat_file_type_from_code(type).value_or(dat::DatFileType::Unknown);
            dat_expected += fmt::format("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", entry.id,
                                        dat::label(dat_type), entry.size, static_cast<std::uint32_t>(entry.offset),
                                        entry.flags);
            for (const auto label : labels) {
                entry.ns = dat::ResourceNamespace::new_(label).value();
                archive_lines->append(archive_out, entry);
                archive_expected += fmt::format("{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n",
                                                label, entry.id, dat::format_type_label(type), entry.size, entry.offset,
                                                entry.flags);
            }
        }
    }
    EXPECT_EQ(dat_out, dat_expected);
    EXPECT_EQ(archive_out, archive_expected);
}

// The listing a DAT writes in one go (long ones in parts, on several
// threads) is its lines one entry at a time, in order; a leaf changed after
// the open stops it after the lines of the entries before that leaf.
TEST(Describers, ADatListingIsItsLinesInOrderUpToALeafChangedSinceTheOpen) {
    struct Case {
        const char* what;
        std::uint32_t files;
        std::size_t node_capacity;
    };
    const Case cases[] = {
        {"a few leaves", 200, 61},
        {"thousands of nodes", 20000, 3},  // parts of the walk listed on their own
    };
    for (const auto& c : cases) {
        support::DatBuilder builder(1024, 1);
        builder.set_node_capacity(c.node_capacity);
        for (std::uint32_t i = 0; i < c.files; ++i) {
            builder.add_file(0x06000000 + 7 * i, support::pattern_bytes(i % 3, i));
        }
        const dat::Bytes bytes = builder.build();
        support::TempDir dir;
        support::write_bytes(dir / "cell.dat", bytes);
        const auto container = dat::Container::open(dir / "cell.dat").value();

        std::string expected;
        std::vector<std::size_t> line_ends;
        const auto lines = container.describer().list_lines();
        for (auto walk = container.walk();;) {
            auto entry = walk.next().value();
            if (!entry) break;
            lines->append(expected, *entry);
            line_ends.push_back(expected.size());
        }
        ASSERT_EQ(line_ends.size(), c.files) << c.what;
        const auto list = [&] {
            std::string out;
            auto written = container.describer().write_listing([&](std::string_view block) { out += block; });
            return std::pair{std::move(out), std::move(written)};
        };
        const auto [whole, whole_written] = list();
        ASSERT_TRUE(whole_written && *whole_written) << c.what;
        EXPECT_TRUE(whole == expected) << c.what;

        // The leaf of the entry two thirds of the way: every entry's 24
        // bytes lie once in the file, its size 12 bytes on.
        const std::size_t changed_entry = c.files * 2 / 3;
        const std::uint32_t id = 0x06000000 + 7 * static_cast<std::uint32_t>(changed_entry);
        const auto record = container.find(std::nullopt, id).value();
        dat::Bytes changed = bytes;
        std::array<std::uint8_t, 12> id_and_more{};
        const std::uint32_t fields[] = {record.flags, id, static_cast<std::uint32_t>(record.offset)};
        std::memcpy(id_and_more.data(), fields, sizeof fields);
        const auto at = std::search(changed.begin(), changed.end(), id_and_more.begin(), id_and_more.end());
        ASSERT_NE(at, changed.end()) << c.what;
        support::put_u32(changed, static_cast<std::size_t>(at - changed.begin()) + 12, record.size + 1);
        support::write_bytes(dir / "cell.dat", changed);

        const auto [cut, cut_written] = list();
        ASSERT_FALSE(cut_written) << c.what;
        EXPECT_EQ(cut_written.error().kind(), dat::DatErrorKind::Corruption) << c.what;
        // What comes before the changed leaf: whole lines, up to one of the
        // entries just before the changed one.
        ASSERT_LE(cut.size(), line_ends[changed_entry - 1]) << c.what;
        ASSERT_TRUE(std::binary_search(line_ends.begin(), line_ends.end(), cut.size()) ||
                    (cut.empty() && changed_entry < c.node_capacity))
            << c.what;
        EXPECT_GE(cut.size(), line_ends[changed_entry - c.node_capacity]) << c.what;
        EXPECT_TRUE(expected.starts_with(cut)) << c.what;
    }
}

}  // namespace

