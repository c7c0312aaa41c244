// fmt's compiled part, built into dat-tool itself: the program then needs
// no shared libfmt, one library fewer for the dynamic loader to load and
// relocate at every start (Debian ships no static libfmt). These are the
// definitions that fmt's headers leave to its library; the libraries of
// ours that dat-tool links call them. Other programs, the tests and the
// installed libraries keep the shared libfmt.

#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;

}  // namespace detail
FMT_END_NAMESPACE
