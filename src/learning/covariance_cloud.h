#pragma once
// CovarianceCloud: per action, the mean and the inverted covariance of the
// points where the kept samples took it; an action's value at a point is its
// sample count damped by the (capped) Mahalanobis distance of the point
// (learning method 0).

#include "learning/learning_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CovarianceRecord
{
public:
    explicit CovarianceRecord(uint64_t dimension);
    CovarianceRecord(const CovarianceRecord& other);
    CovarianceRecord& operator=(const CovarianceRecord& other);

    /** Mean and inverse covariance (of features 1 to d-1) of the n samples. */
    void fit(const FilterSample* samples, size_t n);
    double distance(const double* point) const;
    /** count * exp(-distance); 1e-100 when not valid or without samples. */
    double weight(const double* point) const;
    /** Not valid, no samples, no inverse; the mean stays. */
    void reset();

    bool valid = false;
    std::vector<double> inverse;  ///< (d-1) x (d-1), row-major; empty when there is none
    uint64_t count = 0;
    std::unique_ptr<double[]> mean;
    uint64_t dim = 0;
};

class CovarianceCloud
{
public:
    CovarianceCloud() = default;
    CovarianceCloud(const CovarianceCloud&) = default;
    CovarianceCloud& operator=(const CovarianceCloud&) = default;
    virtual ~CovarianceCloud() = default;

    virtual void update(FilterBase& filter);
    std::pair<double, double> lookup(std::vector<ActionCandidate>& candidates, size_t pointCount,
                                     const double* point) const;

    std::map<uint64_t, CovarianceRecord> records;  ///< by action key
};
