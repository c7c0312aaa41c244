/*
 * Builds the error for a file whose declared size exceeds kMaxFileInMemory, naming the file's id
 * as eight hex digits and both sizes.
 */
#include "dattool/dat/data_checks.hpp"

#include <fmt/format.h>

namespace dat {

DatError too_large_to_hold(std::uint32_t file_id, std::uint64_t declared) {
    return DatError::other(fmt::format("file {:08X} declares {} bytes; a file is read whole only up to {} bytes", file_id,
                                       declared, kMaxFileInMemory));
}

}  // namespace dat
