#pragma once
// Argument checks of the random-draw instructions. A draw whose parameters lie
// outside its distribution's domain has no defined result (the generator would
// answer NaN, loop or raise a foreign exception), so the interpreter refuses it
// with one of these texts before the engine is touched.

#include <cmath>

namespace bytecode {
namespace random_message {
inline constexpr const char* kArcsine =
    "random_arcsine: the bounds must be finite and the lower bound below the upper bound";
inline constexpr const char* kBeta = "random_beta: alpha and beta must be positive and finite";
inline constexpr const char* kGamma = "random_gamma: the shape and the scale must be positive and finite";
inline constexpr const char* kNormal =
    "random_normal: the mean must be finite and the standard deviation non-negative and finite";
inline constexpr const char* kPoisson =
    "random_poisson: the mean must be non-negative and at most 1073741824";
inline constexpr const char* kTri =
    "random_tri: the limits must be finite with lower < upper and the mode between them";
inline constexpr const char* kWeibull = "random_weibull: the shape and the scale must be positive and finite";
}  // namespace random_message

namespace random_check {
inline bool positiveFinite(double x) noexcept { return x > 0 && std::isfinite(x); }

/** Null when the draw may be made, otherwise the refusal text. */
inline const char* arcsine(double lo, double hi) noexcept
{
    return std::isfinite(lo) && std::isfinite(hi) && lo < hi ? nullptr : random_message::kArcsine;
}
inline const char* beta(double a, double b) noexcept
{
    return positiveFinite(a) && positiveFinite(b) ? nullptr : random_message::kBeta;
}
inline const char* gamma(double shape, double scale) noexcept
{
    return positiveFinite(shape) && positiveFinite(scale) ? nullptr : random_message::kGamma;
}
inline const char* normal(double mean, double sigma) noexcept
{
    return std::isfinite(mean) && std::isfinite(sigma) && sigma >= 0 ? nullptr : random_message::kNormal;
}
inline const char* poisson(double mean) noexcept
{
    // Beyond this mean the integer algorithm overflows its intermediate values.
    return mean >= 0 && mean <= 1073741824.0 ? nullptr : random_message::kPoisson;
}
inline const char* triangle(double a, double b, double c) noexcept
{
    return std::isfinite(a) && std::isfinite(c) && a < c && a <= b && b <= c ? nullptr : random_message::kTri;
}
inline const char* weibull(double shape, double scale) noexcept
{
    return positiveFinite(shape) && positiveFinite(scale) ? nullptr : random_message::kWeibull;
}
}  // namespace random_check
}  // namespace bytecode
