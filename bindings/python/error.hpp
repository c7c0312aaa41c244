#pragma once
// Library errors on their way to Python. The library returns errors as
// values; a binding calls unwrap() on each result, which throws LibraryError
// for an error, and the translator that define_error() registers turns that
// into dattool.Error with the same message chain the program reports.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dattool/dat/error.hpp"
#include "dattool/dat/workflows/job.hpp"

namespace dattool_python {

struct LibraryError {
    explicit LibraryError(const dat::DatError& error);
    // A job's error under its context and detail lines.
    explicit LibraryError(const dat::JobError& error);
    // Messages already laid out, outermost first.
    explicit LibraryError(std::vector<std::string> messages) : chain(std::move(messages)) {}
    // Outermost message first, then its causes.
    std::vector<std::string> chain;
    // The library said the file is not there: raised as dattool.NotFound,
    // which is a KeyError too.
    bool not_found = false;
    // The container's path and the file the call was about, when it was
    // about one: the exception's `path`, `namespace` and `id`.
    std::optional<std::string> path;
    std::optional<std::string> namespace_label;
    std::optional<std::uint32_t> id;
    // str() starts "PATH: [NAMESPACE:]0xID: " (the chain stays as it is).
    bool named_in_message = false;
};

template <class T>
T unwrap(dat::Expected<T> result) {
    if (!result) throw LibraryError(result.error());
    return std::move(*result);
}

template <class T>
T unwrap(dat::JobResult<T> result) {
    if (!result) throw LibraryError(result.error());
    return std::move(*result);
}

template <class T>
T unwrap(dat::RecordResult<T> result) {
    if (!result) throw LibraryError(dat::DatError(std::move(result.error())));
    return std::move(*result);
}

}  // namespace dattool_python
