/*
 * Caps a worker count by the open-file limit and formats entry names as eight upper-case hex
 * digits, after an optional label and colon.
 */
#include "dattool/dat/workflows/job.hpp"

#include <sys/resource.h>

#include <algorithm>

#include <fmt/format.h>

namespace dat {

unsigned jobs_within_open_file_limit(unsigned jobs, unsigned files_per_job) {
    jobs = std::max(jobs, 1u);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
    const rlim_t room = limit.rlim_cur > kReservedFileDescriptors ? limit.rlim_cur - kReservedFileDescriptors : 0;
    const rlim_t fitting = room / std::max(files_per_job, 1u);
    // With room 100 and 8 files per job, fitting is 12, so 16 jobs become 12; no room at all still
    // gives one job.
    return fitting >= jobs ? jobs : std::max(static_cast<unsigned>(fitting), 1u);
}

std::string entry_name(const ContainerEntry& entry) { return entry.name(); }

std::string entry_name(std::optional<std::string_view> label, std::uint32_t id) {
    if (label) return fmt::format("{}:{:08X}", *label, id);
    return fmt::format("{:08X}", id);
}

}  // namespace dat
