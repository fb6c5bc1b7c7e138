#pragma once
// Benchmarks run at every size in release builds; builds with asserts (the
// sanitizer build of CI runs every benchmark once) keep to the smallest sizes.

#ifdef NDEBUG
inline constexpr bool benchLargeSizes = true;
#else
inline constexpr bool benchLargeSizes = false;
#endif
