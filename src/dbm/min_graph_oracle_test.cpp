// The minimal constraint graph against the straightforward kernel it replaced
// (kept below as the reference): the same bits and count on random closed
// zones of dimension 1 to 20 (and a few up to 80) of every shape (equal clocks, points, unbounded
// clocks, strict and non-strict mixes, large constants), and the graph alone
// closes back to the zone.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"

namespace min_graph_oracle_test
{
using namespace dbm;
using namespace dbm::oracle;

// ---- reference: the plain kernel, one scalar redundancy test per edge -----------

namespace reference
{
constexpr uint32_t kEnd = 0xffffffffu;
constexpr uint32_t kUnassigned = 0xfffffffeu;

packed_bound_t at(const packed_bound_t* dbm, uint32_t dim, uint32_t i, uint32_t j)
{
    return dbm[static_cast<size_t>(i) * dim + j];
}

void setBit(uint32_t* bits, uint32_t k) { bits[k >> 5] |= 1u << (k & 31); }

uint32_t buildClasses(const packed_bound_t* dbm, uint32_t dim, uint32_t* reps, uint32_t* next)
{
    for (uint32_t i = 0; i < dim; ++i) next[i] = kUnassigned;
    uint32_t nReps = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        if (next[i] != kUnassigned) continue;
        reps[nReps++] = i;
        uint32_t last = i;
        for (uint32_t k = i + 1; k < dim; ++k) {
            if (next[k] != kUnassigned) continue;
            const packed_bound_t ik = at(dbm, dim, i, k);
            const packed_bound_t ki = at(dbm, dim, k, i);
            if (isFinite(ik) && isFinite(ki) && boundValue(ik) + boundValue(ki) == 0) {
                next[last] = k;
                last = k;
            }
        }
        next[last] = kEnd;
    }
    return nReps;
}

uint64_t computeMinimalGraph(const packed_bound_t* dbm, uint32_t dim, uint32_t* bitMatrix)
{
    if (dim <= 1) {
        bitMatrix[0] = 0;
        return 0;
    }
    if (dim == 2) {
        if (isFinite(dbm[2])) {
            bitMatrix[0] = 6;
            return 2;
        }
        bitMatrix[0] = 2;
        return 1;
    }
    const size_t words = raw::graphWords(dim);
    std::fill(bitMatrix, bitMatrix + words, 0u);
    std::vector<uint32_t> reps(dim), next(dim);
    const uint32_t nReps = buildClasses(dbm, dim, reps.data(), next.data());
    for (uint32_t a = 0; a < nReps; ++a) {
        const uint32_t c = reps[a];
        for (uint32_t b = 0; b < nReps; ++b) {
            if (a == b) continue;
            const uint32_t r = reps[b];
            const packed_bound_t cr = at(dbm, dim, c, r);
            if (!isFinite(cr)) continue;
            bool redundant = false;
            for (uint32_t s3 = 0; s3 < nReps && !redundant; ++s3) {
                if (s3 == a || s3 == b) continue;
                const uint32_t s = reps[s3];
                const packed_bound_t cs = at(dbm, dim, c, s);
                const packed_bound_t sr = at(dbm, dim, s, r);
                redundant = isFinite(cs) && isFinite(sr) && addFinite(cs, sr) <= cr;
            }
            if (!redundant) setBit(bitMatrix, c * dim + r);
        }
    }
    for (uint32_t a = 0; a < nReps; ++a) {
        const uint32_t rep = reps[a];
        if (next[rep] == kEnd) continue;
        uint32_t m = rep;
        while (next[m] != kEnd) {
            setBit(bitMatrix, m * dim + next[m]);
            m = next[m];
        }
        setBit(bitMatrix, m * dim + rep);
    }
    uint64_t n = 0;
    for (size_t w = 0; w < words; ++w) n += static_cast<uint64_t>(__builtin_popcount(bitMatrix[w]));
    return n;
}
}  // namespace reference

// ---- random closed zones of several shapes ---------------------------------------------

enum class Shape { Constraints, EqualClocks, Point, Unbounded, DenseTies, Strict, Large, Count };

const char* shapeName(Shape s)
{
    static const char* const names[] = {"constraints", "equal clocks", "point",  "unbounded",
                                        "dense ties",  "strict",       "large"};
    return names[static_cast<int>(s)];
}

void tighten(Matrix& m, uint32_t dim, uint32_t i, uint32_t j, packed_bound_t b)
{
    m[i * dim + j] = std::min(m[i * dim + j], b);
}

// A zone of the given shape around a random integer point p (p[0] = 0), so
// that it is never empty: each constraint x_i - x_j <= p_i - p_j + slack
// holds at p (strict only with some slack); slack 0 makes ties.
Matrix randomZone(std::mt19937& rng, uint32_t dim, Shape shape)
{
    const auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    Matrix m = universal(dim);
    if (dim < 2) return m;
    const int32_t constant = shape == Shape::Large ? 1 << 24 : 8;
    std::vector<int32_t> p(dim, 0);
    for (uint32_t k = 1; k < dim; ++k) p[k] = pick(0, constant);
    const auto through = [&](uint32_t i, uint32_t j, int32_t slack, bool strict) {
        tighten(m, dim, i, j, makeBound(p[i] - p[j] + slack, strict && slack > 0));
    };
    const int32_t maxSlack = shape == Shape::DenseTies ? 1 : constant;
    const int32_t count = shape == Shape::DenseTies ? 4 * static_cast<int32_t>(dim)
                                                    : pick(0, 2 * static_cast<int32_t>(dim));
    const int32_t last = static_cast<int32_t>(dim) - 1;
    for (int32_t n = 0; n < count; ++n) {
        const uint32_t i = static_cast<uint32_t>(pick(0, last));
        const uint32_t j = static_cast<uint32_t>(pick(0, last));
        if (i == j) continue;
        const int32_t slack = pick(0, maxSlack);
        const bool strict = shape == Shape::Strict ? true
                            : shape == Shape::DenseTies ? false
                                                        : pick(0, 2) == 0;
        through(i, j, shape == Shape::Strict ? std::max(slack, 1) : slack, strict);
    }
    if (shape == Shape::EqualClocks) {
        // A few classes: each clock joins an earlier clock (maybe the reference
        // clock) at its distance in p, or stays on its own.
        for (uint32_t k = 1; k < dim; ++k) {
            if (pick(0, 2) == 0) continue;
            const uint32_t to = static_cast<uint32_t>(pick(0, static_cast<int32_t>(k) - 1));
            through(k, to, 0, false);
            through(to, k, 0, false);
        }
    }
    if (shape == Shape::Point) {
        for (uint32_t k = 1; k < dim; ++k) {
            through(k, 0, 0, false);
            through(0, k, 0, false);
        }
    }
    referenceClose(m, dim);
    if (shape == Shape::Unbounded)  // no upper bounds: still closed
        for (uint32_t i = 1; i < dim; ++i) m[i * dim] = kInfinity;
    return m;
}

// Closure of the graph's entries alone, every other entry unbounded.
Matrix closeGraph(const Matrix& m, uint32_t dim, const std::vector<uint32_t>& bits)
{
    Matrix c(m.size(), kInfinity);
    for (uint32_t i = 0; i < dim; ++i) c[i * dim + i] = kLeZero;
    for (uint32_t k = 0; k < dim * dim; ++k)
        if ((bits[k >> 5] >> (k & 31)) & 1u) c[k] = m[k];
    referenceClose(c, dim);
    return c;
}

class MinimalGraphAgainstReference : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(MinimalGraphAgainstReference, SameGraphAndItClosesToTheZone)
{
    const uint32_t dim = GetParam();
    std::mt19937 rng(9100u + dim);
    const size_t words = raw::graphWords(dim);
    for (int shape = 0; shape < static_cast<int>(Shape::Count); ++shape) {
        for (int n = 0; n < (dim <= 20 ? 60 : 8); ++n) {
            const Matrix z = randomZone(rng, dim, static_cast<Shape>(shape));
            ASSERT_TRUE(referenceIsClosed(z.data(), dim));
            std::vector<uint32_t> want(words, 0xa5a5a5a5u), got(words, 0x5a5a5a5au);
            const uint64_t wantCount = reference::computeMinimalGraph(z.data(), dim, want.data());
            const uint64_t gotCount = raw::computeMinimalGraph(z.data(), dim, got.data());
            ASSERT_EQ(gotCount, wantCount) << shapeName(static_cast<Shape>(shape)) << "\n"
                                           << show(z, dim);
            ASSERT_EQ(got, want) << shapeName(static_cast<Shape>(shape)) << "\n" << show(z, dim);
            if (dim >= 2) {
                ASSERT_EQ(closeGraph(z, dim, got), z)
                    << shapeName(static_cast<Shape>(shape)) << "\n" << show(z, dim);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dims, MinimalGraphAgainstReference, ::testing::Range(1u, 21u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });
// Around the row word sizes: one word of clocks up to 64, the general kernel beyond.
INSTANTIATE_TEST_SUITE_P(WideDims, MinimalGraphAgainstReference,
                         ::testing::Values(32u, 33u, 63u, 64u, 65u, 80u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

// Hand-made zones where every entry ties with a path through a third clock, so
// the redundancy test decides every edge: three equal clocks with 0, a chain
// x1 <= x2 <= x3 of non-strict differences, and the same chain strict.
TEST(MinimalGraphAgainstReference, TiesDecideEveryEdge)
{
    struct Case
    {
        const char* name;
        std::vector<clock_constraint_t> constraints;
    };
    const std::vector<Case> cases = {
        {"all equal to zero", {{1, 0, boundLe(0)}, {2, 0, boundLe(0)}, {3, 0, boundLe(0)}}},
        {"chain", {{1, 2, boundLe(0)}, {2, 3, boundLe(0)}, {3, 0, boundLe(5)}}},
        {"strict chain", {{1, 2, boundLt(0)}, {2, 3, boundLt(0)}, {3, 0, boundLt(5)}}},
        {"equal pair and free clock", {{1, 2, boundLe(3)}, {2, 1, boundLe(-3)}, {0, 3, boundLt(-1)}}},
    };
    constexpr uint32_t dim = 4;
    for (const Case& c : cases) {
        Matrix z = universal(dim);
        applyConstraints(z, dim, c.constraints);
        ASSERT_TRUE(referenceClose(z, dim)) << c.name;
        std::vector<uint32_t> want(1), got(1);
        EXPECT_EQ(raw::computeMinimalGraph(z.data(), dim, got.data()),
                  reference::computeMinimalGraph(z.data(), dim, want.data()))
            << c.name;
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(closeGraph(z, dim, got), z) << c.name;
    }
}

}  // namespace min_graph_oracle_test
