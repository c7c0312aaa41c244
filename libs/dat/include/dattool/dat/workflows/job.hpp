#pragma once
// What the whole-container jobs share (unpacking, converting, verifying,
// packing a folder): their error, their progress reports, how they name an
// entry, and how many files they keep in flight.
//
// Every job reads, decodes or compresses files on `jobs` worker threads and
// does everything visible (writing the archive, renaming files into place,
// reporting problems and progress) on the calling thread, in input order:
// results are the same for any number of jobs.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dattool/common/ordered_pipeline.hpp"
#include "dattool/dat/container_entry.hpp"
#include "dattool/dat/error.hpp"

namespace dat {

// A failed job: the library's error and, where the error alone would not
// say it, what was being done ("could not write "out/0600001A.0006"").
struct JobError {
    DatError error;
    std::string context;  // empty when the error speaks for itself
    // A second line between the context and the error, where the context
    // line alone does not name what failed; usually empty.
    std::string detail = {};
};

template <class T>
using JobResult = std::expected<T, JobError>;

inline std::unexpected<JobError> job_failure(DatError error, std::string context = {}) {
    return std::unexpected(JobError{std::move(error), std::move(context)});
}

// How far a job has come, reported on the calling thread after each file.
struct JobProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;  // resource bytes handled so far
};

using ProgressCallback = std::function<void(const JobProgress&)>;

// Files between reading and writing at any time: memory is bounded by this
// many files, never by the size of the container.
constexpr std::size_t files_in_flight(unsigned jobs) { return std::size_t{jobs} * 4; }
// For jobs that know each file's size before reading it: many small files
// pass between threads in batches, while the bytes in flight stay bounded
// (one larger file still goes alone). At most 256 files, or one per job
// past 256 jobs. The open files are those of the jobs at work, see
// jobs_within_open_file_limit; unpack, whose written files wait open and
// unnamed for their turn, sizes its batches to fit.
constexpr common::InFlight files_and_bytes_in_flight(unsigned jobs) {
    return {.items = std::min<std::size_t>(std::size_t{jobs} * 64, std::max<std::size_t>(256, jobs)),
            .weight = std::uint64_t{32} << 20};
}

// Descriptors kept for what a command holds besides its jobs' files: the
// standard streams, its containers, folders being listed.
inline constexpr unsigned kReservedFileDescriptors = 64;
// `jobs`, lowered where each job holding `files_per_job` files open at once
// would pass the open-file limit in force (the soft RLIMIT_NOFILE) after
// kReservedFileDescriptors; at least 1. Jobs that open files call it, so a
// large --jobs runs with fewer workers instead of failing with EMFILE.
unsigned jobs_within_open_file_limit(unsigned jobs, unsigned files_per_job = 1);

// How reports name an entry: "{label}:{id:08X}", or "{id:08X}" for a file
// of a DAT whose dataset has no namespace.
std::string entry_name(const ContainerEntry& entry);
std::string entry_name(std::optional<std::string_view> label, std::uint32_t id);

}  // namespace dat
