/*
 * Turns one file's comparison into a flat object: its change, namespace and id, plus the type and
 * size of whichever of the old and new versions exist. Diff counts become a four-member summary.
 */
#include "dattool/tools/diff_json.hpp"

#include <string>
#include <string_view>

namespace tools {
namespace {

std::string_view change_name(dat::FileChange change) {
    switch (change) {
        case dat::FileChange::Added: return "added";
        case dat::FileChange::Removed: return "removed";
        case dat::FileChange::Changed: return "changed";
        // Unchanged breaks out to the trailing return. That return also covers a value outside the
        // four enumerators.
        case dat::FileChange::Unchanged: break;
    }
    return "unchanged";
}

void add_version(doc::Object& object, std::string_view side, const std::optional<dat::FileVersion>& version) {
    // A side without a version adds no members, so an added file carries only new_type and
    // new_size.
    if (!version) return;
    object.push_back({std::string(side) + "_type", version->type});
    object.push_back({std::string(side) + "_size", version->size});
}

}  // namespace

doc::Object diff_file_json(const dat::FileComparison& file) {
    doc::Object object;
    object.push_back({"change", change_name(file.change)});
    // A file without a namespace still gets the key, holding a default-constructed value.
    object.push_back({"namespace", file.ns ? doc::Value(file.ns->as_str()) : doc::Value()});
    object.push_back({"id", file.id});
    add_version(object, "old", file.old_version);
    add_version(object, "new", file.new_version);
    return object;
}

doc::Object diff_summary_json(const dat::DiffCounts& counts) {
    return {{"added", counts.added}, {"removed", counts.removed}, {"changed", counts.changed},
            {"unchanged", counts.unchanged}};
}

}  // namespace tools
