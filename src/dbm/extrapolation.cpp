// Zone extrapolations: widen a closed zone by forgetting bounds beyond the
// largest constants that the model compares each clock with.

#include "dbm/dbm_raw.h"

#include <cstring>

#include "dbm/matrix_entry.h"
#include "dbm/relax_row.h"
#include "dbm/stack_buffer.h"

namespace dbm::raw
{
namespace
{
inline bool ignored(int32_t c) noexcept { return c == kIgnoreConstant; }

void closeRowsSkippingPivots(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                             const uint32_t* rows, const uint32_t* idlePivots) noexcept;

// Declares `name`, a cleared clock bit set of the rows that the re-closure
// after an extrapolation has to visit, on the stack of the caller.
// Up to 32 clocks it is a single word, cleared without a call.
#define VELTRA_ROWS_TO_CLOSE(name, dim)                               \
    const size_t name##Words = bitWords(dim) == 0 ? 1 : bitWords(dim); \
    uint32_t* name = VELTRA_STACK_WORDS(uint32_t, name##Words);        \
    if (name##Words == 1)                                              \
        name[0] = 0;                                                   \
    else                                                               \
        std::memset(name, 0, sizeof(uint32_t) * name##Words)

// Lower bound x_i > c for c >= 0; plain x_i >= 0 otherwise (also for ignored clocks).
inline packed_bound_t droppedLowerBound(int32_t c) noexcept
{
    return c >= 0 ? boundLt(-c) : kLeZero;
}

// Row i of the diagonal extrapolations: every entry off the diagonal whose
// value is above `limit`, or (withColumns) that lies in a column marked -1 in
// columnDropped, becomes infinite; the max-bound variant writes finite entries
// only. Returns true when a finite entry was dropped. Four entries at a time;
// the last entries as the last four of the row, judged on the row as it came
// in and written last (an entry covered twice gets the same word twice, and is
// counted once more, which does not change the answer).
template <bool withColumns>
bool dropBoundsBeyond(packed_bound_t* row, uint32_t i, int32_t limit, const int32_t* columnDropped,
                      uint32_t dim) noexcept
{
    if (dim < 4) {
        bool any = false;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            const packed_bound_t e = row[j];
            bool drop = boundValue(e) > limit;
            if constexpr (withColumns) drop = drop || columnDropped[j] != 0;
            if (drop && isFinite(e)) any = true;
            if (drop && (withColumns || isFinite(e))) row[j] = kInfinity;
        }
        return any;
    }
    using detail::BoundLanes;
    const BoundLanes limitLanes = BoundLanes{} + limit;
    const BoundLanes largestFinite = BoundLanes{} + kLargestFinite;
    const BoundLanes infinity = BoundLanes{} + kInfinity;
    const BoundLanes diagonal = BoundLanes{} + static_cast<int32_t>(i);
    const BoundLanes lane = {0, 1, 2, 3};
    BoundLanes dropped{};
    // Entries j .. j+3 after the drop (not stored).
    auto afterDrop = [&](uint32_t j) {
        BoundLanes e;
        std::memcpy(&e, row + j, sizeof e);
        BoundLanes drop = (e >> 1) > limitLanes;
        if constexpr (withColumns) {
            BoundLanes c;
            std::memcpy(&c, columnDropped + j, sizeof c);
            drop |= c;
        }
        drop &= (lane + static_cast<int32_t>(j)) != diagonal;
        const BoundLanes finite = e <= largestFinite;
        dropped |= drop & finite;
        if constexpr (!withColumns) drop &= finite;
        return drop ? infinity : e;
    };
    detail::rewriteRowByFours(row, dim, afterDrop);
    uint64_t halves[2];
    std::memcpy(halves, &dropped, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Row i without any bound: every entry but the diagonal one becomes infinite.
void dropRow(packed_bound_t* row, uint32_t i, uint32_t dim) noexcept
{
    if (dim < 4) {
        for (uint32_t j = 0; j < dim; ++j)
            if (j != i) row[j] = kInfinity;
        return;
    }
    // The diagonal entry is written back within its four, so that the row is
    // written in whole fours only (later reads of four entries find them).
    using detail::BoundLanes;
    const BoundLanes infinity = BoundLanes{} + kInfinity;
    const BoundLanes lane = {0, 1, 2, 3};
    const uint32_t diagonalFour = i < dim - 4 ? i & ~3u : dim - 4;
    const BoundLanes withDiagonal = (lane + static_cast<int32_t>(diagonalFour)) == static_cast<int32_t>(i)
                                        ? BoundLanes{} + row[i]
                                        : infinity;
    for (uint32_t j = 0; j + 4 <= dim; j += 4) std::memcpy(row + j, &infinity, sizeof infinity);
    if (dim % 4 != 0) std::memcpy(row + dim - 4, &infinity, sizeof infinity);
    std::memcpy(row + diagonalFour, &withDiagonal, sizeof withDiagonal);
}

// Max-bound and lower/upper-bound extrapolation share their pass: lowerConst
// decides which bounds of row i are dropped, upperConst which lower bounds are
// lowered (and which clocks are ignored).
void extrapolateBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lowerConst,
                       const int32_t* upperConst) noexcept
{
    if (dim <= 1) return;
    VELTRA_ROWS_TO_CLOSE(rows, dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (boundValue(dbm[i]) < -upperConst[i]) {
            dbm[i] = droppedLowerBound(upperConst[i]);
            if (!ignored(upperConst[i])) {
                changed = true;
                setBit(rows, 0);
            }
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        bool raised = false;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            if (ignored(upperConst[j])) {
                // Column 0 (the reference clock) is never ignored. Copying it
                // does not mark the row (see the note on the re-closure).
                row[j] = row[0];
                continue;
            }
            const int32_t b = boundValue(row[j]);
            if (b > lowerConst[i] && row[j] != kInfinity) {
                row[j] = kInfinity;
                raised = true;
                if (!ignored(lowerConst[i])) changed = true;
            } else if (b < -upperConst[j]) {
                row[j] = boundLt(-upperConst[j]);
                raised = true;
                changed = true;
            }
        }
        if (raised) setBit(rows, i);
    }
    if (changed) closeRowsUnignored(dbm, dim, lowerConst, upperConst, rows);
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
    // Rows to re-close: those where a bound was dropped. Not the row of a
    // clock above its constant (left without any bound) nor row 0 (its raised
    // entries are lower bounds of such clocks, whose columns are left empty).
    VELTRA_ROWS_TO_CLOSE(rows, dim);
    VELTRA_ROWS_TO_CLOSE(wiped, dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -max[i]) {
            // Clock i is above its constant: only its lower bound survives.
            setBit(wiped, i);
            row[0] = kInfinity;
            dbm[i] = droppedLowerBound(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                row[j] = kInfinity;
                packed_bound_t& ji = at(dbm, dim, j, i);
                if (isFinite(ji)) {
                    changed = true;
                    setBit(rows, j);
                }
                ji = kInfinity;
            }
        } else if (dropBoundsBeyond<false>(row, i, max[i], nullptr, dim)) {
            setBit(rows, i);
            changed = true;
        }
    }
    if (changed) closeRowsSkippingPivots(dbm, dim, max, max, rows, wiped);
}

void diagonalExtrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                                 const int32_t* upper) noexcept
{
    if (dim <= 1) return;
    // Rows to re-close: those where a finite bound was dropped. Not the rows
    // left without any bound nor row 0 (its raised entries are lower bounds of
    // clocks above their U, whose columns are left empty below row 0).
    VELTRA_ROWS_TO_CLOSE(rows, dim);
    VELTRA_ROWS_TO_CLOSE(wiped, dim);
    // Row 0 is read as it was on entry: it is only written in the last pass.
    // Column j loses every entry below row 0 when x_j lies above U(j).
    int32_t* columnDropped = VELTRA_STACK_WORDS(int32_t, dim);
    for (uint32_t j = 0; j < dim; ++j) columnDropped[j] = boundValue(dbm[j]) < -upper[j] ? -1 : 0;
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -lower[i]) {
            dropRow(row, i, dim);
            setBit(wiped, i);
        } else if (dropBoundsBeyond<true>(row, i, lower[i], columnDropped, dim)) {
            changed = true;
            setBit(rows, i);
        }
    }
    for (uint32_t j = 1; j < dim; ++j)
        if (columnDropped[j] != 0) dbm[j] = droppedLowerBound(upper[j]);
    if (changed) closeRowsSkippingPivots(dbm, dim, lower, upper, rows, wiped);
}

// Re-closure after an extrapolation.
//
// Let M be the closed non-empty input and M' the matrix after the
// extrapolation raised some of its entries (M' >= M entry-wise, so M' has no
// negative cycle either). closeUnignored(M') is Floyd-Warshall restricted to
// the pivots P = {k : a[k] or b[k] not ignored}: the round through pivot k sets
// (r,l) := min((r,l), (r,k) + (k,l)) for r != k. At every step each entry
// (r,l) of its working matrix is the weight of some walk from r to l in M'
// (the direct entry being the walk of one step). So an entry such that no
// walk from r to l in M' is tighter than M'(r,l) is never changed by any
// round, and a row made of such entries alone is never written. Four kinds
// of entries are like that:
//  - an entry the extrapolation did not raise: a walk in M' is no tighter
//    than the same walk in M, which is no tighter than M(r,l) = M'(r,l)
//    because M is closed;
//  - any entry of a row whose entries off the diagonal are all infinite: no
//    walk leaves r with a finite bound;
//  - entry (0,j) when every entry (k,j), k != 0 and k != j, is infinite: a
//    walk into j ends with the step from 0, after a cycle through 0 that is
//    not negative;
//  - entry (r,j) of a clock j with an ignored upper constant, when (r,0) is
//    never changed (as the diagonal entry (0,0) is not): the extrapolation
//    made column j a copy of column 0 with (0,j) = (0,<=), so a walk into j
//    weighs what the same walk into 0 weighs, and (r,j) = (r,0).
// closeRowsUnignored runs the same rounds in the same order over the rows
// that the caller marked, every row that holds any other entry being among
// them, and leaves the others alone. Since the skipped rows are never written
// by closeUnignored, and a round reads row k and column k only, the matrices
// agree bit for bit after every round, not only at the end. Each extrapolation
// marks the rows where it raised a bound that is not of the kinds above: the
// work is |P| times the marked rows with a finite entry in column k, instead
// of all rows. Every column of a marked row is visited: in the zones of a
// search nearly every column holds a raised entry, so tracking the columns
// too would cost more than it saves.
//
// A row whose entries off the diagonal are all infinite stays so (it is not
// marked), and the round through its clock k changes nothing: (r,k) + (k,k)
// is (r,k) itself, (k,k) being (0,<=). The diagonal extrapolations leave such
// rows behind for the clocks beyond their constants and pass them as idle
// pivots, whose rounds are skipped.
namespace
{
void closeRowsSkippingPivots(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                             const uint32_t* rows, const uint32_t* idlePivots) noexcept
{
    uint32_t* rowList = VELTRA_STACK_WORDS(uint32_t, dim);
    uint32_t nRows = 0;
    for (uint32_t k = 0; k < dim; ++k)
        if (testBit(rows, k)) rowList[nRows++] = k;
    if (nRows == 0) return;
    for (uint32_t k = 0; k < dim; ++k) {
        if (ignored(a[k]) && ignored(b[k])) continue;
        if (idlePivots != nullptr && testBit(idlePivots, k)) continue;
        const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        for (uint32_t n = 0; n < nRows; ++n) {
            const uint32_t r = rowList[n];
            if (r == k) continue;
            packed_bound_t* rowR = dbm + static_cast<size_t>(r) * dim;
            const packed_bound_t w = rowR[k];
            if (!isFinite(w)) continue;
            // Four entries at a time; entries (r,k) and (r,r) keep their value
            // ((k,k) is (0,<=) and no cycle is negative).
            detail::relaxRowByPivot(rowR, rowK, w, dim);
        }
    }
}
}  // namespace

void closeRowsUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                        const uint32_t* rows) noexcept
{
    closeRowsSkippingPivots(dbm, dim, a, b, rows, nullptr);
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
            detail::relaxRowByPivot(rowJ, rowK, w, dim);
        }
    }
}

}  // namespace dbm::raw

#undef VELTRA_ROWS_TO_CLOSE
