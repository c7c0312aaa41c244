/*
 * Returns the size an entry states; failing that, nothing under DecodedSizes::Stated, or else the
 * size the backend takes from the file's stream.
 */
#include "dattool/dat/decoded_size.hpp"

namespace dat {

Expected<std::optional<std::uint32_t>> decoded_size(const Container& container, const ContainerEntry& entry,
                                                    DecodedSizes sizes) {
    if (const auto stated = entry.decoded_size()) return stated;
    if (sizes == DecodedSizes::Stated) return std::nullopt;
    return container.backend().stream_declared_size(entry);
}

}  // namespace dat
