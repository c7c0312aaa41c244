// Archive open, index walk, lookups and entry reads on arbitrary bytes.
#include <cstdint>
#include <memory>

#include "dattool/dat/archive/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is copied into an in-memory source for the reader.
    auto reader = dat::ZraReader::from_source(std::make_unique<dat::MemorySource>(dat::Bytes(data, data + size)));
    if (!reader) {
        (void)dat::ZraReader::decompress_zstd({data, size}, 1 << 20);
        return 0;
    }
    dat::ZraIndexWalker walker(*reader, 3);
    // At most 64 entries are walked per input.
    for (std::uint32_t i = 0; i < 64; ++i) {
        auto entry = walker.next();
        if (!entry || !*entry) break;
        // Block reads and single reads must agree.
        auto single = reader->read_entry_at(i);
        // The i-th entry from the walker must equal the one read_entry_at(i) gives.
        if (!single || *single != **entry) __builtin_trap();
        (void)reader->read_entry_data(**entry);
        if (auto ns = (*entry)->namespace_id()) {
            auto found = reader->find_entry_with_namespace_id(*ns, (*entry)->file_id);
            // A lookup by namespace and id that finds something must find an entry with that id.
            if (found && found->file_id != (*entry)->file_id) __builtin_trap();
        }
        (void)reader->find_entry((*entry)->file_id);
    }
    return 0;
}
