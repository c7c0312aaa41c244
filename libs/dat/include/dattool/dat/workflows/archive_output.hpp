#pragma once
// Writing a new archive from resources handed over in their final order:
// worker threads read and compress, the calling thread writes each one as
// soon as it is its turn. The archive is built in a temporary file beside
// the output and renamed into place only when complete, so a failure, a
// kill or a full disk leaves an existing archive untouched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dattool/dat/archive/writer.hpp"
#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/io.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dat {

// One resource: its key in the archive and its flags.
struct ArchiveResource {
    std::string_view label;  // namespace label
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    bool pruned = false;
};

// The resources of an archive, in the order they are written: the archive's
// own order, namespace bytes then id, each key once.
class ArchiveSources {
public:
    virtual ~ArchiveSources() = default;
    virtual std::size_t size() const = 0;
    virtual ArchiveResource resource(std::size_t index) const = 0;
    // About how many bytes reading the resource takes (its length when
    // listed): resources go to the workers in batches of about the same
    // weight. Only a hint, never trusted for memory.
    virtual std::uint64_t weight(std::size_t index) const = 0;
    // The resource's bytes. Called from several worker threads at once.
    virtual JobResult<Bytes> read(std::size_t index) const = 0;
};

struct ArchiveJob {
    ZraCompression compression;
    unsigned jobs = 1;
    // The context line of a failure to create or write the output.
    std::string write_context;
    // Under it, for a failure while writing the temporary file that stands
    // in for the output (a full disk), the line that names the output, where
    // the context line does not; empty for none.
    std::string temporary_detail = {};
    // What the job reads: the output must not be one of these files.
    const InputFiles* inputs = nullptr;
};

struct ArchiveSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // resource bytes, before compression
};

// Writes every resource of `sources`, in order, into a new archive at
// `output`. Memory holds 16 bytes a resource beside what `sources` holds
// (where each went: the index records are made of both at the end) and the
// batches in flight, bounded by bytes. A target that a rename cannot
// replace (a device) is written in place; one that cannot seek (a pipe), or
// that is one of `job.inputs`, is refused before anything is read.
JobResult<ArchiveSummary> write_archive(const std::filesystem::path& output, const ArchiveSources& sources,
                                        const ArchiveJob& job, const ProgressCallback& progress = {});

}  // namespace dat
