#pragma once
// Benchmarks run at every size in release builds; builds with asserts (the
// sanitizer build of CI runs every benchmark once) keep to the smallest sizes,
// and a build under the sanitizers, where every step costs far more, also
// leaves out the largest scales and most repeated loads (benchSanitized).

#ifdef NDEBUG
inline constexpr bool benchLargeSizes = true;
#else
inline constexpr bool benchLargeSizes = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool benchSanitized = true;
#else
inline constexpr bool benchSanitized = false;
#endif
