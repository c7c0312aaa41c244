#pragma once
// The temporary files the writers make beside their targets: how they are
// named, created and locked, and how those of a writer that is gone (killed
// mid-write) are found and removed.
//
// A temporary is named ".{prefix}.tmp-{pid}-{salt}": the target's name (cut
// short where the whole would exceed the file system's name limit), the
// writer's process id and eight random hexadecimal digits. Its writer holds
// an flock on it while it is open. It is stale, and may be removed, only
// when both say so: no process has that id and nobody holds the lock. The
// id covers the moment between creating the file and locking it, and the
// time after a writer closed its file but before it renamed it; the lock
// covers writers whose process ids this process cannot see.

#include <filesystem>
#include <string_view>
#include <utility>

#include "dattool/dat/output.hpp"

namespace dat::output_detail {

// A new temporary beside `target` (created with O_EXCL, mode 0666 less the
// umask, and locked), retrying on the unlikely clash.
IoResult<std::pair<std::filesystem::path, OutputFile>> create_temporary(const std::filesystem::path& target);
// Links the unnamed file `unnamed` (OutputFile::create_unnamed) to a new
// temporary name beside `target`. It is not locked: until its rename the
// writer's process id keeps it from being taken for stale.
IoResult<std::filesystem::path> link_temporary(const std::filesystem::path& target, const OutputFile& unnamed);

}  // namespace dat::output_detail
