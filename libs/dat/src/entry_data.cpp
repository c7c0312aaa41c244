/*
 * Hands a request for an entry's first `count` bytes straight to its container's backend.
 */
#include "dattool/dat/entry_data.hpp"

namespace dat {

Expected<Bytes> read_entry_prefix(const Container& container, const ContainerEntry& entry, std::size_t count) {
    return container.backend().read_prefix(entry, count);
}

}  // namespace dat
