#pragma once
// The double values that stand for "no bound" and "not set", named once for the files that
// use them: a file that defined its own copy would clash with another's when the two are
// compiled in one unit.

#include <limits>

namespace base
{
inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
}  // namespace base
