/*
 * Converts an edit's added, replaced and removed counts, and a compaction's file count and removed
 * bytes, into objects.
 */
#include "dattool/tools/edit_json.hpp"

namespace tools {

doc::Object edit_summary_json(const dat::EditSummary& summary) {
    return {{"added", summary.added}, {"replaced", summary.replaced}, {"removed", summary.removed}};
}

doc::Object compact_summary_json(const dat::CompactSummary& summary) {
    return {{"files", summary.files}, {"removed_bytes", summary.removed_bytes}};
}

}  // namespace tools
