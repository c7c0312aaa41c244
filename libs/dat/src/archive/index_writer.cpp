/*
 * Buffers and writes the fixed-size records of an archive's namespace block and index, and encodes
 * its header: writers stream the block and the index through RecordBuffer, then write the header
 * that finished_header builds from the two offsets.
 */
#include "archive/index_writer.hpp"

#include <cstring>

namespace dat {

Expected<void> RecordBuffer::put_encoded(std::span<const std::uint8_t> bytes) {
    // Bytes that still leave the buffer below its capacity are only appended; otherwise the
    // pending bytes go out first, keeping file order, and these bytes are written directly, not
    // buffered.
    if (buffer_.size() + bytes.size() < capacity_) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    auto pending = file_.write_all(buffer_);
    // Cleared even when the write failed.
    buffer_.clear();
    if (!pending) return fail(RecordError::from_io(pending.error()));
    auto written = file_.write_all(bytes);
    if (!written) return fail(RecordError::from_io(written.error()));
    return {};
}

Expected<void> RecordBuffer::flush() {
    auto written = file_.write_all(buffer_);
    buffer_.clear();
    if (!written) return fail(written.error());
    return {};
}

Expected<void> write_namespace_block(OutputFile& file, std::span<const ZraNamespaceIndexEntry> runs) {
    // A local record type, so the count goes through the same put path and buffer as the run
    // records.
    struct Count {
        std::uint32_t value;
        void encode(ByteWriter& out) const { out.u32(value); }
    };
    RecordBuffer block(file);
    if (auto put = block.put(Count{static_cast<std::uint32_t>(runs.size())}); !put) return put;
    for (const auto& run : runs) {
        if (auto put = block.put(run); !put) return put;
    }
    return block.flush();
}

Bytes encode_header(const ZraHeader& header) {
    Bytes raw;
    ByteWriter out(raw);
    header.encode(out);
    return raw;
}

ZraHeader finished_header(std::uint32_t entries, std::uint64_t metadata_offset, std::uint64_t index_offset) {
    return {.magic = kZraMagic,
            .version = kZraVersion,
            .entry_count = entries,
            .index_offset = index_offset,
            .metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset)};
}

Expected<void> write_header(OutputFile& file, const ZraHeader& header) {
    if (auto written = file.write_all(encode_header(header)); !written) {
        return fail(RecordError::from_io(written.error()));
    }
    return {};
}

}  // namespace dat
