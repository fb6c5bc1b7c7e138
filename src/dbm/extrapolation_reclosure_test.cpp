// The extrapolations re-close only the rows they raised. Oracle:
// the extrapolations as they were with a full re-closure (every pivot that is
// not ignored, every row, every column), written out here on their own, must
// give the same matrix bit for bit on random closed zones of dimension 1 to 20.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"

// A namespace of the file's own: the test programs compile several files as one unit.
namespace extrapolation_reclosure_test
{
using namespace dbm;
using namespace dbm::oracle;

constexpr int32_t IGN = kIgnoreConstant;

bool isIgnored(int32_t c) { return c == IGN; }
int32_t value(packed_bound_t b) { return b >> 1; }
bool finite(packed_bound_t b) { return b <= kLargestFinite; }
packed_bound_t& entry(Matrix& m, uint32_t dim, uint32_t i, uint32_t j) { return m[i * dim + j]; }

// Lower bound x > c that replaces a lower bound beyond c; x >= 0 when c < 0.
packed_bound_t lowered(int32_t c) { return c >= 0 ? boundLt(-c) : kLeZero; }

// Floyd-Warshall over every pivot k that a or b does not ignore, all rows and columns.
void fullReclosure(Matrix& m, uint32_t dim, const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    for (uint32_t k = 0; k < dim; ++k) {
        if (isIgnored(a[k]) && isIgnored(b[k])) continue;
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                const packed_bound_t x = entry(m, dim, i, k), y = entry(m, dim, k, j);
                if (!finite(x) || !finite(y)) continue;
                const packed_bound_t s = x + y - ((x | y) & 1);
                if (s < entry(m, dim, i, j)) entry(m, dim, i, j) = s;
            }
    }
}

// ---- the extrapolations with full re-closure ------------------------------------------
// Each loosens the matrix in the same order as before and tells whether a
// re-closure follows (raises caused by ignored constants alone do not ask for one).

bool loosenBounds(Matrix& m, uint32_t dim, const std::vector<int32_t>& L, const std::vector<int32_t>& U)
{
    bool close = false;
    for (uint32_t i = 1; i < dim; ++i)
        if (value(entry(m, dim, 0, i)) < -U[i]) {
            entry(m, dim, 0, i) = lowered(U[i]);
            close = close || !isIgnored(U[i]);
        }
    for (uint32_t i = 1; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            if (i == j) continue;
            packed_bound_t& e = entry(m, dim, i, j);
            if (isIgnored(U[j])) {
                e = entry(m, dim, i, 0);
            } else if (value(e) > L[i] && e != kInfinity) {
                e = kInfinity;
                close = close || !isIgnored(L[i]);
            } else if (value(e) < -U[j]) {
                e = boundLt(-U[j]);
                close = true;
            }
        }
    return close;
}

bool loosenDiagonalMax(Matrix& m, uint32_t dim, const std::vector<int32_t>& M)
{
    bool close = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (value(entry(m, dim, 0, i)) < -M[i]) {
            entry(m, dim, i, 0) = kInfinity;
            entry(m, dim, 0, i) = lowered(M[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                entry(m, dim, i, j) = kInfinity;
                close = close || finite(entry(m, dim, j, i));
                entry(m, dim, j, i) = kInfinity;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                packed_bound_t& e = entry(m, dim, i, j);
                if (j != i && finite(e) && value(e) > M[i]) {
                    e = kInfinity;
                    close = true;
                }
            }
        }
    }
    return close;
}

bool loosenDiagonalLU(Matrix& m, uint32_t dim, const std::vector<int32_t>& L, const std::vector<int32_t>& U)
{
    bool close = false;
    const Matrix in = m;  // row 0 is judged as it came in
    for (uint32_t i = 1; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            packed_bound_t& e = entry(m, dim, i, j);
            if (value(in[i]) < -L[i]) {
                e = kInfinity;
            } else if (value(e) > L[i] || value(in[j]) < -U[j]) {
                close = close || finite(e);
                e = kInfinity;
            }
        }
    for (uint32_t j = 1; j < dim; ++j)
        if (value(in[j]) < -U[j]) entry(m, dim, 0, j) = lowered(U[j]);
    return close;
}

enum class Kind { Max, DiagonalMax, LU, DiagonalLU };
const char* name(Kind k)
{
    switch (k) {
        case Kind::Max: return "extrapolateMaxBounds";
        case Kind::DiagonalMax: return "diagonalExtrapolateMaxBounds";
        case Kind::LU: return "extrapolateLUBounds";
        default: return "diagonalExtrapolateLUBounds";
    }
}

// The oracle's result; `loosenedOnly` receives the matrix before the re-closure.
Matrix oracleExtrapolation(Kind k, const Matrix& zone, uint32_t dim, const std::vector<int32_t>& L,
                           const std::vector<int32_t>& U, Matrix& loosenedOnly)
{
    Matrix m = zone;
    bool close = false;
    if (dim > 1) {
        switch (k) {
            case Kind::Max: close = loosenBounds(m, dim, L, L); break;
            case Kind::DiagonalMax: close = loosenDiagonalMax(m, dim, L); break;
            case Kind::LU: close = loosenBounds(m, dim, L, U); break;
            case Kind::DiagonalLU: close = loosenDiagonalLU(m, dim, L, U); break;
        }
    }
    loosenedOnly = m;
    if (close) {
        if (k == Kind::Max || k == Kind::DiagonalMax)
            fullReclosure(m, dim, L, L);
        else
            fullReclosure(m, dim, L, U);
    }
    return m;
}

Matrix libraryExtrapolation(Kind k, const Matrix& zone, uint32_t dim, const std::vector<int32_t>& L,
                            const std::vector<int32_t>& U)
{
    Matrix m = zone;
    switch (k) {
        case Kind::Max: raw::extrapolateMaxBounds(m.data(), dim, L.data()); break;
        case Kind::DiagonalMax: raw::diagonalExtrapolateMaxBounds(m.data(), dim, L.data()); break;
        case Kind::LU: raw::extrapolateLUBounds(m.data(), dim, L.data(), U.data()); break;
        case Kind::DiagonalLU: raw::diagonalExtrapolateLUBounds(m.data(), dim, L.data(), U.data()); break;
    }
    return m;
}

// ---- random inputs ------------------------------------------------------------------

// A closed zone around a random integer valuation p (clocks 0..spread): every
// constraint is one that p satisfies, with a random slack, so the zone is never
// empty and has many finite differences, as zones of a search do. Some zones
// are delayed (no upper bounds), some keep a clock equal to another.
Matrix zoneAroundPoint(std::mt19937& rng, uint32_t dim, int32_t spread)
{
    Matrix m = universal(dim);
    if (dim < 2) return m;
    std::vector<int32_t> p(dim, 0);
    for (uint32_t k = 1; k < dim; ++k) p[k] = std::uniform_int_distribution<int32_t>(0, spread)(rng);
    std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
    std::uniform_int_distribution<int32_t> slack(0, 4);
    const size_t count = std::uniform_int_distribution<size_t>(0, 3 * static_cast<size_t>(dim))(rng);
    for (size_t n = 0; n < count; ++n) {
        const uint32_t i = clock(rng), j = clock(rng);
        if (i == j) continue;
        const int32_t s = slack(rng);
        const bool strict = s > 0 && std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        const packed_bound_t b = makeBound(p[i] - p[j] + s, strict);
        if (b < m[i * dim + j]) m[i * dim + j] = b;
    }
    if (dim > 2 && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        const uint32_t a = 1 + clock(rng) % (dim - 1), b = 1 + clock(rng) % (dim - 1);
        if (a != b) {
            m[a * dim + b] = std::min(m[a * dim + b], boundLe(p[a] - p[b]));
            m[b * dim + a] = std::min(m[b * dim + a], boundLe(p[b] - p[a]));
        }
    }
    const bool nonEmpty = referenceClose(m, dim);
    EXPECT_TRUE(nonEmpty);
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0)
        for (uint32_t i = 1; i < dim; ++i) m[i * dim] = kInfinity;  // delayed
    return m;
}

// Constants of one clock: mostly 0..maxC, sometimes ignored, sometimes negative.
int32_t randomConstant(std::mt19937& rng, int32_t maxC, int ignoreInTen)
{
    const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
    if (roll < ignoreInTen) return IGN;
    if (roll == 9 && std::uniform_int_distribution<int>(0, 3)(rng) == 0)
        return -std::uniform_int_distribution<int32_t>(1, 3)(rng);
    return std::uniform_int_distribution<int32_t>(0, maxC)(rng);
}

// L and U: index 0 is 0; a clock is usually ignored in both or neither, and now
// and then in one of them only.
void randomConstants(std::mt19937& rng, uint32_t dim, int32_t maxC, int ignoreInTen, std::vector<int32_t>& L,
                     std::vector<int32_t>& U)
{
    L.assign(dim, 0);
    U.assign(dim, 0);
    for (uint32_t k = 1; k < dim; ++k) {
        L[k] = randomConstant(rng, maxC, ignoreInTen);
        U[k] = isIgnored(L[k]) ? IGN : randomConstant(rng, maxC, 0);
        if (std::uniform_int_distribution<int>(0, 15)(rng) == 0) {
            if (isIgnored(L[k]))
                L[k] = std::uniform_int_distribution<int32_t>(0, maxC)(rng);
            else
                U[k] = IGN;
        }
    }
}

// ---- tests -------------------------------------------------------------------------------

TEST(ExtrapolationReclosure, SameMatrixAsFullReclosureOnRandomZones)
{
    std::mt19937 rng(4141u);
    // Per kind: cases compared, cases whose re-closure tightened a loosened entry.
    size_t cases[4] = {}, retightened[4] = {};
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 60; ++n) {
            const int32_t spread = std::uniform_int_distribution<int32_t>(2, 30)(rng);
            const Matrix zone = zoneAroundPoint(rng, dim, spread);
            ASSERT_TRUE(referenceIsClosed(zone.data(), dim)) << show(zone, dim);
            std::vector<int32_t> L, U;
            randomConstants(rng, dim, spread, n % 4 == 0 ? 2 : 0, L, U);
            for (Kind k : {Kind::Max, Kind::DiagonalMax, Kind::LU, Kind::DiagonalLU}) {
                Matrix loosened;
                const Matrix expected = oracleExtrapolation(k, zone, dim, L, U, loosened);
                const Matrix got = libraryExtrapolation(k, zone, dim, L, U);
                ASSERT_EQ(got, expected) << name(k) << " dim " << dim << " case " << n << "\nzone\n"
                                         << show(zone, dim) << "expected\n"
                                         << show(expected, dim) << "got\n"
                                         << show(got, dim);
                ++cases[static_cast<int>(k)];
                if (expected != loosened) ++retightened[static_cast<int>(k)];
            }
        }
    // The inputs reach the re-closure's work: each kind re-tightens in many cases.
    for (Kind k : {Kind::Max, Kind::DiagonalMax, Kind::LU, Kind::DiagonalLU})
        EXPECT_GT(retightened[static_cast<int>(k)] * 10, cases[static_cast<int>(k)]) << name(k);
}

// The re-closure alone, on raise patterns that no extrapolation makes. Random
// entries of the marked rows are raised (to a looser bound or to infinity);
// unmarked rows are left alone or emptied (every entry off the diagonal
// infinite); some columns are emptied below row 0 and their entry in row 0
// raised, row 0 staying unmarked unless it has other raised entries. Random
// pivots are ignored. The matrix must equal the full re-closure over the same
// pivots.
TEST(ExtrapolationReclosure, MarkedRowsAloneMatchFullReclosure)
{
    std::mt19937 rng(4142u);
    size_t retightened = 0, cases = 0;
    auto chance = [&](int inTen) { return std::uniform_int_distribution<int>(0, 9)(rng) < inTen; };
    for (uint32_t dim = 1; dim <= 20; ++dim)
        for (int n = 0; n < 80; ++n) {
            const Matrix zone = zoneAroundPoint(rng, dim, 20);
            Matrix m = zone;
            const int density = std::uniform_int_distribution<int>(1, 9)(rng);
            std::vector<bool> marked(dim), emptied(dim), emptiedColumn(dim);
            for (uint32_t k = 1; k < dim; ++k) {
                emptied[k] = chance(2);
                emptiedColumn[k] = chance(1);
            }
            auto raise = [&](packed_bound_t& e) {
                if (chance(4))
                    e = kInfinity;
                else if (finite(e))
                    e += std::uniform_int_distribution<int32_t>(1, 12)(rng);
            };
            for (uint32_t i = 0; i < dim; ++i) {
                marked[i] = !emptied[i] && chance(density);
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i == j) continue;
                    packed_bound_t& e = m[i * dim + j];
                    if (emptied[i] || (i != 0 && emptiedColumn[j])) {
                        e = kInfinity;
                        if (!emptied[i] && finite(zone[i * dim + j])) marked[i] = true;
                    } else if (i == 0 && emptiedColumn[j]) {
                        if (chance(5)) raise(e);
                    } else if (marked[i] && chance(density)) {
                        raise(e);
                    }
                }
            }
            std::vector<uint32_t> rows(raw::bitWords(dim) + 1, 0);
            for (uint32_t k = 0; k < dim; ++k)
                if (marked[k]) raw::setBit(rows.data(), k);
            std::vector<int32_t> a(dim, 0), b(dim, 0);
            for (uint32_t k = 0; k < dim; ++k) {
                const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
                a[k] = roll < 2 ? IGN : 5;
                b[k] = roll < 1 ? 5 : (roll < 3 ? IGN : 5);  // ignored in both, in one, in neither
            }
            const Matrix raised = m;
            Matrix expected = m;
            fullReclosure(expected, dim, a, b);
            raw::closeRowsUnignored(m.data(), dim, a.data(), b.data(), rows.data());
            ASSERT_EQ(m, expected) << "dim " << dim << " case " << n << "\nzone\n"
                                   << show(zone, dim) << "raised\n"
                                   << show(raised, dim);
            ++cases;
            if (expected != raised) ++retightened;
        }
    EXPECT_GT(retightened * 4, cases);
}

}  // namespace extrapolation_reclosure_test
