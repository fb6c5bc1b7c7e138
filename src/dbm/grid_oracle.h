#pragma once
// Brute-force oracle for zone tests (test helper, header only).
//
// Zones are checked as sets of clock valuations sampled on a regular grid:
// every clock takes the values 0, 1/4, 2/4, ... up to a limit a bit beyond the
// largest constant, so that unbounded directions show. With integer bounds a
// grid step of 1/(n+1) meets every region of n clocks, so quarter steps are
// exact for up to three clocks (dimension 4). Membership of a point is decided
// from the matrix entries alone (a direct reading of each bound), without any
// library function. Random zones are built from random constraints with a
// plain cubic closure written here, independent of the library's closures.

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbm/constraints.h"

namespace dbm::oracle
{
/** Grid step: coordinates are integers in units of 1/kUnit. */
inline constexpr int32_t kUnit = 4;

using Matrix = std::vector<packed_bound_t>;
using PointSet = std::vector<uint8_t>;

/** True when the point p (dim values in grid units, p[0] = 0) satisfies every
 * entry of m read as a constraint (the matrix need not be closed). */
inline bool satisfies(const int32_t* p, const packed_bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t b = m[i * dim + j];
            if (b > kLargestFinite) continue;
            const int64_t limit = static_cast<int64_t>(b >> 1) * kUnit;
            const int64_t diff = static_cast<int64_t>(p[i]) - p[j];
            if ((b & 1) ? diff > limit : diff >= limit) return false;
        }
    return true;
}

/** The grid of points over dim clocks with coordinates 0 .. maxUnits (in grid units). */
struct Grid
{
    uint32_t dim;
    int32_t maxUnits;

    /** Grid for constants up to maxConstant, reaching two units of time beyond. */
    static Grid forConstants(uint32_t dim, int32_t maxConstant)
    {
        return Grid{dim, (maxConstant + 2) * kUnit};
    }
    size_t size() const
    {
        size_t n = 1;
        for (uint32_t k = 1; k < dim; ++k) n *= static_cast<size_t>(maxUnits) + 1;
        return n;
    }
    /** Writes point number idx into p (dim entries, p[0] = 0). */
    void point(size_t idx, int32_t* p) const
    {
        p[0] = 0;
        for (uint32_t k = 1; k < dim; ++k) {
            p[k] = static_cast<int32_t>(idx % (static_cast<size_t>(maxUnits) + 1));
            idx /= static_cast<size_t>(maxUnits) + 1;
        }
    }
    /** The set of grid points for which pred(p) holds. */
    template <typename Pred>
    PointSet where(Pred pred) const
    {
        PointSet set(size());
        std::vector<int32_t> p(dim == 0 ? 1 : dim);
        for (size_t idx = 0; idx < set.size(); ++idx) {
            point(idx, p.data());
            set[idx] = pred(p.data()) ? 1 : 0;
        }
        return set;
    }
    /** The grid points satisfying the constraints of m. */
    PointSet of(const packed_bound_t* m) const
    {
        return where([&](const int32_t* p) { return satisfies(p, m, dim); });
    }
    PointSet of(const Matrix& m) const { return of(m.data()); }
    PointSet empty() const { return PointSet(size(), 0); }
};

inline PointSet unite(PointSet a, const PointSet& b)
{
    for (size_t k = 0; k < a.size(); ++k) a[k] |= b[k];
    return a;
}
inline PointSet intersection(PointSet a, const PointSet& b)
{
    for (size_t k = 0; k < a.size(); ++k) a[k] &= b[k];
    return a;
}
inline PointSet difference(PointSet a, const PointSet& b)
{
    for (size_t k = 0; k < a.size(); ++k) a[k] &= static_cast<uint8_t>(!b[k]);
    return a;
}
inline bool isSubset(const PointSet& a, const PointSet& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] && !b[k]) return false;
    return true;
}
inline size_t countPoints(const PointSet& a)
{
    size_t n = 0;
    for (uint8_t x : a) n += x;
    return n;
}
/** Relation code of the point sets (3 equal, 1 superset, 2 subset, 0 different). */
inline relation_t setRelation(const PointSet& a, const PointSet& b)
{
    return (isSubset(b, a) ? kSuperset : 0u) | (isSubset(a, b) ? kSubset : 0u);
}

/** True when some real d in the range [lo, hi] (grid units; absent ends are
 * unbounded) puts p + d * dir into the set described by the constraints of m.
 * dir holds 0 or 1 per clock (dir[0] must be 0). Decided exactly by intersecting
 * the intervals of d that each entry allows. */
inline bool existsOnLine(const int32_t* p, const int* dir, const packed_bound_t* m, uint32_t dim,
                         bool hasLo, int64_t lo, bool hasHi, int64_t hi)
{
    bool loSet = hasLo, loStrict = false, hiSet = hasHi, hiStrict = false;
    int64_t L = lo, U = hi;
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t b = m[i * dim + j];
            if (b > kLargestFinite) continue;
            const bool strict = (b & 1) == 0;
            const int64_t r = static_cast<int64_t>(b >> 1) * kUnit - (int64_t{p[i]} - p[j]);
            const int a = dir[i] - dir[j];
            if (a == 0) {
                if (strict ? !(0 < r) : !(0 <= r)) return false;
            } else if (a == 1) {  // d <= r
                if (!hiSet || r < U || (r == U && strict)) {
                    hiSet = true;
                    U = r;
                    hiStrict = strict;
                }
            } else {  // -d <= r: d >= -r
                if (!loSet || -r > L || (-r == L && strict)) {
                    loSet = true;
                    L = -r;
                    loStrict = strict;
                }
            }
        }
    if (!loSet || !hiSet) return true;
    return L < U || (L == U && !loStrict && !hiStrict);
}

/** Plain cubic closure; false when the constraints admit no valuation. */
inline bool referenceClose(packed_bound_t* m, uint32_t dim)
{
    for (uint32_t k = 0; k < dim; ++k) {
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                const packed_bound_t a = m[i * dim + k], b = m[k * dim + j];
                if (a > kLargestFinite || b > kLargestFinite) continue;
                const packed_bound_t s = a + b - ((a | b) & 1);
                if (s < m[i * dim + j]) m[i * dim + j] = s;
            }
        // Stop at a negative cycle: further rounds would only grow the entries.
        for (uint32_t i = 0; i < dim; ++i)
            if (m[i * dim + i] < 1) return false;
    }
    for (uint32_t i = 0; i < dim; ++i)
        if (m[i * dim + i] < 1) return false;
    return true;
}
inline bool referenceClose(Matrix& m, uint32_t dim) { return referenceClose(m.data(), dim); }

/** True when no entry exceeds a two-step path through another clock. */
inline bool referenceIsClosed(const packed_bound_t* m, uint32_t dim)
{
    for (uint32_t k = 0; k < dim; ++k)
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                const packed_bound_t a = m[i * dim + k], b = m[k * dim + j];
                if (a > kLargestFinite || b > kLargestFinite) continue;
                if (a + b - ((a | b) & 1) < m[i * dim + j]) return false;
            }
    return true;
}

/** All clocks non-negative, nothing else. */
inline Matrix universal(uint32_t dim)
{
    Matrix m(static_cast<size_t>(dim) * dim, kInfinity);
    for (uint32_t j = 0; j < dim; ++j) m[j] = 1;
    for (uint32_t i = 0; i < dim; ++i) m[i * dim + i] = 1;
    return m;
}

/** Random constraint on two distinct clocks with constants up to maxConstant:
 * upper bounds 0..C, lower bounds 0..C, differences -C..C; a third strict. */
inline clock_constraint_t randomConstraint(std::mt19937& rng, uint32_t dim, int32_t maxConstant)
{
    if (dim < 2) {  // only the entry (0,0) exists: (0,<=) keeps the zone, (0,<) empties it
        const bool strict = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        return clock_constraint_t{0, 0, makeBound(0, strict)};
    }
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    uint32_t i = clock(rng), j = clock(rng);
    while (j == i) j = clock(rng);
    int32_t v;
    if (j == 0)
        v = std::uniform_int_distribution<int32_t>(0, maxConstant)(rng);
    else if (i == 0)
        v = -std::uniform_int_distribution<int32_t>(0, maxConstant)(rng);
    else
        v = std::uniform_int_distribution<int32_t>(-maxConstant, maxConstant)(rng);
    const bool strict = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
    return clock_constraint_t{i, j, makeBound(v, strict)};
}

/** count random constraints (they may contradict each other). */
inline std::vector<clock_constraint_t> randomConstraints(std::mt19937& rng, uint32_t dim,
                                                         size_t count, int32_t maxConstant)
{
    std::vector<clock_constraint_t> cs;
    for (size_t n = 0; n < count; ++n) cs.push_back(randomConstraint(rng, dim, maxConstant));
    return cs;
}

/** Applies the constraints entry-wise (no closure). */
inline void applyConstraints(Matrix& m, uint32_t dim, const std::vector<clock_constraint_t>& cs)
{
    for (const auto& c : cs) {
        packed_bound_t& e = m[c.i * dim + c.j];
        if (c.bound < e) e = c.bound;
    }
}

/** A random non-empty closed zone: a few random constraints on the universal
 * zone; sometimes an equality between clocks or a fixed value, sometimes no
 * upper bounds at all (delayed), so that every shape shows up. */
inline Matrix randomClosedZone(std::mt19937& rng, uint32_t dim, int32_t maxConstant)
{
    for (;;) {
        Matrix m = universal(dim);
        if (dim < 2) return m;
        const size_t n = std::uniform_int_distribution<size_t>(0, 2 * dim)(rng);
        applyConstraints(m, dim, randomConstraints(rng, dim, n, maxConstant));
        const int shape = std::uniform_int_distribution<int>(0, 5)(rng);
        std::uniform_int_distribution<uint32_t> clock(1, dim - 1);
        if (shape == 0 && dim > 2) {  // x_a == x_b + v
            const uint32_t a = clock(rng), b = clock(rng);
            if (a != b) {
                const int32_t v = std::uniform_int_distribution<int32_t>(0, maxConstant / 2)(rng);
                m[a * dim + b] = std::min(m[a * dim + b], boundLe(v));
                m[b * dim + a] = std::min(m[b * dim + a], boundLe(-v));
            }
        } else if (shape == 1) {  // x_a == v
            const uint32_t a = clock(rng);
            const int32_t v = std::uniform_int_distribution<int32_t>(0, maxConstant)(rng);
            m[a * dim] = std::min(m[a * dim], boundLe(v));
            m[a] = std::min(m[a], boundLe(-v));
        }
        if (!referenceClose(m, dim)) continue;
        if (shape == 2)  // delay: no upper bounds
            for (uint32_t i = 1; i < dim; ++i) m[i * dim] = kInfinity;
        return m;
    }
}

/** Largest absolute value of the finite entries. */
inline int32_t largestConstant(const Matrix& m)
{
    int32_t c = 0;
    for (packed_bound_t b : m)
        if (b <= kLargestFinite) c = std::max(c, std::abs(b >> 1));
    return c;
}

/** A random extrapolation constant array: 0 for the reference clock, 0..maxConstant
 * for the others, and with probability ignoreChance per clock the ignore value. */
inline std::vector<int32_t> randomConstants(std::mt19937& rng, uint32_t dim, int32_t maxConstant,
                                            double ignoreChance)
{
    std::vector<int32_t> c(dim, 0);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    for (uint32_t k = 1; k < dim; ++k)
        c[k] = coin(rng) < ignoreChance
                   ? kIgnoreConstant
                   : std::uniform_int_distribution<int32_t>(0, maxConstant)(rng);
    return c;
}

/** Readable form of a matrix for failure messages. */
inline std::string show(const packed_bound_t* m, uint32_t dim)
{
    std::string s;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t b = m[i * dim + j];
            if (b > kLargestFinite)
                s += "   INF";
            else
                s += ((b & 1) ? "  <=" : "   <") + std::to_string(b >> 1);
        }
        s += "\n";
    }
    return s;
}
inline std::string show(const Matrix& m, uint32_t dim) { return show(m.data(), dim); }

}  // namespace dbm::oracle
