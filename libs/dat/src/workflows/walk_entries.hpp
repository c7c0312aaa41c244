#pragma once
// The walk of a job that keeps the entries before a failure: an entry that
// cannot be read ends the walk like its end does, and the job reports it
// after handling the entries that came before.

#include <optional>

#include <fmt/format.h>

#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// The walk's next entry, or nothing at its end or at an entry that cannot
// be read, which is then kept in `failure`.
inline std::optional<ContainerEntry> next_entry(EntryWalker& walker, std::optional<JobError>& failure) {
    auto entry = walker.next();
    if (!entry) {
        failure = JobError{std::move(entry.error()), fmt::format("could not read index record {}", walker.position())};
        return std::nullopt;
    }
    return std::move(*entry);
}

}  // namespace dat
