// Decoding of the DAT header and directory entries, field by field, so a
// short read names the field and the record.

#include <cstring>
#include <tuple>

#include "dattool/dat/dat_file_entry.hpp"
#include "dattool/dat/dat_header.hpp"
#include "dattool/dat/records/record_reader.hpp"

namespace dat {

RecordResult<DatHeader> DatHeader::decode(ByteCursor& cursor) {
    constexpr std::string_view kRecord = "DatHeader";
    struct Field {
        std::string_view name;
        std::uint32_t DatHeader::*member;
    };
    static constexpr Field kLeadingFields[] = {
        {"magic", &DatHeader::magic},
        {"block_size", &DatHeader::block_size},
        {"file_size", &DatHeader::file_size},
        {"dataset", &DatHeader::dataset},
        {"subset", &DatHeader::subset},
        {"free_head", &DatHeader::free_head},
        {"free_tail", &DatHeader::free_tail},
        {"free_count", &DatHeader::free_count},
        {"root_offset", &DatHeader::root_offset},
        {"new_lru", &DatHeader::new_lru},
        {"old_lru", &DatHeader::old_lru},
        {"use_lru", &DatHeader::use_lru},
        {"master_map_id", &DatHeader::master_map_id},
        {"engine_version", &DatHeader::engine_version},
        {"game_version", &DatHeader::game_version},
    };
    DatHeader header;
    RecordReader r(cursor, kRecord);
    for (const auto& field : kLeadingFields) r.field(field.name, header.*field.member, &ByteCursor::u32);
    r.field("version_string", header.version_string,
            &ByteCursor::fixed_bytes<std::tuple_size_v<decltype(header.version_string)>>)
        .field("version_minor", header.version_minor, &ByteCursor::u32);
    return r.finish(header);
}

RecordResult<DatFileEntry> DatFileEntry::decode(ByteCursor& cursor) {
    constexpr std::string_view kRecord = "DatFileEntry";
    struct Field {
        std::string_view name;
        std::uint32_t DatFileEntry::*member;
    };
    static constexpr Field kFields[] = {
        {"bit_flags", &DatFileEntry::bit_flags}, {"id", &DatFileEntry::id},
        {"offset", &DatFileEntry::offset},       {"size", &DatFileEntry::size},
        {"timestamp", &DatFileEntry::timestamp}, {"version", &DatFileEntry::version},
    };
    DatFileEntry entry;
    // A directory holds up to a million entries: when the whole record is
    // there, take it in one read. Only a short record needs the field-wise
    // reads, which name the field that came up short.
    if (cursor.remaining() >= kSize) {
        auto raw = cursor.bytes(kSize);
        if (!raw) return std::unexpected(std::move(raw.error()));
        std::uint32_t words[6];
        std::memcpy(words, raw->data(), kSize);
        return DatFileEntry{words[0], words[1], words[2], words[3], words[4], words[5]};
    }
    RecordReader r(cursor, kRecord);
    for (const auto& field : kFields) r.field(field.name, entry.*field.member, &ByteCursor::u32);
    return r.finish(entry);
}

}  // namespace dat
