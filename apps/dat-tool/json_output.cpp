/*
 * Writes a JSON value pretty-printed, with a trailing newline, to standard output, or returns a
 * Failure when writing fails.
 */
#include "json_output.hpp"

#include "standard_output.hpp"

namespace app {

CommandResult print_json_document(const tools::json::Value& document) {
    auto text = tools::json::write_pretty(document);
    if (!text) return std::unexpected(Failure::message(text.error().message).with_context("could not write JSON"));
    text->push_back('\n');
    standard_output().write(*text);
    return {};
}

}  // namespace app
