#pragma once
// The files an edit adds, named as zra-pack reads them and as unpack writes
// them (loose_names.hpp):
//
// - a file named "<hex id>.<hex type>";
// - a folder of such files, listed as zra-pack lists one (list_pack_folder:
//   what is not a regular file is left out, names without exactly one dot
//   go to the `skipped` callback);
// - without a chosen namespace, also the sub-folders of such a folder as
//   unpack lays out an archive of several namespaces: each holds the files
//   of the archive's namespace whose folder name (namespace_folder_name) it
//   bears; a sub-folder that bears none fails.
//
// Loose files (not in a namespace's sub-folder) go to the chosen namespace,
// else to the archive's default one (ArchiveEditor::default_namespace),
// which fails only when there are such files. Nothing is read; the archive
// itself is refused as an input.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "dattool/dat/archive/editor.hpp"
#include "dattool/dat/workflows/pack.hpp"

namespace dat {

std::expected<std::vector<AddedResource>, PackListingError> list_added_files(
    const ArchiveEditor& editor, std::span<const std::filesystem::path> paths,
    const std::optional<ResourceNamespace>& ns, const SkippedNameCallback& skipped = {});

}  // namespace dat
