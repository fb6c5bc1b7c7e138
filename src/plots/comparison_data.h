#pragma once
// ComparisonData: the curve of a probability comparison, one value per step of
// the run bound (0 where the first probability is smaller, 0.5 where the two are
// indistinguishable, 1 where it is greater). A job holds one; a count of 0 means
// that it has no curve.

#include <cstdint>
#include <string>
#include <vector>

/** ComparisonData::verdict values. */
namespace comparison_verdict {
inline constexpr int32_t UNDECIDED = 0;
inline constexpr int32_t INDISTINGUISHABLE = 2;
inline constexpr int32_t GREATER = 3;
inline constexpr int32_t SMALLER = 4;
} // namespace comparison_verdict

struct ComparisonData
{
    std::string label = "values";  ///< the x label: "time" or "steps" once a comparison ran
    std::vector<double> values;    ///< one comparison value per x step
    double start = 0;              ///< x of the first value
    double end = 0;                ///< count * step
    double step = 0;               ///< x distance between two values
    uint64_t count = 0;            ///< number of values; 0: no comparison curve
    /// How the comparison ended (also without a curve): 0 not decided, 2 the two
    /// probabilities are indistinguishable, 3 the first is greater, 4 it is smaller.
    int32_t verdict = 0;
};
