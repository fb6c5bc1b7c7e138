// Zone extrapolations: widen a closed zone by forgetting bounds beyond the
// largest constants that the model compares each clock with.

#include "dbm/dbm_raw.h"

namespace dbm::raw
{
namespace
{
inline packed_bound_t& at(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    return dbm[static_cast<size_t>(i) * dim + j];
}

inline bool ignored(int32_t c) noexcept { return c == kIgnoreConstant; }

// Lower bound x_i > c for c >= 0; plain x_i >= 0 otherwise (also for ignored clocks).
inline packed_bound_t droppedLowerBound(int32_t c) noexcept
{
    return c >= 0 ? boundLt(-c) : kLeZero;
}

// Max-bound and lower/upper-bound extrapolation share their pass: lowerConst
// decides which bounds of row i are dropped, upperConst which lower bounds are
// lowered (and which clocks are ignored).
void extrapolateBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lowerConst,
                       const int32_t* upperConst) noexcept
{
    if (dim <= 1) return;
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (boundValue(dbm[i]) < -upperConst[i]) {
            dbm[i] = droppedLowerBound(upperConst[i]);
            if (!ignored(upperConst[i])) changed = true;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            if (ignored(upperConst[j])) {
                row[j] = row[0];  // column 0 (the reference clock) is never ignored
                continue;
            }
            const int32_t b = boundValue(row[j]);
            if (b > lowerConst[i] && row[j] != kInfinity) {
                row[j] = kInfinity;
                if (!ignored(lowerConst[i])) changed = true;
            } else if (b < -upperConst[j]) {
                row[j] = boundLt(-upperConst[j]);
                changed = true;
            }
        }
    }
    if (changed) closeUnignored(dbm, dim, lowerConst, upperConst);
}
}  // namespace

void extrapolateMaxBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* max) noexcept
{
    extrapolateBounds(dbm, dim, max, max);
}

void extrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                         const int32_t* upper) noexcept
{
    extrapolateBounds(dbm, dim, lower, upper);
}

void diagonalExtrapolateMaxBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* max) noexcept
{
    if (dim <= 1) return;
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -max[i]) {
            // Clock i is above its constant: only its lower bound survives.
            row[0] = kInfinity;
            dbm[i] = droppedLowerBound(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                row[j] = kInfinity;
                packed_bound_t& ji = at(dbm, dim, j, i);
                if (isFinite(ji)) changed = true;
                ji = kInfinity;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i && isFinite(row[j]) && boundValue(row[j]) > max[i]) {
                    row[j] = kInfinity;
                    changed = true;
                }
            }
        }
    }
    if (changed) closeUnignored(dbm, dim, max, max);
}

void diagonalExtrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                                 const int32_t* upper) noexcept
{
    if (dim <= 1) return;
    bool changed = false;
    // Row 0 is read as it was on entry: it is only written in the last pass.
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -lower[i]) {
            for (uint32_t j = 0; j < dim; ++j)
                if (j != i) row[j] = kInfinity;
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                if (boundValue(row[j]) > lower[i] || boundValue(dbm[j]) < -upper[j]) {
                    if (isFinite(row[j])) changed = true;
                    row[j] = kInfinity;
                }
            }
        }
    }
    for (uint32_t j = 1; j < dim; ++j)
        if (boundValue(dbm[j]) < -upper[j]) dbm[j] = droppedLowerBound(upper[j]);
    if (changed) closeUnignored(dbm, dim, lower, upper);
}

void closeUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b) noexcept
{
    for (uint32_t k = 0; k < dim; ++k) {
        if (ignored(a[k]) && ignored(b[k])) continue;
        const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == k) continue;
            packed_bound_t* rowJ = dbm + static_cast<size_t>(j) * dim;
            const packed_bound_t w = rowJ[k];
            if (!isFinite(w)) continue;
            for (uint32_t l = 0; l < dim; ++l) {
                const packed_bound_t e = rowK[l];
                if (isFinite(e)) {
                    const packed_bound_t s = addFinite(w, e);
                    if (s < rowJ[l]) rowJ[l] = s;
                }
            }
        }
    }
}

}  // namespace dbm::raw
