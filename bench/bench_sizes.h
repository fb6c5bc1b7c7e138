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

// The program runs under the sanitizers when the libraries it links are instrumented,
// even where its own files are not (the ci preset compiles the benchmarks' files without
// the instrumentation and defines VELTRA_BENCH_LINKS_SANITIZERS): VELTRA_BENCH_SANITIZED
// is the test for the preprocessor, benchSanitized for the code.
#if defined(__SANITIZE_ADDRESS__) || defined(VELTRA_BENCH_LINKS_SANITIZERS)
#define VELTRA_BENCH_SANITIZED 1
inline constexpr bool benchSanitized = true;
#else
inline constexpr bool benchSanitized = false;
#endif
