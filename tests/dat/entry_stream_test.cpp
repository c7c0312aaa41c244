// Streaming reads give exactly what whole reads give, piece by piece, and
// fail where they fail: the LRS decoder fed in pieces of any size, zstd
// frames decoded into a bounded window, every entry of the sample
// containers.

#include <gtest/gtest.h>

#include <random>

#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "dattool/dat/lrs.hpp"
#include "memory_containers.hpp"
#include "support/archive_builder.hpp"
#include "support/lrs_compressor.hpp"
#include "support/records.hpp"
#include "support/samples.hpp"

namespace {

using dat::Bytes;

dat::Expected<Bytes> streamed(const dat::Container& container, const dat::ContainerEntry& entry) {
    auto stream = dat::EntryStream::open(container, entry);
    if (!stream) return dat::fail(stream.error());
    Bytes out;
    for (;;) {
        auto piece = stream->next();
        if (!piece) return dat::fail(piece.error());
        if (piece->empty()) return out;
        out.insert(out.end(), piece->begin(), piece->end());
    }
}

TEST(LrsStreamDecoder, PiecesOfAnySizeGiveWhatTheWholeStreamGives) {
    std::mt19937 random(7);
    std::vector<Bytes> streams = {
        {},
        {0x61, 0x62},                                              // shorter than the size field: itself
        {5, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'},             // stops at the declared size
        {6, 0, 0, 0, 0x20, 'a', 'b', 0x02, 0x02},                  // a reference copying its own output
        {10, 0, 0, 0, 0x80, 0x00, 0x00},                           // the end marker first
        {9, 0, 0, 0, 0x40, 'a', 0xFF, 0xFF},                       // a distance past the output: the first byte
        {9, 0, 0, 0, 0x80, 0x05, 0x01},                            // a reference with nothing to copy
        support::compress_lrs(support::repetitive_bytes(20000, 3)),  // back-references across the 4 KiB history
    };
    for (int i = 0; i < 20; ++i) {
        Bytes noise(1 + random() % 300);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        streams.push_back(std::move(noise));
    }
    for (const auto& stream : streams) {
        const Bytes whole = dat::decompress_lrs(stream);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1021}}) {
            dat::LrsStreamDecoder decoder;
            dat::LrsStreamDecoder counter;
            Bytes out;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                const auto part = std::span(stream).subspan(at, std::min(piece, stream.size() - at));
                decoder.feed(part, &out);
                counter.feed(part, nullptr);
            }
            decoder.finish(&out);
            counter.finish(nullptr);
            EXPECT_EQ(out, whole) << "pieces of " << piece;
            EXPECT_EQ(counter.decoded_length(), whole.size()) << "pieces of " << piece;
        }
    }
}

TEST(ZstdFrameStream, DecodesInABoundedWindowAndExplainsFailures) {
    // As verify's workers do: each stream below takes the context of the one before.
    dat::EntryStream::keep_decoders_on_this_thread();
    const Bytes data = support::patterned_bytes(300000, 4);
    const Bytes frames = [&] {
        Bytes two = support::zstd_compress(std::span(data).first(100000), {.checksum = true});
        const Bytes second = support::zstd_compress(std::span(data).subspan(100000), {.content_size = false});
        two.insert(two.end(), second.begin(), second.end());
        return two;
    }();
    const auto decode = [](const Bytes& input, std::size_t limit) -> std::expected<Bytes, std::string> {
        dat::ZstdFrameStream stream;
        Bytes out;
        Bytes window(1000);
        for (std::size_t consumed = 0;;) {
            auto wrote = stream.decode(std::span(input).first(std::min(input.size(), consumed + 777)), consumed, window);
            if (!wrote) return std::unexpected(wrote.error());
            out.insert(out.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(*wrote));
            if (out.size() > limit) return std::unexpected(std::string(dat::ZstdFrameStream::output_too_large()));
            if (*wrote == 0 && consumed == input.size()) break;
        }
        if (!stream.between_frames()) return std::unexpected(std::string(dat::ZstdFrameStream::incomplete_frames()));
        return out;
    };
    EXPECT_EQ(decode(frames, data.size()).value(), data);
    EXPECT_EQ(decode(Bytes(frames.begin(), frames.end() - 3), data.size()).error(),
              "not a sequence of complete zstd frames");
    Bytes garbled = frames;
    garbled[0] ^= 0xFF;
    EXPECT_EQ(decode(garbled, data.size()).error(), "not a sequence of complete zstd frames");
    Bytes flipped = frames;
    flipped[flipped.size() / 4] ^= 0x01;
    EXPECT_FALSE(decode(flipped, data.size()).has_value());
    EXPECT_EQ(decode(frames, 200000).error(), "Destination buffer is too small");
    // The context of the stream just given up half-way through a frame is
    // the next one's: it must not carry that frame over.
    EXPECT_EQ(decode(Bytes(frames.begin() + 100, frames.end()), data.size()).error(),
              "not a sequence of complete zstd frames");
    EXPECT_EQ(decode(frames, data.size()).value(), data);
}

TEST(EntryStream, EveryEntryOfTheSamplesStreamsToItsWholeRead) {
    for (const auto& sample : support::all_samples()) {
        const auto container = dat_test::dat_container(support::build_sample(sample));
        for (auto walker = container.walk();;) {
            auto entry = walker.next().value();
            if (!entry) break;
            EXPECT_EQ(streamed(container, *entry).value(), container.read(*entry).value()) << entry->name();
        }
    }
}

TEST(EntryStream, FailsWhereTheDataDisagreesWithTheIndex) {
    const Bytes data = support::patterned_bytes(5000, 2);
    const auto archive = dat_test::archive_container(
        support::ArchiveBuilder()
            .add_entry({.file_id = 1, .stored = support::zstd_compress(data), .size = 5001, .flags = dat::kZraFlagCompressed})
            .add_entry({.file_id = 2, .stored = support::zstd_compress(data), .size = 4999, .flags = dat::kZraFlagCompressed})
            .add_entry({.file_id = 3, .stored = data, .size = 4000})
            .add_entry({.file_id = 4, .stored = support::zstd_rle_frame(1u << 30), .size = 1u << 20,
                        .flags = dat::kZraFlagCompressed})
            .build()
            .bytes);
    const auto error_of = [&](std::uint32_t id) {
        return streamed(archive, archive.find(std::nullopt, id).value()).error().message();
    };
    EXPECT_EQ(error_of(1), "Corruption detected: Decompressed size mismatch for 0x00000001: expected 5001, got 5000");
    EXPECT_EQ(error_of(2), "Failed to recover compressed file 00000002");
    EXPECT_EQ(error_of(3),
              "Corruption detected: Entry size mismatch for 0x00000003: the index says 4000 bytes, the data 5000");
    // A frame that decodes to far more than its entry declares fails within one window.
    EXPECT_EQ(error_of(4), "Failed to recover compressed file 00000004");
}

}  // namespace
