#include "archive/index_writer.hpp"

#include <cstring>

namespace dat {

int compare_entry_keys(const ZraEntry& a, const ZraEntry& b) {
    if (const int c = std::memcmp(a.namespace_bytes.data(), b.namespace_bytes.data(), ResourceNamespace::kSize)) {
        return c;
    }
    return a.file_id < b.file_id ? -1 : a.file_id > b.file_id ? 1 : 0;
}

void extend_namespace_runs(std::vector<ZraNamespaceIndexEntry>& runs, const ResourceNamespace::Raw& ns) {
    if (runs.empty() || runs.back().namespace_bytes != ns) {
        const std::uint32_t start = runs.empty() ? 0 : runs.back().start_index + runs.back().entry_count;
        runs.push_back({ns, start, 0});
    }
    ++runs.back().entry_count;
}

Expected<void> RecordBuffer::flush() {
    auto written = file_.write_all(buffer_);
    buffer_.clear();
    if (!written) return fail(written.error());
    return {};
}

Expected<void> write_namespace_block(OutputFile& file, std::span<const ZraNamespaceIndexEntry> runs) {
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
