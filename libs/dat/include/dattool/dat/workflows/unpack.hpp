#pragma once
// A container as a folder of loose files, named so that zra-pack packs them
// back with the same ids and types: "{id:08X}.{type:04X}" (loose_names.hpp).
// An archive of several namespaces, unpacked whole, gets one folder per
// namespace. Names come only from ids, type codes and namespace folder
// names, and every file replaces the name itself (a link there is replaced,
// not followed), so nothing is written outside the output folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dattool/dat/container.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

struct UnpackOptions {
    // Only this namespace, straight into the output folder. A DAT holds
    // only its dataset's namespace: another label is an error.
    std::optional<std::string> namespace_label;
    // Only entries of these type codes; empty keeps every entry.
    std::vector<std::uint32_t> types;
    // JPEG textures as "{id:08X}.jpg" and sounds as "{id:08X}.wav", exactly
    // as extract converts them; everything else as a loose file.
    bool native = false;
    unsigned jobs = 1;
};

struct UnpackSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // bytes written
};

// Which entries are unpacked and into which folder of the output.
class UnpackLayout {
public:
    // An invalid label is InvalidNamespace; a label the container does not
    // hold (for a DAT, any but its dataset's) is an Other error.
    static Expected<UnpackLayout> of(const Container& container, const std::optional<std::string>& namespace_label);

    // An archive of several namespaces unpacked whole: a folder per namespace.
    bool per_namespace() const { return per_namespace_; }
    bool selects(const ContainerEntry& entry) const;
    // The entry's folder relative to the output: empty, or its namespace's.
    std::string folder_of(const ContainerEntry& entry) const;

private:
    std::optional<ResourceNamespace> only_;
    bool per_namespace_ = false;
};

// The file an entry becomes: its loose name and bytes, or with `native` its
// JPEG or WAVE file where extract would write one.
struct UnpackedFile {
    std::string name;
    Bytes bytes;
};
UnpackedFile unpacked_file(const ContainerEntry& entry, Bytes bytes, bool native);

// Writes the selected entries into `output`, created with its parents.
// Existing files of the same names are replaced, except the container
// itself (refused, see output_is_an_input). Stops at the first error; the
// files written before it stay. Temporary files that a killed unpack left
// in the folders it writes are removed. Runs fewer jobs than asked where
// the open-file limit requires (jobs_within_open_file_limit).
JobResult<UnpackSummary> unpack(const Container& container, const std::filesystem::path& output,
                                const UnpackOptions& options, const ProgressCallback& progress = {});

}  // namespace dat
