#include "dattool/dat/decoded_size.hpp"

#include <algorithm>

#include "dattool/dat/cursor.hpp"
#include "dattool/dat/dat_file_entry.hpp"

namespace dat {
namespace {

constexpr std::uint32_t kLrsSizeField = 4;

}  // namespace

Expected<std::optional<std::uint32_t>> decoded_size(const Container& container, const ContainerEntry& entry,
                                                    DecodedSizes sizes) {
    if (const auto stated = entry.decoded_size()) return stated;
    if (sizes == DecodedSizes::Stated) return std::nullopt;
    // The stream's first bytes as stored: the same entry, shortened and
    // read without undoing LRS, walks the same chain with the same checks.
    ContainerEntry head = entry;
    head.stored_size = std::min(entry.stored_size, kLrsSizeField);
    head.flags &= ~DatFileEntry::kLrsCompressed;
    head.compressed = head.lrs = false;
    auto stored = container.read(head);
    if (!stored) return fail(std::move(stored.error()));
    if (stored->size() < kLrsSizeField) return static_cast<std::uint32_t>(stored->size());
    return ByteCursor(*stored).u32().value();
}

}  // namespace dat
