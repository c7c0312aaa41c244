#include "dattool/dat/workflows/job.hpp"

#include <fmt/format.h>

namespace dat {

std::string entry_name(const ContainerEntry& entry) { return entry.name(); }

std::string entry_name(std::optional<std::string_view> label, std::uint32_t id) {
    if (label) return fmt::format("{}:{:08X}", *label, id);
    return fmt::format("{:08X}", id);
}

}  // namespace dat
