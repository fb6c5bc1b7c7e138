#pragma once
// Histogram: the values of a statistical check (one per run that gave a value)
// summarised as equal-width buckets, and the comment text that the plots of a
// result carry.
//
// Buckets: bucket i counts the values from minimum + i * bucketWidth on; values
// at or beyond the last bucket's left edge are counted in the last bucket. After a
// build with at least one value there is at least one bucket, its width is
// positive, and the counts add up to the sample size.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/** The most buckets a histogram has, and points a comparison draws over its bound: more would
 * make plots of hundreds of megabytes (a point per bucket in each of several plots) or exhaust
 * memory outright. */
inline constexpr uint64_t max_histogram_buckets = uint64_t{1} << 20;

/** The refusal of more buckets than max_histogram_buckets; `count` says how many were asked for. */
std::length_error tooManyHistogramBuckets(const std::string& count);

class Histogram : public std::enable_shared_from_this<Histogram>
{
public:
    Histogram() = default;  // not an aggregate: Histogram{} is an empty histogram

    std::vector<double> sample;    ///< the displayed values, in the order given to build
    std::string label = "values";  ///< what the values are; the plots' x label
    bool realValued = false;       ///< real-valued quantity (else integer-valued): the bucket rule
    std::vector<double> buckets;   ///< count of values per bucket
    uint64_t runs = 0;             ///< runs of the check
    uint64_t remaining = 0;        ///< runs that gave no value
    uint64_t maxCount = 0;         ///< the largest bucket count
    double minimum = 0;            ///< smallest value
    double maximum = 0;            ///< largest value
    double mean = 0;               ///< sum of the values (in order) over their number
    double bucketWidth = 0;        ///< width of every bucket
    uint64_t bucketCount = 0;      ///< number of buckets

    /** Replaces the contents by the histogram of the sample. barCount (0: automatic) and
     * barWidth (0: automatic) choose the buckets; when both are set, the width decides. An
     * empty sample changes nothing. A bucket count that cannot be allocated throws
     * (std::length_error, std::bad_alloc) and leaves the histogram as it was. */
    void build(bool realValued, uint32_t barCount, const std::vector<double>& sample, uint64_t runs,
               const std::string& label, double barWidth);

    /** The comment text of the plots at the levels alpha and epsilon: the parameters (when
     * alpha > 0), the run counts, the sample (listed up to 5 values, else its span) and the
     * mean estimate (more than one value and alpha > 0). Needs a built histogram. */
    std::string summary(double alpha, double epsilon) const;
};
