#include "dattool/dat/archive/space.hpp"

#include <algorithm>
#include <vector>


namespace dat {
namespace {

struct Range {
    std::uint64_t start;
    std::uint64_t end;
    friend bool operator<(const Range& a, const Range& b) { return a.start < b.start; }
};

// The bytes the ranges cover together, each once.
std::uint64_t covered(std::vector<Range>& ranges) {
    if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
    std::uint64_t total = 0;
    std::uint64_t reached = 0;
    for (const auto& range : ranges) {
        const std::uint64_t start = std::max(range.start, reached);
        if (range.end > start) total += range.end - start;
        reached = std::max(reached, range.end);
    }
    return total;
}

}  // namespace

Expected<ArchiveSpace> archive_space(const ZraReader& reader) {
    const auto& header = reader.header();
    const std::uint64_t file_len = reader.file_len();
    // Checked at open: the namespace block and the index lie in the file.
    const std::uint64_t index_end = header.index_offset + std::uint64_t{header.entry_count} * ZraEntry::kSize;
    // In file order for an archive as the writers lay it out, so that
    // nothing needs sorting then: the header, the stored bytes, the tail.
    std::vector<Range> ranges{{0, ZraHeader::kSize}};
    ranges.reserve(std::size_t{header.entry_count} + 2);
    ZraIndexWalker walker(reader);
    for (ZraEntry record;;) {
        auto more = walker.next_into(record);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (record.comp_size == 0 || record.offset >= file_len) continue;
        ranges.push_back(
            {record.offset, record.offset + std::min<std::uint64_t>(record.comp_size, file_len - record.offset)});
    }
    ranges.push_back({header.index_offset - header.metadata_size, index_end});
    return ArchiveSpace{file_len, covered(ranges)};
}

}  // namespace dat
