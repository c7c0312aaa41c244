/*
 * Helpers shared by the edit tests. contents_of reads an archive back through ZraReader into a map
 * keyed by namespace label and id. expect_sound runs verify and checks compressed frames against
 * the zstd program. write_loose creates the loose input files the edit commands take. Failures are
 * recorded as non-fatal gtest failures, so the calling test keeps running.
 */
#include "edit_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/loose_names.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_cli.hpp"
#include "workflow_support.hpp"

namespace edit_test {

Contents contents_of(const std::filesystem::path& archive) {
    Contents contents;
    auto reader = dat::ZraReader::open(archive);
    if (!reader) {
        ADD_FAILURE() << archive << ": " << reader.error().message();
        return contents;
    }
    // Walks the index by position. The first record that cannot be read, has no namespace or has
    // unreadable data stops the walk, so the map holds only the entries before it.
    for (std::uint32_t i = 0; i < reader->header().entry_count; ++i) {
        const auto record = reader->read_entry_at(i);
        if (!record || !record->namespace_id() || !reader->read_entry_data(*record)) {
            ADD_FAILURE() << archive << ": index record " << i << " cannot be read";
            break;
        }
        const std::pair key(std::string(record->namespace_id()->as_str()), record->file_id);
        contents[key] = Held{record->type_id, record->pruned(), *reader->read_entry_data(*record)};
    }
    return contents;
}

// verify must exit 0 and report " files: 0 problems". Without a zstd program the frame check is
// skipped.
void expect_sound(const std::filesystem::path& archive) {
    const auto verified = workflow_test::run_in(archive.parent_path(), {"verify", archive.filename().string()});
    EXPECT_EQ(verified.status, 0) << workflow_test::outcome(verified);
    EXPECT_NE(verified.out.find(" files: 0 problems\n"), std::string::npos) << verified.out;
    if (!support::zstd_cli()) return;
    const auto reader = dat::ZraReader::open(archive).value();
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
        const auto record = reader.read_entry_at(i).value();
        if (!record.compressed()) continue;
        EXPECT_EQ(support::zstd_cli_decompress(reader.read_entry_stored(record).value()),
                  reader.read_entry_data(record).value())
            << fmt::format("{:08X}", record.file_id);
    }
}

// Creates the folder first, so a new input folder needs no setup.
void write_loose(const std::filesystem::path& folder, std::uint32_t id, std::uint32_t type, std::string_view bytes) {
    std::filesystem::create_directories(folder);
    support::write_text(folder / dat::loose_file_name(id, type), bytes);
}

}  // namespace edit_test
