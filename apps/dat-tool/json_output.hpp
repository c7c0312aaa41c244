#pragma once
// The JSON form of a report: one document in the pretty layout (two-space
// indentation) and a newline, on standard output.

#include "dattool/tools/json_writer.hpp"
#include "report.hpp"

namespace app {

// Nothing is printed when the document cannot be written (a string that is
// not valid UTF-8); the failure says why.
CommandResult print_json_document(const tools::json::Value& document);

}  // namespace app
