#pragma once
// GCC 12 at -O1 with sanitizers reports the string alternative of a
// doc::Value copied out of an initializer list holding a number or a
// boolean as "may be used uninitialized": a false positive of its
// std::variant analysis. Included by the files that build such lists.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
