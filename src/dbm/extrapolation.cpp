// Zone extrapolations: widen a closed zone by forgetting bounds beyond the
// largest constants that the model compares each clock with.

#include "dbm/dbm_raw.h"

#include <cstring>

// Scratch bit sets and index lists live on the stack; their size depends on
// the dimension, so they are taken with alloca (never the heap).
#define VELTRA_STACK_WORDS(type, count) \
    static_cast<type*>(__builtin_alloca(sizeof(type) * ((count) == 0 ? 1 : (count))))

namespace dbm::raw
{
namespace
{
inline packed_bound_t& at(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    return dbm[static_cast<size_t>(i) * dim + j];
}

inline bool ignored(int32_t c) noexcept { return c == kIgnoreConstant; }

// The rows and the columns that hold an entry the extrapolation raised. The
// bit sets are stack memory of the caller's frame (bitWords(dim) words each,
// cleared). Every write of the extrapolations only raises an entry, so an
// entry that is written with a different value ends above its input value.
struct RaisedEntries
{
    uint32_t* rows;
    uint32_t* cols;

    void note(uint32_t i, uint32_t j) noexcept
    {
        setBit(rows, i);
        setBit(cols, j);
    }
    // e := v, noting (i,j) when that changes it.
    void raise(packed_bound_t& e, packed_bound_t v, uint32_t i, uint32_t j) noexcept
    {
        if (e != v) {
            e = v;
            note(i, j);
        }
    }
};

#define VELTRA_RAISED_ENTRIES(name, dim)                                      \
    const size_t name##Words = bitWords(dim);                                 \
    uint32_t* name##Bits = VELTRA_STACK_WORDS(uint32_t, 2 * name##Words);     \
    std::memset(name##Bits, 0, sizeof(uint32_t) * 2 * (name##Words == 0 ? 1 : name##Words)); \
    RaisedEntries name { name##Bits, name##Bits + name##Words }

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
    VELTRA_RAISED_ENTRIES(raised, dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (boundValue(dbm[i]) < -upperConst[i]) {
            raised.raise(dbm[i], droppedLowerBound(upperConst[i]), 0, i);
            if (!ignored(upperConst[i])) changed = true;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            if (ignored(upperConst[j])) {
                raised.raise(row[j], row[0], i, j);  // column 0 (the reference clock) is never ignored
                continue;
            }
            const int32_t b = boundValue(row[j]);
            if (b > lowerConst[i] && row[j] != kInfinity) {
                row[j] = kInfinity;
                raised.note(i, j);
                if (!ignored(lowerConst[i])) changed = true;
            } else if (b < -upperConst[j]) {
                raised.raise(row[j], boundLt(-upperConst[j]), i, j);
                changed = true;
            }
        }
    }
    if (changed) closeRaisedUnignored(dbm, dim, lowerConst, upperConst, raised.rows, raised.cols);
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
    VELTRA_RAISED_ENTRIES(raised, dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -max[i]) {
            // Clock i is above its constant: only its lower bound survives.
            raised.raise(row[0], kInfinity, i, 0);
            raised.raise(dbm[i], droppedLowerBound(max[i]), 0, i);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                raised.raise(row[j], kInfinity, i, j);
                packed_bound_t& ji = at(dbm, dim, j, i);
                if (isFinite(ji)) {
                    changed = true;
                    raised.note(j, i);
                }
                ji = kInfinity;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i && isFinite(row[j]) && boundValue(row[j]) > max[i]) {
                    row[j] = kInfinity;
                    raised.note(i, j);
                    changed = true;
                }
            }
        }
    }
    if (changed) closeRaisedUnignored(dbm, dim, max, max, raised.rows, raised.cols);
}

void diagonalExtrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                                 const int32_t* upper) noexcept
{
    if (dim <= 1) return;
    VELTRA_RAISED_ENTRIES(raised, dim);
    bool changed = false;
    // Row 0 is read as it was on entry: it is only written in the last pass.
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -lower[i]) {
            for (uint32_t j = 0; j < dim; ++j)
                if (j != i) raised.raise(row[j], kInfinity, i, j);
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                if (boundValue(row[j]) > lower[i] || boundValue(dbm[j]) < -upper[j]) {
                    if (isFinite(row[j])) {
                        changed = true;
                        raised.note(i, j);
                    }
                    row[j] = kInfinity;
                }
            }
        }
    }
    for (uint32_t j = 1; j < dim; ++j)
        if (boundValue(dbm[j]) < -upper[j]) raised.raise(dbm[j], droppedLowerBound(upper[j]), 0, j);
    if (changed) closeRaisedUnignored(dbm, dim, lower, upper, raised.rows, raised.cols);
}

// Re-closure after raising entries of a closed matrix.
//
// Let M be the closed non-empty input and M' the matrix after the raises
// (M' >= M entry-wise). closeUnignored(M') is Floyd-Warshall restricted to the
// pivots P = {k : a[k] or b[k] not ignored}. At every step each entry of its
// working matrix is either the entry of M' or the bound of a walk in M' (a sum
// of M' entries), and a walk in M' is no tighter than the same walk in M, which
// is no tighter than M's entry of its end points because M is closed (its
// cycles are not negative, so no walk beats the direct entry).
//
// An entry (r,l) that was not raised therefore starts at M(r,l), the tightest
// any walk can give, and no pivot round can lower it: it keeps its value in
// every step of closeUnignored. Skipping it changes nothing, and the rounds of
// closeUnignored read only row k and column k of the pivot, whose entries are
// the same whether or not the skipped entries were visited. So the rounds over
// the pivots of P, in the same order, applied to the raised entries alone,
// produce the very same matrix, bit for bit, after every round.
//
// The raised entries lie in the rows and the columns that were noted as
// raised; a round through pivot k visits the noted rows r (r != k) with a
// finite (r,k) and in each the noted columns l. The work is |P| times the
// noted rows times the noted columns instead of |P| * dim * dim. Entries of
// the noted rows and columns that were not raised are visited, and stay.
void closeRaisedUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                          const uint32_t* rows, const uint32_t* cols) noexcept
{
    uint32_t* rowList = VELTRA_STACK_WORDS(uint32_t, dim);
    uint32_t* colList = VELTRA_STACK_WORDS(uint32_t, dim);
    uint32_t nRows = 0, nCols = 0;
    for (uint32_t k = 0; k < dim; ++k) {
        if (testBit(rows, k)) rowList[nRows++] = k;
        if (testBit(cols, k)) colList[nCols++] = k;
    }
    if (nRows == 0) return;
    const bool allCols = nCols == dim;
    for (uint32_t k = 0; k < dim; ++k) {
        if (ignored(a[k]) && ignored(b[k])) continue;
        const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        for (uint32_t n = 0; n < nRows; ++n) {
            const uint32_t r = rowList[n];
            if (r == k) continue;
            packed_bound_t* rowR = dbm + static_cast<size_t>(r) * dim;
            const packed_bound_t w = rowR[k];
            if (!isFinite(w)) continue;
            if (allCols) {
                for (uint32_t l = 0; l < dim; ++l) {
                    const packed_bound_t e = rowK[l];
                    if (isFinite(e)) {
                        const packed_bound_t s = addFinite(w, e);
                        if (s < rowR[l]) rowR[l] = s;
                    }
                }
            } else {
                for (uint32_t c = 0; c < nCols; ++c) {
                    const uint32_t l = colList[c];
                    const packed_bound_t e = rowK[l];
                    if (isFinite(e)) {
                        const packed_bound_t s = addFinite(w, e);
                        if (s < rowR[l]) rowR[l] = s;
                    }
                }
            }
        }
    }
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
