// Matrix-level zone algorithms: closure, tightening, delay and past, resets,
// strictness changes, point tests, relations and changes of clock set.

#include "dbm/dbm_raw.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "base/words.h"
#include "dbm/matrix_entry.h"
#include "dbm/relax_row.h"
#include "dbm/stack_buffer.h"

namespace dbm::raw
{
namespace
{
// Row r := min(row r, w + row k) over the finite entries of row k (r != k).
inline void relaxRow(packed_bound_t* __restrict rowR, const packed_bound_t* __restrict rowK,
                     packed_bound_t w, uint32_t dim) noexcept
{
    detail::relaxRowByPivot(rowR, rowK, w, dim);
}

// One closure round through pivot k. Returns false at the first row whose
// diagonal entry drops below (0,<=).
inline bool pivotRound(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == k) continue;
        packed_bound_t* rowI = dbm + static_cast<size_t>(i) * dim;
        const packed_bound_t w = rowI[k];
        if (isFinite(w)) relaxRow(rowI, rowK, w, dim);
        if (rowI[i] < kLeZero) return false;
    }
    return true;
}

// After several entries were tightened (and marked), close with the marked
// clocks as pivots; an empty result is marked in entry (0,0).
inline bool finishMarked(packed_bound_t* dbm, uint32_t dim, const uint32_t* touched) noexcept
{
    if (closeMarked(dbm, dim, touched)) return true;
    dbm[0] = kEmptyMark;
    return false;
}

// Closes a matrix that was closed before entries of row h and column h alone were lowered, in
// three passes over the matrix whatever the number of entries (the marked closure takes one
// pass per clock touched: every clock, when a bound of h against each of them was lowered).
// A shortest path that the lowered entries shorten passes h once; before it and after it, its
// steps are entries of the closed matrix of before (a run of them is no shorter than the one
// entry from its first clock to its last). So the path is i -> a -> h -> b -> j, (a,h) and
// (h,b) lowered or not, and:
//   1. row h: (h,j) := min over b of (h,b) + (b,j), the rows b != h as they were (but for
//      their entry (b,h), which only gives walks that exist as well);
//   2. column h: (i,h) := min over a of (i,a) + (a,h), with the column as it stood after 1, so
//      that (h,h) is the shortest cycle through h: below (0,<=) the zone is empty;
//   3. one pivot round through h: (i,j) := min((i,j), (i,h) + (h,j)).
// Every sum is a walk of the new matrix, and every shortest path is one of the sums: the result
// is the closure, or empty (marked in (0,0)) when a cycle is negative (through h, as the matrix
// before had none).
bool finishThroughClock(packed_bound_t* dbm, uint32_t dim, uint32_t h) noexcept
{
    packed_bound_t* rowH = dbm + static_cast<size_t>(h) * dim;
    for (uint32_t b = 0; b < dim; ++b) {
        if (b == h) continue;
        const packed_bound_t w = rowH[b];
        if (isFinite(w)) relaxRow(rowH, dbm + static_cast<size_t>(b) * dim, w, dim);
    }
    packed_bound_t* column = VELTRA_STACK_WORDS(packed_bound_t, dim);
    for (uint32_t a = 0; a < dim; ++a) column[a] = at(dbm, dim, a, h);
    for (uint32_t i = 0; i < dim; ++i) {
        const packed_bound_t* rowI = dbm + static_cast<size_t>(i) * dim;
        packed_bound_t best = column[i];  // a = i: (i,i) is (0,<=)
        for (uint32_t a = 0; a < dim; ++a) {
            const packed_bound_t ia = rowI[a];
            const packed_bound_t ah = column[a];
            if (isFinite(ia) && isFinite(ah)) {
                const packed_bound_t s = addFinite(ia, ah);
                if (s < best) best = s;
            }
        }
        at(dbm, dim, i, h) = best;
    }
    if (rowH[h] < kLeZero || !pivotRound(dbm, dim, h)) {
        dbm[0] = kEmptyMark;
        return false;
    }
    return true;
}

// True when more than n bits of the bit set are set (it stops counting there).
inline bool moreBitsThan(const uint32_t* bits, size_t words, uint32_t n) noexcept
{
    uint32_t count = 0;
    for (size_t w = 0; w < words; ++w) {
        count += static_cast<uint32_t>(__builtin_popcount(bits[w]));
        if (count > n) return true;
    }
    return false;
}

// Bookkeeping of the tightening operations: which clocks were touched, how
// many entries changed, the last changed pair and the clocks that every changed
// entry so far has as one of its two. The caller owns the bit set (stack memory
// of its own frame). finish() closes after nothing, one or several changes: the
// one way every tightening of several entries closes its matrix.
struct TightenedEntries
{
    static constexpr uint32_t kNoClock = ~0u;
    /** Pivot passes above which closing through a shared clock is cheaper: it takes three. */
    static constexpr uint32_t kSharedClockPasses = 3;

    uint32_t* touched;
    size_t changes = 0;
    uint32_t ci = 0;
    uint32_t cj = 0;
    uint32_t sharedA = kNoClock;
    uint32_t sharedB = kNoClock;

    void note(uint32_t i, uint32_t j) noexcept
    {
        setBit(touched, i);
        setBit(touched, j);
        if (changes == 0) {
            sharedA = i;
            sharedB = j;
        } else {
            if (sharedA != i && sharedA != j) sharedA = kNoClock;
            if (sharedB != i && sharedB != j) sharedB = kNoClock;
        }
        ++changes;
        ci = i;
        cj = j;
    }

    bool finish(packed_bound_t* dbm, uint32_t dim) const noexcept
    {
        if (changes == 0) return true;
        if (changes == 1) {
            closeAfterConstrain(dbm, dim, ci, cj);
            return true;
        }
        const uint32_t shared = sharedA != kNoClock ? sharedA : sharedB;
        if (shared != kNoClock && dim > kSharedClockPasses &&
            moreBitsThan(touched, bitWords(dim), kSharedClockPasses))
            return finishThroughClock(dbm, dim, shared);
        return finishMarked(dbm, dim, touched);
    }
};

template <typename MapIndex>
bool constrainListImpl(packed_bound_t* dbm, uint32_t dim, const clock_constraint_t* cs,
                       size_t count, MapIndex map) noexcept
{
    if (count == 0) return true;
    const size_t words = bitWords(dim);
    uint32_t* touched = VELTRA_STACK_WORDS(uint32_t, words);
    std::memset(touched, 0, sizeof(uint32_t) * (words == 0 ? 1 : words));
    TightenedEntries changed{touched};
    for (size_t n = 0; n < count; ++n) {
        const uint32_t i = map(cs[n].i);
        const uint32_t j = map(cs[n].j);
        assert(i < dim && j < dim && "a constraint on a clock past the zone's dimension");
        const packed_bound_t b = cs[n].bound;
        packed_bound_t& e = at(dbm, dim, i, j);
        if (b < e) {
            e = b;
            if (contradicts(b, at(dbm, dim, j, i))) {
                dbm[0] = kEmptyMark;
                return false;
            }
            changed.note(i, j);
        }
    }
    return changed.finish(dbm, dim);
}
}  // namespace

// ---- construction and tests ----------------------------------------------

void setUniversal(packed_bound_t* dbm, uint32_t dim) noexcept
{
    if (dim == 0) return;
    base::fillWords(dbm, dbm + static_cast<size_t>(dim) * dim, kInfinity);
    base::fillWords(dbm, dbm + dim, kLeZero);
    for (uint32_t i = 1; i < dim; ++i) at(dbm, dim, i, i) = kLeZero;
}

bool isUniversal(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t j = 0; j < dim; ++j)
        if (dbm[j] != kLeZero) return false;
    for (uint32_t i = 1; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (at(dbm, dim, i, j) != (i == j ? kLeZero : kInfinity)) return false;
    return true;
}

bool containsZero(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t j = 1; j < dim; ++j)
        if (dbm[j] < kLeZero) return false;
    return true;
}

bool isEmpty(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 0; i < dim; ++i)
        if (at(dbm, dim, i, i) < kLeZero) return true;
    return false;
}

bool isUnbounded(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 1; i < dim; ++i)
        if (isFinite(at(dbm, dim, i, 0))) return false;
    return true;
}

bool isClosed(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t ji = at(dbm, dim, j, i);
            if (!isFinite(ji)) continue;
            for (uint32_t k = 0; k < dim; ++k) {
                const packed_bound_t ik = at(dbm, dim, i, k);
                if (isFinite(ik) && addFinite(ji, ik) < at(dbm, dim, j, k)) return false;
            }
        }
    return true;
}

bool isValid(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 0; i < dim; ++i)
        if (at(dbm, dim, i, i) < kLeZero) return false;
    for (uint32_t j = 0; j < dim; ++j)
        if (dbm[j] > kLeZero) return false;
    return isClosed(dbm, dim);
}

bool hasNoPositiveDiagonal(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 0; i < dim; ++i)
        if (at(dbm, dim, i, i) > kLeZero) return false;
    return true;
}

uint32_t boundMagnitudeBits(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    const size_t n = 2 * ((static_cast<size_t>(dim) * dim) / 2);
    uint32_t bits = 0;
    for (size_t k = 0; k < n; ++k) {
        const packed_bound_t b = dbm[k];
        if (isFinite(b)) bits |= static_cast<uint32_t>(b ^ (b >> 31));
    }
    return bits;
}

// ---- closure --------------------------------------------------------------

bool close(packed_bound_t* dbm, uint32_t dim) noexcept
{
    // In dimension 1 no pivot round looks at the only entry: test it here so
    // that an emptied reference clock is not reported as a non-empty zone.
    if (dim == 1 && dbm[0] < kLeZero) {
        dbm[0] = kEmptyMark;
        return false;
    }
    for (uint32_t k = 0; k < dim; ++k) {
        if (!pivotRound(dbm, dim, k)) {
            dbm[0] = kEmptyMark;
            return false;
        }
    }
    return true;
}

bool closeMarked(packed_bound_t* dbm, uint32_t dim, const uint32_t* touched) noexcept
{
    if (dim < 2) return true;
    const size_t words = bitWords(dim);
    for (size_t w = 0; w < words; ++w) {
        uint32_t bits = touched[w];
        while (bits != 0) {
            const uint32_t k = static_cast<uint32_t>(w * 32 + __builtin_ctz(bits));
            bits &= bits - 1;
            if (!pivotRound(dbm, dim, k)) return false;
        }
    }
    return true;
}

bool closeOnePivot(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    if (pivotRound(dbm, dim, k)) return true;
    dbm[0] = kEmptyMark;
    return false;
}

void closeAfterConstrain(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept
{
    if (dim <= 2) return;
    const packed_bound_t d = at(dbm, dim, i, j);
    const packed_bound_t* rowJ = dbm + static_cast<size_t>(j) * dim;
    relaxRow(dbm + static_cast<size_t>(i) * dim, rowJ, d, dim);
    for (uint32_t k = 0; k < dim; ++k) {
        if (k == j) continue;  // (j,i) + d cannot be below (0,<=): the caller tested the pair
        packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        const packed_bound_t ki = rowK[i];
        if (!isFinite(ki)) continue;
        const packed_bound_t w = addFinite(ki, d);
        if (w < rowK[j]) {
            // The row is relaxed before (k,j) takes w, so that the row is read
            // whole before a single entry of it is written; the minimum with w
            // afterwards gives (k,j) the word of the other order.
            relaxRow(rowK, rowJ, w, dim);
            if (w < rowK[j]) rowK[j] = w;
        }
    }
}

// ---- tightening and intersection -----------------------------------------

bool constrain(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j,
               packed_bound_t bound) noexcept
{
    assert(i < dim && j < dim && "a clock index past the zone's dimension");
    packed_bound_t& e = at(dbm, dim, i, j);
    if (bound >= e) return true;
    e = bound;
    if (contradicts(bound, at(dbm, dim, j, i))) {
        dbm[0] = kEmptyMark;
        return false;
    }
    closeAfterConstrain(dbm, dim, i, j);
    return true;
}

bool constrainMarking(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j,
                      packed_bound_t bound, uint32_t* touched) noexcept
{
    assert(i < dim && j < dim && "a clock index past the zone's dimension");
    packed_bound_t& e = at(dbm, dim, i, j);
    if (bound >= e) return true;
    e = bound;
    if (contradicts(bound, at(dbm, dim, j, i))) return false;
    setBit(touched, i);
    setBit(touched, j);
    return true;
}

bool constrainList(packed_bound_t* dbm, uint32_t dim, const clock_constraint_t* constraints,
                   size_t count) noexcept
{
    return constrainListImpl(dbm, dim, constraints, count, [](uint32_t k) { return k; });
}

bool constrainListMapped(packed_bound_t* dbm, uint32_t dim, const int32_t* table,
                         const clock_constraint_t* constraints, size_t count) noexcept
{
    return constrainListImpl(dbm, dim, constraints, count,
                             [table](uint32_t k) { return static_cast<uint32_t>(table[k]); });
}

bool constrainClockToValue(packed_bound_t* dbm, uint32_t dim, uint32_t k, int32_t v) noexcept
{
    assert(k < dim && "a clock index past the zone's dimension");
    packed_bound_t& upper = at(dbm, dim, k, 0);
    packed_bound_t& lower = at(dbm, dim, 0, k);
    const packed_bound_t u = std::min(upper, boundLe(v));
    const packed_bound_t l = std::min(lower, boundLe(-v));
    if (u == upper && l == lower) return true;
    if (contradicts(u, l)) {
        dbm[0] = kEmptyMark;
        at(dbm, dim, k, k) = kEmptyMark;
        return false;
    }
    upper = u;
    lower = l;
    return closeOnePivot(dbm, dim, 0) && closeOnePivot(dbm, dim, k);
}

bool intersect(packed_bound_t* dst, const packed_bound_t* src, uint32_t dim) noexcept
{
    if (dim <= 1) return true;
    const size_t words = bitWords(dim);
    uint32_t* touched = VELTRA_STACK_WORDS(uint32_t, words);
    std::memset(touched, 0, sizeof(uint32_t) * words);
    TightenedEntries changed{touched};
    for (uint32_t i = 0; i < dim; ++i) {
        packed_bound_t* rowD = dst + static_cast<size_t>(i) * dim;
        const packed_bound_t* rowS = src + static_cast<size_t>(i) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t s = rowS[j];
            if (s < rowD[j]) {
                rowD[j] = s;
                if (contradicts(s, at(dst, dim, j, i))) {
                    dst[0] = kEmptyMark;
                    return false;
                }
                changed.note(i, j);
            }
        }
    }
    return changed.finish(dst, dim);
}

bool relaxedIntersection(packed_bound_t* out, const packed_bound_t* a, const packed_bound_t* b,
                         uint32_t dim) noexcept
{
    if (dim == 0) return true;
    const size_t words = bitWords(dim);
    uint32_t* touched = VELTRA_STACK_WORDS(uint32_t, words);
    std::memset(touched, 0, sizeof(uint32_t) * words);
    TightenedEntries changed{touched};
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            packed_bound_t& o = at(out, dim, i, j);
            o = nonStrict(at(a, dim, i, j));
            const packed_bound_t e = nonStrict(at(b, dim, i, j));
            if (e < o) {
                o = e;
                if (contradicts(e, nonStrict(at(a, dim, j, i)))) {
                    out[0] = kEmptyMark;
                    return false;
                }
                changed.note(i, j);
            }
        }
    }
    return changed.finish(out, dim);
}

bool intersects(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept
{
    for (uint32_t i = 1; i < dim; ++i) {
        for (uint32_t m = 0; m <= i; ++m) {
            const packed_bound_t aim = at(a, dim, i, m);
            if (isFinite(aim) && contradicts(aim, at(b, dim, m, i))) return false;
            const packed_bound_t bim = at(b, dim, i, m);
            if (isFinite(bim) && contradicts(bim, at(a, dim, m, i))) return false;
        }
    }
    return true;
}

// ---- delay, past, resets and removal of bounds ----------------------------

void up(packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 1; i < dim; ++i) at(dbm, dim, i, 0) = kInfinity;
}

void upStopped(packed_bound_t* dbm, uint32_t dim, const uint32_t* stopped) noexcept
{
    for (uint32_t i = 1; i < dim; ++i) {
        if (testBit(stopped, i)) {
            for (uint32_t j = 1; j < dim; ++j)
                if (j != i && !testBit(stopped, j)) at(dbm, dim, j, i) = kInfinity;
        } else {
            at(dbm, dim, i, 0) = kInfinity;
        }
    }
}

void down(packed_bound_t* dbm, uint32_t dim, uint32_t first) noexcept
{
    for (uint32_t c = first; c < dim; ++c) {
        if (dbm[c] > kLtZero) continue;  // only x_c >= 0: nothing below it in the column
        packed_bound_t low = kLeZero;
        for (uint32_t r = 1; r < dim; ++r) low = std::min(low, at(dbm, dim, r, c));
        dbm[c] = low;
    }
}

void downStopped(packed_bound_t* dbm, uint32_t dim, const uint32_t* stopped) noexcept
{
    if (dim < 2) return;
    for (uint32_t i = 1; i < dim; ++i)
        if (!testBit(stopped, i) && dbm[i] <= kLtZero) dbm[i] = kLeZero;
    for (uint32_t i = 1; i < dim; ++i) {
        if (testBit(stopped, i)) continue;
        packed_bound_t low = dbm[i];
        for (uint32_t j = 1; j < dim; ++j) {
            if (testBit(stopped, j)) continue;
            const packed_bound_t oj = dbm[j];
            const packed_bound_t ji = at(dbm, dim, j, i);
            if (isFinite(oj) && isFinite(ji)) low = std::min(low, addFinite(oj, ji));
        }
        dbm[i] = low;
        for (uint32_t k = 1; k < dim; ++k) {
            if (!testBit(stopped, k)) continue;
            const packed_bound_t k0 = at(dbm, dim, k, 0);
            at(dbm, dim, k, i) = isFinite(k0) ? addFinite(k0, low) : kInfinity;
        }
    }
}

void updateValue(packed_bound_t* dbm, uint32_t dim, uint32_t x, int32_t v) noexcept
{
    const packed_bound_t twoV = static_cast<packed_bound_t>(2 * v);
    at(dbm, dim, x, 0) = boundLe(v);
    at(dbm, dim, 0, x) = boundLe(-v);
    packed_bound_t* rowX = dbm + static_cast<size_t>(x) * dim;
    for (uint32_t i = 1; i < dim; ++i) {
        const packed_bound_t oi = dbm[i];
        rowX[i] = isFinite(oi) ? oi + twoV : kInfinity;
        const packed_bound_t i0 = at(dbm, dim, i, 0);
        at(dbm, dim, i, x) = isFinite(i0) ? i0 - twoV : kInfinity;
    }
}

void updateClock(packed_bound_t* dbm, uint32_t dim, uint32_t x, uint32_t y) noexcept
{
    if (x == y || dim == 0) return;
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == x) continue;
        at(dbm, dim, x, i) = at(dbm, dim, y, i);
        at(dbm, dim, i, x) = at(dbm, dim, i, y);
    }
}

void updateIncrement(packed_bound_t* dbm, uint32_t dim, uint32_t x, int32_t v) noexcept
{
    if (v == 0 || dim == 0) return;
    const packed_bound_t twoV = static_cast<packed_bound_t>(2 * v);
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == x) continue;
        packed_bound_t& xi = at(dbm, dim, x, i);
        if (isFinite(xi)) xi += twoV;
        packed_bound_t& ix = at(dbm, dim, i, x);
        if (isFinite(ix)) ix -= twoV;
    }
}

void update(packed_bound_t* dbm, uint32_t dim, uint32_t x, uint32_t y, int32_t v) noexcept
{
    if (x == y) {
        updateIncrement(dbm, dim, x, v);
        return;
    }
    if (v == 0) {
        updateClock(dbm, dim, x, y);
        return;
    }
    const packed_bound_t twoV = static_cast<packed_bound_t>(2 * v);
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == x) continue;
        const packed_bound_t yi = at(dbm, dim, y, i);
        at(dbm, dim, x, i) = isFinite(yi) ? yi + twoV : kInfinity;
        const packed_bound_t iy = at(dbm, dim, i, y);
        at(dbm, dim, i, x) = isFinite(iy) ? iy - twoV : kInfinity;
    }
    at(dbm, dim, x, x) = kLeZero;
}

void freeClock(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    for (uint32_t j = 0; j < dim; ++j) {
        if (j == k) continue;
        at(dbm, dim, k, j) = kInfinity;
        at(dbm, dim, j, k) = at(dbm, dim, j, 0);
    }
}

void freeUp(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    for (uint32_t j = 0; j < dim; ++j)
        if (j != k) at(dbm, dim, k, j) = kInfinity;
}

void freeDown(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    for (uint32_t j = 0; j < dim; ++j)
        if (j != k) at(dbm, dim, j, k) = at(dbm, dim, j, 0);
}

void freeAllUp(packed_bound_t* dbm, uint32_t dim) noexcept
{
    if (dim < 2) return;
    base::fillWords(dbm + dim, dbm + static_cast<size_t>(dim) * dim, kInfinity);
    for (uint32_t i = 1; i < dim; ++i) at(dbm, dim, i, i) = kLeZero;
}

bool isFreeAllUp(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 1; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (j != i && at(dbm, dim, i, j) != kInfinity) return false;
    return true;
}

void freeAllDown(packed_bound_t* dbm, uint32_t dim) noexcept
{
    if (dim < 2) return;
    for (uint32_t j = 0; j < dim; ++j) {
        packed_bound_t* row = dbm + static_cast<size_t>(j) * dim;
        const packed_bound_t upper = row[0];
        for (uint32_t k = 1; k < dim; ++k)
            if (k != j) row[k] = upper;
    }
}

uint32_t findFreeAllDownChange(const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t j = 0; j < dim; ++j) {
        const packed_bound_t* row = dbm + static_cast<size_t>(j) * dim;
        for (uint32_t k = 1; k < dim; ++k)
            if (k != j && row[k] != row[0]) return j | (k << 16);
    }
    return 0;
}

void swapClocks(packed_bound_t* dbm, uint32_t dim, uint32_t a, uint32_t b) noexcept
{
    if (a == b) return;
    for (uint32_t r = 0; r < dim; ++r) std::swap(at(dbm, dim, r, a), at(dbm, dim, r, b));
    std::swap_ranges(dbm + static_cast<size_t>(a) * dim, dbm + static_cast<size_t>(a + 1) * dim,
                     dbm + static_cast<size_t>(b) * dim);
}

// ---- strictness -------------------------------------------------------------

void relaxAll(packed_bound_t* dbm, uint32_t dim) noexcept
{
    const size_t n = static_cast<size_t>(dim) * dim;
    for (size_t k = 1; k < n; ++k)
        if (isFinite(dbm[k]) && isStrict(dbm[k])) dbm[k] |= 1;
}

namespace
{
// Relaxes the strict entries (j,k) (Lower) or (k,j) of clock k. An entry stays
// strict when a strict path j -> l -> k (or k -> l -> j), with the step at k
// relaxed, implies it.
template <bool Lower>
void relaxBoundsOf(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    for (uint32_t j = 0; j < dim; ++j) {
        packed_bound_t& e = Lower ? at(dbm, dim, j, k) : at(dbm, dim, k, j);
        if (!isFinite(e) || !isStrict(e)) continue;
        const packed_bound_t relaxed = e | 1;
        e = relaxed;
        for (uint32_t l = 0; l < dim; ++l) {
            const packed_bound_t far = Lower ? at(dbm, dim, j, l) : at(dbm, dim, l, j);
            const packed_bound_t near = Lower ? at(dbm, dim, l, k) : at(dbm, dim, k, l);
            if (!isFinite(far) || !isFinite(near)) continue;
            const packed_bound_t sum = far + (near | 1) - 1;
            if (sum < relaxed) {
                e = sum;
                break;
            }
        }
    }
}
}  // namespace

void relaxLowerBounds(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    relaxBoundsOf<true>(dbm, dim, k);
}

void relaxUpperBounds(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept
{
    relaxBoundsOf<false>(dbm, dim, k);
}

namespace
{
// Makes the non-strict entries (0,i) (lower = true) or (i,0) strict and re-closes.
bool makeStrictBounds(packed_bound_t* dbm, uint32_t dim, bool lower) noexcept
{
    if (dim <= 1) return true;
    const size_t words = bitWords(dim);
    uint32_t* touched = VELTRA_STACK_WORDS(uint32_t, words);
    std::memset(touched, 0, sizeof(uint32_t) * words);
    TightenedEntries changed{touched};
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t& e = lower ? at(dbm, dim, 0, i) : at(dbm, dim, i, 0);
        if (!isFinite(e) || !isNonStrict(e)) continue;
        e = strictOf(e);
        const packed_bound_t opposite = lower ? at(dbm, dim, i, 0) : at(dbm, dim, 0, i);
        if (contradicts(e, opposite)) {
            dbm[0] = kEmptyMark;
            return false;
        }
        if (lower)
            changed.note(0, i);
        else
            changed.note(i, 0);
    }
    return changed.finish(dbm, dim);
}
}  // namespace

bool strictLowerBounds(packed_bound_t* dbm, uint32_t dim) noexcept
{
    return makeStrictBounds(dbm, dim, true);
}

bool strictUpperBounds(packed_bound_t* dbm, uint32_t dim) noexcept
{
    return makeStrictBounds(dbm, dim, false);
}

// ---- points -------------------------------------------------------------------

/** How far a point may lie past a non-strict bound, and how far inside a strict one it must lie,
 * per unit of the point's largest clock value: the values of a run are sums of delays, and their
 * differences are off by rounding errors that grow with the values themselves. Beyond 1e5 the
 * tolerance stays at 1e-9, far below the steps the simulators take to keep inside bounds. */
double pointTolerance(const double* point, uint32_t dim) noexcept
{
    constexpr double kTolerance = 1e-14;
    double largest = 1;
    for (uint32_t i = 0; i < dim; ++i)
        largest = std::max(largest, std::fabs(point[i]));
    return kTolerance * std::min(largest, 1e5);
}

bool containsPoint(const double* point, const packed_bound_t* dbm, uint32_t dim) noexcept
{
    const double tolerance = pointTolerance(point, dim);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const packed_bound_t e = at(dbm, dim, i, j);
            if (!isFinite(e)) continue;
            const double t = point[j] + static_cast<double>(boundValue(e));
            if (isNonStrict(e)) {
                if (point[i] - t >= tolerance) return false;
            } else if (t - point[i] <= tolerance) {
                return false;
            }
        }
    }
    return true;
}

bool containsIntPoint(const uint32_t* point, const packed_bound_t* dbm, uint32_t dim) noexcept
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const int64_t diff = static_cast<int64_t>(point[i]) - static_cast<int64_t>(point[j]);
            if (static_cast<int64_t>(at(dbm, dim, i, j)) < 2 * diff + 1) return false;
        }
    return true;
}

// ---- relation, inclusion, hull ---------------------------------------------------

relation_t relation(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept
{
    if (dim < 2 || a == b) return kEqual;
    const size_t last = static_cast<size_t>(dim) * dim - 1;  // exclusive: the last diagonal entry
    size_t k = 1;
    while (k < last && a[k] == b[k]) ++k;
    if (k == last) return kEqual;
    if (a[k] > b[k]) {
        for (++k; k < last; ++k)
            if (a[k] < b[k]) return kDifferent;
        return kSuperset;
    }
    for (++k; k < last; ++k)
        if (a[k] > b[k]) return kDifferent;
    return kSubset;
}

bool isSubsetEq(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept
{
    if (dim < 2 || a == b) return true;
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    for (size_t k = 1; k < last; ++k)
        if (a[k] > b[k]) return false;
    return true;
}

void convexHull(packed_bound_t* dst, const packed_bound_t* src, uint32_t dim) noexcept
{
    if (dim < 2) return;
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    for (size_t k = 1; k < last; ++k)
        if (src[k] > dst[k]) dst[k] = src[k];
}

const char* relationName(relation_t code) noexcept
{
    switch (code) {
        case kDifferent: return "Different";
        case kSuperset: return "Superset";
        case kSubset: return "Subset";
        case kEqual: return "Equal";
        default: return "Error";
    }
}

// ---- change of clock set ----------------------------------------------------------

uint32_t buildClockMap(const uint32_t* oldBits, const uint32_t* newBits, size_t nWords,
                       uint32_t* positionTable, int32_t* newToOld) noexcept
{
    uint32_t oldIndex = 0;
    uint32_t newIndex = 0;
    for (size_t w = 0; w < nWords; ++w) {
        uint32_t o = oldBits[w];
        uint32_t n = newBits[w];
        uint32_t position = static_cast<uint32_t>(w * 32);
        while ((o | n) != 0) {
            if (n & 1) {
                positionTable[position] = newIndex;
                newToOld[newIndex] = (o & 1) ? static_cast<int32_t>(oldIndex) : -1;
                ++newIndex;
            }
            if (o & 1) ++oldIndex;
            o >>= 1;
            n >>= 1;
            ++position;
        }
    }
    return newIndex;
}

void copyWithClockMap(packed_bound_t* out, const packed_bound_t* old, uint32_t newDim,
                      uint32_t oldDim, const int32_t* newToOld) noexcept
{
    out[0] = kLeZero;
    if (newDim <= 1) return;
    for (uint32_t c = 1; c < newDim; ++c)
        out[c] = newToOld[c] < 0 ? kLeZero : old[newToOld[c]];
    for (uint32_t r = 1; r < newDim; ++r) {
        packed_bound_t* row = out + static_cast<size_t>(r) * newDim;
        if (newToOld[r] < 0) {
            base::fillWords(row, row + newDim, kInfinity);
        } else {
            const packed_bound_t* oldRow = old + static_cast<size_t>(newToOld[r]) * oldDim;
            row[0] = oldRow[0];
            for (uint32_t c = 1; c < newDim; ++c)
                row[c] = newToOld[c] < 0 ? oldRow[0] : oldRow[newToOld[c]];
        }
        row[r] = kLeZero;
    }
}

uint32_t copyWithClockBits(const packed_bound_t* old, packed_bound_t* out, uint32_t oldDim,
                           const uint32_t* oldBits, const uint32_t* newBits, size_t nWords,
                           uint32_t* positionTable) noexcept
{
    int32_t* newToOld = VELTRA_STACK_WORDS(int32_t, nWords * 32);
    const uint32_t newDim = buildClockMap(oldBits, newBits, nWords, positionTable, newToOld);
    out[0] = kLeZero;
    if (newDim > 1) copyWithClockMap(out, old, newDim, oldDim, newToOld);
    return newDim;
}

}  // namespace dbm::raw
