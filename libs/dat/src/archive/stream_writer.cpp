/*
 * Writes an archive in one pass: a placeholder header, then each resource's stored bytes appended
 * through a write buffer, and at the end the namespace block, the index and the real header. add
 * and write_encoded check the namespace and key, encode or take the resource, append it and keep
 * its record in entries_, which finish sorts when needed. place appends resources whose keys must
 * rise strictly from call to call, without keeping records, and finish_with takes the index from a
 * ZraIndexSource whose size must equal the count placed. Both finishes end in write_index, which
 * seeks back to rewrite the header.
 */
#include <algorithm>

#include <fmt/format.h>

#include "archive/index_writer.hpp"
#include "dattool/dat/archive/warning_hook.hpp"
#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/archive/zstd_frames.hpp"
#include "dattool/dat/byte_writer.hpp"

namespace dat {

Expected<ZraStreamWriter> ZraStreamWriter::create(const std::filesystem::path& path, bool compress) {
    // A path that cannot seek is refused before the file is created or truncated.
    if (auto seekable = refuse_unseekable(path); !seekable) return fail(seekable.error());
    auto file = OutputFile::create(path);
    if (!file) return fail(file.error());
    return create(std::move(*file), compress);
}

Expected<ZraStreamWriter> ZraStreamWriter::create(OutputFile file, bool compress) {
    return create(std::move(file), ZraCompression{.enabled = compress});
}

Expected<ZraStreamWriter> ZraStreamWriter::create(OutputFile file, ZraCompression compression) {
    // Zero counts and offsets until write_index writes the real values.
    const ZraHeader placeholder{.magic = kZraMagic, .version = kZraVersion, .entry_count = 0, .index_offset = 0,
                                .metadata_size = 0};
    // finish() rewrites the header: a file that cannot seek gets nothing.
    if (!file.can_seek()) return fail(unseekable_output());
    // Writing the header first puts the first stored bytes right after it.
    if (auto written = write_header(file, placeholder); !written) return fail(written.error());
    return ZraStreamWriter(std::move(file), compression);
}

// Stores the compressor's frame only when it is smaller; otherwise, or when compression fails, the
// original bytes are stored, and a failure is kept for a warning at append time.
ZraEncodedResource ZraResourceEncoder::encode(Bytes data) {
    ZraEncodedResource resource;
    resource.size = data.size();
    if (compression_.enabled) {
        auto frame = compressor_.compress_if_smaller(data);
        if (!frame) {
            resource.compression_failure = std::move(frame.error());
        } else if (*frame) {
            resource.stored = std::move(**frame);
            resource.compressed = true;
            return resource;
        }
    }
    resource.stored = std::move(data);
    return resource;
}

Expected<void> ZraStreamWriter::add(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id, Bytes data) {
    return write_entry(ns, file_id, type_id, std::move(data), false);
}

Expected<void> ZraStreamWriter::add_pruned(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                           Bytes data) {
    // Differs from add only in setting kZraFlagPruned on the record.
    return write_entry(ns, file_id, type_id, std::move(data), true);
}

Expected<void> ZraStreamWriter::write_entry(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                            Bytes data, bool pruned) {
    // The namespace, key and size are checked before encoding, so a refused resource is never
    // compressed.
    auto resource_ns = admit(ns, file_id, data.size());
    if (!resource_ns) return fail(resource_ns.error());
    return store(ns, *resource_ns, file_id, type_id, encoder_.encode(std::move(data)), pruned);
}

Expected<void> ZraStreamWriter::write_encoded(std::string_view ns, std::uint32_t file_id, std::uint32_t type_id,
                                              ZraEncodedResource resource, bool pruned) {
    // The size checked is the original size, not the stored one.
    auto resource_ns = admit(ns, file_id, resource.size);
    if (!resource_ns) return fail(resource_ns.error());
    return store(ns, *resource_ns, file_id, type_id, std::move(resource), pruned);
}

// Parses the namespace, claims the key in keys_, then checks the size and the entry count.
Expected<ResourceNamespace> ZraStreamWriter::admit(std::string_view ns, std::uint32_t file_id, std::uint64_t size) {
    auto resource_ns = ResourceNamespace::new_(ns);
    if (!resource_ns) return fail(resource_ns.error());
    // The key stays recorded even when a later check fails.
    if (!keys_.take(*resource_ns, file_id)) {
        return fail(DatError::duplicate_namespaced_id(std::string(ns), file_id));
    }
    if (auto fit = fits(ns, file_id, size); !fit) return fail(fit.error());
    return *resource_ns;
}

Expected<void> ZraStreamWriter::fits(std::string_view ns, std::uint32_t file_id, std::uint64_t size) const {
    if (auto fit = zra_resource_fits(ns, file_id, size); !fit) return fit;
    // Counts the records kept, the resources placed and this one: 5 kept and none placed checks 6.
    return zra_entry_count_fits(entries_.size() + placed_ + 1);
}

Expected<void> ZraStreamWriter::store(std::string_view ns, const ResourceNamespace& resource_ns,
                                      std::uint32_t file_id, std::uint32_t type_id, ZraEncodedResource resource,
                                      bool pruned) {
    // The stored bytes are written before the record is kept, so a failed append leaves no record.
    auto placement = append_resource(ns, file_id, resource);
    if (!placement) return fail(placement.error());
    ZraEntry entry;
    entry.namespace_bytes = resource_ns.bytes();
    entry.file_id = file_id;
    entry.type_id = type_id;
    entry.offset = placement->offset;
    entry.size = static_cast<std::uint32_t>(resource.size);
    entry.comp_size = placement->comp_size;
    // The compression flag from the placement, plus the pruned flag when asked.
    entry.flags = static_cast<std::uint8_t>(placement->flags | (pruned ? kZraFlagPruned : 0));
    // entries_ stays in add order; finish sorts it.
    entries_.push_back(entry);
    return {};
}

// Appends a resource without keeping its record, for finish_with.
Expected<ZraPlacement> ZraStreamWriter::place(const ResourceNamespace& ns, std::uint32_t file_id,
                                              ZraEncodedResource resource) {
    const ZraKey key{ns, file_id};
    // An equal key is a duplicate; a smaller one is out of order.
    if (last_placed_ && !(*last_placed_ < key)) {
        if (*last_placed_ == key) return fail(DatError::duplicate_namespaced_id(std::string(ns.as_str()), file_id));
        return fail(DatError::other("resources must be placed in index order"));
    }
    // Set before the size check, so a refused resource still bounds the next key.
    last_placed_ = key;
    if (auto fit = fits(ns.as_str(), file_id, resource.size); !fit) return fail(fit.error());
    auto placement = append_resource(ns.as_str(), file_id, resource);
    // placed_ counts only successful appends; finish_with compares it with the records given.
    if (placement) ++placed_;
    return placement;
}

Expected<ZraPlacement> ZraStreamWriter::append_resource(std::string_view ns, std::uint32_t file_id,
                                                        const ZraEncodedResource& resource) {
    // A compression failure is only a warning; the resource was stored uncompressed.
    if (resource.compression_failure) {
        emit_zra_warning(
            fmt::format("Compression failed for {}:0x{:08X}: {}", ns, file_id, *resource.compression_failure));
    }
    // The first append asks the file for its position, right after the header; later offsets come
    // from end_ alone.
    if (!end_) {
        auto position = file_.position();
        if (!position) return fail(position.error());
        end_ = *position;
    }
    // Taken before appending, so it is where these stored bytes begin.
    const std::uint64_t offset = *end_;
    if (auto appended = append_stored(resource.stored); !appended) return fail(appended.error());
    return ZraPlacement{.offset = offset,
                        .comp_size = static_cast<std::uint32_t>(resource.stored.size()),
                        .flags = resource.compressed ? kZraFlagCompressed : std::uint8_t{0}};
}

Expected<void> ZraStreamWriter::append_stored(std::span<const std::uint8_t> stored) {
    // Pending bytes that would overflow the buffer are written first, keeping file order.
    if (pending_.size() + stored.size() > kWriteBuffer) {
        if (auto flushed = flush_stored(); !flushed) return flushed;
    }
    // A piece as large as the buffer bypasses it and is written directly.
    if (stored.size() >= kWriteBuffer) {
        if (auto written = file_.write_all(stored); !written) return fail(written.error());
    } else {
        // Reserved once to full size, so later inserts fit without growing it.
        if (pending_.capacity() < kWriteBuffer) pending_.reserve(kWriteBuffer);
        pending_.insert(pending_.end(), stored.begin(), stored.end());
    }
    *end_ += stored.size();
    return {};
}

// Clears pending_ even when the write failed.
Expected<void> ZraStreamWriter::flush_stored() {
    auto written = file_.write_all(pending_);
    pending_.clear();
    if (!written) return fail(written.error());
    return {};
}

Expected<void> ZraStreamWriter::finish() && {
    // Stored bytes must reach the file before write_index takes its position for the namespace
    // block.
    if (auto flushed = flush_stored(); !flushed) return flushed;
    // Writers that add in key order (zra-pack, convert) need no sort, and
    // a sort's buffer would be as large as the index.
    if (!std::is_sorted(entries_.begin(), entries_.end(), entry_order)) {
        // Sorted by namespace bytes, then file id, the order the namespace runs and the reader's
        // lookups need.
        std::stable_sort(entries_.begin(), entries_.end(), entry_order);
    }
    return write_index(entries_.size(), [&](std::size_t i) -> const ZraEntry& { return entries_[i]; });
}

Expected<void> ZraStreamWriter::finish_with(const ZraIndexSource& records) && {
    if (auto flushed = flush_stored(); !flushed) return flushed;
    // The records must number exactly the resources placed, and add must not have kept records of
    // its own.
    if (records.size() != placed_ || !entries_.empty()) {
        return fail(DatError::other("the index records are not those of the resources placed"));
    }
    return write_index(records.size(), [&](std::size_t i) { return records.record(i); });
}

// Builds the namespace block, the index and the header from count records given by record(i),
// which must already be in index order for the runs to come out right.
template <class Record>
Expected<void> ZraStreamWriter::write_index(std::size_t count, const Record& record) {
    std::vector<ZraNamespaceIndexEntry> runs;
    // One pass over the records builds the namespace runs.
    for (std::size_t i = 0; i < count; ++i) extend_namespace_runs(runs, record(i).namespace_bytes);

    // The block starts where the stored bytes end.
    auto metadata_offset = file_.position();
    if (!metadata_offset) return fail(metadata_offset.error());
    if (auto block = write_namespace_block(file_, runs); !block) return block;

    // The index starts right after the block; finished_header derives metadata_size from these two
    // positions.
    auto index_offset = file_.position();
    if (!index_offset) return fail(index_offset.error());
    {
        // The scope ends the buffer before the seek.
        RecordBuffer index(file_);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto put = index.put(record(i)); !put) return put;
        }
        if (auto flushed = index.flush(); !flushed) return flushed;
    }

    // Back to the start to replace the placeholder header.
    if (auto sought = file_.seek_to(0); !sought) return fail(sought.error());
    const ZraHeader header = finished_header(static_cast<std::uint32_t>(count), *metadata_offset, *index_offset);
    if (auto written = write_header(file_, header); !written) return written;
    // A failure to close is reported as an error.
    if (auto closed = file_.close(); !closed) return fail(closed.error());
    return {};
}

}  // namespace dat
