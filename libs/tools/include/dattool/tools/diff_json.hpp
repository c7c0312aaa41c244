#pragma once
// diff's findings as documents (diff --json writes each as one JSON line).
//
//   file:    {"change": "added"|"removed"|"changed"|"unchanged", "namespace" (null
//            for a DAT of another dataset), "id", "old_type", "old_size" (when
//            the old container has it), "new_type", "new_size" (when the new one has it)}
//   summary: {"added","removed","changed","unchanged"}

#include "dattool/dat/workflows/diff.hpp"
#include "dattool/tools/document.hpp"

namespace tools {

doc::Object diff_file_json(const dat::FileComparison& file);
doc::Object diff_summary_json(const dat::DiffCounts& counts);

}  // namespace tools
