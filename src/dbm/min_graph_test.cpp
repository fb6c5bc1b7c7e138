// Minimal constraint graph: literal examples, and for random zones: the graph
// alone closes back to the zone, and no constraint of it can be left out.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbm/dbm_raw.h"
#include "dbm/grid_oracle.h"

namespace
{
using namespace dbm;
using namespace dbm::oracle;

constexpr packed_bound_t GRAPH_INF = kInfinity;
constexpr packed_bound_t GRAPH_LE0 = kLeZero;

// Position k stands for entry (k / dim, k % dim), so the row is the first clock of the constraint
// and the column the second.
bool bit(const std::vector<uint32_t>& g, uint32_t k) { return (g[k >> 5] >> (k & 31)) & 1u; }

struct Graph
{
    std::vector<uint32_t> bits;
    uint64_t count;
};

Graph graphOf(const Matrix& m, uint32_t dim)
{
    // The words start out as garbage, so a kernel that set bits without first clearing the matrix
    // would give a wrong graph here.
    Graph g{std::vector<uint32_t>(raw::graphWords(dim), 0xdeadbeef), 0};
    g.count = raw::computeMinimalGraph(m.data(), dim, g.bits.data());
    return g;
}

// Closure of the graph's constraints alone, over a start matrix with every
// entry unbounded (lowerBoundsImplied: with x_i >= 0 in row 0 instead).
Matrix closeGraph(const Matrix& m, uint32_t dim, const std::vector<uint32_t>& bits,
                  bool lowerBoundsImplied)
{
    // The universal start supplies the x_i >= 0 entries that dropImpliedLowerBounds takes out of a
    // graph. The unbounded start supplies nothing, so there each bound has to come from the
    // graph's own bits.
    Matrix c = lowerBoundsImplied ? universal(dim) : Matrix(dim * dim, GRAPH_INF);
    // The unbounded start is infinite on the diagonal too, while the zone it is compared with has
    // zero there.
    for (uint32_t i = 0; i < dim; ++i) c[i * dim + i] = GRAPH_LE0;
    for (uint32_t k = 0; k < dim * dim; ++k)
        if (bit(bits, k)) c[k] = std::min(c[k], m[k]);
    referenceClose(c, dim);
    return c;
}

std::vector<std::pair<uint32_t, uint32_t>> setBits(const std::vector<uint32_t>& g, uint32_t dim)
{
    // Scanning k upwards yields the pairs in row-major order, the same order graphToIndexPairs
    // writes, so both lists can be compared element by element.
    std::vector<std::pair<uint32_t, uint32_t>> r;
    for (uint32_t k = 0; k < dim * dim; ++k)
        if (bit(g, k)) r.emplace_back(k / dim, k % dim);
    return r;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(MinimalGraph, LiteralExamples)
{
    // Universal zone of dimension 3: the two lower bounds x_i >= 0.
    Matrix u = universal(3);
    Graph g = graphOf(u, 3);
    EXPECT_EQ(g.count, 2u);
    EXPECT_EQ(setBits(g.bits, 3), (Pairs{{0, 1}, {0, 2}}));
    // Both entries of row 0 are non-strict zero bounds, so the count goes from 2 to 0 and
    // restoring has to find both again from the matrix.
    uint64_t dropped = raw::dropImpliedLowerBounds(u.data(), 3, g.bits.data(), g.count);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(raw::restoreImpliedLowerBounds(g.bits.data(), u.data(), 3, dropped), 2u);
    EXPECT_EQ(setBits(g.bits, 3), (Pairs{{0, 1}, {0, 2}}));

    // Dimension 2 with x_1 <= 5.
    Matrix d2 = {GRAPH_LE0, GRAPH_LE0, boundLe(5), GRAPH_LE0};
    g = graphOf(d2, 2);
    EXPECT_EQ(g.count, 2u);
    // Bits 1 and 2 are entries (0,1) and (1,0): 2 + 4 = 6. Dropping the lower bound clears bit 1
    // and leaves 4.
    EXPECT_EQ(g.bits[0], 6u);
    EXPECT_EQ(raw::dropImpliedLowerBounds(d2.data(), 2, g.bits.data(), g.count), 1u);
    EXPECT_EQ(g.bits[0], 4u);
    Matrix d2free = {GRAPH_LE0, GRAPH_LE0, GRAPH_INF, GRAPH_LE0};
    g = graphOf(d2free, 2);
    EXPECT_EQ(g.count, 1u);
    EXPECT_EQ(g.bits[0], 2u);

    // Dimension 4 with x_1 = x_2 = x_3 <= 3: one class {1, 2, 3}.
    Matrix eq = universal(4);
    for (uint32_t i = 1; i < 4; ++i)
        for (uint32_t j = 1; j < 4; ++j)
            if (i != j) eq[i * 4 + j] = GRAPH_LE0;
    // Only x_1 gets the upper bound; closure carries it to x_2 and x_3 over the zero differences.
    eq[1 * 4] = boundLe(3);
    ASSERT_TRUE(referenceClose(eq, 4));
    g = graphOf(eq, 4);
    EXPECT_EQ(g.count, 5u);
    // The representatives are 0 and 1, joined by (0,1) and (1,0); the class {1, 2, 3} adds the
    // cycle 1 -> 2 -> 3 -> 1, which makes five.
    EXPECT_EQ(setBits(g.bits, 4), (Pairs{{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 1}}));
    EXPECT_EQ(raw::dropImpliedLowerBounds(eq.data(), 4, g.bits.data(), g.count), 4u);

    // Dimension 1 and 0.
    Matrix one{GRAPH_LE0};
    std::vector<uint32_t> w{0xffffffff};
    EXPECT_EQ(raw::computeMinimalGraph(one.data(), 1, w.data()), 0u);
    EXPECT_EQ(w[0], 0u);
    w[0] = 0xffffffff;
    EXPECT_EQ(raw::computeMinimalGraph(one.data(), 0, w.data()), 0u);
    EXPECT_EQ(w[0], 0u);
}

TEST(MinimalGraph, SumThroughThirdClockIsLeftOut)
{
    // x_1 - x_2 <= 1, x_2 <= 2 give x_1 <= 3: that bound is not in the graph.
    Matrix m = universal(3);
    m[1 * 3 + 2] = boundLe(1);
    m[2 * 3] = boundLe(2);
    ASSERT_TRUE(referenceClose(m, 3));
    ASSERT_EQ(m[3], boundLe(3));
    const Graph g = graphOf(m, 3);
    // Bit 3 is (1,0), bit 5 is (1,2) and bit 6 is (2,0). The path 1 -> 2 -> 0 adds up to 1 + 2 =
    // 3, as tight as the direct bound, so (1,0) goes.
    EXPECT_FALSE(bit(g.bits, 3));
    EXPECT_TRUE(bit(g.bits, 5));
    EXPECT_TRUE(bit(g.bits, 6));
}

TEST(MinimalGraph, IndexPairs)
{
    std::vector<uint32_t> g{(1u << 1) | (1u << 6)};  // (0,1) and (2,0) in dimension 3
    uint32_t out[3] = {7, 7, 7};
    raw::graphToIndexPairs(g.data(), 2, out, 3);
    // The row is in the low half and the column in the high half: (0,1) is 1 << 16 = 65536 and
    // (2,0) is 2. The third slot keeps its 7 because n is 2.
    EXPECT_EQ(out[0], 65536u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 7u);
    raw::graphToIndexPairs(g.data(), 1, out + 2, 3);
    EXPECT_EQ(out[2], 65536u);
    out[0] = 9;
    raw::graphToIndexPairs(g.data(), 0, out, 3);
    EXPECT_EQ(out[0], 9u);
}

class MinimalGraphOracle : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(MinimalGraphOracle, GraphClosesToZoneAndIsMinimal)
{
    const uint32_t dim = GetParam();
    std::mt19937 rng(4242u + dim);
    for (int n = 0; n < 150; ++n) {
        const Matrix z = randomClosedZone(rng, dim, 6);
        Graph g = graphOf(z, dim);
        const auto bits = setBits(g.bits, dim);
        ASSERT_EQ(g.count, bits.size());
        // Padding bits past dim * dim must stay clear, because encoded graphs are compared by
        // whole words.
        for (uint32_t k = dim * dim; k < g.bits.size() * 32; ++k) EXPECT_FALSE(bit(g.bits, k));
        for (auto [i, j] : bits) {
            EXPECT_NE(i, j);
            EXPECT_NE(z[i * dim + j], GRAPH_INF);
        }
        EXPECT_EQ(closeGraph(z, dim, g.bits, false), z) << show(z, dim);
        // Every constraint is needed: leaving one out loses the zone.
        for (auto [i, j] : bits) {
            // Each round removes one constraint from a fresh copy, so a failure names the single
            // edge that was redundant.
            auto fewer = g.bits;
            const uint32_t k = i * dim + j;
            fewer[k >> 5] &= ~(1u << (k & 31));
            EXPECT_NE(closeGraph(z, dim, fewer, false), z) << i << "," << j << "\n" << show(z, dim);
        }
        // One extra slot with a marker value shows a write beyond the count.
        std::vector<uint32_t> pairs(g.count + 1, 0xffffffff);
        raw::graphToIndexPairs(g.bits.data(), g.count, pairs.data(), dim);
        for (size_t k = 0; k < bits.size(); ++k)
            EXPECT_EQ(pairs[k], bits[k].first | (bits[k].second << 16));
        EXPECT_EQ(pairs[g.count], 0xffffffffu);

        // Dropping the lower bounds x_i >= 0: with non-negative clocks the rest
        // still closes to the zone; restoring gives the graph back.
        const Graph full = g;
        g.count = raw::dropImpliedLowerBounds(z.data(), dim, g.bits.data(), g.count);
        EXPECT_EQ(g.count, setBits(g.bits, dim).size());
        for (uint32_t i = 1; i < dim; ++i)
            if (z[i] == GRAPH_LE0) {
                EXPECT_FALSE(bit(g.bits, i));
            }
        EXPECT_EQ(closeGraph(z, dim, g.bits, true), z) << show(z, dim);
        g.count = raw::restoreImpliedLowerBounds(g.bits.data(), z.data(), dim, g.count);
        // The restored graph must match the full one bit for bit, including lower bounds that were
        // absent because another path implied them.
        EXPECT_EQ(g.count, full.count);
        EXPECT_EQ(g.bits, full.bits) << show(z, dim);
    }
}

// Dimension 2 takes the special case in computeMinimalGraph, the others the general path; 7 has 49
// positions, so its graph spans two words.
INSTANTIATE_TEST_SUITE_P(Dims, MinimalGraphOracle, ::testing::Values(2u, 3u, 4u, 5u, 7u),
                         [](const auto& info) { return "dim" + std::to_string(info.param); });

}  // namespace
