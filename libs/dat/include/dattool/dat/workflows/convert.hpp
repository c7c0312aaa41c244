#pragma once
// Any number of DATs, archives and folders of loose files as one archive,
// streamed: the inputs' entries are listed first (compact records, never
// the files themselves), sorted by (namespace bytes, id) and checked for
// repeated pairs; then each file is read, compressed on a worker and
// written at its turn. The result is the archive that zra-pack makes of
// the same files unpacked, with the same compression: for one DAT, byte for
// byte; and a folder that unpack wrote converts back to the very archive it
// came from, when that archive was laid out as the writers lay one out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/container.hpp"
#include "dattool/dat/workflows/archive_output.hpp"
#include "dattool/dat/workflows/job.hpp"
#include "dattool/dat/workflows/pack.hpp"

namespace dat {

// A container, or a folder of loose files listed by list_namespace_folder
// (its files keep the namespaces the listing gave them).
struct ConvertInput {
    const Container* container = nullptr;
    // How errors name this input (its path as the user gave it, quoted).
    std::string name;
    // A DAT's namespace; when absent, that of its dataset. Archive entries
    // keep their own namespaces.
    std::optional<std::string> namespace_label;
    // Set instead of `container` for a folder.
    const NamespacedFolder* folder = nullptr;
};

struct ConvertOptions {
    ZraCompression compression;
    unsigned jobs = 1;
};

// Writes the entries of every input into a new archive at `output` (see
// write_archive for how the output is replaced). Archive entries keep their
// type and pruned flag; DAT files get their type code; loose files the type
// their name gives, and fail when they are no longer the length they were
// listed with (read_listed_file). Fails before anything is read when the
// output is one of the inputs (a folder's files included) or is named ".dat"
// (in any case: every command would open it as a DAT), and before anything
// is written on a repeated (namespace, id) (DuplicateNamespacedId), a DAT
// without a namespace or a label with a control character
// (InvalidNamespace).
JobResult<ArchiveSummary> convert(std::span<const ConvertInput> inputs, const std::filesystem::path& output,
                                  const ConvertOptions& options, const ProgressCallback& progress = {});

}  // namespace dat
