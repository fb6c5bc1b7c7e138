// CovarianceCloud: one cloud of sample points per action, valued by sample
// count damped by the capped Mahalanobis distance of a point to the cloud.

#include "learning/covariance_cloud.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace
{
/** The weight of an action without usable samples: small, but above zero so that a
 * weighted draw can still pick it. */
constexpr double kNoWeight = 1e-100;
/** Distances are capped here; q above kMaxSquare counts as far. */
constexpr double kMaxDistance = 10;
constexpr double kMaxSquare = 100;
/** A pivot below this makes the covariance count as singular. */
constexpr double kPivotEpsilon = 1e-6;

/** Inverts the m x m row-major matrix a (destroyed) into inv by Gauss-Jordan elimination with
 * partial pivoting; false when a pivot falls below kPivotEpsilon. */
bool invert(std::vector<double>& a, std::vector<double>& inv, size_t m)
{
    inv.assign(m * m, 0.0);
    for (size_t i = 0; i < m; ++i) inv[i * m + i] = 1.0;
    for (size_t k = 0; k < m; ++k) {
        // The first row at or below k with the largest magnitude in column k.
        size_t pivotRow = k;
        for (size_t r = k + 1; r < m; ++r)
            if (std::fabs(a[r * m + k]) > std::fabs(a[pivotRow * m + k])) pivotRow = r;
        if (pivotRow != k) {
            std::swap_ranges(a.begin() + k * m, a.begin() + (k + 1) * m, a.begin() + pivotRow * m);
            std::swap_ranges(inv.begin() + k * m, inv.begin() + (k + 1) * m, inv.begin() + pivotRow * m);
        }
        const double pivot = a[k * m + k];
        if (!(std::fabs(pivot) >= kPivotEpsilon)) return false;
        for (size_t j = 0; j < m; ++j) {
            a[k * m + j] /= pivot;
            inv[k * m + j] /= pivot;
        }
        for (size_t r = 0; r < m; ++r) {
            if (r == k) continue;
            const double factor = a[r * m + k];
            if (factor == 0) continue;
            for (size_t j = 0; j < m; ++j) {
                a[r * m + j] -= factor * a[k * m + j];
                inv[r * m + j] -= factor * inv[k * m + j];
            }
        }
    }
    return true;
}

double cappedRoot(double q)
{
    return q > kMaxSquare ? kMaxDistance : std::sqrt(q);
}
}  // namespace

// The mean starts at zero so that a record read before its first fit is still well defined.
CovarianceRecord::CovarianceRecord(uint64_t dimension)
    : mean(std::make_unique<double[]>(dimension)), dim(dimension)
{
}

CovarianceRecord::CovarianceRecord(const CovarianceRecord& other)
    : valid(other.valid),
      inverse(other.inverse),
      count(other.count),
      mean(std::make_unique<double[]>(other.dim)),
      dim(other.dim)
{
    if (dim > 0) std::memcpy(mean.get(), other.mean.get(), dim * sizeof(double));
}

CovarianceRecord& CovarianceRecord::operator=(const CovarianceRecord& other)
{
    if (this != &other) {
        CovarianceRecord copy(other);
        valid = copy.valid;
        inverse = std::move(copy.inverse);
        count = copy.count;
        mean = std::move(copy.mean);
        dim = copy.dim;
    }
    return *this;
}

void CovarianceRecord::fit(const FilterSample* samples, size_t n)
{
    valid = true;
    count = n;
    if (n == 0) {
        inverse.clear();
        return;
    }
    for (uint64_t k = 0; k < dim; ++k) {
        double sum = 0;
        for (size_t s = 0; s < n; ++s) {
            assert(samples[s].count >= dim && "a sample has fewer features than the record");
            sum += samples[s].features[k];
        }
        mean[k] = sum / static_cast<double>(n);
    }
    // A covariance of m = d-1 features needs more samples than m(m-1)/2 (and at least two).
    const uint64_t m = dim < 2 ? 0 : dim - 1;
    if (m == 0 || n == 1 || n <= m * (m - 1) / 2) {
        inverse.clear();
        return;
    }
    std::vector<double> cov(m * m, 0.0);
    for (size_t s = 0; s < n; ++s) {
        const double* x = samples[s].features.get();
        for (uint64_t i = 0; i < m; ++i) {
            const double di = x[i + 1] - mean[i + 1];
            for (uint64_t j = 0; j < m; ++j) cov[i * m + j] += di * (x[j + 1] - mean[j + 1]);
        }
    }
    for (double& c : cov) c /= static_cast<double>(n - 1);
    if (!invert(cov, inverse, m)) inverse.clear();
}

double CovarianceRecord::distance(const double* point) const
{
    if (dim < 2) return 0;
    const uint64_t m = dim - 1;
    if (inverse.size() == m * m) {
        double q = 0;
        for (uint64_t i = 0; i < m; ++i) {
            const double di = point[i + 1] - mean[i + 1];
            double row = 0;
            for (uint64_t j = 0; j < m; ++j) row += inverse[i * m + j] * (point[j + 1] - mean[j + 1]);
            q += di * row;
        }
        // A negative form means the inverse is not positive definite (a nearly singular
        // covariance): the Euclidean distance below is used instead.
        if (!(q < 0)) return cappedRoot(q);
    }
    double q = 0;
    for (uint64_t i = 1; i < dim; ++i) {
        const double di = point[i] - mean[i];
        q += di * di;
    }
    return cappedRoot(q);
}

double CovarianceRecord::weight(const double* point) const
{
    if (!valid || count == 0) return kNoWeight;
    return static_cast<double>(count) * std::exp(-distance(point));
}

void CovarianceRecord::reset()
{
    valid = false;
    count = 0;
    inverse.clear();
}

void CovarianceCloud::update(FilterBase& filter)
{
    const std::vector<FilterSample>& kept = filter.samples();
    if (kept.empty()) return;
    // Group the samples by action; the stable sort keeps the filter's order within a group,
    // so the sums (and the fit) do not depend on the sort.
    std::vector<FilterSample> sorted(kept);
    std::stable_sort(sorted.begin(), sorted.end(), [](const FilterSample& a, const FilterSample& b) {
        return edgeKey(a.action) < edgeKey(b.action);
    });
    std::set<uint64_t> seen;
    for (auto first = sorted.begin(); first != sorted.end();) {
        const uint64_t key = edgeKey(first->action);
        auto last = std::find_if(first, sorted.end(),
                                 [key](const FilterSample& s) { return edgeKey(s.action) != key; });
        seen.insert(key);
        CovarianceRecord& record = records.try_emplace(key, first->count).first->second;
        // The record's dimension is fixed when it is created: a sample with fewer features
        // cannot be read at every dimension and takes no part in the fit.
        auto usable = std::stable_partition(first, last, [&record](const FilterSample& s) {
            return s.count >= record.dim;
        });
        record.fit(&*first, static_cast<size_t>(usable - first));
        first = last;
    }
    for (auto& [key, record] : records)
        if (!seen.count(key)) record.reset();
}

std::pair<double, double> CovarianceCloud::lookup(std::vector<ActionCandidate>& candidates,
                                                  size_t pointCount, const double* point) const
{
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (ActionCandidate& candidate : candidates) {
        auto found = records.find(candidateKey(candidate));
        if (found != records.end()) {
            const CovarianceRecord& record = found->second;
            // A point with fewer values than the cloud's features cannot be placed in it.
            candidate.value = pointCount < record.dim ? kNoWeight : record.weight(point);
        }
        smallest = std::min(smallest, candidate.value);
        largest = std::max(largest, candidate.value);
    }
    return {smallest, largest};
}
