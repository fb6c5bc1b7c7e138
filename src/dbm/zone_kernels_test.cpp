// The closure kernels (full closure, closure through marked pivots, one pivot,
// re-closure after one tightened entry, the re-closures of the extrapolations)
// relax four entries of a row at a time. Oracle: the one-entry loops they
// replaced, kept here as they were, must leave the same matrix bit for bit and
// return the same answer on random matrices of dimension 1 to 20: closed and
// not closed, empty and non-empty, with infinite, strict and non-strict entries.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"

// A namespace of the file's own: the test programs compile several files as one unit.
namespace zone_kernels_test
{
using namespace dbm;
using oracle::Matrix;
using oracle::show;

// Each test draws a matrix from a seeded generator, copies it, runs a plain loop on one copy and
// the matching raw:: kernel on the other, then compares the matrices word by word and the answers.
// The plain side is layered: plainRelaxRow does the work of a pivot round, rounds make up the
// closures, and the extrapolations end in plainCloseRowsUnignored. Partly relaxed matrices are
// compared too, so the loop order and the early returns of the plain code are part of what is
// checked. Closed, non-empty zones are needed for the extrapolations and for closeAfterConstrain;
// the other closures also get arbitrary matrices.
constexpr int32_t IGN = kIgnoreConstant;

// ---- the one-entry kernels ----------------------------------------------------------------

void plainRelaxRow(packed_bound_t* rowR, const packed_bound_t* rowK, packed_bound_t w, uint32_t dim)
{
    for (uint32_t l = 0; l < dim; ++l) {
        const packed_bound_t b = rowK[l];
        // An infinite entry gives no path and must not reach addFinite. Words compare directly as
        // bounds, the low bit being set for non-strict: w = 7 and b = 4 give 7 + 4 - 1 = 10, a
        // strict bound, which replaces an 11 but not a 10.
        if (isFinite(b)) {
            const packed_bound_t s = addFinite(w, b);
            if (s < rowR[l]) rowR[l] = s;
        }
    }
}

// Relaxes every row but k through pivot k and stops at the first row whose diagonal falls below
// (0,<=). Rows after that one stay unrelaxed, and the tests compare this state as well, so the row
// order and the place of the check must not change.
bool plainPivotRound(packed_bound_t* dbm, uint32_t dim, uint32_t k)
{
    const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
    for (uint32_t i = 0; i < dim; ++i) {
        // Row k is the source for all the other rows. Relaxing it through itself would rewrite it
        // in mid-round if its own diagonal were negative.
        if (i == k) continue;
        packed_bound_t* rowI = dbm + static_cast<size_t>(i) * dim;
        // Taken by value, because relaxing row i can lower this very entry when the diagonal of
        // row k is negative.
        const packed_bound_t w = rowI[k];
        if (isFinite(w)) plainRelaxRow(rowI, rowK, w, dim);
        // Checked also when w is infinite, so a diagonal that was negative on input ends the round
        // too. With (i,k) = (2,<=) and (k,i) = (-3,<=) the diagonal becomes (-1,<=) and the zone
        // is empty.
        if (rowI[i] < kLeZero) return false;
    }
    return true;
}

bool plainClose(packed_bound_t* dbm, uint32_t dim)
{
    // With a single clock the round skips its only row and would never look at the diagonal, so
    // that case is decided here. From dimension 2 on, each row is checked in the round of some
    // other pivot.
    if (dim == 1 && dbm[0] < kLeZero) {
        dbm[0] = kEmptyMark;
        return false;
    }
    for (uint32_t k = 0; k < dim; ++k)
        if (!plainPivotRound(dbm, dim, k)) {
            // Only entry 0 is overwritten; the rest of the matrix keeps the values it had when the
            // round stopped.
            dbm[0] = kEmptyMark;
            return false;
        }
    return true;
}

// Gives the full closure only when no path through an unmarked clock can still improve an entry,
// as in a closed zone whose tightened entries have both clocks marked. Unlike plainClose it leaves
// entry 0 alone on failure, and below dimension 2 it answers true without looking at the diagonal.
bool plainCloseMarked(packed_bound_t* dbm, uint32_t dim, const uint32_t* touched)
{
    if (dim < 2) return true;
    for (uint32_t k = 0; k < dim; ++k)
        if (raw::testBit(touched, k) && !plainPivotRound(dbm, dim, k)) return false;
    return true;
}

// One round and, on failure, the empty mark. In dimension 1 the round has no row to relax, so the
// answer is true whatever the diagonal holds.
bool plainCloseOnePivot(packed_bound_t* dbm, uint32_t dim, uint32_t k)
{
    if (plainPivotRound(dbm, dim, k)) return true;
    dbm[0] = kEmptyMark;
    return false;
}

// Restores closure after entry (i,j) alone was tightened in a closed matrix, in quadratic time. A
// new shortest path uses the step i to j once, so it has the form k, i, j, l: row i is relaxed
// through row j first, then the other rows that gain from the step. The new bound must be finite
// and must not contradict (j,i), since emptiness is not checked.
void plainCloseAfterConstrain(packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j)
{
    // With two clocks there is no third one for a path to reach, and the diagonals cannot fall
    // because the bound agrees with the opposite entry.
    if (dim <= 2) return;
    const packed_bound_t d = dbm[i * dim + j];
    const packed_bound_t* rowJ = dbm + static_cast<size_t>(j) * dim;
    plainRelaxRow(dbm + static_cast<size_t>(i) * dim, rowJ, d, dim);
    for (uint32_t k = 0; k < dim; ++k) {
        // Row j is read by all the other rows and cannot improve itself: a path from j through i
        // back to j is a cycle of at least (0,<=).
        if (k == j) continue;
        packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        const packed_bound_t ki = rowK[i];
        if (!isFinite(ki)) continue;
        const packed_bound_t w = addFinite(ki, d);
        // If (k,j) does not improve, the closed row k already holds bounds as good as w plus row
        // j, and the row is skipped. With d = 3, (k,i) = 2 and (k,j) = 9, w is 5 and the row is
        // relaxed. For k = i the (0,<=) diagonal gives w = d, which is not smaller, so row i is
        // not done twice.
        if (w < rowK[j]) {
            rowK[j] = w;
            plainRelaxRow(rowK, rowJ, w, dim);
        }
    }
}

bool isIgnored(int32_t c) { return c == IGN; }

// Closure rounds without an emptiness check. A pivot is left out only when both arrays ignore it;
// a clock ignored in just one of them still takes part.
void plainCloseUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b)
{
    for (uint32_t k = 0; k < dim; ++k) {
        if (isIgnored(a[k]) && isIgnored(b[k])) continue;
        const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == k) continue;
            packed_bound_t* rowJ = dbm + static_cast<size_t>(j) * dim;
            const packed_bound_t w = rowJ[k];
            if (isFinite(w)) plainRelaxRow(rowJ, rowK, w, dim);
        }
    }
}

// Same pivots as plainCloseUnignored, but only rows marked in the bit set are rewritten. Pivot
// rows are read as they stand, marked or not, so an unmarked row must already be as tight as the
// caller needs it.
void plainCloseRowsUnignored(packed_bound_t* dbm, uint32_t dim, const int32_t* a, const int32_t* b,
                             const uint32_t* rows)
{
    for (uint32_t k = 0; k < dim; ++k) {
        if (isIgnored(a[k]) && isIgnored(b[k])) continue;
        const packed_bound_t* rowK = dbm + static_cast<size_t>(k) * dim;
        for (uint32_t r = 0; r < dim; ++r) {
            if (r == k || !raw::testBit(rows, r)) continue;
            packed_bound_t* rowR = dbm + static_cast<size_t>(r) * dim;
            const packed_bound_t w = rowR[k];
            if (!isFinite(w)) continue;
            for (uint32_t l = 0; l < dim; ++l) {
                const packed_bound_t e = rowK[l];
                // An infinite e gives an infinite s, which is never smaller than the entry, so the
                // row keeps its word just as if the entry had been skipped.
                const packed_bound_t s = isFinite(e) ? addFinite(w, e) : kInfinity;
                rowR[l] = s < rowR[l] ? s : rowR[l];
            }
        }
    }
}

// The extrapolations as they were: one entry at a time, re-closed by the
// one-entry re-closure of the rows they mark.

packed_bound_t droppedLowerBound(int32_t c) { return c >= 0 ? boundLt(-c) : kLeZero; }

// Collects the rows an extrapolation wants tightened again; bits.data() is then the row set of
// plainCloseRowsUnignored. All bits start clear, and marking a row twice does no harm.
struct RowsToClose
{
    std::vector<uint32_t> bits;
    explicit RowsToClose(uint32_t dim): bits(raw::bitWords(dim) + 1, 0) {}
    void mark(uint32_t k) { raw::setBit(bits.data(), k); }
};

// Widens a closed zone by lower and upper constants per clock, row 0 first and then the others.
// The same array passed twice gives the variant with one maximum per clock.
void plainExtrapolateBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lowerConst,
                            const int32_t* upperConst)
{
    if (dim <= 1) return;
    RowsToClose rows(dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (boundValue(dbm[i]) < -upperConst[i]) {
            // Entry i of row 0 bounds 0 minus clock i, so it holds the lower bound negated. With
            // constant 5, (-9,<=) becomes (-5,<): the clock is only known to be above 5.
            dbm[i] = droppedLowerBound(upperConst[i]);
            if (!isIgnored(upperConst[i])) {
                changed = true;
                rows.mark(0);
            }
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        bool raised = false;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            if (isIgnored(upperConst[j])) {
                // This is the bound a path through clock 0 gives when the lower bound of j is
                // (0,<=). Column 0 comes first in the loop, so row[0] has already been widened
                // when it is copied.
                row[j] = row[0];
                continue;
            }
            const int32_t b = boundValue(row[j]);
            // An entry that is already infinite does not count as raised. With lower constant 10,
            // (12,<=) becomes infinite while (10,<=) stays.
            if (b > lowerConst[i] && row[j] != kInfinity) {
                row[j] = kInfinity;
                raised = true;
                if (!isIgnored(lowerConst[i])) changed = true;
            } else if (b < -upperConst[j]) {
                // The entry is raised to the constant instead of dropped: with upper constant 5,
                // (-8,<=) becomes (-5,<).
                row[j] = boundLt(-upperConst[j]);
                raised = true;
                changed = true;
            }
        }
        if (raised) rows.mark(i);
    }
    // Raising entries can leave them looser than a path through other clocks allows. A row may be
    // marked without changed being set, when only ignored constants were involved; then no
    // re-closure runs.
    if (changed) plainCloseRowsUnignored(dbm, dim, lowerConst, upperConst, rows.bits.data());
}

// A clock whose lower bound lies beyond its constant loses its whole row and column outside row 0;
// for the other clocks only entries above the constant go. The pass writes entry i of row 0 only
// at clock i, so each test of a lower bound sees the input value.
void plainDiagonalExtrapolateMaxBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* max)
{
    if (dim <= 1) return;
    RowsToClose rows(dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        if (boundValue(dbm[i]) < -max[i]) {
            row[0] = kInfinity;
            dbm[i] = droppedLowerBound(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                row[j] = kInfinity;
                packed_bound_t& ji = dbm[j * dim + i];
                if (isFinite(ji)) {
                    // Row j lost a finite bound that a path through clock 0 may partly give back,
                    // so it is marked. Row i needs no mark: without a finite entry off the
                    // diagonal, no pivot offers it a path.
                    changed = true;
                    rows.mark(j);
                }
                ji = kInfinity;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                // Only the values are compared, not the strictness: with constant 7, (9,<) is
                // dropped and (7,<=) is kept.
                if (j != i && isFinite(row[j]) && boundValue(row[j]) > max[i]) {
                    row[j] = kInfinity;
                    rows.mark(i);
                    changed = true;
                }
            }
        }
    }
    if (changed) plainCloseRowsUnignored(dbm, dim, max, max, rows.bits.data());
}

// Drops the entry (i,j) when its value exceeds lower[i], or when the lower bound of i or of j lies
// beyond the constant. Row 0 is read throughout the first loop and rewritten only afterwards.
void plainDiagonalExtrapolateLUBounds(packed_bound_t* dbm, uint32_t dim, const int32_t* lower,
                                      const int32_t* upper)
{
    if (dim <= 1) return;
    RowsToClose rows(dim);
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        packed_bound_t* row = dbm + static_cast<size_t>(i) * dim;
        // The whole row goes without being marked, since a row with no finite entry off the
        // diagonal stays as it is in the re-closure.
        if (boundValue(dbm[i]) < -lower[i]) {
            for (uint32_t j = 0; j < dim; ++j)
                if (j != i) row[j] = kInfinity;
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                // The second test looks at clock j alone: with upper[j] = 4 and a row-0 entry of
                // (-6,<=), every other row loses its entry for j.
                if (boundValue(row[j]) > lower[i] || boundValue(dbm[j]) < -upper[j]) {
                    if (isFinite(row[j])) {
                        changed = true;
                        rows.mark(i);
                    }
                    row[j] = kInfinity;
                }
            }
        }
    }
    // Must follow the loop above. Had (-6,<=) already become (-4,<) for upper[j] = 4, the test -4
    // < -4 would fail and the entries for j would wrongly survive.
    for (uint32_t j = 1; j < dim; ++j)
        if (boundValue(dbm[j]) < -upper[j]) dbm[j] = droppedLowerBound(upper[j]);
    // Row 0 is never marked here, so the lower bounds just written stay as they are.
    if (changed) plainCloseRowsUnignored(dbm, dim, lower, upper, rows.bits.data());
}

// ---- random inputs ------------------------------------------------------------------

struct Random
{
    // Every draw advances this state, so adding, removing or moving one changes all later cases of
    // the test. The mapping done by uniform_int_distribution is left to the standard library, so a
    // seed repeats the same cases only with the same library.
    std::mt19937 rng;
    explicit Random(uint32_t seed): rng(seed) {}
    int32_t between(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    // Holds in inTen of ten draws: 0 never holds and 10 always does.
    bool chance(int inTen) { return between(0, 9) < inTen; }
    // Needs dim of at least 1, as the range would otherwise be reversed.
    uint32_t clock(uint32_t dim) { return static_cast<uint32_t>(between(0, static_cast<int32_t>(dim) - 1)); }

    packed_bound_t bound(int32_t lo, int32_t hi) { return makeBound(between(lo, hi), chance(4)); }

    // An arbitrary matrix: diagonal (0,<=) (now and then (0,<) or a negative
    // entry), other entries finite of either strictness or infinite with
    // probability infInTen / 10. Usually not closed, often empty after closure.
    Matrix anyMatrix(uint32_t dim, int infInTen, int32_t spread)
    {
        Matrix m(static_cast<size_t>(dim) * dim);
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                packed_bound_t& e = m[i * dim + j];
                if (i == j)
                    e = chance(1) && chance(3) ? bound(-3, 0) : kLeZero;
                else
                    e = chance(infInTen) ? kInfinity : bound(-spread, spread);
            }
        return m;
    }

    // A closed non-empty zone around an integer valuation, some clocks equal
    // to others, some zones delayed (row-0 lower bounds, no upper bounds).
    Matrix closedZone(uint32_t dim, int32_t spread)
    {
        Matrix m = oracle::universal(dim);
        if (dim < 2) return m;
        std::vector<int32_t> p(dim, 0);
        // p[0] stays 0, the value of the reference clock. Every bound added below admits p, which
        // is what keeps the zone non-empty.
        for (uint32_t k = 1; k < dim; ++k) p[k] = between(0, spread);
        const int32_t count = between(0, 3 * static_cast<int32_t>(dim));
        for (int32_t n = 0; n < count; ++n) {
            const uint32_t i = clock(dim), j = clock(dim);
            if (i == j) continue;
            const int32_t s = between(0, 4);
            // With s = 0 the valuation meets the bound exactly, so the bound must be non-strict.
            // For p[i] = 7, p[j] = 3 and s = 2 the bound is 6, and either strictness admits the
            // difference 4.
            const packed_bound_t b = makeBound(p[i] - p[j] + s, s > 0 && chance(3));
            if (b < m[i * dim + j]) m[i * dim + j] = b;
        }
        const bool nonEmpty = oracle::referenceClose(m, dim);
        EXPECT_TRUE(nonEmpty);
        if (chance(3)) {
            // Dropping the upper bounds keeps the matrix closed: a path through clock 0 now starts
            // with an infinite step, and a path to clock 0 ends with one.
            for (uint32_t i = 1; i < dim; ++i) m[i * dim] = kInfinity;
        }
        return m;
    }

    // A bound for entry (i,j) of a closed zone tighter than the entry: mostly
    // consistent with (j,i), sometimes contradicting it.
    packed_bound_t tighterBound(const Matrix& m, uint32_t dim, uint32_t i, uint32_t j)
    {
        const packed_bound_t e = m[i * dim + j], back = m[j * dim + i];
        const int32_t hi = isFinite(e) ? boundValue(e) : (isFinite(back) ? -boundValue(back) + 30 : 30);
        // The negated opposite bound is the smallest difference the zone allows; going 3 below it
        // can contradict the zone. For e = (8,<=) and back = (-2,<=) the range is 2 to 8, or -1 to
        // 8. The two entries must not contradict each other on entry, or lo could exceed hi.
        const int32_t lo = isFinite(back) ? -boundValue(back) - (chance(2) ? 3 : 0) : hi - 30;
        packed_bound_t b = makeBound(between(lo, hi), chance(4));
        // One word less is the next tighter bound, from (8,<=) to (8,<), so the result is always
        // smaller than the entry. It can contradict the opposite entry even when lo was not
        // lowered.
        if (b >= e) b = e - 1;
        return b;
    }

    // A closed non-empty zone with random entries raised or made infinite:
    // not closed, never empty.
    Matrix loosenedZone(uint32_t dim, int32_t spread)
    {
        Matrix m = closedZone(dim, spread);
        const int inTen = between(1, 6);
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                packed_bound_t& e = m[i * dim + j];
                if (i == j || !isFinite(e) || !chance(inTen)) continue;
                // Adding to the word raises the value, the strictness or both, never tightening
                // the bound, so every point of the zone stays in it.
                e = chance(3) ? kInfinity : e + between(1, 12);
            }
        return m;
    }

    // A constant of one clock: mostly 0..maxC, sometimes ignored, now and then negative.
    int32_t constant(int32_t maxC, int ignoreInTen)
    {
        if (chance(ignoreInTen)) return IGN;
        if (chance(1) && chance(3)) return -between(1, 3);
        return between(0, maxC);
    }

    std::vector<int32_t> constants(uint32_t dim)
    {
        std::vector<int32_t> c(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) c[k] = chance(3) ? IGN : between(0, 20);
        return c;
    }

    std::vector<uint32_t> bits(uint32_t dim, int inTen)
    {
        std::vector<uint32_t> b(raw::bitWords(dim) + 1, 0);
        for (uint32_t k = 0; k < dim; ++k)
            if (chance(inTen)) raw::setBit(b.data(), k);
        return b;
    }
};

// Uses dim and n from the scope of the caller. ASSERT_TRUE returns from the enclosing function, so
// the first mismatch ends the test. Arguments are evaluated more than once; pass plain variables.
#define EXPECT_SAME_RUN(what, in, expected, got, expectedAnswer, gotAnswer)                        \
    ASSERT_TRUE((expected) == (got) && (expectedAnswer) == (gotAnswer))                              \
        << what << " dim " << dim << " case " << n << " answer " << (expectedAnswer) << " / "        \
        << (gotAnswer) << "\ninput\n"                                                                \
        << show(in, dim) << "expected\n"                                                           \
        << show(expected, dim) << "got\n"                                                          \
        << show(got, dim)

// ---- tests -------------------------------------------------------------------------------

// Full closure, marked pivots and one pivot on arbitrary matrices: same matrix
// (also the partly relaxed one left behind when a row turns out empty) and
// same answer.
TEST(ZoneKernels, ClosuresOfArbitraryMatricesMatchOneEntryLoops)
{
    Random r(20261213u);
    size_t empties = 0, cases = 0;
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 150; ++n) {
            const Matrix in = n % 2 == 0 ? r.anyMatrix(dim, r.between(0, 9), n % 3 == 0 ? 5 : 60)
                                         : r.loosenedZone(dim, r.between(2, 40));
            {
                Matrix expected = in, got = in;
                const bool e = plainClose(expected.data(), dim), g = raw::close(got.data(), dim);
                EXPECT_SAME_RUN("close", in, expected, got, e, g);
                ++cases;
                if (!e) ++empties;
            }
            {
                // The marks are random and unrelated to the matrix, so the result need not be
                // closed; the test only asks that both sides run the same rounds.
                const std::vector<uint32_t> touched = r.bits(dim, r.between(1, 9));
                Matrix expected = in, got = in;
                const bool e = plainCloseMarked(expected.data(), dim, touched.data());
                const bool g = raw::closeMarked(got.data(), dim, touched.data());
                EXPECT_SAME_RUN("closeMarked", in, expected, got, e, g);
            }
            {
                const uint32_t k = r.clock(dim);
                Matrix expected = in, got = in;
                const bool e = plainCloseOnePivot(expected.data(), dim, k);
                const bool g = raw::closeOnePivot(got.data(), dim, k);
                EXPECT_SAME_RUN("closeOnePivot", in, expected, got, e, g);
            }
        }
    // Both outcomes are well represented.
    EXPECT_GT(empties * 5, cases);
    // Of the 3000 cases more than 600 must be non-empty, and more than 600 empty by the line
    // above, so that neither path of the kernels goes nearly untested.
    EXPECT_GT((cases - empties) * 5, cases);
}

// Tightening closed zones: one entry (closeAfterConstrain directly and through
// constrain) and several entries closed through their marked clocks.
TEST(ZoneKernels, ReclosureAfterTighteningClosedZonesMatchesOneEntryLoops)
{
    Random r(4141u);
    size_t changed = 0, cases = 0, empties = 0;
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 150; ++n) {
            const Matrix zone = r.closedZone(dim, r.between(2, 40));
            if (dim < 2) {
                Matrix got = zone;
                raw::closeAfterConstrain(got.data(), dim, 0, 0);
                ASSERT_EQ(got, zone);
                continue;
            }
            uint32_t i = r.clock(dim), j = r.clock(dim);
            // Takes the next clock, wrapping round: in dimension 5, i = 4 gives j = 0.
            if (i == j) j = (i + 1) % dim;
            const packed_bound_t b = r.tighterBound(zone, dim, i, j);
            Matrix in = zone;
            in[i * dim + j] = b;
            // closeAfterConstrain does not detect emptiness, so contradicting bounds are left to
            // the constrain check below.
            if (!contradicts(b, zone[j * dim + i])) {
                Matrix expected = in, got = in;
                plainCloseAfterConstrain(expected.data(), dim, i, j);
                raw::closeAfterConstrain(got.data(), dim, i, j);
                EXPECT_SAME_RUN("closeAfterConstrain", in, expected, got, true, true);
                ASSERT_TRUE(oracle::referenceIsClosed(got.data(), dim)) << show(got, dim);
                ++cases;
                // The input already holds the tightened entry, so this counts the cases where the
                // re-closure altered something else.
                if (got != in) ++changed;
            }
            {
                Matrix expected = zone, got = zone;
                bool e = true;
                if (b < expected[i * dim + j]) {
                    expected[i * dim + j] = b;
                    if (contradicts(b, expected[j * dim + i])) {
                        // The contradicting bound stays written and no re-closure runs; constrain
                        // must leave exactly this matrix.
                        expected[0] = kEmptyMark;
                        e = false;
                    } else {
                        plainCloseAfterConstrain(expected.data(), dim, i, j);
                    }
                }
                const bool g = raw::constrain(got.data(), dim, i, j, b);
                EXPECT_SAME_RUN("constrain", zone, expected, got, e, g);
            }
            {
                // Several tightened entries, each consistent with the opposite
                // entry as it stands, closed through the marked clocks.
                Matrix expected = zone;
                std::vector<uint32_t> touched(raw::bitWords(dim) + 1, 0);
                const int count = r.between(2, 6);
                for (int c = 0; c < count; ++c) {
                    uint32_t a = r.clock(dim), z = r.clock(dim);
                    if (a == z) z = (a + 1) % dim;
                    const packed_bound_t t = r.tighterBound(expected, dim, a, z);
                    // This excludes only contradictions between two clocks. Three entries such as
                    // 1, 1 and -3 round a cycle still make the zone empty, and closeMarked has to
                    // find that.
                    if (contradicts(t, expected[z * dim + a])) continue;
                    expected[a * dim + z] = t;
                    // Both ends are marked because a path over the new entry can pass through
                    // either clock as a pivot.
                    raw::setBit(touched.data(), a);
                    raw::setBit(touched.data(), z);
                }
                const Matrix tightened = expected;
                Matrix got = expected;
                const bool e = plainCloseMarked(expected.data(), dim, touched.data());
                const bool g = raw::closeMarked(got.data(), dim, touched.data());
                EXPECT_SAME_RUN("closeMarked after tightening", tightened, expected, got, e, g);
                if (!e) ++empties;
            }
        }
    EXPECT_GT(changed * 2, cases);
    EXPECT_GT(empties, 0u);
}

// The re-closures of the extrapolations on arbitrary matrices (they compute
// the same rounds on any input), with random ignored pivots and marked rows.
TEST(ZoneKernels, UnignoredReclosuresMatchOneEntryLoops)
{
    Random r(777u);
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 150; ++n) {
            const Matrix in = n % 3 == 0   ? r.anyMatrix(dim, r.between(0, 9), 40)
                              : n % 3 == 1 ? r.loosenedZone(dim, 30)
                                           : r.closedZone(dim, 30);
            const std::vector<int32_t> a = r.constants(dim), b = r.constants(dim);
            {
                Matrix expected = in, got = in;
                plainCloseUnignored(expected.data(), dim, a.data(), b.data());
                raw::closeUnignored(got.data(), dim, a.data(), b.data());
                EXPECT_SAME_RUN("closeUnignored", in, expected, got, true, true);
            }
            {
                // The range includes 0 and 10, so sets with no row and with every row occur too.
                const std::vector<uint32_t> rows = r.bits(dim, r.between(0, 10));
                Matrix expected = in, got = in;
                plainCloseRowsUnignored(expected.data(), dim, a.data(), b.data(), rows.data());
                raw::closeRowsUnignored(got.data(), dim, a.data(), b.data(), rows.data());
                EXPECT_SAME_RUN("closeRowsUnignored", in, expected, got, true, true);
            }
        }
}

// The extrapolations on closed non-empty zones (what they accept), with
// lower and upper constants below, among and above the zone's bounds, some
// ignored, some negative, and delayed zones as a search makes them.
TEST(ZoneKernels, ExtrapolationsMatchOneEntryPasses)
{
    Random r(5151u);
    size_t changed[4] = {}, cases = 0;
    const char* names[4] = {"extrapolateMaxBounds", "extrapolateLUBounds", "diagonalExtrapolateMaxBounds",
                            "diagonalExtrapolateLUBounds"};
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 120; ++n) {
            const int32_t spread = r.between(2, 30);
            const Matrix in = r.closedZone(dim, spread);
            const int ignoreInTen = n % 4 == 0 ? 3 : 0;
            std::vector<int32_t> L(dim, 0), U(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                L[k] = r.constant(spread, ignoreInTen);
                // An ignored lower constant usually makes the upper one ignored as well, so the
                // pivot is skipped; the remaining draws give clocks with just one constant
                // ignored.
                U[k] = isIgnored(L[k]) && !r.chance(1) ? IGN : r.constant(spread, r.chance(1) ? 5 : 0);
            }
            for (int kind = 0; kind < 4; ++kind) {
                Matrix expected = in, got = in;
                switch (kind) {
                    case 0:
                        plainExtrapolateBounds(expected.data(), dim, L.data(), L.data());
                        raw::extrapolateMaxBounds(got.data(), dim, L.data());
                        break;
                    case 1:
                        plainExtrapolateBounds(expected.data(), dim, L.data(), U.data());
                        raw::extrapolateLUBounds(got.data(), dim, L.data(), U.data());
                        break;
                    case 2:
                        plainDiagonalExtrapolateMaxBounds(expected.data(), dim, L.data());
                        raw::diagonalExtrapolateMaxBounds(got.data(), dim, L.data());
                        break;
                    default:
                        plainDiagonalExtrapolateLUBounds(expected.data(), dim, L.data(), U.data());
                        raw::diagonalExtrapolateLUBounds(got.data(), dim, L.data(), U.data());
                        break;
                }
                EXPECT_SAME_RUN(names[kind], in, expected, got, true, true);
                if (got != in) ++changed[kind];
            }
            ++cases;
        }
    // Each extrapolation must change more than 1200 of the 2400 zones; otherwise equal results
    // would mostly show that nothing was done.
    for (int kind = 0; kind < 4; ++kind) EXPECT_GT(changed[kind] * 2, cases) << names[kind];
}

}  // namespace zone_kernels_test
