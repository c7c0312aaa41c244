#pragma once
// What an edit of an archive did, as documents.
//
//   add, remove: {"added": new keys, "replaced": keys given new bytes, "removed": entries removed}
//   compact:     {"files": entries written, "removed_bytes": how much shorter the archive got}

#include "dattool/dat/archive/editor.hpp"
#include "dattool/tools/document.hpp"

namespace tools {

doc::Object edit_summary_json(const dat::EditSummary& summary);
doc::Object compact_summary_json(const dat::CompactSummary& summary);

}  // namespace tools
