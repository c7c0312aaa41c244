#pragma once
// The failure points of an edit, for the tests that prove edits safe. A
// build made with DAT_TOOL_FAULT_POINTS (the builds with tests) numbers the
// points an edit passes, one before and one after every write and every
// sync, from 1; at the one that the environment variable
// DAT_TOOL_FAULT_POINT names, "kill:N" kills the process with SIGKILL and
// "fail:N" makes that step fail with an I/O error (EIO); "no-unnamed-files"
// has the folders refuse unnamed files (O_TMPFILE), as some file systems
// do (see EntryFile in output.hpp). Any other build
// carries none of it: a point is an empty inline function, and no
// environment variable is read.

#include "dattool/dat/io.hpp"

namespace dat::fault_points {

#ifdef DAT_TOOL_FAULT_POINTS
IoResult<void> pass();
bool refuse_unnamed_files();
#else
inline IoResult<void> pass() { return {}; }
inline bool refuse_unnamed_files() { return false; }
#endif

}  // namespace dat::fault_points
