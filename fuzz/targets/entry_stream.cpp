// Streaming reads against whole reads on arbitrary bytes: an LRS stream fed
// in pieces yields exactly what decompress_lrs yields; an archive entry of
// arbitrary stored bytes streams to exactly what a whole read returns, or
// both fail; verify of an archive or a DAT made of the bytes ends without
// a crash and within its window.
//
// Input: one byte picks the piece size, four the entry's declared size, the
// rest is the stored data.

#include <cstdint>
#include <memory>
#include <span>

#include "dattool/dat/archive/reader.hpp"
#include "dattool/dat/byte_writer.hpp"
#include "dattool/dat/dat_database.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/entry_stream.hpp"
#include "dattool/dat/lrs.hpp"
#include "dattool/dat/workflows/verify.hpp"

namespace {

void check_lrs(std::span<const std::uint8_t> stream, std::size_t piece) {
    const dat::Bytes whole = dat::decompress_lrs(stream);
    dat::LrsStreamDecoder decoder;
    dat::Bytes pieces;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        decoder.feed(stream.subspan(at, std::min(piece, stream.size() - at)), &pieces);
    }
    decoder.finish(&pieces);
    if (pieces != whole || decoder.decoded_length() != whole.size()) __builtin_trap();
}

// An archive of one entry in namespace "f": the stored bytes, then the
// namespace block and the index.
dat::Bytes archive_of(std::span<const std::uint8_t> stored, std::uint32_t size, std::uint8_t flags) {
    dat::Bytes out;
    dat::ByteWriter writer(out);
    const std::uint64_t index_offset = dat::ZraHeader::kSize + stored.size() + 4 + dat::ZraNamespaceIndexEntry::kSize;
    dat::ZraHeader{.entry_count = 1,
                   .index_offset = index_offset,
                   .metadata_size = 4 + dat::ZraNamespaceIndexEntry::kSize}
        .encode(writer);
    writer.bytes(stored);
    writer.u32(1);
    dat::ZraNamespaceIndexEntry span{.start_index = 0, .entry_count = 1};
    span.namespace_bytes[0] = 'f';
    span.encode(writer);
    dat::ZraEntry entry{.file_id = 1,
                        .offset = dat::ZraHeader::kSize,
                        .size = size,
                        .comp_size = static_cast<std::uint32_t>(stored.size()),
                        .flags = flags};
    entry.namespace_bytes[0] = 'f';
    entry.encode(writer);
    return out;
}

void check_entry(const dat::Container& container) {
    auto entry = container.entry_at(0);
    if (!entry) return;
    auto stream = dat::EntryStream::open(container, *entry);
    dat::Bytes streamed;
    bool streamed_ok = stream.has_value();
    while (streamed_ok) {
        auto piece = stream->next();
        if (!piece) {
            streamed_ok = false;
        } else if (piece->empty()) {
            break;
        } else {
            streamed.insert(streamed.end(), piece->begin(), piece->end());
            if (streamed.size() > (std::size_t{1} << 24)) return;  // a bomb: the stream holds a window, not this
        }
    }
    auto whole = container.read(*entry);
    if (whole.has_value() != streamed_ok) __builtin_trap();
    if (whole && *whole != streamed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= std::uint32_t{data[1 + i]} << (8 * i);
    declared %= 1u << 22;  // room for real output, not for a slow run
    const std::span<const std::uint8_t> stored(data + 5, size - 5);

    check_lrs(stored, piece);
    for (const std::uint8_t flags : {dat::kZraFlagCompressed, std::uint8_t{0}}) {
        auto reader = dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(archive_of(stored, declared, flags)));
        if (!reader) __builtin_trap();  // the layout is well formed
        const auto container = dat::Container::from(std::move(*reader));
        check_entry(container);
        (void)dat::verify(container, 1, {});
    }
    if (auto database = dat::DatDatabase::from_source(std::make_unique<dat::MemorySource>(dat::Bytes(data, data + size)))) {
        (void)dat::verify(dat::Container::from(std::move(*database)), 1, {});
    }
    return 0;
}
