/*
 * Builds a Failure's chain of messages from the library's error kinds or from plain text, lets
 * callers put context in front, turns exceptions thrown by a command into a Failure, and renders
 * the chain as the printed report. Every constructor leaves at least one message, so render_report
 * can read the chain's front.
 */
#include "report.hpp"

#include <fmt/format.h>

#include <exception>
#include <new>

namespace app {

Failure::Failure(const dat::DatError& error) {
    chain_.push_back(error.message());
    // A DatError's cause, when present, becomes the second message, so the report shows it under
    // "Caused by".
    if (auto cause = error.cause()) chain_.push_back(std::move(*cause));
}

Failure::Failure(const dat::IoError& error) { chain_.push_back(error.describe()); }

Failure::Failure(const dat::RecordError& error) { chain_.push_back(error.describe()); }

CommandResult run_guarded(const std::function<CommandResult()>& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught before std::exception because it derives from it and would otherwise
        // get the generic text.
        return std::unexpected(Failure::message("out of memory"));
    } catch (const std::exception& error) {
        return std::unexpected(Failure::message(std::string("unexpected failure: ") + error.what()));
    }
}

Failure Failure::message(std::string text) {
    Failure failure;
    failure.chain_.push_back(std::move(text));
    return failure;
}

Failure Failure::with_context(std::string line) && {
    // The && qualifier means only an rvalue can be extended, so callers write
    // std::move(failure).with_context(...) and do not reuse the moved-from failure.
    chain_.insert(chain_.begin(), std::move(line));
    return std::move(*this);
}

namespace {

// Writes `message` after `prefix`, indenting its further lines by the
// prefix's width.
void append_indented(std::string& out, const std::string& prefix, const std::string& message) {
    const std::string indent(prefix.size(), ' ');
    out += prefix;
    for (const char c : message) {
        out += c;
        // Each newline is followed by the indent, so continuation lines line up after the prefix;
        // the prefix "    0: " is 7 characters, so they get 7 spaces.
        if (c == '\n') out += indent;
    }
    out += '\n';
}

}  // namespace

std::string render_report(const Failure& failure) {
    const auto& chain = failure.chain();
    std::string out = "Error: " + chain.front() + "\n";
    // A chain of one message prints no Caused by section.
    if (chain.size() == 1) return out;
    out += "\nCaused by:\n";
    const std::size_t causes = chain.size() - 1;
    for (std::size_t i = 0; i < causes; ++i) {
        // A single cause gets a plain 4-space prefix, and several get a right-aligned index in
        // five columns plus ": ", so i=0 gives "    0: ".
        const std::string prefix = causes == 1 ? std::string(4, ' ') : fmt::format("{:>5}: ", i);
        append_indented(out, prefix, chain[i + 1]);
    }
    return out;
}

}  // namespace app
