/*
 * Lists folders of files to pack and feeds them to the archive writer. Each folder entry goes
 * through PackListing::take, which keeps only regular files whose names parse, refuses a repeated
 * id, a file too large or too many entries, and records each kept file's identity.
 * list_pack_folder keeps full paths, while list_pack_files stores names in one NUL-separated
 * string with offsets. PackSources sorts that compact list by id and reads each file whole when
 * write_archive asks for it. read_listed_file rereads a listed file and fails if its size moved
 * since it was listed.
 */
#include "dattool/dat/workflows/pack.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "dattool/common/quoted_path.hpp"
#include "dattool/common/utf8.hpp"
#include "dattool/dat/output.hpp"

namespace dat {
namespace {

// A file to pack, as its name and the system describe it.
struct Listed {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::uint64_t size = 0;
};

// The names of a folder, checked one by one: the ids seen so far, and the
// identities of the files to pack.
class PackListing {
public:
    // Label and callback are held by reference, so both must outlive the listing.
    PackListing(std::string_view label, const SkippedNameCallback& skipped) : label_(label), skipped_(skipped) {}

    // The file at `path`, or nothing when it is not one to pack.
    std::expected<std::optional<Listed>, PackListingError> take(const std::filesystem::path& path) {
        struct stat info {};
        // Links are followed; whatever is not a regular file is left out.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        const std::string raw_name = path.filename().native();
        if (is_temporary_name(raw_name)) return std::nullopt;
        // A name that is not valid UTF-8 is parsed and reported as an empty string, so its raw
        // bytes never reach an error or the skip callback.
        const std::string name = common::is_valid_utf8(raw_name) ? raw_name : std::string();
        // The parse has three outcomes: an error fails the whole listing, an empty result is a
        // name to skip and report, and a value gives the id and type.
        auto parsed = parse_pack_file_name(name);
        if (!parsed) return std::unexpected(BadPackName{parsed.error(), name});
        if (!*parsed) {
            if (skipped_) skipped_(name);
            return std::nullopt;
        }
        const auto [id, type] = **parsed;
        // Ids are unique only within this listing; each folder gets its own PackListing, so the
        // same id in two folders is not refused here.
        if (!ids_.insert(id).second) {
            return std::unexpected(JobError{DatError::duplicate_namespaced_id(std::string(label_), id), {}});
        }
        // A file too large for the archive is refused now, before anything is read.
        if (auto fits = zra_resource_fits(label_, id, static_cast<std::uint64_t>(info.st_size)); !fits) {
            return std::unexpected(JobError{fits.error(), {}});
        }
        // Counted after the insert, so the file being taken is included.
        if (auto fits = zra_entry_count_fits(ids_.size()); !fits) return std::unexpected(JobError{fits.error(), {}});
        inputs_.add(FileIdentity::of(info));
        return Listed{id, type, static_cast<std::uint64_t>(info.st_size)};
    }

    // Callable only on an rvalue: it moves the identities out, leaving the listing spent.
    InputFiles inputs() && { return std::move(inputs_); }

private:
    std::string_view label_;
    const SkippedNameCallback& skipped_;
    std::unordered_set<std::uint32_t> ids_;
    InputFiles inputs_;
};

// Lists `folder`, handing each file to pack to `keep(path, listed)`;
// the identities of those files.
template <class Keep>
std::expected<InputFiles, PackListingError> list_folder(const std::filesystem::path& folder, std::string_view label,
                                                        const SkippedNameCallback& skipped, const Keep& keep) {
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    // An unopenable folder fails at once; errors while stepping end the loop and are reported
    // after it.
    if (error) return std::unexpected(JobError{IoError::from_errno(error.value()), "Failed to read input directory"});
    PackListing files(label, skipped);
    for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        if (error) break;
        auto taken = files.take(listing->path());
        // The first refused file stops the listing; files kept before it were already handed to
        // keep.
        if (!taken) return std::unexpected(std::move(taken.error()));
        // keep sees files in directory order, which the filesystem decides.
        if (*taken) keep(listing->path(), **taken);
    }
    if (error) return std::unexpected(JobError{IoError::from_errno(error.value()), {}});
    return std::move(files).inputs();
}

// A compact listing's files in id order, read by their paths.
class PackSources final : public ArchiveSources {
public:
    PackSources(PackList list, std::string_view label) : list_(std::move(list)), label_(label) {
        // Sorting by id makes the archive order independent of the order the directory or caller
        // gave the files in.
        std::sort(list_.files.begin(), list_.files.end(),
                  [](const PackList::File& a, const PackList::File& b) { return a.id < b.id; });
    }

    std::size_t size() const override { return list_.files.size(); }
    ArchiveResource resource(std::size_t index) const override {
        return {label_, list_.files[index].id, list_.files[index].type, false};
    }
    // The weight is the size recorded at listing, not a size measured when reading.
    std::uint64_t weight(std::size_t index) const override { return list_.files[index].size; }
    JobResult<Bytes> read(std::size_t index) const override {
        auto bytes = read_whole_regular_file(list_.path(list_.files[index]));
        if (!bytes) return job_failure(bytes.error());
        return std::move(*bytes);
    }

private:
    PackList list_;
    std::string_view label_;
};

void add_name(PackList& list, const Listed& listed, std::string_view name) {
    // The name field is the offset where this name starts, taken before the append: with names
    // holding a and its NUL, adding bb stores offset 2.
    list.files.push_back({listed.id, listed.type, listed.size, list.names.size()});
    list.names.append(name);
    // The terminating NUL lets path() read each name from c_str() plus its offset.
    list.names.push_back('\0');
}

}  // namespace

std::filesystem::path PackList::path(const File& file) const {
    // An empty folder leaves the name as it is (see pack_loose_files).
    return folder / std::string_view(names.c_str() + file.name);
}

// Lists one folder keeping each file's full path; list_namespace_folder calls it once per folder.
std::expected<PackFolder, PackListingError> list_pack_folder(const std::filesystem::path& folder,
                                                             std::string_view label,
                                                             const SkippedNameCallback& skipped) {
    PackFolder result;
    auto inputs = list_folder(folder, label, skipped, [&](const std::filesystem::path& path, const Listed& listed) {
        result.files.push_back({listed.id, listed.type, path, listed.size});
    });
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    result.inputs = std::move(*inputs);
    return result;
}

std::expected<PackList, PackListingError> list_pack_files(const std::filesystem::path& folder, std::string_view label,
                                                          const SkippedNameCallback& skipped) {
    PackList result;
    result.folder = folder;
    auto inputs = list_folder(folder, label, skipped, [&](const std::filesystem::path& path, const Listed& listed) {
        // Only the file name is stored; path() joins it back to result.folder.
        add_name(result, listed, path.filename().native());
    });
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    result.inputs = std::move(*inputs);
    return result;
}

std::expected<NamespacedFolder, PackListingError> list_namespace_folder(const std::filesystem::path& folder,
                                                                        const FolderNamespaces& namespaces,
                                                                        const SkippedNameCallback& skipped) {
    NamespacedFolder result;
    // Moves one folder's files under its namespace and merges its identities into the result.
    const auto take = [&](PackFolder listed, const ResourceNamespace& ns) {
        for (auto& file : listed.files) result.files.push_back({ns, std::move(file)});
        result.inputs.add(listed.inputs);
    };
    // Listed under some label all the same, so that names are checked:
    // only files there need one.
    const ResourceNamespace label =
        namespaces.loose ? *namespaces.loose : ResourceNamespace::new_(pack_namespace_for(folder)).value();
    // Subfolders are passed over here, since take keeps regular files only.
    auto own = list_pack_folder(folder, label.as_str(), skipped);
    if (!own) {
        // When the folder has no loose namespace, a listing failure is reported as that missing
        // namespace's error instead.
        if (namespaces.loose) return std::unexpected(std::move(own.error()));
        return std::unexpected(JobError{namespaces.loose.error(), {}});
    }
    // A folder with no loose namespace is accepted only if no file at its top level would be
    // packed.
    if (!namespaces.loose && !own->files.empty()) return std::unexpected(JobError{namespaces.loose.error(), {}});
    take(std::move(*own), label);
    // With no sub_folder callback, only the folder's own files are listed.
    if (!namespaces.sub_folder) return result;

    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        struct stat info {};
        // stat follows links, so a link to a directory is listed too; anything else is passed
        // over.
        if (::stat(listing->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // Each subfolder gets its namespace from the callback, whose failure ends the listing.
        auto ns = namespaces.sub_folder(listing->path());
        if (!ns) return std::unexpected(JobError{std::move(ns.error()), {}});
        auto files = list_pack_folder(listing->path(), ns->as_str(), skipped);
        if (!files) return std::unexpected(std::move(files.error()));
        take(std::move(*files), *ns);
    }
    if (error) return std::unexpected(JobError{IoError::from_errno(error.value()), {}});
    return result;
}

// Reads a listed file whole, failing with the changed error if its size at open or the bytes read
// differ from the listed size.
IoResult<Bytes> read_listed_file(const LooseFile& file) {
    std::uint64_t length = 0;
    auto opened = PositionalFile::open_regular(file.path, &length);
    if (!opened) return std::unexpected(opened.error());
    const auto changed = [&] {
        return IoError::other(common::quoted(file.path) + " changed while it was read: it is no longer the " +
                              std::to_string(file.size) + " bytes it was listed with");
    };
    if (length != file.size) return std::unexpected(changed());
    // One byte more than listed: a read that comes up short by exactly that
    // byte has met the end, in one system call.
    Bytes bytes(static_cast<std::size_t>(file.size) + 1);
    auto got = opened->read_up_to_at(bytes, 0, PositionalFile::Reads::One);
    if (!got) return std::unexpected(got.error());
    // A listed size of 100 uses a 101-byte buffer: a first read of 100 is complete, 101 means the
    // file grew, and a first read of 60 continues from offset 60 into the remaining 41 bytes.
    if (*got < file.size) {
        auto rest = opened->read_up_to_at(std::span(bytes).subspan(*got), *got);
        if (!rest) return std::unexpected(rest.error());
        *got += *rest;
    }
    if (*got != file.size) return std::unexpected(changed());
    // Drops the spare byte, which held nothing once the count matched.
    bytes.resize(static_cast<std::size_t>(file.size));
    return bytes;
}

JobResult<ArchiveSummary> pack_loose_files(std::vector<LooseFile> files, std::string_view label,
                                           const std::filesystem::path& output, const ArchiveJob& job,
                                           const ProgressCallback& progress) {
    // No folder: each name is the file's whole path.
    PackList list;
    for (const auto& file : files) add_name(list, {file.id, file.type, file.size}, file.path.native());
    // Releases the vector's paths before writing, as the names now live in list.
    files = {};
    return pack_listed_files(std::move(list), label, output, job, progress);
}

JobResult<ArchiveSummary> pack_listed_files(PackList files, std::string_view label,
                                            const std::filesystem::path& output, const ArchiveJob& job,
                                            const ProgressCallback& progress) {
    const PackSources sources(std::move(files), label);
    ArchiveJob bounded = job;
    // Each job holds the one file it reads open.
    bounded.jobs = jobs_within_open_file_limit(job.jobs);
    // Only the job count changes; every other setting of job passes through.
    return write_archive(output, sources, bounded, progress);
}

// Takes the given label, or one derived from the output path, and accepts it only as a valid
// namespace with no control characters.
Expected<std::string> pack_namespace(const std::filesystem::path& output, const std::optional<std::string>& given) {
    std::string label = given ? *given : std::string(pack_namespace_for(output));
    if (auto valid = ResourceNamespace::new_(label); !valid) return fail(valid.error());
    if (auto plain = refuse_control_characters(label); !plain) return fail(plain.error());
    return label;
}

}  // namespace dat
