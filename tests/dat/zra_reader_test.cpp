// Opening archives, finding entries and reading their data.

#include <gtest/gtest.h>

#include <set>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::Bytes;
using dat::ZraReader;

// Serves bytes from memory, remembers every read, and can start failing
// reads at or beyond an offset (a file that shrank after it was opened).
class ObservedSource final : public dat::ByteSource {
public:
    // Reads are served from an in-memory copy of the archive bytes, so the reader sees a complete
    // file unless fail_from is lowered.
    explicit ObservedSource(Bytes bytes) : inner_(std::move(bytes)) {}
    dat::IoResult<std::uint64_t> len_compat() const override { return inner_.len_compat(); }
    // Logs each request before checking the limit, so a read that is refused still shows up in the
    // log.
    dat::IoResult<void> read_exact_at_compat(std::span<std::uint8_t> buffer, std::uint64_t offset) const override {
        reads->push_back({offset, buffer.size()});
        // Any read whose end passes fail_from fails as an early end of file, even if it starts
        // before that offset. With the default of UINT64_MAX, no read of a real archive ever
        // reaches it.
        if (offset + buffer.size() > *fail_from) return std::unexpected(dat::IoError::unexpected_eof());
        return inner_.read_exact_at_compat(buffer, offset);
    }
    // Each read is logged as (offset, length) in call order. Tests clear this log just before the
    // step they want to watch.
    std::shared_ptr<std::vector<std::pair<std::uint64_t, std::size_t>>> reads =
        std::make_shared<std::vector<std::pair<std::uint64_t, std::size_t>>>();
    // Tests lower this after the reader is open, to imitate a file that shrank once it had been
    // opened.
    std::shared_ptr<std::uint64_t> fail_from = std::make_shared<std::uint64_t>(UINT64_MAX);

private:
    dat::MemorySource inner_;
};

// Opens an archive held in memory, so a test can damage or trim bytes without touching disk.
dat::Expected<ZraReader> open_bytes(Bytes bytes) {
    return ZraReader::from_source(std::make_unique<dat::MemorySource>(std::move(bytes)));
}

// Calls value(), so a label the namespace type refuses ends the test with an error instead of
// giving back a bad key.
dat::ResourceNamespace ns(std::string_view label) { return dat::ResourceNamespace::new_(label).value(); }

// Each malformed sample either must fail at open, or must open and fail only when the named
// entry's data is read. In both cases the exact error message is compared.
TEST(ZraReader, RefusesEachKindOfDamageWithItsMessage) {
    for (const auto& bad : support::malformed_archives()) {
        SCOPED_TRACE(bad.name);
        auto reader = open_bytes(bad.bytes);
        // A sample with no failing entry is damaged in the header or index itself, so opening must
        // already refuse it.
        if (!bad.failing_entry) {
            ASSERT_FALSE(reader);
            EXPECT_EQ(reader.error().message(), bad.message);
            continue;
        }
        // Here the damage lies only in one entry's data. Opening and lookup must both succeed, so
        // the failure is shown to come from reading.
        ASSERT_TRUE(reader) << reader.error().message();
        const auto entry = reader->find_entry(*bad.failing_entry);
        ASSERT_TRUE(entry) << entry.error().message();
        const auto data = reader->read_entry_data(*entry);
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error().message(), bad.message);
    }
}

TEST(ZraReader, LimitsThatAreMetExactlyPass) {
    // The largest entry count passes the size check and fails only later.
    Bytes many = support::ArchiveBuilder().build().bytes;
    // Writes into the 32-bit header field at byte 8 of an empty, 28-byte archive. The message
    // reports an index end of 4294967308, which is above 2^32, so the size check must not wrap in
    // 32 bits.
    support::put_u32(many, 8, 71'582'788);
    EXPECT_EQ(open_bytes(many).error().message(),
              "Corruption detected: ZRA index extends beyond file size (4294967308 > 28)");

    // An index that ends exactly at the end of the file, and a namespace
    // block right after the header, are fine.
    auto built = support::ArchiveBuilder().add("eor/portal", 1, Bytes(872, 7)).build();
    // At exactly 1000 bytes, the index ends on the last byte of the file, which is the edge case
    // that must still open.
    ASSERT_EQ(built.bytes.size(), 1000u);
    EXPECT_TRUE(open_bytes(built.bytes));
    // An empty archive puts its namespace block at 24, straight after the header, with no data
    // between. The next line shows that this lowest allowed position opens.
    EXPECT_EQ(support::ArchiveBuilder().build().metadata_offset, 24u);
    EXPECT_TRUE(open_bytes(support::ArchiveBuilder().build().bytes));
}

TEST(ZraReader, ArchiveWithoutNamespaceBlockOpensEmpty) {
    Bytes bytes = support::ArchiveBuilder().build().bytes;
    // Zeroes the header field at byte 20. The reader must then treat the archive as having no
    // namespace block, rather than as damaged.
    support::put_u32(bytes, 20, 0);
    auto reader = open_bytes(bytes);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_TRUE(reader->namespace_spans().empty());
    // With no spans, a plain lookup reports the id as eight uppercase hex digits. 0x1A shows as
    // 0000001A.
    EXPECT_EQ(reader->find_entry(0x1A).error().message(), "File ID 0000001A not found in provider");
    // A namespaced lookup also fails as NotFound, not as corruption.
    EXPECT_EQ(reader->find_entry_with_namespace_id(ns("eor/portal"), 1).error().kind(), dat::DatErrorKind::NotFound);
}

TEST(ZraReader, OpenReportsMissingFileWithItsPath) {
    // The path is in a directory that does not exist, so opening fails at the operating system.
    const auto reader = ZraReader::open("/nonexistent/x.zra");
    ASSERT_FALSE(reader);
    // The message carries both the path and the OS error text. cause() keeps the OS part alone.
    EXPECT_EQ(reader.error().message(),
              "Failed to open file at /nonexistent/x.zra: No such file or directory (os error 2)");
    EXPECT_EQ(reader.error().cause(), "No such file or directory (os error 2)");
}

TEST(ZraReader, ExtraBytesBetweenAndAfterRegionsAreIgnored) {
    // 100 bytes of 0xEE follow the index. The reader must neither reject them nor let them shift
    // where data is read.
    auto built = support::ArchiveBuilder().add("eor/portal", 7, Bytes{1, 2, 3}).trailing(Bytes(100, 0xEE)).build();
    auto reader = open_bytes(built.bytes);
    ASSERT_TRUE(reader);
    // file_len counts the trailing bytes too. Reading is bounded by the records, not by where the
    // index ends.
    EXPECT_EQ(reader->file_len(), built.bytes.size());
    EXPECT_EQ(reader->read_entry_data(reader->find_entry(7).value()).value(), (Bytes{1, 2, 3}));
}

// Namespaces "eor/cell" {1, 5, 9}, "eor/empty" {} and "eor/portal" {2, 5, 10}.
struct TwoSpans {
    // Ids are added out of order within each namespace. The span records then say cell covers
    // records 0 to 2, empty covers none, and portal covers records 3 to 5.
    TwoSpans() {
        support::ArchiveBuilder builder;
        // Each cell entry stores its own id as its one byte, and each portal entry stores 100 +
        // id, so a mixed-up lookup would return the wrong byte.
        for (std::uint32_t id : {9u, 1u, 5u}) builder.add("eor/cell", id, Bytes{static_cast<std::uint8_t>(id)});
        for (std::uint32_t id : {10u, 2u, 5u}) builder.add("eor/portal", id, Bytes{static_cast<std::uint8_t>(100 + id)});
        builder.namespace_records({support::span("eor/cell", 0, 3), support::span("eor/empty", 3, 0),
                                   support::span("eor/portal", 3, 3)});
        built = builder.build();
        // The raw pointer is taken before ownership moves into the reader. It stays valid only
        // while the reader holds the source.
        auto owned = std::make_unique<ObservedSource>(built.bytes);
        source = owned.get();
        reader.emplace(ZraReader::from_source(std::move(owned)).value());
    }
    support::BuiltArchive built;
    ObservedSource* source = nullptr;
    // Optional, so the reader can be emplaced once its source exists.
    std::optional<ZraReader> reader;
};

TEST(ZraReader, FindsEveryEntryOfEachSpanAndNothingElse) {
    TwoSpans archive;
    const auto& reader = *archive.reader;
    // Probes ids 0 to 12 in each namespace: below, between, on and above the stored ids. Id 5
    // lives in both namespaces, so it must resolve within the namespace asked for.
    for (auto [label, ids] : {std::pair{"eor/cell", std::set<std::uint32_t>{1, 5, 9}},
                              std::pair{"eor/portal", std::set<std::uint32_t>{2, 5, 10}}}) {
        for (std::uint32_t id = 0; id <= 12; ++id) {
            SCOPED_TRACE(fmt::format("{} {}", label, id));
            const auto entry = reader.find_entry_with_namespace_id(ns(label), id);
            if (!ids.contains(id)) {
                ASSERT_FALSE(entry);
                EXPECT_EQ(entry.error().message(), fmt::format("File ID {:08X} not found in provider", id));
                continue;
            }
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->file_id, id);
            EXPECT_EQ(entry->namespace_id().value(), ns(label));
        }
    }
    // An empty span and a namespace with no span both give NotFound, even for ids stored
    // elsewhere.
    EXPECT_EQ(reader.find_entry_with_namespace_id(ns("eor/empty"), 3).error().kind(), dat::DatErrorKind::NotFound);
    EXPECT_EQ(reader.find_entry_with_namespace_id(ns("eor/zzz"), 2).error().kind(), dat::DatErrorKind::NotFound);
    // id 5 exists in two namespaces, so an unnamespaced lookup is refused as ambiguous rather than
    // picking one.
    EXPECT_EQ(reader.find_entry(5).error().message(),
              "Other error: ZRA v2 archive contains multiple namespaces; explicit namespace lookup is required");
}

TEST(ZraReader, LookupReadsOnlyRecordsOfItsSpan) {
    TwoSpans archive;
    // Portal's span starts at record 3, and record_offset(6) is the end of that span.
    const std::uint64_t portal_first = archive.built.record_offset(3);
    // These ids sit below (0, 1), and above (11), every portal id {2, 5, 10}, so each lookup
    // misses after a search.
    for (std::uint32_t id : {0u, 1u, 11u}) {
        archive.source->reads->clear();
        EXPECT_FALSE(archive.reader->find_entry_with_namespace_id(ns("eor/portal"), id));
        ASSERT_FALSE(archive.source->reads->empty());
        EXPECT_LE(archive.source->reads->size(), 3u);  // halvings of 3 records, plus one
        // Every read is one whole record and lies inside the portal span. A miss must never scan
        // the cell records.
        for (auto [offset, size] : *archive.source->reads) {
            EXPECT_EQ(size, dat::ZraEntry::kSize);
            EXPECT_GE(offset, portal_first);
            EXPECT_LT(offset, archive.built.record_offset(6));
        }
    }
}

TEST(ZraReader, SingleNamespaceLookupAndDataReads) {
    const Bytes big = support::patterned_bytes(300'000);
    // Covers four cases: an uncompressed entry with type 6, a compressed one, an empty one, and
    // one whose declared size of 1000 disagrees with its 2 stored bytes and no compressed flag.
    auto built = support::ArchiveBuilder()
                     .add("eor/portal", 0x0600001A, Bytes{1, 2, 3}, 6)
                     .add_compressed("eor/portal", 0x0A000001, big, 0x0A)
                     .add("eor/portal", 0x01000001, Bytes{})
                     .add_entry({"eor/portal", 0x0D000001, 0x0D, Bytes{9, 9}, 1000, 0})
                     .build();
    auto reader = open_bytes(built.bytes).value();
    // All four keys share one namespace, so the plain find_entry used below is allowed.
    ASSERT_EQ(reader.namespace_spans().size(), 1u);

    const auto small = reader.find_entry(0x0600001A).value();
    EXPECT_EQ(small.type_id, 6u);
    EXPECT_EQ(reader.read_entry_data(small).value(), (Bytes{1, 2, 3}));
    const auto packed = reader.find_entry(0x0A000001).value();
    EXPECT_TRUE(packed.compressed());
    // The builder compressed the 300,000 patterned bytes, so the stored size is below the declared
    // size.
    EXPECT_LT(packed.comp_size, packed.size);
    EXPECT_EQ(reader.read_entry_data(packed).value(), big);
    EXPECT_TRUE(reader.read_entry_data(reader.find_entry(0x01000001).value()).value().empty());
    // Stored bytes are returned as they are; `size` is not consulted.
    EXPECT_EQ(reader.read_entry_data(reader.find_entry(0x0D000001).value()).value(), (Bytes{9, 9}));
}

TEST(ZraReader, ReadingPastTheEndReadsNothing) {
    const auto bad = support::malformed_archives();
    // Picks the sample whose entry points beyond the file.
    const auto past_end = std::find_if(bad.begin(), bad.end(), [](const auto& b) { return b.name == "entry_past_end"; });
    ASSERT_NE(past_end, bad.end());
    auto owned = std::make_unique<ObservedSource>(past_end->bytes);
    auto* source = owned.get();
    auto reader = ZraReader::from_source(std::move(owned)).value();
    const auto entry = reader.find_entry(0x2A).value();
    // The log is cleared after the lookup, so only reads made for the data are counted.
    source->reads->clear();
    EXPECT_FALSE(reader.read_entry_data(entry));
    // The out-of-range entry is refused before any read is issued.
    EXPECT_TRUE(source->reads->empty());
}

TEST(ZraReader, CompressedEntriesAcceptEveryFrameLayoutZstdDecodes) {
    const Bytes a = support::patterned_bytes(5000, 1);
    const Bytes b = support::patterned_bytes(7000, 2);
    // ab is a followed by b, which is what the two concatenated frames must decode to.
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // The first frame omits its content size, and the second carries a checksum, so one input
    // mixes both header forms.
    Bytes two_frames = support::zstd_compress(a, {.content_size = false});
    const Bytes second = support::zstd_compress(b, {.checksum = true});
    two_frames.insert(two_frames.end(), second.begin(), second.end());
    // A skippable frame (magic 0x184D2A50, 4-byte length) decodes to nothing.
    Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'};
    skippable.insert(skippable.end(), second.begin(), second.end());

    struct Case {
        const char* name;
        Bytes frames;
        // A reference to a, b or ab, which outlive the cases array.
        const Bytes& decoded;
    } cases[] = {
        {"with content size", support::zstd_compress(a), a},
        {"without content size", support::zstd_compress(a, {.content_size = false}), a},
        {"with checksum", support::zstd_compress(a, {.level = 19, .checksum = true}), a},
        {"concatenated", two_frames, ab},
        {"skippable first", skippable, b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each layout is stored under id 0x2A with the compressed flag, and declares its exact
        // decoded length.
        auto built = support::ArchiveBuilder()
                         .add_entry({"eor/portal", 0x2A, 0, c.frames, static_cast<std::uint32_t>(c.decoded.size()),
                                     dat::kZraFlagCompressed})
                         .build();
        auto reader = open_bytes(built.bytes).value();
        const auto data = reader.read_entry_data(reader.find_entry(0x2A).value());
        ASSERT_TRUE(data) << data.error().message();
        EXPECT_EQ(*data, c.decoded);
        // Declaring one byte less makes the frames too long for the entry.
        EXPECT_FALSE(ZraReader::decompress_zstd(c.frames, static_cast<std::uint32_t>(c.decoded.size() - 1)));
    }
}

// A frame whose header claims a content size of about 1 TiB but whose one
// RLE block holds 10 bytes.
Bytes frame_claiming_huge_content() {
    return {0x28, 0xB5, 0x2F, 0xFD,                    // magic
            0xC0,                                      // 8-byte content size, not single segment
            0x00,                                      // window descriptor
            0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0,  // content size 2^40
            0x53, 0x00, 0x00, 'x'};                    // last RLE block of 10 bytes
}

TEST(ZraReader, SmallFramesNeverAllocateTheDeclaredSize) {
    // The buffer is sized by what the frames can produce, not by `size`.
    const Bytes small = support::zstd_compress(Bytes(10, 'q'), {.content_size = false});
    // Without a content size, the bound falls back to at most 128 KiB rather than any declared
    // entry size.
    EXPECT_LE(dat::zstd_decoded_bound(small).value(), 128u * 1024);
    // The bound for the 2^40 header is 10, counted from the one RLE block, not the header's claim.
    EXPECT_EQ(dat::zstd_decoded_bound(frame_claiming_huge_content()).value(), 10u);

    // Both entries declare UINT32_MAX bytes. A buffer sized from that would be about 4 GiB.
    auto built = support::ArchiveBuilder()
                     .add_entry({"eor/portal", 1, 0, small, UINT32_MAX, dat::kZraFlagCompressed})
                     .add_entry({"eor/portal", 2, 0, frame_claiming_huge_content(), UINT32_MAX,
                                 dat::kZraFlagCompressed})
                     .build();
    auto reader = open_bytes(built.bytes).value();
    // Decoding yields 10 bytes, so the exact-size check fails with both numbers.
    EXPECT_EQ(reader.read_entry_data(reader.find_entry(1).value()).error().message(),
              "Corruption detected: Decompressed size mismatch for 0x00000001: expected 4294967295, got 10");
    // The frame whose header disagrees with its blocks fails with a different message than a plain
    // size mismatch.
    EXPECT_EQ(reader.read_entry_data(reader.find_entry(2).value()).error().message(),
              "Failed to recover compressed file 00000002");
}

TEST(ZraReader, DecodingRejectsWhatOneShotDecodingRejects) {
    const Bytes good = support::zstd_compress(support::patterned_bytes(1000));
    // Drops the last byte, cutting the final block short.
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing_garbage = good;
    // Three stray bytes after a valid frame, which are not a frame themselves.
    trailing_garbage.insert(trailing_garbage.end(), {1, 2, 3});
    Bytes reserved_block = frame_claiming_huge_content();
    reserved_block[14] = 0x57;  // block type 3
    // Bytes{1, 2} is too short to hold a frame magic number. All four must fail, even with room to
    // spare at 100,000.
    for (const auto& frames : {truncated, trailing_garbage, reserved_block, Bytes{1, 2}}) {
        EXPECT_FALSE(ZraReader::decompress_zstd(frames, 100'000));
    }
    // Empty input gives empty output, even against a declared 10. The exact-size check belongs to
    // read_entry_data, not here.
    EXPECT_EQ(ZraReader::decompress_zstd({}, 10).value(), Bytes{});  // nothing decodes to nothing
}

// Reference listing: one read_entry_at call per record, in index order, which the walker must
// match.
std::vector<dat::ZraEntry> read_one_by_one(const ZraReader& reader) {
    std::vector<dat::ZraEntry> entries;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) entries.push_back(reader.read_entry_at(i).value());
    return entries;
}

TEST(ZraIndexWalker, YieldsTheSameRecordsAsSingleReads) {
    support::ArchiveBuilder builder;
    // 2500 entries, every third in eor/cell, so the index holds many namespace changes.
    for (std::uint32_t i = 0; i < 2500; ++i) builder.add(i % 3 == 0 ? "eor/cell" : "eor/portal", i, Bytes{1});
    auto built = builder.build();
    auto owned = std::make_unique<ObservedSource>(built.bytes);
    auto* source = owned.get();
    auto reader = ZraReader::from_source(std::move(owned)).value();
    const auto expected = read_one_by_one(reader);
    // Per-read sizes of 1, 7, the full count, and the walker's default. Each must give the same
    // records.
    for (std::uint32_t per_read : {1u, 7u, 2500u, dat::ZraIndexWalker::kRecordsPerRead}) {
        SCOPED_TRACE(per_read);
        source->reads->clear();
        dat::ZraIndexWalker walker(reader, per_read);
        std::vector<dat::ZraEntry> walked;
        while (auto entry = walker.next().value()) walked.push_back(*entry);
        EXPECT_EQ(walked, expected);
        // One read per block: a ceiling division. For 7 per read, (2500 + 6) / 7 = 358 reads.
        EXPECT_EQ(source->reads->size(), (2500 + per_read - 1) / per_read);
    }
}

TEST(ZraIndexWalker, FailsAtTheSameRecordAsSingleReads) {
    support::ArchiveBuilder builder;
    for (std::uint32_t i = 0; i < 50; ++i) builder.add("eor/portal", i, Bytes{});
    auto built = builder.build();
    auto owned = std::make_unique<ObservedSource>(built.bytes);
    auto* source = owned.get();
    auto reader = ZraReader::from_source(std::move(owned)).value();
    // The file "shrinks" after open: record 23 and later cannot be read.
    *source->fail_from = built.record_offset(23) + 10;

    // With 16 per read, the block for records 16 to 31 cannot be read whole. The walker must still
    // yield 16 through 22 before it fails.
    dat::ZraIndexWalker walker(reader, 16);
    std::uint32_t yielded = 0;
    for (;;) {
        auto entry = walker.next();
        if (!entry) {
            // The walker's error must match what a single read of the first unreadable record
            // reports.
            EXPECT_EQ(entry.error().message(), reader.read_entry_at(yielded).error().message());
            break;
        }
        ASSERT_TRUE(entry->has_value());
        EXPECT_EQ((*entry)->file_id, yielded);
        ++yielded;
    }
    EXPECT_EQ(yielded, 23u);
    // Position stays on the record that failed, not after it.
    EXPECT_EQ(walker.position(), 23u);
}

TEST(ZraReader, BlockReadsStayInsideTheIndex) {
    // The index holds exactly one record.
    auto reader = open_bytes(support::ArchiveBuilder().add("eor/portal", 1, Bytes{}).build().bytes).value();
    const auto read = [&](std::uint32_t first, std::size_t count) {
        Bytes records(count * dat::ZraEntry::kSize);
        return reader.read_entry_bytes(first, records);
    };
    // Reading the whole one-record index, and an empty range that starts at its end, both succeed.
    EXPECT_TRUE(read(0, 1).has_value());
    EXPECT_TRUE(read(1, 0).has_value());
    // Ranges that end past the index fail as Other. So does an empty range that starts beyond the
    // end, (2, 0).
    EXPECT_EQ(read(0, 2).error().kind(), dat::DatErrorKind::Other);
    EXPECT_EQ(read(2, 0).error().kind(), dat::DatErrorKind::Other);
}

// meta counts runs of equal namespace bytes from raw records compared four
// at a time in blocks of 4369: runs that end inside a group of four, at a
// block's edge, one record long, and a namespace met again after another
// (an index out of order) each count as they lie.
TEST(NamespaceRuns, CountEachRunWhereverItEnds) {
    // Each case lists runs as (label, length), in record order.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::uint32_t>> runs;
    };
    const std::vector<Case> cases = {
        {"one record", {{"eor/a", 1}}},
        {"ends inside a group of four", {{"eor/a", 6}, {"eor/b", 1}, {"eor/c", 2}, {"eor/d", 5}}},
        {"ends at a block's edge", {{"eor/a", 4369}, {"eor/b", 3}}},
        {"crosses a block's edge", {{"eor/a", 4370}, {"eor/b", 4369}, {"eor/c", 1}}},
        {"met again after another", {{"eor/a", 5}, {"eor/b", 4}, {"eor/a", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written in one namespace, then each record's namespace bytes set
        // as the case lays them out (the namespace block is not read here).
        support::ArchiveBuilder builder;
        // The total number of records is the sum of the run lengths. For example, 4370 + 4369 + 1
        // = 8740.
        std::uint32_t total = 0;
        for (const auto& run : c.runs) total += run.second;
        for (std::uint32_t i = 0; i < total; ++i) builder.add("eor/a", i, Bytes{1});
        auto built = builder.build();
        std::uint32_t at = 0;
        for (const auto& [label, length] : c.runs) {
            const auto ns = dat::ResourceNamespace::new_(label).value().bytes();
            for (std::uint32_t i = 0; i < length; ++i, ++at) {
                // Overwrites the namespace bytes at the start of each record, so neighbouring
                // records differ only where the case puts them.
                std::copy(ns.begin(), ns.end(), built.bytes.begin() + static_cast<std::ptrdiff_t>(built.record_offset(at)));
            }
        }
        auto reader = open_bytes(built.bytes).value();
        std::vector<std::pair<std::string, std::uint32_t>> found;
        // Runs are compared as they lie in the index. eor/a met again becomes a new run, not a
        // longer one.
        const auto runs = dat::namespace_runs(reader).value();
        for (const auto& run : runs) found.emplace_back(run.ns.as_str(), run.length);
        EXPECT_EQ(found, c.runs);
    }
}

TEST(NamespaceRuns, AnInvalidNamespaceEndsTheWalk) {
    support::ArchiveBuilder builder;
    for (std::uint32_t i = 0; i < 9; ++i) builder.add("eor/a", i, Bytes{1});
    auto built = builder.build();
    // Record 6 gets an invalid namespace. namespace_runs must fail outright rather than return the
    // runs before it.
    built.bytes[built.record_offset(6)] = 0;  // an empty label
    auto reader = open_bytes(built.bytes).value();
    EXPECT_FALSE(dat::namespace_runs(reader).has_value());
}

}  // namespace
