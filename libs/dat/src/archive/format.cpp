/*
 * Turns the archive's header, index records and namespace index records to and from bytes, and
 * checks that a resource size and an entry count stay within the archive's limits. Each decode
 * reads fields in the order its encode writes them, which is their order on disk. Index records
 * have a fast path that copies fixed offsets out of a complete record. The field-by-field
 * RecordReader path is kept for a short record, where a field can run out of bytes.
 */
#include "dattool/dat/archive/format.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "dattool/dat/records/record_reader.hpp"

namespace dat {

// The fields go through RecordReader one after another, and finish() turns the reader's outcome
// into the result.
RecordResult<ZraHeader> ZraHeader::decode(ByteCursor& c) {
    ZraHeader h;
    RecordReader r(c, "ZraHeader");
    r.field("magic", h.magic, &ByteCursor::u32)
        .field("version", h.version, &ByteCursor::u32)
        .field("entry_count", h.entry_count, &ByteCursor::u32)
        .field("index_offset", h.index_offset, &ByteCursor::u64)
        .field("metadata_size", h.metadata_size, &ByteCursor::u32);
    return r.finish(h);
}

void ZraHeader::encode(ByteWriter& out) const {
    out.u32(magic);
    out.u32(version);
    out.u32(entry_count);
    out.u64(index_offset);
    out.u32(metadata_size);
}

namespace {
// Field `T` at `offset` of a record that is known to be complete
// (little-endian host, as ByteCursor requires).
template <class T>
T load(std::span<const std::uint8_t> raw, std::size_t offset) {
    T value;
    std::memcpy(&value, raw.data() + offset, sizeof(T));
    return value;
}

template <class T>
void store(std::span<std::uint8_t> raw, std::size_t offset, T value) {
    std::memcpy(raw.data() + offset, &value, sizeof(T));
}
}  // namespace

// The offsets follow the field widths: offset is a u64 at 40, so size starts at 48. comp_size sits
// at 52, flags and storage_id are single bytes at 56 and 57, and reserved is a u16 at 58.
ZraEntry ZraEntry::decode_whole(std::span<const std::uint8_t, kSize> raw) {
    ZraEntry e;
    std::copy_n(raw.begin(), ResourceNamespace::kSize, e.namespace_bytes.begin());
    e.file_id = load<std::uint32_t>(raw, 32);
    e.type_id = load<std::uint32_t>(raw, 36);
    e.offset = load<std::uint64_t>(raw, 40);
    e.size = load<std::uint32_t>(raw, 48);
    e.comp_size = load<std::uint32_t>(raw, 52);
    e.flags = raw[56];
    e.storage_id = raw[57];
    e.reserved = load<std::uint16_t>(raw, 58);
    return e;
}

RecordResult<ZraEntry> ZraEntry::decode(ByteCursor& c) {
    // The remaining() check is what lets the next line dereference bytes(kSize) and take a
    // fixed-size span of it.
    if (c.remaining() >= kSize) {
        // The whole record is there, so no field can fail: take it at once.
        return decode_whole(c.bytes(kSize)->first<kSize>());
    }
    // The cursor holds less than a whole record, so the fields are read by name and the reader's
    // finish() reports how far they got.
    ZraEntry e;
    RecordReader r(c, "ZraEntry");
    r.field("namespace", e.namespace_bytes, &ByteCursor::fixed_bytes<ResourceNamespace::kSize>)
        .field("file_id", e.file_id, &ByteCursor::u32)
        .field("type_id", e.type_id, &ByteCursor::u32)
        .field("offset", e.offset, &ByteCursor::u64)
        .field("size", e.size, &ByteCursor::u32)
        .field("comp_size", e.comp_size, &ByteCursor::u32)
        .field("flags", e.flags, &ByteCursor::u8)
        .field("storage_id", e.storage_id, &ByteCursor::u8)
        .field("reserved", e.reserved, &ByteCursor::u16);
    return r.finish(e);
}

// The record laid out at once, the mirror of decode_whole: an index of a
// million records is encoded on every edit.
void ZraEntry::encode(ByteWriter& out) const {
    // Each field is stored at the same offset that decode_whole loads it from, so encoding a
    // record and decoding it gives the same record back.
    std::array<std::uint8_t, kSize> raw;
    std::copy_n(namespace_bytes.begin(), ResourceNamespace::kSize, raw.begin());
    store(raw, 32, file_id);
    store(raw, 36, type_id);
    store(raw, 40, offset);
    store(raw, 48, size);
    store(raw, 52, comp_size);
    raw[56] = flags;
    raw[57] = storage_id;
    store(raw, 58, reserved);
    out.bytes(raw);
}

// This fails when the stored bytes do not form a valid namespace, which is why callers receive an
// Expected.
Expected<ResourceNamespace> ZraEntry::namespace_id() const { return ResourceNamespace::from_bytes(namespace_bytes); }

RecordResult<ZraNamespaceIndexEntry> ZraNamespaceIndexEntry::decode(ByteCursor& c) {
    ZraNamespaceIndexEntry n;
    RecordReader r(c, "ZraNamespaceIndexEntry");
    r.field("namespace", n.namespace_bytes, &ByteCursor::fixed_bytes<ResourceNamespace::kSize>)
        .field("start_index", n.start_index, &ByteCursor::u32)
        .field("entry_count", n.entry_count, &ByteCursor::u32);
    return r.finish(n);
}

void ZraNamespaceIndexEntry::encode(ByteWriter& out) const {
    out.bytes(namespace_bytes);
    out.u32(start_index);
    out.u32(entry_count);
}

Expected<void> zra_resource_fits(std::string_view namespace_label, std::uint32_t file_id, std::uint64_t size) {
    // A size equal to kZraMaxResourceSize is accepted; only a larger size produces the error.
    if (size <= kZraMaxResourceSize) return {};
    return fail(DatError::other(fmt::format("resource {}:{:08X} is {} bytes; archive entries must be smaller than 4 GiB",
                                            namespace_label, file_id, size)));
}

Expected<void> zra_entry_count_fits(std::uint64_t count) {
    // The bound is inclusive: a count of exactly kZraMaxEntries passes.
    if (count <= kZraMaxEntries) return {};
    return fail(DatError::other(fmt::format("an archive holds at most {} entries", kZraMaxEntries)));
}

}  // namespace dat
