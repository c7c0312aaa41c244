#pragma once
// A folder's loose files as an archive of one namespace, streamed: the
// folder is listed and every name checked first, before any file is read;
// then the files are read in batches per job, in id order, and written at
// once, so memory holds the list of files and the files in flight only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dattool/dat/file_identity.hpp"
#include "dattool/dat/loose_names.hpp"
#include "dattool/dat/namespace.hpp"
#include "dattool/dat/workflows/archive_output.hpp"

namespace dat {

// One file to pack, its id and type already read from its name
// (parse_pack_file_name in loose_names.hpp).
struct LooseFile {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::filesystem::path path;
    std::uint64_t size = 0;  // its length when it was listed
};

// A folder listed for packing.
struct PackFolder {
    std::vector<LooseFile> files;  // in the order the system lists them
    InputFiles inputs;             // the same files, by identity
};

// A name with one dot whose parts are not both hexadecimal: it ends the
// listing (the command reports error.context(name) over the parse error).
struct BadPackName {
    PackNameError error;
    std::string name;  // empty for a name that is not valid UTF-8
};

// Why a folder cannot be packed: a bad name, or the folder cannot be listed
// (context "Failed to read input directory" when it cannot be opened), an
// id repeats, a file is too large for an archive or there are too many.
using PackListingError = std::variant<BadPackName, JobError>;

// Called with each name left out for not having exactly one dot (empty
// when it is not valid UTF-8), in listing order.
using SkippedNameCallback = std::function<void(std::string_view name)>;

// Lists `folder` for packing under `label`: every regular file (symbolic
// links followed) named "<hex id>.<hex type>". Everything else is left out
// silently (folders, pipes, devices, and the temporary files of writers,
// see is_temporary_name), except names without exactly one dot, which go
// to `skipped`. Reads no file.
std::expected<PackFolder, PackListingError> list_pack_folder(const std::filesystem::path& folder,
                                                             std::string_view label,
                                                             const SkippedNameCallback& skipped = {});

// The same listing, compact, for packing a large folder: 24 bytes and the
// name a file, never its full path.
struct PackList {
    struct File {
        std::uint32_t id = 0;
        std::uint32_t type = 0;
        std::uint64_t size = 0;  // its length when it was listed
        std::uint64_t name = 0;  // where its name starts in `names`
    };
    std::filesystem::path folder;
    std::vector<File> files;  // in the order the system lists them
    std::string names;        // every file's name, each followed by a NUL
    InputFiles inputs;        // the same files, by identity

    // The file's path: its name in `folder`.
    std::filesystem::path path(const File& file) const;
};

// list_pack_folder, giving the compact listing.
std::expected<PackList, PackListingError> list_pack_files(const std::filesystem::path& folder, std::string_view label,
                                                          const SkippedNameCallback& skipped = {});

// How the files of a folder laid out as unpack lays out a container find
// their namespaces: the folder's own loose files go to `loose`, and each
// sub-folder (links followed) holds the files of the namespace that
// `sub_folder` gives for its path.
struct FolderNamespaces {
    // An error fails the listing only when the folder has loose files of
    // its own.
    Expected<ResourceNamespace> loose;
    // An error ends the listing. Unset: sub-folders are left out, as
    // zra-pack leaves them out.
    std::function<Expected<ResourceNamespace>(const std::filesystem::path& sub_folder)> sub_folder;
};

struct NamespacedFile {
    ResourceNamespace ns;
    LooseFile file;
};

// A folder and its namespace sub-folders, listed.
struct NamespacedFolder {
    std::vector<NamespacedFile> files;  // the folder's own, then each sub-folder's, in listing order
    InputFiles inputs;                  // the same files, by identity
};

// Lists `folder` and, where `namespaces` reads them, its sub-folders, each
// as list_pack_folder lists one (an id repeated within one of them fails
// there). Reads no file.
std::expected<NamespacedFolder, PackListingError> list_namespace_folder(const std::filesystem::path& folder,
                                                                        const FolderNamespaces& namespaces,
                                                                        const SkippedNameCallback& skipped = {});

// The bytes of a listed file, which must still be a regular file of the
// length it had when listed: one that is no longer a regular file fails
// without being waited on (a pipe put in its place), one that grew or
// shrank fails rather than giving bytes the listing does not describe, and
// memory never follows what the file has become.
IoResult<Bytes> read_listed_file(const LooseFile& file);

// The namespace of a pack into `output`: the one given, or the one its file
// name suggests (pack_namespace_for); a label that is not valid, or holds
// control characters, is refused.
Expected<std::string> pack_namespace(const std::filesystem::path& output, const std::optional<std::string>& given);

// Packs `files` under `label` into a new archive at `output` (see
// write_archive), in ascending id order; ids must be unique. A file that
// cannot be read fails with the system's error alone; one that is no longer
// a regular file fails without being waited on. Runs fewer jobs than asked
// where the open-file limit requires (jobs_within_open_file_limit).
JobResult<ArchiveSummary> pack_loose_files(std::vector<LooseFile> files, std::string_view label,
                                           const std::filesystem::path& output, const ArchiveJob& job,
                                           const ProgressCallback& progress = {});
// The same for a compact listing.
JobResult<ArchiveSummary> pack_listed_files(PackList files, std::string_view label,
                                            const std::filesystem::path& output, const ArchiveJob& job,
                                            const ProgressCallback& progress = {});

}  // namespace dat
