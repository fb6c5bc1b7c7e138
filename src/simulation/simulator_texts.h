/*
 * Gives the throwing code and the tests one shared set of messages; some tests repeat these texts
 * as literals, so a rewording has to be made there too.
 */
#pragma once
// The texts with which the concrete simulator refuses a request or reports
// that it found nothing to offer.

namespace simulator_texts {
inline constexpr const char* delay_not_finite = "Invalid delay: Cannot be infinite or NaN";
inline constexpr const char* delay_negative = "Invalid delay: Cannot be negative";
inline constexpr const char* interval_nan = "Invalid interval: Cannot be NaN";
inline constexpr const char* interval_negative = "Invalid interval: Cannot be negative";
inline constexpr const char* horizon_nan = "Invalid horizon: Cannot be NaN";
inline constexpr const char* horizon_negative = "Invalid horizon: Cannot be negative";
// Not used by the random step's tests, which pass an infinite horizon and expect it to be
// accepted.
inline constexpr const char* horizon_not_finite = "Invalid horizon: Cannot be infinite or NaN";
inline constexpr const char* unknown_semantics = "Unknown random semantics selected";
// Expected where the state's largest delay is 0; where time can still pass, beyond_horizon is
// expected instead.
inline constexpr const char* deadlock = "Deadlock: There are no outgoing transitions to choose from";
inline constexpr const char* beyond_horizon =
    "Could not find any transitions available within the given time horizon.\n"
    "Either there are no outgoing transitions, or they are beyond the horizon shown on the ruler.\n\n"
    "Try expanding the horizon to compute further time delay.";
}  // namespace simulator_texts
