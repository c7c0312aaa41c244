// Each kind's describer writes list's lines by hand; they must be exactly
// what their format strings say, for any numbers and labels.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "dattool/dat/file_type.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"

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

}  // namespace
