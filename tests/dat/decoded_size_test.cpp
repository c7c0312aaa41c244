// An entry's decoded size: what the entry states, or for an LRS-compressed
// DAT file, when asked, its stream's size field, read from its first block
// alone; either way the length a full read returns.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dattool/dat/decoded_size.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/dat_builder.hpp"
#include "support/failure_text.hpp"

namespace {

using dat::Bytes;
using dat::DecodedSizes;

TEST(DecodedSize, IsTheLengthOfTheFullRead) {
    const std::vector<Bytes> contents = {Bytes{}, Bytes{7}, support::patterned_bytes(40),
                                         support::patterned_bytes(300000, 3)};
    // A stream shorter than its size field decodes to its stored bytes.
    support::DatImage image(1024);
    support::DirectoryNode root;
    root.entries = {{1, 0x06000009, image.store_chain(Bytes{0xAB, 0xCD}), 2, 0, 0}};
    image.header.root_offset = image.store_node(root);

    auto containers = dat_test::every_storage(contents);
    containers.emplace_back("short lrs dat", dat_test::dat_container(image.bytes()));
    for (const auto& [name, container] : containers) {
        for (auto walker = container.walk();;) {
            const auto entry = walker.next().value();
            if (!entry) break;
            SCOPED_TRACE(fmt::format("{} {:08X}", name, entry->id));
            // What export writes: the reading that lets a stream shorter than
            // its size field stand for itself.
            const auto length =
                static_cast<std::uint32_t>(container.read(*entry, dat::DataChecks::DatClassic).value().size());
            EXPECT_EQ(dat::decoded_size(container, *entry, DecodedSizes::FromStreams).value(), length);
            const auto stated = dat::decoded_size(container, *entry, DecodedSizes::Stated).value();
            EXPECT_EQ(stated, entry->lrs ? std::nullopt : std::optional(length));
        }
    }
}

TEST(DecodedSize, ReadsOnlyTheFirstBlockAndFailsWhereItCannot) {
    auto log = std::make_shared<std::vector<support::ReadRecord>>();
    support::DatBuilder builder(1024, 1);
    builder.add_file(0x06000001, support::patterned_bytes(300'000, 5), {.lrs = true});
    const auto container = dat_test::dat_container(builder.build(), log);
    const auto entry = container.entry_at(0).value();
    ASSERT_GT(entry.stored_size, 10'000u);
    log->clear();
    EXPECT_EQ(dat::decoded_size(container, entry, DecodedSizes::FromStreams).value(), 300'000u);
    std::size_t read = 0;
    for (const auto& record : *log) read += record.length;
    EXPECT_LE(read, 1024u);

    auto beyond = entry;
    beyond.offset = 0x7FFFFF00;
    EXPECT_EQ(support::failure_text(dat::decoded_size(container, beyond, DecodedSizes::FromStreams)),
              support::failure_text(container.read(beyond)));
    EXPECT_EQ(dat::decoded_size(container, beyond, DecodedSizes::Stated).value(), std::nullopt);
}

}  // namespace
