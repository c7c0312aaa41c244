// Reading an entry's first bytes gives exactly the start of its full read,
// for every way a file can be stored, and reads only the start.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/entry_data.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/failure_text.hpp"

namespace {

using dat::Bytes;

// Returns the first count bytes, or the whole buffer when count exceeds its size, so counts past
// the end still compare against the full read; the min keeps the end iterator inside the buffer.
Bytes head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

// The contents include an empty file and one of 300000 bytes; every_storage yields each storage
// form holding them, as name and container pairs.
TEST(EntryPrefix, IsTheStartOfTheFullReadForEveryStorage) {
    // Larger than a zstd block (128 KiB) and than a DAT block, and tiny ones.
    const std::vector<Bytes> contents = {Bytes{}, Bytes{7}, support::patterned_bytes(40),
                                         support::patterned_bytes(300000, 3)};
    for (const auto& [name, container] : dat_test::every_storage(contents)) {
        // next() yields an optional entry inside an expected: value() fails the test on an error,
        // and an empty optional ends the walk.
        for (auto walker = container.walk();;) {
            const auto entry = walker.next().value();
            if (!entry) break;
            const Bytes full = container.read(*entry).value();
            // For a 40-byte file this checks counts 0, 1, 30, 40 and 45, and the last one expects
            // all 40 bytes.
            for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{30}, full.size(), full.size() + 5}) {
                // The trace gives the storage name, the entry id as eight hex digits and the
                // count, so a failing case can be found.
                SCOPED_TRACE(fmt::format("{} {:08X} {}", name, entry->id, count));
                EXPECT_EQ(dat::read_entry_prefix(container, *entry, count).value(), head(full, count));
            }
        }
    }
}

TEST(EntryPrefix, ReadsOnlyTheStartOfALargeFile) {
    const Bytes big = support::patterned_bytes(2'000'000, 5);
    auto log = std::make_shared<std::vector<support::ReadRecord>>();
    support::DatBuilder plain(1024, 1);
    plain.add_file(0x06000001, big);
    // The DAT and the compressed archive hold the same 2,000,000 bytes and record their reads into
    // one shared log.
    const auto dat = dat_test::dat_container(plain.build(), log);
    auto compressed = support::ArchiveBuilder().add_compressed("eor/portal", 1, big, 6).build();
    const auto archive = dat_test::archive_container(compressed.bytes, log);
    for (const auto* container : {&dat, &archive}) {
        const auto entry = container->entry_at(0).value();
        // The log is cleared just before the prefix read, so the sum below counts only that read's
        // bytes.
        log->clear();
        EXPECT_EQ(dat::read_entry_prefix(*container, entry, 30).value(), head(big, 30));
        std::size_t read = 0;
        for (const auto& record : *log) read += record.length;
        // A 30-byte prefix must touch less than a quarter of the entry's stored bytes.
        EXPECT_LT(read, entry.stored_size / 4);
    }
}

// One entry is 64 bytes of 0xEE flagged as compressed, and the other is a real zstd frame cut in
// half; both must fail with the id as eight hex digits rather than return fewer bytes.
TEST(EntryPrefix, DamageIsAnErrorNotAShortPrefix) {
    support::ArchiveEntry garbage{.file_id = 9, .type_id = 6, .stored = Bytes(64, 0xEE), .size = 100,
                                  .flags = dat::kZraFlagCompressed};
    support::ArchiveEntry truncated_frame{.file_id = 10, .type_id = 6, .stored = {}, .size = 5000,
                                          .flags = dat::kZraFlagCompressed};
    truncated_frame.stored = support::zstd_compress(support::patterned_bytes(5000));
    truncated_frame.stored.resize(truncated_frame.stored.size() / 2);
    const auto archive =
        dat_test::archive_container(support::ArchiveBuilder().add_entry(garbage).add_entry(truncated_frame).build().bytes);
    EXPECT_EQ(support::failure_text(dat::read_entry_prefix(archive, archive.entry_at(0).value(), 30)),
              "Failed to recover compressed file 00000009");
    // The cut frame is asked for 4000 bytes, still short of the 5000 it declares.
    EXPECT_EQ(support::failure_text(dat::read_entry_prefix(archive, archive.entry_at(1).value(), 4000)),
              "Failed to recover compressed file 0000000A");
}

}  // namespace
