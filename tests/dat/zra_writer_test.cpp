// Both writers: ordering, compression and flags, refusals, read-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include <zstd.h>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/archive/warning_hook.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace {

using dat::Bytes;
using dat::ZraReader;

// One resource to write: namespace label, id and bytes.
struct Resource {
    std::string ns;
    std::uint32_t id;
    Bytes data;
};

// Reads every record in index order, one call per record.
std::vector<dat::ZraEntry> index_of(const ZraReader& reader) {
    std::vector<dat::ZraEntry> entries;
    for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) entries.push_back(reader.read_entry_at(i).value());
    return entries;
}

std::vector<std::pair<std::string, std::uint32_t>> keys_of(const std::vector<dat::ZraEntry>& entries) {
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    // value() ends the test if a record's namespace bytes do not decode.
    for (const auto& e : entries) keys.emplace_back(std::string(e.namespace_id().value().as_str()), e.file_id);
    return keys;
}

// Order of the stored bytes in the data region.
std::vector<std::pair<std::string, std::uint32_t>> data_order(std::vector<dat::ZraEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return keys_of(entries);
}

// Added out of order on purpose: portal 9, then cell 3, then portal 1.
const std::vector<Resource> kThree = {
    {"eor/portal", 9, Bytes{9, 9, 9}}, {"eor/cell", 3, Bytes{3}}, {"eor/portal", 1, Bytes{1, 1}}};
// Index order: namespace label first, then id.
const std::vector<std::pair<std::string, std::uint32_t>> kSorted = {{"eor/cell", 3}, {"eor/portal", 1}, {"eor/portal", 9}};

TEST(ZraStreamWriter, DataInOrderAddedIndexAndNamespacesSorted) {
    support::TempDir dir;
    // false turns compression off, so stored sizes equal the input sizes.
    auto writer = dat::ZraStreamWriter::create(dir / "a.zra", false).value();
    for (const auto& r : kThree) ASSERT_TRUE(writer.add(r.ns, r.id, 0, r.data));
    // The writer is moved into finish(), so it cannot be used after the archive is closed.
    ASSERT_TRUE(std::move(writer).finish());

    auto reader = ZraReader::open(dir / "a.zra").value();
    const auto entries = index_of(reader);
    EXPECT_EQ(keys_of(entries), kSorted);
    // The stream writer lays out data in the order added, unlike the index.
    EXPECT_EQ(data_order(entries), (std::vector<std::pair<std::string, std::uint32_t>>{
                                       {"eor/portal", 9}, {"eor/cell", 3}, {"eor/portal", 1}}));
    // entries[2] in index order is portal 9. It was added first, so its data starts at 24, right
    // after the header.
    EXPECT_EQ(entries[2].offset, 24u);  // portal 9, the first added
    EXPECT_EQ(reader.namespace_spans(),
              (std::vector{support::span("eor/cell", 0, 1), support::span("eor/portal", 1, 2)}));
    for (const auto& r : kThree) {
        auto ns = dat::ResourceNamespace::new_(r.ns).value();
        EXPECT_EQ(reader.read_entry_data(reader.find_entry_with_namespace_id(ns, r.id).value()).value(), r.data);
    }
}

TEST(ZraWriter, WritesDataInSortedOrderWhateverTheOrderAdded) {
    // next_permutation walks all six add orders, starting from the sorted one.
    std::array<int, 3> order = {0, 1, 2};
    do {
        support::TempDir dir;
        auto writer = dat::ZraWriter::new_();
        for (int i : order) ASSERT_TRUE(writer.add(kThree[i].ns, kThree[i].id, 0, kThree[i].data));
        ASSERT_TRUE(std::move(writer).write(dir / "a.zra"));
        auto reader = ZraReader::open(dir / "a.zra").value();
        // The in-memory writer sorts before writing, so the data order matches the index order
        // whatever the add order.
        EXPECT_EQ(data_order(index_of(reader)), kSorted);
        EXPECT_EQ(keys_of(index_of(reader)), kSorted);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ZraWriters, CompressionAndPrunedFlags) {
    const Bytes zeros(1000, 0);
    const Bytes big = support::patterned_bytes(200'000);  // many 32 KiB input pieces
    // Noise from a linear congruential sequence, keeping the top byte of each state. It is not
    // expected to compress smaller.
    Bytes noise(5000);
    std::uint32_t state = 7;
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);

    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        support::TempDir dir;
        auto writer = dat::ZraWriter::new_();
        writer.compress = compress;
        ASSERT_TRUE(writer.add("eor/portal", 1, 0, zeros));
        ASSERT_TRUE(writer.add("eor/portal", 2, 0, Bytes{42}));
        // insert's last argument true marks the entry pruned. Those records carry bit value 4 in
        // their flags.
        ASSERT_TRUE(writer.insert("eor/portal", 3, 0, zeros, true));
        ASSERT_TRUE(writer.insert("eor/portal", 4, 0, Bytes{42}, true));
        ASSERT_TRUE(writer.add("eor/portal", 5, 0, noise));
        ASSERT_TRUE(writer.add("eor/portal", 6, 0, big));
        ASSERT_TRUE(writer.add("eor/portal", 7, 0, Bytes{}));
        ASSERT_TRUE(std::move(writer).write(dir / "a.zra"));

        auto reader = ZraReader::open(dir / "a.zra").value();
        const auto entries = index_of(reader);
        const std::uint8_t c = compress ? dat::kZraFlagCompressed : 0;
        // Zeros compress and 42 alone does not. Pruned entries keep 4 alongside any compressed
        // flag. Noise stays stored as is, big compresses, and the empty entry is stored plainly.
        // With compression off, only the pruned bits remain.
        const std::vector<std::uint8_t> expected_flags = {c, 0, static_cast<std::uint8_t>(c | 4), 4, 0, c, 0};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i].flags, expected_flags[i]);
            // The compressed flag is set only when the stored frame is strictly shorter than the
            // input. Otherwise the sizes are equal.
            if (entries[i].compressed()) {
                EXPECT_LT(entries[i].comp_size, entries[i].size);
            } else {
                EXPECT_EQ(entries[i].comp_size, entries[i].size);
            }
        }
        EXPECT_EQ(reader.read_entry_data(entries[0]).value(), zeros);
        EXPECT_EQ(reader.read_entry_data(entries[2]).value(), zeros);
        EXPECT_EQ(reader.read_entry_data(entries[4]).value(), noise);
        EXPECT_EQ(reader.read_entry_data(entries[5]).value(), big);
        // The stored bytes follow each other without gaps.
        std::uint64_t next = 24;
        for (const auto& e : entries) {
            EXPECT_EQ(e.offset, next);
            next += e.comp_size;
        }
        // The index begins a fixed 44 bytes past the last stored byte for this single-namespace
        // archive.
        EXPECT_EQ(reader.header().index_offset, next + 4 + 40);
    }
}

TEST(ZraWriters, RefuseRepeatedKeysAndBadLabels) {
    support::TempDir dir;
    // true turns compression on for the stream writer.
    auto stream = dat::ZraStreamWriter::create(dir / "s.zra", true).value();
    auto memory = dat::ZraWriter::new_();
    // The same four calls run against both writers, so they must refuse the same keys with the
    // same messages.
    for (auto add : {std::function([&](std::string_view ns, std::uint32_t id) { return stream.add(ns, id, 0, Bytes{1}); }),
                     std::function([&](std::string_view ns, std::uint32_t id) { return memory.add(ns, id, 0, Bytes{1}); })}) {
        EXPECT_TRUE(add("eor/portal", 5));
        // The same id in another namespace is a different key and is accepted.
        EXPECT_TRUE(add("eor/cell", 5));
        EXPECT_EQ(add("eor/portal", 5).error().message(), "Duplicate namespaced file eor/portal:00000005 detected");
        EXPECT_EQ(add("", 6).error().message(), "Invalid namespace: namespace label cannot be empty");
    }
    // Refused calls leave nothing behind: each writer holds exactly the two keys it accepted.
    EXPECT_EQ(stream.entries().size(), 2u);
    EXPECT_EQ(memory.size(), 2u);
}

// Keys in ascending order are checked against the last one only; a key out
// of order must still find every key taken before it, in any namespace.
TEST(ZraWriters, KeyLedgerFindsRepeatsInAndOutOfOrder) {
    struct Take {
        std::string_view ns;
        std::uint32_t id;
        bool fresh;
    };
    // The cases cover an ascending repeat of the last key, keys out of order (5 after 9) that are
    // later repeated, and the same id in two namespaces. They also reach UINT32_MAX, where a fresh
    // key must still be seen as fresh.
    const std::vector<std::vector<Take>> cases = {
        {{"eor/portal", 1, true}, {"eor/portal", 2, true}, {"eor/portal", 2, false}},
        {{"eor/portal", 1, true}, {"eor/portal", 9, true}, {"eor/portal", 5, true}, {"eor/portal", 1, false},
         {"eor/portal", 5, false}, {"eor/portal", 9, false}, {"eor/portal", 10, true}},
        {{"eor/portal", 7, true}, {"eor/cell", 7, true}, {"eor/cell", 1, true}, {"eor/portal", 7, false},
         {"eor/cell", 7, false}, {"a", 0xFFFFFFFF, true}, {"a", 0xFFFFFFFF, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // A fresh ledger per case, so keys taken in one case do not carry over into the next.
        dat::ZraKeyLedger ledger;
        for (std::size_t i = 0; i < cases[c].size(); ++i) {
            const Take& take = cases[c][i];
            EXPECT_EQ(ledger.take(dat::ResourceNamespace::new_(take.ns).value(), take.id), take.fresh)
                << "case " << c << " take " << i;
        }
    }
}

TEST(ZraWriters, UnfinishedStreamIsRefusedByReaders) {
    support::TempDir dir;
    {
        // The writer leaves scope without finish(), so the header's metadata offset is never
        // filled in.
        auto stream = dat::ZraStreamWriter::create(dir / "s.zra", false).value();
        ASSERT_TRUE(stream.add("eor/portal", 1, 0, Bytes(10, 1)));
    }
    // The reader sees offset 0 and refuses the file, instead of reading a half-written archive.
    EXPECT_EQ(ZraReader::open(dir / "s.zra").error().message(),
              "Corruption detected: ZRA metadata offset 0 is within header area");
}

TEST(ZraWriters, CreationFailureIsAnIoError) {
    support::TempDir dir;
    // The parent directory "missing" does not exist, so creating the file fails.
    const auto written = dat::ZraWriter::new_().write(dir / "missing" / "a.zra");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "IO error: No such file or directory (os error 2)");
}

TEST(ZraWriters, WarningsAreSilentUntilAHookIsInstalled) {
    std::vector<std::string> seen;
    // No hook is installed yet, so this message goes nowhere.
    dat::emit_zra_warning("dropped");
    dat::set_zra_warning_hook([&](std::string_view m) { seen.emplace_back(m); });
    dat::emit_zra_warning("kept");
    // An empty function removes the hook and silences warnings again. Later tests also start with
    // no hook.
    dat::set_zra_warning_hook({});
    dat::emit_zra_warning("dropped again");
    EXPECT_EQ(seen, std::vector<std::string>{"kept"});
}

// Encoding apart from writing (as parallel jobs do) gives the archive that
// writing whole resources gives; with checksums every frame carries one.
TEST(ZraWriters, EncodedResourcesWriteTheSameArchive) {
    const std::vector<Bytes> resources = {Bytes(1000, 0), Bytes{42}, support::patterned_bytes(100'000), Bytes{}};
    for (const bool checksum : {false, true}) {
        SCOPED_TRACE(checksum);
        support::TempDir dir;
        const dat::ZraCompression compression{.enabled = true, .checksum = checksum};
        // Both writers take an already-created output file and the same compression settings, so
        // any byte difference must come from the encoding path.
        auto whole = dat::ZraStreamWriter::create(dat::OutputFile::create(dir / "whole.zra").value(), compression).value();
        auto apart = dat::ZraStreamWriter::create(dat::OutputFile::create(dir / "apart.zra").value(), compression).value();
        dat::ZraResourceEncoder encoder(compression);
        for (std::uint32_t id = 0; id < resources.size(); ++id) {
            ASSERT_TRUE(whole.write_entry("eor/portal", id, 6, resources[id], id == 1));
            // Data is encoded first, then written. id 1 is written as pruned in both files.
            ASSERT_TRUE(apart.write_encoded("eor/portal", id, 6, encoder.encode(resources[id]), id == 1));
        }
        // A key written by write_encoded is still checked against every key taken before it.
        EXPECT_EQ(apart.write_encoded("eor/portal", 0, 6, encoder.encode(Bytes{1}), false).error().message(),
                  "Duplicate namespaced file eor/portal:00000000 detected");
        ASSERT_TRUE(std::move(whole).finish());
        ASSERT_TRUE(std::move(apart).finish());
        const auto archive = support::read_bytes(dir / "apart.zra");
        // Both archives must be byte-for-byte equal, header and index included.
        EXPECT_EQ(archive, support::read_bytes(dir / "whole.zra"));

        const auto reader = ZraReader::open(dir / "apart.zra").value();
        for (const auto& entry : index_of(reader)) {
            EXPECT_EQ(reader.read_entry_data(entry).value(), resources[entry.file_id]);
            if (!entry.compressed()) continue;
            constexpr std::uint8_t kChecksumFlag = 0x04;  // in the frame header descriptor
            // A frame starts with a 4-byte magic, so offset + 4 is the frame header descriptor
            // byte.
            EXPECT_EQ((archive[entry.offset + 4] & kChecksumFlag) != 0, checksum) << entry.file_id;
        }
    }
}

// The records a caller keeps for resources it placed: its keys beside
// where each went.
class KeptRecords final : public dat::ZraIndexSource {
public:
    std::size_t size() const override { return records.size(); }
    // Hands back the records the caller pushed, by value, in the order the caller stored them.
    dat::ZraEntry record(std::size_t index) const override { return records[index]; }
    std::vector<dat::ZraEntry> records;
};

// Placing resources (the writer keeps no index, the caller does) writes the
// archive that adding them writes; keys must ascend, and the records handed
// back must be those of the resources placed.
TEST(ZraStreamWriter, PlacedResourcesWriteTheSameArchive) {
    const std::vector<Resource> sorted = {{"eor/cell", 3, Bytes(500, 3)},
                                          {"eor/portal", 1, support::patterned_bytes(100'000)},
                                          {"eor/portal", 9, Bytes{9, 9, 9}},
                                          {"eor/portal", 10, Bytes{}}};
    support::TempDir dir;
    const dat::ZraCompression compression{.enabled = true};
    auto added = dat::ZraStreamWriter::create(dat::OutputFile::create(dir / "added.zra").value(), compression).value();
    auto placed = dat::ZraStreamWriter::create(dat::OutputFile::create(dir / "placed.zra").value(), compression).value();
    dat::ZraResourceEncoder encoder(compression);
    KeptRecords kept;
    for (const auto& r : sorted) {
        // Only id 9 is pruned. place() does not take that flag, so the caller adds it to its own
        // record.
        const bool pruned = r.id == 9;
        ASSERT_TRUE(added.write_entry(r.ns, r.id, 6, r.data, pruned));
        const auto ns = dat::ResourceNamespace::new_(r.ns).value();
        // The placement reports where the frame went, its stored length and its compression flag.
        // Together with the caller's keys, these make the index record.
        const auto placement = placed.place(ns, r.id, encoder.encode(r.data)).value();
        kept.records.push_back({.namespace_bytes = ns.bytes(),
                                .file_id = r.id,
                                .type_id = 6,
                                .offset = placement.offset,
                                .size = static_cast<std::uint32_t>(r.data.size()),
                                .comp_size = placement.comp_size,
                                .flags = static_cast<std::uint8_t>(placement.flags | (pruned ? dat::kZraFlagPruned : 0))});
    }
    const auto portal = dat::ResourceNamespace::new_("eor/portal").value();
    // 10 was already placed, so this is refused as a duplicate before the order check.
    EXPECT_EQ(placed.place(portal, 10, encoder.encode(Bytes{1})).error().message(),
              "Duplicate namespaced file eor/portal:0000000A detected");
    // 2 is fresh but below the last placed key, 10, so it is refused for order.
    EXPECT_EQ(placed.place(portal, 2, encoder.encode(Bytes{1})).error().message(),
              "Other error: resources must be placed in index order");
    ASSERT_TRUE(std::move(added).finish());
    // finish_with writes the caller's records as the index, and the file must match the one built
    // by adding.
    ASSERT_TRUE(std::move(placed).finish_with(kept));
    EXPECT_EQ(support::read_bytes(dir / "placed.zra"), support::read_bytes(dir / "added.zra"));

    auto short_of_one = dat::ZraStreamWriter::create(dat::OutputFile::create(dir / "short.zra").value(), compression).value();
    ASSERT_TRUE(short_of_one.place(portal, 1, encoder.encode(Bytes{1})));
    // One resource was placed but no records are handed in, so finishing is refused.
    EXPECT_EQ(std::move(short_of_one).finish_with(KeptRecords{}).error().message(),
              "Other error: the index records are not those of the resources placed");
}

// A frame as a streaming copy makes it, through an output buffer that
// always has room: 32 KiB pieces, then the end on empty input.
Bytes roomy_frame(const Bytes& data) {
    // One compression context at the library's default level, freed on every return.
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, dat::kDefaultCompressionLevel);
    // compressBound plus 1024 bytes, so the output never runs short and every call can take all of
    // its input.
    Bytes frame(ZSTD_compressBound(data.size()) + 1024);
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    for (std::size_t fed = 0; fed < data.size();) {
        const std::size_t piece = std::min<std::size_t>(32 * 1024, data.size() - fed);
        ZSTD_inBuffer in{data.data() + fed, piece, 0};
        while (in.pos < in.size) EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue)));
        fed += piece;
    }
    ZSTD_inBuffer end{nullptr, 0, 0};
    // ZSTD_e_end with empty input closes the frame. A result of 0 means everything was flushed
    // into the buffer.
    EXPECT_EQ(ZSTD_compressStream2(context.get(), &out, &end, ZSTD_e_end), 0u);
    frame.resize(out.pos);
    return frame;
}

// The compressor writes a frame into room of one byte less than the
// resource: it keeps exactly the frames shorter than the resource, byte for
// byte those made with room to spare, and gives up on one of equal length.
TEST(ZstdCompressor, KeepsExactlyTheShorterFramesWhateverTheRoom) {
    Bytes noise(40'000);
    std::uint32_t state = 11;
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    // Cases include empty input (no frame can be shorter), one byte, noise, patterned data and
    // long zeros.
    std::vector<Bytes> inputs = {Bytes{}, Bytes{7}, noise, support::patterned_bytes(100'000), Bytes(70'000, 0)};
    // Zeros before noise: frames from a little shorter to a little longer
    // than the resource.
    for (std::size_t zeros = 0; zeros < 64; ++zeros) {
        // Each extra leading zero shifts the frame length by a little against the resource length,
        // stepping across the size-1 boundary.
        Bytes data(zeros, 0);
        data.insert(data.end(), noise.begin(), noise.begin() + 300);
        inputs.push_back(std::move(data));
    }
    dat::ZstdCompressor compressor;  // one context for every frame, as a worker keeps it
    bool one_shorter = false;
    bool same_length = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes expected = roomy_frame(inputs[i]);
        // A value holds the frame if it is shorter. An empty optional means it gave up. The outer
        // error is for compressor failures.
        const auto frame = compressor.compress_if_smaller(inputs[i]);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        // The roomy frame decides the expectation. The compressor must keep exactly that frame
        // when it is shorter, and nothing otherwise.
        if (expected.size() < inputs[i].size()) {
            EXPECT_EQ(frame->value_or(Bytes{}), expected);
        } else {
            EXPECT_FALSE(frame->has_value());
        }
        // Records whether the sweep hit a frame exactly one byte shorter, and one of equal length.
        // These are the two edges of the size-1 room.
        one_shorter |= expected.size() + 1 == inputs[i].size();
        same_length |= expected.size() == inputs[i].size();
    }
    EXPECT_TRUE(one_shorter && same_length) << "the boundary cases were not met";
}

}  // namespace
