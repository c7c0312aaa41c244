#pragma once
// JSON values for the kinds of data the records hold that the document
// model has no direct form for: text that may not be valid UTF-8, and
// 32-bit floats.

#include <string_view>

#include "dattool/tools/json_writer.hpp"

namespace tools::json {

// The text as a string value; bytes that are not valid UTF-8 become U+FFFD
// (each maximal invalid sequence one replacement character), so a document
// made of such values always writes.
Value text_value(std::string_view text);

// A 32-bit float as the double nearest to its shortest round-trip decimal:
// written out, 0.1F reads "0.1" (not "0.10000000149011612") and reads back
// to the same float. NaN and infinities are written as null.
Value float32_value(float number);

}  // namespace tools::json
