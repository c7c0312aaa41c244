/*
 * Turns the paths given to an archive edit into the resources to add, each with a namespace, id,
 * type and path. list_added_files takes the paths in order and stops at the first failure, so
 * nothing collected before it is returned. A plain file must be named [ID].[TYPE] in hex and gets
 * the chosen namespace or else the editor's default. A folder is listed by list_namespace_folder,
 * which maps its sub-folders to the archive's namespaces only when no namespace was chosen. An
 * input that is the archive file itself is refused.
 */
#include "dattool/dat/archive/edit_inputs.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "dattool/common/quoted_path.hpp"
#include "dattool/common/utf8.hpp"
#include "dattool/dat/loose_names.hpp"

namespace dat {
namespace {

using Path = std::filesystem::path;
using Listing = std::expected<void, PackListingError>;

std::unexpected<PackListingError> listing_failure(DatError error) {
    return std::unexpected(PackListingError(JobError{std::move(error), {}}));
}

// Collects the resources of every path, with the namespace of loose files
// found when the first one needs it.
class AddedFiles {
public:
    // chosen_ and skipped_ keep references to the caller's arguments, so an AddedFiles must not
    // outlive the call that made it.
    AddedFiles(const ArchiveEditor& editor, const std::optional<ResourceNamespace>& ns, const SkippedNameCallback& skipped)
        : editor_(editor), chosen_(ns), skipped_(skipped) {
        // Without an identity for the archive, archive_ stays empty and the self-input checks in
        // take_file and take_folder are skipped.
        if (auto archive = editor.identity()) archive_ = *archive;
    }

    Listing take(const Path& path) {
        // stat follows symbolic links, so a link is taken as the file or folder it points to.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return listing_failure(DatError::path_error(path, IoError::last_os_error()));
        if (S_ISDIR(info.st_mode)) return take_folder(path);
        if (!S_ISREG(info.st_mode)) {
            return listing_failure(DatError::other(fmt::format("{} is neither a file nor a folder", common::quoted(path))));
        }
        return take_file(path, info);
    }

    std::vector<AddedResource> result() && { return std::move(resources_); }

private:
    // The namespace of loose files.
    Expected<ResourceNamespace> loose_namespace() const {
        if (chosen_) return *chosen_;
        return editor_.default_namespace();
    }

    Listing take_file(const Path& path, const struct stat& info) {
        const std::string raw_name = path.filename().native();
        // A name that is not valid UTF-8 is not passed on to the parser as it stands.
        const std::string name = common::is_valid_utf8(raw_name) ? raw_name : std::string();
        auto parsed = parse_pack_file_name(name);
        if (!parsed) return std::unexpected(PackListingError(BadPackName{parsed.error(), name}));
        if (!*parsed) {
            return listing_failure(DatError::other(
                fmt::format("{} is not named [ID].[TYPE] in hex", common::quoted(path))));
        }
        auto ns = loose_namespace();
        if (!ns) return listing_failure(std::move(ns.error()));
        // This is checked after the name and the namespace, so a badly named file reports its name
        // error first.
        if (archive_ && FileIdentity::of(info) == *archive_) return listing_failure(archive_as_input());
        // The stored size is the file's size from stat, checked against the limits for this
        // namespace and id before the resource is kept.
        if (auto fits = zra_resource_fits(ns->as_str(), (*parsed)->id, static_cast<std::uint64_t>(info.st_size)); !fits) {
            return listing_failure(std::move(fits.error()));
        }
        resources_.push_back({*ns, (*parsed)->id, (*parsed)->type, path});
        return {};
    }

    // The folder's loose files, and without a chosen namespace its
    // sub-folders, each holding the files of the archive's namespace it is
    // named after, as unpack names them.
    Listing take_folder(const Path& folder) {
        // loose_namespace() is stored as its Expected, error or not, so a missing default
        // namespace does not stop here.
        FolderNamespaces namespaces{.loose = loose_namespace(), .sub_folder = {}};
        if (!chosen_) {
            namespaces.sub_folder = [&](const Path& sub_folder) -> Expected<ResourceNamespace> {
                if (auto ns = namespace_named(sub_folder.filename().native())) return *ns;
                return fail(DatError::other(fmt::format("the folder {} is named after no namespace of the archive",
                                                        common::quoted(sub_folder))));
            };
        }
        auto listed = list_namespace_folder(folder, namespaces, skipped_);
        if (!listed) return std::unexpected(std::move(listed.error()));
        // Runs before any of this folder's files are appended, so a failure leaves resources_ as
        // it was after the earlier paths.
        if (archive_ && listed->inputs.contains(*archive_)) return listing_failure(archive_as_input());
        for (auto& file : listed->files) {
            resources_.push_back({file.ns, file.file.id, file.file.type, std::move(file.file.path)});
        }
        return {};
    }

    std::optional<ResourceNamespace> namespace_named(std::string_view folder) const {
        // Spans whose namespace bytes are no label are skipped, and the first span whose folder
        // name matches wins.
        for (const auto& span : editor_.reader().namespace_spans()) {
            auto ns = ResourceNamespace::from_bytes(span.namespace_bytes);
            if (ns && namespace_folder_name(ns->as_str()) == folder) return *ns;
        }
        return std::nullopt;
    }

    static DatError archive_as_input() {
        return DatError::other("the archive is one of the files to add; it is not added to itself");
    }

    const ArchiveEditor& editor_;
    const std::optional<ResourceNamespace>& chosen_;
    const SkippedNameCallback& skipped_;
    std::optional<FileIdentity> archive_;
    std::vector<AddedResource> resources_;
};

}  // namespace

std::expected<std::vector<AddedResource>, PackListingError> list_added_files(
    const ArchiveEditor& editor, std::span<const std::filesystem::path> paths,
    const std::optional<ResourceNamespace>& ns, const SkippedNameCallback& skipped) {
    AddedFiles files(editor, ns, skipped);
    for (const auto& path : paths) {
        if (auto taken = files.take(path); !taken) return std::unexpected(std::move(taken.error()));
    }
    return std::move(files).result();
}

}  // namespace dat
