#include "dattool/dat/entry_data.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <zstd.h>

#include "dattool/dat/dat_file_entry.hpp"
#include "dattool/dat/lrs.hpp"

namespace dat {
namespace {

// Stored bytes read for a prefix at first; a compressed entry is read
// further, four times as much each time, until the frame's first blocks
// yield the bytes asked for (zstd gives out nothing of a block until it
// has all of it).
constexpr std::uint32_t kFirstStoredRead = 4096;
constexpr std::uint32_t kStoredReadGrowth = 4;
// An LRS stream yields at least one byte per stored byte after its 4-byte
// size, less one flag byte per eight tokens.
constexpr std::size_t lrs_stored_bytes_for(std::size_t count) { return 4 + 2 * count + 16; }

// The entry with its first `stored` bytes read as they are: the same
// positional reads, bounds checks and chain walk as a full read.
ContainerEntry raw_head(ContainerEntry entry, std::uint32_t stored) {
    entry.stored_size = entry.size = std::min(entry.stored_size, stored);
    entry.flags &= ~std::uint32_t{entry.lrs ? DatFileEntry::kLrsCompressed : kZraFlagCompressed};
    entry.compressed = entry.lrs = false;
    return entry;
}

struct DStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Decodes the zstd frames in `stored` until `count` bytes came out or the
// input ran out. No value when zstd reports an error.
std::optional<Bytes> zstd_head(std::span<const std::uint8_t> stored, std::size_t count) {
    std::unique_ptr<ZSTD_DStream, DStreamFree> stream(ZSTD_createDStream());
    if (!stream) return std::nullopt;
    Bytes out(count);
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    while (to.pos < to.size && in.pos < in.size) {
        const std::size_t result = ZSTD_decompressStream(stream.get(), &to, &in);
        if (ZSTD_isError(result)) return std::nullopt;
        if (result != 0 && in.pos == in.size) break;  // the frame needs more input
    }
    out.resize(to.pos);
    return out;
}

Expected<Bytes> archive_prefix(const Container& container, const ContainerEntry& entry, std::size_t count) {
    if (!entry.compressed) {
        const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(count, entry.stored_size));
        return container.read(raw_head(entry, wanted));
    }
    for (std::uint32_t stored = std::min(entry.stored_size, kFirstStoredRead);;
         stored = static_cast<std::uint32_t>(
             std::min<std::uint64_t>(std::uint64_t{stored} * kStoredReadGrowth, entry.stored_size))) {
        auto head = container.read(raw_head(entry, stored));
        if (!head) return head;
        auto decoded = zstd_head(*head, std::min<std::size_t>(count, entry.size));
        if (!decoded) return fail(DatError::decompression_failed(entry.id));
        const bool complete = decoded->size() == std::min<std::size_t>(count, entry.size);
        if (complete || stored == entry.stored_size) {
            if (!complete) return fail(DatError::decompression_failed(entry.id));
            return std::move(*decoded);
        }
    }
}

Expected<Bytes> dat_prefix(const Container& container, const ContainerEntry& entry, std::size_t count) {
    if (!entry.lrs) {
        return container.read(raw_head(entry, static_cast<std::uint32_t>(std::min<std::size_t>(count, entry.stored_size))));
    }
    const auto stored = std::min<std::size_t>(lrs_stored_bytes_for(count), entry.stored_size);
    auto head = container.read(raw_head(entry, static_cast<std::uint32_t>(stored)));
    if (!head) return head;
    Bytes decoded = decompress_lrs(*head);
    if (decoded.size() > count) decoded.resize(count);
    return decoded;
}

}  // namespace

Expected<Bytes> read_entry_prefix(const Container& container, const ContainerEntry& entry, std::size_t count) {
    if (container.kind() == ContainerKind::Archive) return archive_prefix(container, entry, count);
    return dat_prefix(container, entry, count);
}

}  // namespace dat
