// Weenie records and weenie tables.
#include <cstdint>
#include <span>

#include "dattool/dat/records/weenie.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // Name and icon are asked for only on a weenie that decoded. The same bytes are then tried as
    // a weenie table.
    if (auto weenie = dat::Weenie::unpack(bytes)) {
        (void)weenie->name();
        (void)weenie->icon_id();
    }
    (void)dat::WeenieTable::unpack(bytes);
    return 0;
}
