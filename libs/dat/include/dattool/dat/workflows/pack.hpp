#pragma once
// A folder's loose files as an archive of one namespace, streamed: the
// files are read one at a time per job, in id order, and written at once,
// so memory holds the list of files and the files in flight only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dattool/dat/workflows/archive_output.hpp"

namespace dat {

// One file to pack, its id and type already read from its name
// (parse_pack_file_name in loose_names.hpp).
struct LooseFile {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::filesystem::path path;
};

// Packs `files` under `label` into a new archive at `output` (see
// write_archive), in ascending id order; ids must be unique. A file that
// cannot be read fails with the system's error alone.
JobResult<ArchiveSummary> pack_loose_files(std::vector<LooseFile> files, std::string_view label,
                                           const std::filesystem::path& output, const ArchiveJob& job,
                                           const ProgressCallback& progress = {});

}  // namespace dat
