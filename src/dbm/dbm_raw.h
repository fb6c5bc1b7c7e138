#pragma once
// Matrix-level zone algorithms on plain caller-owned arrays.
//
// A zone over dim clocks is a row-major dim x dim matrix of packed bounds:
// entry (i,j) = dbm[i * dim + j] bounds x_i - x_j. Clock 0 is the reference
// clock (always 0): row 0 holds the negated lower bounds, column 0 the upper
// bounds. Every matrix handed out is closed (canonical). A clock bit set is an
// array of ceil(dim / 32) words, clock k being bit k % 32 of word k / 32.
//
// Nothing here allocates on the heap or throws. Emptiness is reported through
// the return value; the functions documented as "marks (0,0)" also write -1
// into entry (0,0) then, so that the single entry tells the matrix is empty.

#include <cstddef>
#include <cstdint>

#include "dbm/constraints.h"

namespace dbm::raw
{
/** Number of 32-bit words of a clock bit set over dim clocks. */
constexpr size_t bitWords(uint32_t dim) noexcept { return (static_cast<size_t>(dim) + 31) >> 5; }
/** Number of 32-bit words of a dim x dim bit matrix (at least one). */
constexpr size_t graphWords(uint32_t dim) noexcept
{
    size_t n = (static_cast<size_t>(dim) * dim + 31) >> 5;
    return n == 0 ? 1 : n;
}
/** Sets bit k of a bit set. */
inline void setBit(uint32_t* bits, uint32_t k) noexcept { bits[k >> 5] |= 1u << (k & 31); }
/** True when bit k of a bit set is set. */
inline bool testBit(const uint32_t* bits, uint32_t k) noexcept
{
    return (bits[k >> 5] >> (k & 31)) & 1u;
}

// ---- construction and tests ----------------------------------------------

/** Writes the universal zone: row 0 and diagonal (0,<=), all else infinity. */
void setUniversal(packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when the matrix equals what setUniversal writes. */
bool isUniversal(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when the closed zone contains the point where all clocks are 0 (true for dim <= 1). */
bool containsZero(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when some diagonal entry is below (0,<=). */
bool isEmpty(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when no clock of the closed zone has an upper bound. */
bool isUnbounded(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when no finite two-step path (j,i),(i,k) is tighter than entry (j,k). */
bool isClosed(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** isClosed, no diagonal entry below (0,<=) and no row-0 entry above (0,<=). */
bool isValid(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when no diagonal entry is above (0,<=). */
bool hasNoPositiveDiagonal(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** OR of (b ^ (b >> 31)) over the finite entries among the first 2*floor(dim*dim/2). */
uint32_t boundMagnitudeBits(const packed_bound_t* dbm, uint32_t dim) noexcept;

// ---- closure --------------------------------------------------------------

/** Full closure; false and marks (0,0) when empty. */
bool close(packed_bound_t* dbm, uint32_t dim) noexcept;
/** Closure with only the marked clocks as pivots; false when empty (no mark). */
bool closeMarked(packed_bound_t* dbm, uint32_t dim, const uint32_t* touched) noexcept;
/** One closure round through pivot k; false and marks (0,0) when empty. */
bool closeOnePivot(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Restores closure after entry (i,j) alone was tightened in a closed matrix (caller tested (j,i)). */
void closeAfterConstrain(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j) noexcept;

// ---- tightening and intersection -----------------------------------------

/** x_i - x_j bound, re-closed; false and marks (0,0) when empty. */
bool constrain(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j,
               packed_bound_t bound) noexcept;
/** Tightens entry (i,j) without closing, marks i and j; false on a direct contradiction (no mark). */
bool constrainMarking(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j,
                      packed_bound_t bound, uint32_t* touched) noexcept;
/** Applies all constraints and re-closes; false and marks (0,0) when empty. */
bool constrainList(packed_bound_t* dbm, uint32_t dim, const clock_constraint_t* constraints,
                   size_t count) noexcept;
/** As constrainList with each i and j translated through table first. */
bool constrainListMapped(packed_bound_t* dbm, uint32_t dim, const int32_t* table,
                         const clock_constraint_t* constraints, size_t count) noexcept;
/** x_k == v, re-closed; false and marks (0,0) and (k,k) when empty. */
bool constrainClockToValue(packed_bound_t* dbm, uint32_t dim, uint32_t k, int32_t v) noexcept;
/** dst := dst intersected with src, re-closed; false and marks (0,0) when empty. */
bool intersect(packed_bound_t* dst, const packed_bound_t* src, uint32_t dim) noexcept;
/** out := non-strict a intersected with non-strict b, re-closed; false and marks (0,0) when empty. */
bool relaxedIntersection(packed_bound_t* out, const packed_bound_t* a, const packed_bound_t* b,
                         uint32_t dim) noexcept;
/** True when the closed zones a and b share a point (always for dim <= 1). */
bool intersects(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept;

// ---- delay, past, resets and removal of bounds ----------------------------

/** Delay: every clock loses its upper bound. */
void up(packed_bound_t* dbm, uint32_t dim) noexcept;
/** Delay in which the clocks marked in stopped do not advance. */
void upStopped(packed_bound_t* dbm, uint32_t dim, const uint32_t* stopped) noexcept;
/** Past applied to the lower bounds of clocks first .. dim-1. */
void down(packed_bound_t* dbm, uint32_t dim, uint32_t first = 1) noexcept;
/** Past in which the clocks marked in stopped do not move. */
void downStopped(packed_bound_t* dbm, uint32_t dim, const uint32_t* stopped) noexcept;
/** x := v. */
void updateValue(packed_bound_t* dbm, uint32_t dim, uint32_t x, int32_t v) noexcept;
/** x := y. */
void updateClock(packed_bound_t* dbm, uint32_t dim, uint32_t x, uint32_t y) noexcept;
/** x := x + v. */
void updateIncrement(packed_bound_t* dbm, uint32_t dim, uint32_t x, int32_t v) noexcept;
/** x := y + v. */
void update(packed_bound_t* dbm, uint32_t dim, uint32_t x, uint32_t y, int32_t v) noexcept;
/** Clock k loses every constraint except x_k >= 0. */
void freeClock(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Clock k loses every upper bound (row k). */
void freeUp(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Clock k loses every lower bound (column k), keeping x_k >= 0. */
void freeDown(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Every clock loses every upper bound. */
void freeAllUp(packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when freeAllUp would change nothing. */
bool isFreeAllUp(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** Every clock loses every lower bound. */
void freeAllDown(packed_bound_t* dbm, uint32_t dim) noexcept;
/** 0 when freeAllDown would change nothing, else the first changing entry (i,k) as i | (k << 16). */
uint32_t findFreeAllDownChange(const packed_bound_t* dbm, uint32_t dim) noexcept;
/** Exchanges clocks a and b. */
void swapClocks(packed_bound_t* dbm, uint32_t dim, uint32_t a, uint32_t b) noexcept;

// ---- strictness -------------------------------------------------------------

/** Every finite strict entry becomes non-strict; stays closed. */
void relaxAll(packed_bound_t* dbm, uint32_t dim) noexcept;
/** Strict entries of column k become non-strict where closure allows. */
void relaxLowerBounds(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Strict entries of row k become non-strict where closure allows. */
void relaxUpperBounds(packed_bound_t* dbm, uint32_t dim, uint32_t k) noexcept;
/** Every non-strict lower bound (0,i) becomes strict, re-closed; false and marks (0,0) when empty. */
bool strictLowerBounds(packed_bound_t* dbm, uint32_t dim) noexcept;
/** Every non-strict upper bound (i,0) becomes strict, re-closed; false and marks (0,0) when empty. */
bool strictUpperBounds(packed_bound_t* dbm, uint32_t dim) noexcept;

// ---- points -------------------------------------------------------------------

/** The rounding tolerance of containsPoint for the point: 1e-14 times its largest absolute
 * value (at least 1, at most 1e5). */
double pointTolerance(const double* point, uint32_t dim) noexcept;
/** True when the point (dim doubles, element 0 the reference clock) satisfies every
 * entry up to rounding: a non-strict bound may be exceeded by less than the tolerance,
 * a strict bound must be kept by more than it. The tolerance is 1e-14 times the
 * largest absolute value of the point (at least 1, at most 1e5). */
bool containsPoint(const double* point, const packed_bound_t* dbm, uint32_t dim) noexcept;
/** True when every entry (i,j) is at least (p_i - p_j, <=). */
bool containsIntPoint(const uint32_t* point, const packed_bound_t* dbm, uint32_t dim) noexcept;

// ---- relation, inclusion, hull ---------------------------------------------------

/** Relation code of closed a to closed b (kEqual for dim < 2 or a == b). */
relation_t relation(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept;
/** True when closed a is included in closed b. */
bool isSubsetEq(const packed_bound_t* a, const packed_bound_t* b, uint32_t dim) noexcept;
/** dst := entry-wise maximum of dst and src (the convex hull, closed). */
void convexHull(packed_bound_t* dst, const packed_bound_t* src, uint32_t dim) noexcept;
/** "Different", "Superset", "Subset", "Equal", or "Error" for other codes. */
const char* relationName(relation_t code) noexcept;

// ---- change of clock set ----------------------------------------------------------

/** Builds positionTable (position -> new index, written for new bits only) and
 * newToOld (new index -> old index or -1) from the old and new clock bit arrays
 * of nWords words each. Returns the new dimension. */
uint32_t buildClockMap(const uint32_t* oldBits, const uint32_t* newBits, size_t nWords,
                       uint32_t* positionTable, int32_t* newToOld) noexcept;
/** Writes out (newDim clocks) from closed old (oldDim clocks); new clocks (-1) are free. */
void copyWithClockMap(packed_bound_t* out, const packed_bound_t* old, uint32_t newDim,
                      uint32_t oldDim, const int32_t* newToOld) noexcept;
/** buildClockMap followed by copyWithClockMap; returns the new dimension. */
uint32_t copyWithClockBits(const packed_bound_t* old, packed_bound_t* out, uint32_t oldDim,
                           const uint32_t* oldBits, const uint32_t* newBits, size_t nWords,
                           uint32_t* positionTable) noexcept;

// ---- extrapolations (closed non-empty input, closed non-empty output) ---------------

/** Classic max-bound extrapolation with one constant per clock (kIgnoreConstant drops a clock). */
void extrapolateMaxBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* max) noexcept;
/** Max-bound extrapolation that also drops diagonal constraints of clocks beyond their constant. */
void diagonalExtrapolateMaxBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* max) noexcept;
/** Lower/upper-bound extrapolation. */
void extrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                         const int32_t* upper) noexcept;
/** Diagonal variant of the lower/upper-bound extrapolation. */
void diagonalExtrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                                 const int32_t* upper) noexcept;
/** Closure (no emptiness test) whose pivots are the clocks k with a[k] or b[k] not ignored. */
void closeUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a,
                    const int32_t* b) noexcept;
/** closeUnignored visiting only the rows marked in rows (a clock bit set): the same matrix when
 * the input was made from a closed non-empty matrix by raising entries, and every row that holds
 * a raised entry that some walk through the pivots could tighten is marked (see extrapolation.cpp). */
void closeRowsUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                        const uint32_t* rows) noexcept;

// ---- minimal constraint graph (closed non-empty input) ------------------------------

/** Writes the minimal constraint graph (graphWords(dim) words) and returns its number of bits. */
uint64_t computeMinimalGraph(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix) noexcept;
/** Clears bits (0,i) of lower bounds that say no more than x_i >= 0; returns the new count. */
uint64_t dropImpliedLowerBounds(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix,
                                uint64_t count) noexcept;
/** Inverse of dropImpliedLowerBounds on a minimal graph; returns the new count. */
uint64_t restoreImpliedLowerBounds(uint32_t* bitMatrix, const packed_bound_t* dbm, uint32_t dim,
                                   uint64_t count) noexcept;
/** Writes the first n set bits as words (row | column << 16) in increasing bit order. */
void graphToIndexPairs(const uint32_t* bitMatrix, size_t n, uint32_t* out, uint32_t dim) noexcept;

}  // namespace dbm::raw
