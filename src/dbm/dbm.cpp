/*
 * Implements a copy-on-write handle to a zone, kept as a difference-bound matrix. The handle's one
 * word holds either the address of a reference-counted block or an empty marker that carries just
 * the dimension. Reads go straight to the matrix. Before a write, many methods first test on a
 * shared block whether the result would differ, then take a private matrix from getCopy or
 * makeWritable and let the raw functions compute on it. Tightening can leave no valuation, and the
 * handle then turns to the empty marker instead of keeping a contradictory matrix. The tests read
 * single entries as exact bounds, so they rely on closed matrices.
 */
#include "dbm/dbm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/words.h"
#include "dbm/dbm_raw.h"
#include "dbm/index_checks.h"
#include "dbm/matrix_entry.h"
#include "dbm/stack_buffer.h"

namespace dbm
{
namespace
{
constexpr size_t kStackBitWords = 64;  // clock bit sets of up to 2048 clocks live on the stack

/** A zeroed clock bit set for dim clocks, on the stack for usual dimensions. */
class ClockBits : public StackBuffer<uint32_t, kStackBitWords>
{
public:
    // The clearing matters because setBit only adds bits: a leftover bit would mark a clock that
    // was never touched for the closure.
    explicit ClockBits(uint32_t dim): StackBuffer(raw::bitWords(dim)) { clear(raw::bitWords(dim)); }
};

/** Whether pred holds for some clock i other than k: the test by which the
 * operations on clock k decide whether they change a shared matrix. */
template <typename Pred>
bool anyOtherClock(uint32_t dim, uint32_t k, Pred pred) noexcept
{
    // The scan starts at 0, so the reference is tested like a clock and pred also sees the plain
    // upper and lower bounds of k.
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != k && pred(i)) {
            return true;
        }
    }
    return false;
}

/** Whether relaxing the lower (Lower) or upper bounds of clock k would change
 * the matrix: some finite strict entry (j,k) (Lower) or (k,j) is not kept
 * strict by a strict path j -> l -> k (or k -> l -> j) through another clock
 * l. The step at k is read relaxed; the path through k itself reads the
 * unrelaxed entry and does not count. */
template <bool Lower>
bool relaxChanges(const packed_bound_t* m, uint32_t dim, uint32_t k) noexcept
{
    for (uint32_t j = 0; j < dim; ++j) {
        // The diagonal entry met at j == k is (0, <=), which is non-strict, so the next test skips
        // it.
        const packed_bound_t e = Lower ? m[j * dim + k] : m[k * dim + j];
        if (!isFinite(e) || !isStrict(e)) {
            continue;
        }
        bool keptStrict = false;
        for (uint32_t l = 0; l < dim && !keptStrict; ++l) {
            if (l == k) {
                continue;
            }
            const packed_bound_t far = Lower ? m[j * dim + l] : m[l * dim + j];
            const packed_bound_t near = Lower ? m[l * dim + k] : m[k * dim + l];
            // Adding a non-strict step costs exactly 1, hence the - 1. With e = 6 (< 3), far = 2
            // (< 1) and near = 4 (< 2) the sum is 2 + 5 - 1 = 6, below 7, so e stays strict. With
            // far = 3 (<= 1) it is 7 and e would be relaxed. For l == j the sum is e | 1 itself,
            // so that trivial path never counts.
            keptStrict = isFinite(far) && isFinite(near) && far + (near | 1) - 1 < (e | 1);
        }
        if (!keptStrict) {
            return true;
        }
    }
    return false;
}
}  // namespace

// ---------------------------------------------------------------- construction

idbm_t* dbm_t::newBlock(uint32_t dim)
{
    // The header is initialised here but the matrix entries are not: each caller has to fill the
    // whole matrix before it is read.
    idbm_t* b = dbmAllocator().allocate(dim);
    b->initHeader(dim);
    return b;
}

// The word starts as the empty marker because assignMatrix inspects the current state of the
// handle before it replaces it.
dbm_t::dbm_t(const packed_bound_t* matrix, uint32_t dim): word(emptyWord(dim))
{
    assignMatrix(matrix, dim);
}

// Gives a matrix that only this handle refers to, with the zone's present contents. The zone must
// not be empty, since block() is read at once. Matrix pointers fetched earlier may belong to the
// block left behind, so callers write through the returned pointer only.
packed_bound_t* dbm_t::getCopy()
{
    idbm_t* b = block();
    if (b->refCount > 1) {
        const uint32_t dim = b->getDimension();
        idbm_t* copy = newBlock(dim);
        std::memcpy(copy->getMatrix(), b->getMatrix(), matrixBytes(dim));
        // The count was above 1, so it cannot reach zero here and the old block stays with its
        // other holders. The decrement comes after the allocation, so an exception there leaves
        // both handle and count unchanged.
        --b->refCount;
        word = reinterpret_cast<uintptr_t>(copy);
        return copy->getMatrix();
    }
    // The block is told that it is about to change before its matrix is handed out, even when this
    // handle is the sole holder.
    b->makeWritable();
    return b->getMatrix();
}

packed_bound_t* dbm_t::privateCopy()
{
    return getCopy();
}

// Prepares a matrix of the given dimension for overwriting. With a matching dimension the old
// entries are still there; otherwise the new block is unfilled, so callers must not count on
// either and write all dim * dim entries.
packed_bound_t* dbm_t::makeWritable(uint32_t dim)
{
    if (!isEmpty() && block()->getDimension() == dim) {
        return getCopy();
    }
    // Allocating before releasing keeps the old zone intact when the allocation throws.
    idbm_t* fresh = newBlock(dim);
    release();
    word = reinterpret_cast<uintptr_t>(fresh);
    return fresh->getMatrix();
}

void dbm_t::intern()
{
    // The handle takes whatever block the table returns, so a matrix pointer obtained before this
    // call must be fetched again.
    word = reinterpret_cast<uintptr_t>(dbmTable().intern(block()));
}

// Takes the matrix as it is, without closing it or looking for emptiness: the caller passes the
// closed matrix of a non-empty zone.
void dbm_t::assignMatrix(const packed_bound_t* matrix, uint32_t dim)
{
    if (dim == 1) {
        // The one non-empty zone of dimension 1 is shared, never allocated again.
        setEmptyWithDimension(1);
        // The order matters: setZero reaches for the shared block only when the handle is empty
        // and has dimension 1.
        setZero();
        return;
    }
    // Equal contents leave the block alone, which keeps it shared and saves an allocation.
    if (!isEmpty() && block()->getDimension() == dim &&
        std::memcmp(block()->getMatrix(), matrix, matrixBytes(dim)) == 0) {
        return;
    }
    std::memcpy(makeWritable(dim), matrix, matrixBytes(dim));
}

// Makes all clocks 0: with (0, <=) in every entry, each difference is at most 0 in both
// directions. The dimension is read from the present handle, which may be empty.
void dbm_t::setZero()
{
    const uint32_t dim = getDimension();
    if (dim == 1 && isEmpty()) {
        // The handle becomes one more holder of the allocator's single block, so its count has to
        // go up before the word refers to it.
        idbm_t* one = dbmAllocator().getDimensionOneBlock();
        ++one->refCount;
        word = reinterpret_cast<uintptr_t>(one);
        return;
    }
    // The comparison is worth its cost only for a shared block, where a match avoids a copy; an
    // unshared one is simply refilled.
    if (!isEmpty() && block()->refCount > 1 &&
        base::allWordsEqual(getMatrix(), size_t{dim} * dim, kLeZero)) {
        return;
    }
    packed_bound_t* m = makeWritable(dim);
    base::fillWords(m, m + size_t{dim} * dim, kLeZero);
}

// Follows the same three cases as setZero. In dimension 1 there is no clock to bound, so both
// methods end at the same shared block.
void dbm_t::setUniversal()
{
    const uint32_t dim = getDimension();
    if (dim == 1 && isEmpty()) {
        idbm_t* one = dbmAllocator().getDimensionOneBlock();
        ++one->refCount;
        word = reinterpret_cast<uintptr_t>(one);
        return;
    }
    if (!isEmpty() && block()->refCount > 1 && raw::isUniversal(getMatrix(), dim)) {
        return;
    }
    raw::setUniversal(makeWritable(dim), dim);
}

// Builds the zone in which each clock i lies strictly above lower[i]. Only row 0 and the diagonal
// are finite, so a path through any clock other than the reference is infinite and the matrix is
// closed without a closure pass.
void dbm_t::fromStrictLowerBounds(const int32_t* lower, uint32_t dim)
{
    packed_bound_t* m = makeWritable(dim);
    base::fillWords(m, m + size_t{dim} * dim, kInfinity);
    m[0] = kLeZero;
    for (uint32_t i = 1; i < dim; ++i) {
        // Entry (0,i) bounds -x_i, hence the negation: lower[i] = 3 gives boundLt(-3) = -6, that
        // is x_i > 3. A clock with the ignore constant keeps only x_i >= 0.
        m[i] = lower[i] == kIgnoreConstant ? kLeZero : boundLt(-lower[i]);
        m[i * dim + i] = kLeZero;
    }
}

// ---------------------------------------------------------------- tests

bool dbm_t::containsZero() const noexcept
{
    return !isEmpty() && raw::containsZero(getMatrix(), getDimension());
}

// Handles the cases with an empty side here, so the raw comparison sees two real matrices of equal
// dimension. Zones of different dimensions are reported as different, even when one of them is
// empty.
relation_t dbm_t::relation(const dbm_t& other) const noexcept
{
    if (word == other.word) {
        return kEqual;
    }
    if (getDimension() != other.getDimension()) {
        return kDifferent;
    }
    if (isEmpty()) {
        return kSubset;
    }
    if (other.isEmpty()) {
        return kSuperset;
    }
    return raw::relation(getMatrix(), other.getMatrix(), getDimension());
}

// Gives the same answer as testing the subset bit of relation, but needs only one direction of the
// comparison.
bool dbm_t::operator<=(const dbm_t& other) const noexcept
{
    if (word == other.word) {
        return true;
    }
    if (getDimension() != other.getDimension()) {
        return false;
    }
    if (isEmpty()) {
        return true;
    }
    if (other.isEmpty()) {
        return false;
    }
    return raw::isSubsetEq(getMatrix(), other.getMatrix(), getDimension());
}

bool dbm_t::operator==(const dbm_t& other) const noexcept
{
    if (word == other.word) {
        return true;
    }
    // Equal words were handled above, so this relies on empty zones of one dimension having the
    // same word: two empty markers that get here count as unequal.
    if (isEmpty() || other.isEmpty() || getDimension() != other.getDimension()) {
        return false;
    }
    // A closed matrix is the unique form of its zone, which makes comparing bytes enough.
    return std::memcmp(getMatrix(), other.getMatrix(), matrixBytes(getDimension())) == 0;
}

bool dbm_t::equalsMatrix(const packed_bound_t* matrix) const noexcept
{
    return !isEmpty() && std::memcmp(getMatrix(), matrix, matrixBytes(getDimension())) == 0;
}

relation_t dbm_t::relationToMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept
{
    if (isEmpty()) {
        // The marker still knows its dimension, so an empty zone is a subset only of matrices of
        // that dimension.
        return getDimension() == dim ? kSubset : kDifferent;
    }
    if (getDimension() != dim) {
        return kDifferent;
    }
    return raw::relation(getMatrix(), matrix, dim);
}

bool dbm_t::isStrictSubsetOfMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept
{
    // Equality has both relation bits set, so comparing with kSubset alone excludes it. An empty
    // zone answers true before the dimension is looked at.
    return isEmpty() || relationToMatrix(matrix, dim) == kSubset;
}

bool dbm_t::isStrictSupersetOfMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept
{
    // An empty zone contains nothing strictly, hence the opposite answer to the subset test.
    return !isEmpty() && relationToMatrix(matrix, dim) == kSuperset;
}

bool dbm_t::intersects(const dbm_t& other) const noexcept
{
    // The dimensions are not compared here; both zones must have the same one.
    return !isEmpty() && !other.isEmpty() &&
           raw::intersects(getMatrix(), other.getMatrix(), getDimension());
}

bool dbm_t::intersectsMatrix(const packed_bound_t* matrix, uint32_t dim) const noexcept
{
    return !isEmpty() && raw::intersects(getMatrix(), matrix, dim);
}

bool dbm_t::hasBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const noexcept
{
    assert(i < getDimension() && j < getDimension() && "a clock index past the zone's dimension");
    // True when the entry is looser than b, so tightening it to b would cut the zone. For an empty
    // zone the answer is false.
    return !isEmpty() && (*this)(i, j) > b;
}

// Looks for a clock confined to a single value, meaning that its upper and lower bounds are
// non-strict and meet.
bool dbm_t::hasNoFixedClock() const noexcept
{
    if (isEmpty()) {
        return false;
    }
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    for (uint32_t i = 1; i < dim; ++i) {
        const packed_bound_t upper = m[i * dim];
        // For a clock fixed at v the entries are 2v + 1 and -2v + 1, which add up to 2. With v = 3
        // they are 7 and -5, and 2 - (-5) = 7.
        if (isNonStrict(upper) && isFinite(upper) && upper == 2 - m[i]) {
            return false;
        }
    }
    return true;
}

bool dbm_t::containsPoint(const double* point, uint32_t dim) const noexcept
{
    return !isEmpty() && raw::containsPoint(point, getMatrix(), dim);
}

bool dbm_t::containsIntPoint(const uint32_t* point, uint32_t dim) const noexcept
{
    return !isEmpty() && raw::containsIntPoint(point, getMatrix(), dim);
}

// Gives the largest value of upper(i) minus the bound on x_i - x_c, over the clocks i that have a
// finite upper bound. An empty zone gives -kInfinityValue, and a zone without such a clock gives
// kInfinityValue.
int32_t dbm_t::maxBoundedDifference(uint32_t c) const noexcept
{
    assert(c < getDimension() && "a clock index past the zone's dimension");
    if (isEmpty()) {
        return -kInfinityValue;
    }
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    bool found = false;
    int32_t best = 0;
    for (uint32_t i = 1; i < dim; ++i) {
        const packed_bound_t upper = m[i * dim];
        if (isFinite(upper)) {
            // A finite upper bound of i makes entry (i,c) finite too in a closed matrix, because
            // the path through the reference bounds it, so the no-bound value does not enter the
            // subtraction.
            const int32_t diff = boundValue(upper) - boundValue(m[i * dim + c]);
            // The found flag lets a negative first difference replace the initial 0.
            if (!found || diff > best) {
                best = diff;
                found = true;
            }
        }
    }
    return found ? best : kInfinityValue;
}

void dbm_t::copyTo(packed_bound_t* out, uint32_t dim) const noexcept
{
    if (isEmpty()) {
        // Only entry (0,0) is written for an empty zone; the rest of out keeps its old contents,
        // so readers must check the mark first.
        out[0] = kEmptyMark;
        return;
    }
    std::memcpy(out, getMatrix(), matrixBytes(dim));
}

// Finds the smallest delay that brings the point into the zone. A point outside can enter only by
// passing some clock's lower bound, so each lower bound yields one candidate, which is checked by
// moving the point there. The pair bound and strict is filled only when both pointers are given,
// and tells the exact limit and whether it is itself excluded.
bool dbm_t::delayToEnter(const double* point, uint32_t dim, double& delay, double* bound,
                         bool* strict, const uint32_t* stopped) const
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const bool report = bound != nullptr && strict != nullptr;
    if (isEmpty()) {
        delay = inf;
        if (report) {
            *bound = inf;
            *strict = true;
        }
        return false;
    }
    const packed_bound_t* m = getMatrix();
    if (raw::containsPoint(point, m, dim)) {
        delay = 0;
        if (report) {
            *bound = 0;
            *strict = false;
        }
        return true;
    }
    // Infinity stands for no entry found so far; it survives the loop when no candidate lands in
    // the zone, and the final comparison turns it into false.
    delay = inf;
    if (dim <= 1) {
        return false;
    }
    // Probe points are built on the stack for usual dimensions.
    std::vector<double> heapProbe;
    double localProbe[64];
    double* probe = localProbe;
    if (dim > 64) {
        heapProbe.resize(dim);
        probe = heapProbe.data();
    }
    // Moves the point by the delay, leaving stopped clocks and the reference where they are, and
    // tests the result against the whole matrix, upper and difference bounds included.
    auto delayed = [&](double by) {
        probe[0] = point[0];
        for (uint32_t j = 1; j < dim; ++j) {
            const bool isStopped = stopped != nullptr && raw::testBit(stopped, j);
            probe[j] = isStopped ? point[j] : point[j] + by;
        }
        return raw::containsPoint(probe, m, dim);
    };
    for (uint32_t i = 1; i < dim; ++i) {
        const packed_bound_t lower = m[i];
        // The delay after which clock i reaches its lower bound. For x > 3 the entry is -6 with
        // value -3, so a point at x = 1 gives g = 3 - 1 = 2.
        const double g = -static_cast<double>(boundValue(lower)) - (point[i] - point[0]);
        if (g < 0) {
            // This bound is already passed, and delays do not go backwards.
            continue;
        }
        double t = g;
        double e = g;
        // A strict bound excludes g itself, so the probes lie just beyond it: t is the delay to
        // return and e a much closer one.
        if (isStrict(lower)) {
            t = base::stepUp(g, 2e-6);
            e = base::stepUp(g, 2e-12);
        }
        // The cheap comparison comes first, so the matrix is searched only for a candidate that
        // would improve the result.
        if (!(t < delay)) {
            continue;
        }
        // Asking for e as well as t makes sure the zone is entered right after the limit, not only
        // somewhere before t.
        if (delayed(e) && delayed(t)) {
            delay = t;
            if (report) {
                *bound = g;
                *strict = isStrict(lower);
            }
        }
    }
    return delay <= std::numeric_limits<double>::max();
}

// Completes a point inside the zone. Clocks whose flag is 0 keep the value given in point; the
// others are placed in index order, each within the bounds left by those already fixed, and have
// their flags cleared. Throws out_of_range for an empty zone or when the finished point lies
// outside, for instance because the given values do not fit; point and flags have been changed by
// then in the second case.
bool dbm_t::findValuation(double* point, uint32_t dim, uint8_t* flags) const
{
    if (isEmpty()) {
        throw std::out_of_range("No clock valuation for empty DBMs");
    }
    const packed_bound_t* m = getMatrix();
    // Free clocks: those to place. Without flags every clock is free.
    std::vector<uint8_t> heapFree;
    uint8_t localFree[256];
    uint8_t* isFree = localFree;
    if (dim > 256) {
        heapFree.resize(dim);
        isFree = heapFree.data();
    }
    point[0] = 0;
    isFree[0] = 0;
    for (uint32_t j = 1; j < dim; ++j) {
        isFree[j] = flags == nullptr || flags[j] != 0;
        if (isFree[j]) {
            // Old values of free clocks are wiped so that nothing depends on what the caller left
            // there.
            point[j] = 0;
        }
    }
    for (uint32_t j = 1; j < dim; ++j) {
        if (!isFree[j]) {
            continue;
        }
        const packed_bound_t lowerEntry = m[j];
        // The range starts from the clock's own bounds. A missing upper bound needs no special
        // case: its word reads as the strict value 2^30 - 1.
        double low = -static_cast<double>(boundValue(lowerEntry));
        bool lowStrict = isStrict(lowerEntry);
        const packed_bound_t upperEntry = m[j * dim];
        double up = static_cast<double>(boundValue(upperEntry));
        bool upStrict = isStrict(upperEntry);
        for (uint32_t k = 1; k < dim; ++k) {
            // Clocks not yet placed are skipped since their values mean nothing yet. In a closed
            // matrix their constraints are already reflected in the remaining entries, so a value
            // chosen now can still be extended to them.
            if (isFree[k] || k == j) {
                continue;
            }
            const packed_bound_t jk = m[j * dim + k];
            const double u2 = point[k] + static_cast<double>(boundValue(jk));
            // At equal values the strict bound is the tighter one and must win, or the limit
            // itself could be chosen although it is excluded.
            if (u2 < up || (u2 == up && !upStrict)) {
                up = u2;
                upStrict = isStrict(jk);
            }
            const packed_bound_t kj = m[k * dim + j];
            const double l2 = point[k] - static_cast<double>(boundValue(kj));
            if (l2 > low || (l2 == low && !lowStrict)) {
                low = l2;
                lowStrict = isStrict(kj);
            }
        }
        // From 2^52 on a double has no fractional part, so such values count as integers without
        // calling floor.
        const bool lowIsInteger = std::fabs(low) >= 4503599627370496.0 || low == std::floor(low);
        if (lowIsInteger && !lowStrict) {
            point[j] = low;
        } else {
            // Integer values are preferred. With low = 1 strict and up = 2 non-strict, next = 2 is
            // taken; when up = 2 is strict too, the midpoint 1.5 is used. With low = 1.5 and up =
            // 1.7 non-strict, next = 2 is too large and the clock gets 1.7.
            const double next = std::fabs(low) >= 4503599627370496.0 ? low + 1 : std::floor(low) + 1;
            if (next < up || (next == up && !upStrict)) {
                point[j] = next;
            } else if (next > up && !upStrict) {
                point[j] = up;
            } else {
                point[j] = (low + up) / 2;
            }
        }
        // From here on the clock counts as fixed and narrows the ranges of the clocks after it.
        isFree[j] = 0;
        if (flags != nullptr) {
            flags[j] = 0;
        }
    }
    // The last check covers what the placing does not: given values that contradict each other or
    // the zone, and rounding.
    if (!raw::containsPoint(point, m, dim)) {
        throw std::out_of_range("Clock valuation");
    }
    return true;
}

// ---------------------------------------------------------------- tightening

bool dbm_t::constrain(uint32_t i, uint32_t j, packed_bound_t b)
{
    assert(i < getDimension() && j < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    if (b >= m[i * dim + j]) {
        return true;
    }
    // In a closed matrix the opposite entry alone decides emptiness, so no check is needed after
    // the closure. With b = 7 (x_i - x_j <= 3) and the opposite entry -6 (x_j - x_i < -3), 1 - 7 =
    // -6 and the two contradict.
    if (contradicts(b, m[j * dim + i])) {
        return becomeEmpty();
    }
    packed_bound_t* w = getCopy();
    w[i * dim + j] = b;
    raw::closeAfterConstrain(w, dim, i, j);
    return true;
}

bool dbm_t::constrainClockToValue(uint32_t k, int32_t v)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // The minimum keeps bounds that are already tighter. For v = 5 the candidates are 11 and -9;
    // if the clock is below 4 its upper entry 8 stays, and since -9 <= 1 - 8 the zone becomes
    // empty.
    const packed_bound_t u = std::min(m[k * dim], boundLe(v));
    const packed_bound_t l = std::min(m[k], boundLe(-v));
    if (u == m[k * dim] && l == m[k]) {
        return true;
    }
    if (contradicts(u, l)) {
        return becomeEmpty();
    }
    packed_bound_t* w = getCopy();
    w[k * dim] = u;
    w[k] = l;
    // Both changed entries join k and the reference, so these two pivots are enough to close the
    // matrix again.
    if (!raw::closeOnePivot(w, dim, 0) || !raw::closeOnePivot(w, dim, k)) {
        return becomeEmpty();
    }
    return true;
}

namespace
{
// Applies a list of constraints to a shared block. The first pass only reads, so a list that
// changes nothing, or contradicts a single entry, costs no copy. Index translates the clock
// numbers of the constraints into those of the zone.
template <typename Index>
bool constrainShared(dbm_t& zone, const clock_constraint_t* cs, size_t count, Index index)
{
    const uint32_t dim = zone.getDimension();
    const packed_bound_t* m = zone.getMatrix();
    size_t changes = 0;
    size_t first = 0;
    for (size_t n = 0; n < count; ++n) {
        const uint32_t i = index(cs[n].i);
        const uint32_t j = index(cs[n].j);
        const packed_bound_t b = cs[n].bound;
        if (b < m[i * dim + j]) {
            if (contradicts(b, m[j * dim + i])) {
                zone.setEmpty();
                return false;
            }
            // Counts constraints that tighten the original matrix; two on the same entry count
            // twice and lead to the general path below.
            if (changes++ == 0) {
                first = n;
            }
        }
    }
    if (changes == 0) {
        return true;
    }
    packed_bound_t* w = zone.getCopy();
    // A lone tightening was already checked against its opposite entry, so the cheaper closure
    // does and cannot find the zone empty.
    if (changes == 1) {
        const uint32_t i = index(cs[first].i);
        const uint32_t j = index(cs[first].j);
        w[i * dim + j] = cs[first].bound;
        raw::closeAfterConstrain(w, dim, i, j);
        return true;
    }
    ClockBits touched(dim);
    // Constraints before first change nothing and are skipped. Each later one is compared with the
    // current entry, so among several on one entry the tightest stays, whatever their order.
    for (size_t n = first; n < count; ++n) {
        const uint32_t i = index(cs[n].i);
        const uint32_t j = index(cs[n].j);
        packed_bound_t& e = w[i * dim + j];
        if (cs[n].bound < e) {
            e = cs[n].bound;
            raw::setBit(touched.data(), i);
            raw::setBit(touched.data(), j);
        }
    }
    // The first pass compared each constraint with the old matrix alone; constraints that
    // contradict only together, such as x <= 2 and x >= 3, are found here.
    if (!raw::closeMarked(w, dim, touched.data())) {
        zone.setEmpty();
        return false;
    }
    return true;
}
}  // namespace

bool dbm_t::constrainList(const clock_constraint_t* constraints, size_t count)
{
    assert(clocksBelow(constraints, count, getDimension()) && "a constraint on a clock past the zone's dimension");
    if (count == 0) {
        return true;
    }
    // A sole holder can be tightened in place. If that fails, the half-changed matrix is dropped
    // by turning the handle empty.
    if (block()->refCount == 1) {
        if (!raw::constrainList(getCopy(), getDimension(), constraints, count)) {
            return becomeEmpty();
        }
        return true;
    }
    return constrainShared(*this, constraints, count, [](uint32_t k) { return k; });
}

// As constrainList, with clock numbers passed through table first. That includes the reference, so
// table needs an entry for 0 and a valid zone index for each clock the constraints name.
bool dbm_t::constrainListMapped(const int32_t* table, const clock_constraint_t* constraints,
                                size_t count)
{
    if (count == 0) {
        return true;
    }
    if (block()->refCount == 1) {
        if (!raw::constrainListMapped(getCopy(), getDimension(), table, constraints, count)) {
            return becomeEmpty();
        }
        return true;
    }
    return constrainShared(*this, constraints, count,
                           [table](uint32_t k) { return static_cast<uint32_t>(table[k]); });
}

bool dbm_t::intersectMatrix(const packed_bound_t* matrix)
{
    const uint32_t dim = getDimension();
    // On a shared block the relation is worked out first, because three of its outcomes need no
    // copy of the present matrix: already inside, wholly containing the other, or disjoint.
    if (block()->refCount > 1) {
        const relation_t r = raw::relation(getMatrix(), matrix, dim);
        // The bit test accepts both kSubset and kEqual; in either case the intersection is this
        // zone.
        if ((r & kSubset) != 0) {
            return true;
        }
        if (r == kSuperset) {
            // The result is the given matrix, so it is copied directly instead of copying this
            // zone and then intersecting.
            idbm_t* fresh = newBlock(dim);
            std::memcpy(fresh->getMatrix(), matrix, matrixBytes(dim));
            release();
            word = reinterpret_cast<uintptr_t>(fresh);
            return true;
        }
        if (!raw::intersects(getMatrix(), matrix, dim)) {
            return becomeEmpty();
        }
    }
    if (!raw::intersect(getCopy(), matrix, dim)) {
        return becomeEmpty();
    }
    return true;
}

// Works as intersectMatrix, but accepts empty zones on either side and, when this zone contains
// the other, assigns the other handle instead of copying its matrix.
bool dbm_t::intersect(const dbm_t& other)
{
    if (isEmpty()) {
        return false;
    }
    if (other.isEmpty()) {
        return becomeEmpty();
    }
    if (word == other.word) {
        return true;
    }
    const uint32_t dim = getDimension();
    if (block()->refCount > 1) {
        const relation_t r = raw::relation(getMatrix(), other.getMatrix(), dim);
        if ((r & kSubset) != 0) {
            return true;
        }
        if (r == kSuperset) {
            *this = other;
            return true;
        }
        if (!raw::intersects(getMatrix(), other.getMatrix(), dim)) {
            return becomeEmpty();
        }
    }
    if (!raw::intersect(getCopy(), other.getMatrix(), dim)) {
        return becomeEmpty();
    }
    return true;
}

// Keeps the valuations in which all clocks but c are 0, by tightening the differences among them
// and the reference to at most 0. With c = 0 the reference is left out, so the clocks are made
// equal to each other and not necessarily 0.
bool dbm_t::zeroAllBut(uint32_t c)
{
    assert(c < getDimension() && "a clock index past the zone's dimension");
    if (isEmpty()) {
        return false;
    }
    const uint32_t dim = getDimension();
    packed_bound_t* w = getCopy();
    ClockBits touched(dim);
    size_t changes = 0;
    uint32_t lastI = 0;
    uint32_t lastK = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == c) {
            continue;
        }
        for (uint32_t k = 0; k < dim; ++k) {
            if (k == c || k == i) {
                continue;
            }
            // Entries already at or below (0, <=) stay. An entry 7 (<= 3) becomes 1, and an
            // opposite entry of -5 (<= -3) then shows that the two clocks can never be equal.
            if (w[i * dim + k] > kLeZero) {
                w[i * dim + k] = kLeZero;
                if (w[k * dim + i] < kLeZero) {
                    // No valuation keeps both clocks at 0: the zone is empty, and
                    // the handle must not keep a block with an empty matrix.
                    return becomeEmpty();
                }
                raw::setBit(touched.data(), i);
                raw::setBit(touched.data(), k);
                ++changes;
                lastI = i;
                lastK = k;
            }
        }
    }
    // One change needs only the closure for a single entry; several changes are closed together
    // over the marked clocks.
    if (changes >= 2) {
        if (!raw::closeMarked(w, dim, touched.data())) {
            return becomeEmpty();
        }
    } else if (changes == 1) {
        raw::closeAfterConstrain(w, dim, lastI, lastK);
    }
    return true;
}

// ---------------------------------------------------------------- delay and past

void dbm_t::up()
{
    const uint32_t dim = getDimension();
    if (block()->refCount > 1) {
        const packed_bound_t* m = getMatrix();
        uint32_t i = 1;
        while (i < dim && !isFinite(m[i * dim])) {
            ++i;
        }
        if (i == dim) {
            return;
        }
    }
    raw::up(getCopy(), dim);
}

// Copies a shared block without testing for a change first, as downStopped does too.
void dbm_t::upStopped(const uint32_t* stopped)
{
    raw::upStopped(getCopy(), getDimension(), stopped);
}

// Adds the valuations from which the zone is reached by delay. Lower bounds fall as far as the
// differences between clocks allow.
void dbm_t::down()
{
    const uint32_t dim = getDimension();
    if (block()->refCount > 1) {
        const packed_bound_t* m = getMatrix();
        bool change = false;
        for (uint32_t i = 1; i < dim && !change; ++i) {
            // A word above 0 here is (0, <=), the loosest lower bound a clock can have, so there
            // is nothing left to lower.
            if (m[i] <= 0) {
                packed_bound_t lowest = kLeZero;
                for (uint32_t r = 1; r < dim; ++r) {
                    // Since x_r >= 0, a bound on x_r - x_i still keeps x_i up: with x_i >= 3
                    // (entry -5) and x_r - x_i <= -2 (entry -3), the lower bound falls only to 2.
                    lowest = std::min(lowest, m[r * dim + i]);
                }
                change = lowest != m[i];
            }
        }
        if (!change) {
            return;
        }
    }
    raw::down(getCopy(), dim, 1);
}

void dbm_t::downStopped(const uint32_t* stopped)
{
    raw::downStopped(getCopy(), getDimension(), stopped);
}

// ---------------------------------------------------------------- resets and freeing

void dbm_t::freeClock(uint32_t k)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // A clock is already free when its row is infinite and each entry (i,k) equals (i,0): knowing
    // only x_k >= 0, x_i - x_k is bounded just by the upper bound of x_i.
    if (block()->refCount > 1 &&
        !anyOtherClock(dim, k, [&](uint32_t i) { return isFinite(m[k * dim + i]) || m[i * dim + k] != m[i * dim]; })) {
        return;
    }
    raw::freeClock(getCopy(), dim, k);
}

void dbm_t::freeUp(uint32_t k)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // Only row k matters here, as it holds the upper bound of k and its differences to the other
    // clocks.
    if (block()->refCount > 1 && !anyOtherClock(dim, k, [&](uint32_t i) { return isFinite(m[k * dim + i]); })) {
        return;
    }
    raw::freeUp(getCopy(), dim, k);
}

void dbm_t::freeDown(uint32_t k)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // The counterpart for column k: lower bounds are gone when each (i,k) is no tighter than what
    // x_k >= 0 implies.
    if (block()->refCount > 1 && !anyOtherClock(dim, k, [&](uint32_t i) { return m[i * dim + k] != m[i * dim]; })) {
        return;
    }
    raw::freeDown(getCopy(), dim, k);
}

void dbm_t::freeAllUp()
{
    const uint32_t dim = getDimension();
    if (block()->refCount > 1 && raw::isFreeAllUp(getMatrix(), dim)) {
        return;
    }
    raw::freeAllUp(getCopy(), dim);
}

void dbm_t::freeAllDown()
{
    const uint32_t dim = getDimension();
    // The search answers 0 when no entry would change.
    if (block()->refCount > 1 && raw::findFreeAllDownChange(getMatrix(), dim) == 0) {
        return;
    }
    raw::freeAllDown(getCopy(), dim);
}

namespace
{
/** b shifted by 2v (v added to its value); infinity stays infinity. */
packed_bound_t shifted(packed_bound_t b, int32_t twiceV) noexcept
{
    // Adding 2v moves the value by v and leaves the strictness bit alone: 7 (<= 3) shifted by 4 is
    // 11 (<= 5). The no-bound word must not be shifted, or it would turn into a finite bound or
    // overflow.
    return isInfinite(b) ? kInfinity : b + twiceV;
}
}  // namespace

void dbm_t::updateValue(uint32_t x, int32_t v)
{
    assert(x < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    if (block()->refCount > 1) {
        const packed_bound_t* m = getMatrix();
        // After the reset x equals v, so its bounds are v and -v and its differences to clock i
        // are i's own bounds moved by v. With v = 2 and x_i >= 3 (entry -5), x - x_i gets -5 + 4 =
        // -1, that is <= -1.
        bool change = m[x * dim] != boundLe(v) || m[x] != boundLe(-v);
        for (uint32_t i = 1; i < dim && !change; ++i) {
            if (i != x) {
                change = m[x * dim + i] != shifted(m[i], 2 * v) ||
                         m[i * dim + x] != shifted(m[i * dim], -2 * v);
            }
        }
        if (!change) {
            return;
        }
    }
    raw::updateValue(getCopy(), dim, x, v);
}

void dbm_t::updateClock(uint32_t x, uint32_t y)
{
    assert(x < getDimension() && y < getDimension() && "a clock index past the zone's dimension");
    if (x == y) {
        return;
    }
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    if (block()->refCount > 1 &&
        !anyOtherClock(dim, x, [&](uint32_t i) {
            return m[x * dim + i] != m[y * dim + i] || m[i * dim + x] != m[i * dim + y];
        })) {
        return;
    }
    raw::updateClock(getCopy(), dim, x, y);
}

void dbm_t::updateFromClock(uint32_t x, uint32_t y, int32_t v)
{
    assert(x < getDimension() && y < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // Tests for x = y + v on a shared block: row x must be row y moved up by v, and column x must
    // be column y moved down by v.
    if (block()->refCount > 1 && !anyOtherClock(dim, x, [&](uint32_t i) {
            return m[x * dim + i] != shifted(m[y * dim + i], 2 * v) ||
                   m[i * dim + x] != shifted(m[i * dim + y], -2 * v);
        })) {
        return;
    }
    raw::update(getCopy(), dim, x, y, v);
}

void dbm_t::updateIncrement(uint32_t x, int32_t v)
{
    assert(x < getDimension() && "a clock index past the zone's dimension");
    if (v == 0 || isEmpty()) {
        return;
    }
    raw::updateIncrement(getCopy(), getDimension(), x, v);
}

// Assigns y + v to x and picks the method that fits. An empty zone stays as it is, and x := x + 0
// does nothing. This check is what lets updateClock and updateFromClock read the matrix without
// testing for emptiness.
void dbm_t::update(uint32_t x, uint32_t y, int32_t v)
{
    assert(x < getDimension() && y < getDimension() && "a clock index past the zone's dimension");
    if (isEmpty()) {
        return;
    }
    if (x != y) {
        if (v != 0) {
            updateFromClock(x, y, v);
        } else {
            updateClock(x, y);
        }
    } else if (v != 0) {
        updateIncrement(x, v);
    }
}

// ---------------------------------------------------------------- strictness

bool dbm_t::strictLowerBounds()
{
    // Making bounds strict can remove the last valuation, for example of a clock fixed to one
    // value, so the result has to be checked.
    if (!raw::strictLowerBounds(getCopy(), getDimension())) {
        return becomeEmpty();
    }
    return true;
}

bool dbm_t::strictUpperBounds()
{
    if (!raw::strictUpperBounds(getCopy(), getDimension())) {
        return becomeEmpty();
    }
    return true;
}

// A shared matrix is copied only when relaxing changes it.

void dbm_t::relaxLowerBounds(uint32_t k)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    if (block()->refCount > 1 && !relaxChanges<true>(getMatrix(), dim, k)) {
        return;
    }
    raw::relaxLowerBounds(getCopy(), dim, k);
}

void dbm_t::relaxUpperBounds(uint32_t k)
{
    assert(k < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    if (block()->refCount > 1 && !relaxChanges<false>(getMatrix(), dim, k)) {
        return;
    }
    raw::relaxUpperBounds(getCopy(), dim, k);
}

void dbm_t::relaxAll()
{
    const uint32_t dim = getDimension();
    if (block()->refCount > 1) {
        const packed_bound_t* m = getMatrix();
        const size_t n = size_t{dim} * dim;
        size_t k = 1;
        // Only finite strict entries can be relaxed; the no-bound word counts as strict as well
        // and must be excluded.
        while (k < n && !(isFinite(m[k]) && isStrict(m[k]))) {
            ++k;
        }
        if (k >= n) {
            return;
        }
    }
    raw::relaxAll(getCopy(), dim);
}

// ---------------------------------------------------------------- hull, swap, widening

void dbm_t::convexHull(const dbm_t& other)
{
    if (other.isEmpty()) {
        return;
    }
    if (isEmpty()) {
        *this = other;
        return;
    }
    if (word == other.word) {
        return;
    }
    convexHullMatrix(other.getMatrix());
}

void dbm_t::convexHullMatrix(const packed_bound_t* matrix)
{
    const uint32_t dim = getDimension();
    if (dim < 2) {
        return;
    }
    if (block()->refCount > 1) {
        const packed_bound_t* m = getMatrix();
        // The first and last words are diagonal entries and need no comparison. If no other entry
        // of matrix is looser, it lies inside this zone and the hull changes nothing.
        const size_t last = size_t{dim} * dim - 1;
        size_t k = 1;
        while (k < last && matrix[k] <= m[k]) {
            ++k;
        }
        if (k >= last) {
            return;
        }
    }
    raw::convexHull(getCopy(), matrix, dim);
}

void dbm_t::swapClocks(uint32_t a, uint32_t b)
{
    assert(a < getDimension() && b < getDimension() && "a clock index past the zone's dimension");
    const uint32_t dim = getDimension();
    const packed_bound_t* m = getMatrix();
    // Both differences at most 0 mean the two clocks are equal throughout the zone, so exchanging
    // them has no effect. This also covers a == b.
    if (m[a * dim + b] == kLeZero && m[b * dim + a] == kLeZero) {
        return;
    }
    raw::swapClocks(getCopy(), dim, a, b);
}

void dbm_t::widenNonStrictBounds()
{
    const uint32_t dim = getDimension();
    packed_bound_t* w = getCopy();
    // Lower bounds are made strict first, so the loop below skips them: x >= 3 (entry -5) becomes
    // x > 3 (entry -6). In the other order the loop would turn -5 into -4, that is x > 2.
    for (uint32_t i = 1; i < dim; ++i) {
        w[i] &= ~1;
    }
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            packed_bound_t& e = w[i * dim + j];
            if (i != j && isFinite(e) && isNonStrict(e)) {
                // A non-strict bound becomes the strict one of the next integer: 7 (<= 3) turns
                // into 8 (< 4). The largest finite word turns into exactly the no-bound word.
                e += 1;
            }
        }
    }
    // Relations, inclusion and hulls read entries directly and need a closed
    // matrix, so the widened matrix is closed again before anyone sees it. (A
    // closed matrix keeps its closure under this widening: every entry moves by
    // at most one packed step and no path bound falls below the entry it
    // bounds; the closure guards that invariant. The widened zone contains the
    // old one shifted by a small delay, so it is never empty.)
    raw::close(w, dim);
}

// This and the three methods after it take a private matrix without testing for a change, so a
// shared block is copied even if the extrapolation leaves it as it was. The zone must not be
// empty.
void dbm_t::extrapolateMaxBounds(const int32_t* max)
{
    raw::extrapolateMaxBounds(getCopy(), getDimension(), max);
}

void dbm_t::diagonalExtrapolateMaxBounds(const int32_t* max)
{
    raw::diagonalExtrapolateMaxBounds(getCopy(), getDimension(), max);
}

void dbm_t::extrapolateLUBounds(const int32_t* lower, const int32_t* upper)
{
    raw::extrapolateLUBounds(getCopy(), getDimension(), lower, upper);
}

void dbm_t::diagonalExtrapolateLUBounds(const int32_t* lower, const int32_t* upper)
{
    raw::diagonalExtrapolateLUBounds(getCopy(), getDimension(), lower, upper);
}

// ---------------------------------------------------------------- clock-set changes

void dbm_t::resize(const uint32_t* oldBits, const uint32_t* newBits, size_t words, uint32_t* table)
{
    if (base::equalWords(oldBits, newBits, words)) {
        return;
    }
    if (isEmpty()) {
        // An empty zone has no entries to move, but the caller still gets the index table and the
        // marker takes the new dimension.
        const uint32_t n = base::makeIndexTable(newBits, words, table);
        setEmptyWithDimension(n);
        return;
    }
    // The index table lives on the stack for clock sets of up to 256 clocks.
    StackBuffer<int32_t, 257> newToOld(32 * words + 1);
    const uint32_t n = raw::buildClockMap(oldBits, newBits, words, table, newToOld.data());
    // No clock is left, so the result is the shared zone of dimension 1 and the table maps just
    // the reference.
    if (n < 2) {
        table[0] = 0;
        setEmptyWithDimension(1);
        setZero();
        return;
    }
    resizeMapped(newToOld.data(), n);
}

// Rebuilds the zone for newDim clocks, the reference included, with newToOld telling which old
// index each new one comes from.
void dbm_t::resizeMapped(const int32_t* newToOld, uint32_t newDim)
{
    if (isEmpty()) {
        setEmptyWithDimension(newDim);
        return;
    }
    if (newDim < 2) {
        setEmptyWithDimension(1);
        setZero();
        return;
    }
    // The old matrix is the source of the copy, so it is released only after the new block is
    // filled.
    idbm_t* fresh = newBlock(newDim);
    raw::copyWithClockMap(fresh->getMatrix(), getMatrix(), newDim, getDimension(), newToOld);
    release();
    word = reinterpret_cast<uintptr_t>(fresh);
}

}  // namespace dbm
