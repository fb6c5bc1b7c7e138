// Quantification and renaming, judged on the grid against the zone library's
// freeClock, against predicates with the clocks swapped, and against an
// independent path-by-path projection on random diagrams.

#include "cdd/quantify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cdd/cdd.h"
#include "cdd/cdd_test_util.h"
#include "cdd/reduce.h"
#include "dbm/fed.h"

namespace
{
using namespace cdd;
using namespace cdd::testing;
using namespace dbm::oracle;
using dbm::boundLe;
using dbm::boundLt;

constexpr int32_t kQuantifyMaxConstant = 6;

using QuantifyTest = LibraryTest;

/** True when no node of d lies on a level of clock k. */
bool freeOfClock(Ref d, uint32_t k)
{
    if (isTerminal(d)) return true;
    const LevelInfo& info = levelInfo(levelOf(d));
    if (info.type == 0 && (static_cast<uint32_t>(info.clock1) == k || static_cast<uint32_t>(info.clock2) == k))
        return false;
    const Elem* e;
    const uint32_t n = nodeElements(d, &e);
    for (uint32_t x = 0; x < n; ++x)
        if (!freeOfClock(e[x].child, k)) return false;
    return true;
}


/** Quantification by enumerating paths: the constraints of each path to TRUE form a
 * difference system over the clocks (a diagram has no sign constraints); its closure,
 * restricted to the unmarked clocks, is the path's projection; the result is the union of the
 * projections with the unmarked boolean literals of each path. Built through the public
 * operations only, so it shares no code with the node-by-node elimination. */
class PathProjection
{
public:
    PathProjection(const int32_t* levels, const int32_t* clocks):
        levels(levels), clocks(clocks), n(static_cast<uint32_t>(clockCount())),
        m(static_cast<size_t>(n) * n, dbm::kInfinity)
    {
        for (uint32_t k = 0; k < n; ++k) m[k * n + k] = dbm::kLeZero;
    }

    cdd_t run(Ref d)
    {
        walk(d);
        return result;
    }

private:
    void leaf()
    {
        std::vector<dbm::packed_bound_t> c = m;
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t a = 0; a < n; ++a)
                for (uint32_t b = 0; b < n; ++b)
                    c[a * n + b] = std::min(c[a * n + b], dbm::addBounds(c[a * n + k], c[k * n + b]));
        for (uint32_t k = 0; k < n; ++k)
            if (c[k * n + k] < dbm::kLeZero) return;  // infeasible path
        cdd_t z(trueRef());
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = 0; b < a; ++b) {
                if (clocks[a] || clocks[b]) continue;
                const dbm::packed_bound_t up = c[a * n + b], down = c[b * n + a];
                const dbm::packed_bound_t lower = down == dbm::kInfinity ? kMinusInfinity : negate(down);
                z = applyAnd(z.get(), clockInterval(a, b, lower, up));
            }
        for (auto [level, value] : literals)
            if (!levels[level]) z = applyAnd(z.get(), value ? bddVar(level) : negation(bddVar(level)));
        result = applyOr(result.get(), z.get());
    }

    void walk(Ref d)
    {
        if (isTerminal(d)) {
            if (d == trueRef()) leaf();
            return;
        }
        const Ref c = d & 1u;
        const LevelInfo& info = levelInfo(levelOf(d));
        if (info.type == 1) {
            Ref lo, hi;
            boolChildren(d, &lo, &hi);
            literals.emplace_back(levelOf(d), false);
            walk(lo ^ c);
            literals.back().second = true;
            walk(hi ^ c);
            literals.pop_back();
            return;
        }
        const uint32_t i = static_cast<uint32_t>(info.clock1), j = static_cast<uint32_t>(info.clock2);
        const Elem* e;
        const uint32_t k = nodeElements(d, &e);
        const dbm::packed_bound_t oldUp = m[i * n + j], oldDown = m[j * n + i];
        dbm::packed_bound_t p = kMinusInfinity;
        for (uint32_t x = 0; x < k; ++x) {
            m[i * n + j] = std::min(oldUp, e[x].bound);
            m[j * n + i] = p == kMinusInfinity ? oldDown : std::min(oldDown, negate(p));
            walk(e[x].child ^ c);
            p = e[x].bound;
        }
        m[i * n + j] = oldUp;
        m[j * n + i] = oldDown;
    }

    const int32_t* levels;
    const int32_t* clocks;
    uint32_t n;
    std::vector<dbm::packed_bound_t> m;
    std::vector<std::pair<uint32_t, bool>> literals;
    cdd_t result;
};

/** A random diagram over the clocks 0 .. clockCount() - 1 and the boolean levels from
 * firstBool on: random intervals (bounds -4 .. 6, both strictnesses, some one-sided) and
 * literals joined by random AND, OR and XOR. */
cdd_t randomDiagram(std::mt19937& rng, int depth, int firstBool, int booleans)
{
    std::uniform_int_distribution<int> coin(0, 9);
    if (depth == 0 || coin(rng) < 2) {
        if (booleans > 0 && coin(rng) < 2) {
            const Ref v = bddVar(static_cast<uint32_t>(firstBool + std::uniform_int_distribution<int>(0, booleans - 1)(rng)));
            return cdd_t(coin(rng) < 5 ? v : negation(v));
        }
        const uint32_t n = static_cast<uint32_t>(clockCount());
        const uint32_t a = std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
        uint32_t b = std::uniform_int_distribution<uint32_t>(0, n - 2)(rng);
        if (b >= a) ++b;
        auto bound = [&](int v) { return coin(rng) < 5 ? boundLe(v) : boundLt(v); };
        const int lo = std::uniform_int_distribution<int>(-4, 5)(rng);
        const int hi = std::uniform_int_distribution<int>(lo + 1, 6)(rng);
        const int shape = coin(rng);
        if (shape < 3) return cdd_t(clockUpper(a, b, bound(hi)));
        if (shape < 5) return cdd_t(clockInterval(a, b, bound(lo), kNoBound));
        return cdd_t(clockInterval(a, b, bound(lo), bound(hi)));
    }
    const cdd_t l = randomDiagram(rng, depth - 1, firstBool, booleans);
    const cdd_t r = randomDiagram(rng, depth - 1, firstBool, booleans);
    const int op = coin(rng);
    if (op < 4) return cdd_t(applyAnd(l.get(), r.get()));
    if (op < 8) return cdd_t(applyOr(l.get(), r.get()));
    return cdd_t(apply(l.get(), r.get(), 1));
}

/** Number of paths from d to TRUE (a measure of how much the enumeration has to do). */
double pathsToTrue(Ref d)
{
    if (isTerminal(d)) return d == trueRef() ? 1 : 0;
    const Ref c = d & 1u;
    if (levelInfo(levelOf(d)).type == 1) {
        Ref lo, hi;
        boolChildren(d, &lo, &hi);
        return pathsToTrue(lo ^ c) + pathsToTrue(hi ^ c);
    }
    const Elem* e;
    const uint32_t k = nodeElements(d, &e);
    double total = 0;
    for (uint32_t x = 0; x < k; ++x) total += pathsToTrue(e[x].child ^ c);
    return total;
}

TEST_F(QuantifyTest, EliminatingAClockKeepsWhatItImplied)
{
    addClocks(3);
    // x1 - x2 <= 2 and x2 - x0 <= 3 give x1 - x0 <= 5 once x2 is gone.
    const cdd_t d(applyAnd(clockUpper(1, 2, boundLe(2)), clockUpper(2, 0, boundLe(3))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[2] = 1;
    markClockLevels(levels.data(), 2);
    EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 1}));
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_TRUE(freeOfClock(r.get(), 2));
    EXPECT_EQ(reduce(r.get()), clockUpper(1, 0, boundLe(5)));
}

TEST_F(QuantifyTest, ClockOfNoLevelLeavesTheDiagramEqual)
{
    addClocks(4);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    const cdd_t d(applyOr(clockInterval(1, 0, boundLt(1), boundLe(4)), clockUpper(2, 1, boundLe(-2))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[3] = 1;
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_EQ(applyReduce(r.get(), d.get(), 1), falseRef());
    EXPECT_EQ(pointsOf(g, r.get()), pointsOf(g, d.get()));
}

// Unions of random zones over two clocks: quantifying either clock gives the
// union of the zones with that clock freed; consecutive calls with different
// clocks do not mix.
TEST_F(QuantifyTest, ExistMatchesFreedZones)
{
    addClocks(3);
    std::mt19937 rng(77);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    for (int c = 0; c < 25; ++c) {
        SCOPED_TRACE(c);
        dbm::fed_t zones(3);
        cdd_t u;
        const int k = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int z = 0; z < k; ++z) {
            const Matrix m = randomClosedZone(rng, 3, kQuantifyMaxConstant);
            zones.unionWithMatrix(m.data());
            u = applyOr(u.get(), fromDbm(m.data(), 3));
        }
        for (uint32_t clock : {1u, 2u}) {
            SCOPED_TRACE(clock);
            std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
            clocks[clock] = 1;
            markClockLevels(levels.data(), clock);
            const cdd_t r(exist(u.get(), levels.data(), clocks.data()));
            EXPECT_TRUE(freeOfClock(r.get(), clock));
            dbm::fed_t freed = zones;
            freed.freeClock(clock);
            EXPECT_EQ(pointsOf(g, r.get()), pointsOf(g, freed));
        }
    }
}

/** Random diagrams over four clocks and two booleans (`diagrams` of them from the seed): every
 * choice of quantified clocks (one or two, clock 0 included) and booleans gives the same set
 * as the path-by-path projection, and no level of a quantified clock or boolean is left. */
void expectEliminationMatchesProjection(uint32_t seed, int diagrams)
{
    addClocks(4);
    const int firstBool = addBooleans(2);
    std::mt19937 rng(seed);
    const std::vector<std::vector<uint32_t>> clockSets = {{1}, {2}, {3}, {0}, {1, 2}, {1, 3}, {2, 3}, {0, 2}};
    for (int c = 0; c < diagrams; ++c) {
        SCOPED_TRACE("diagram " + std::to_string(c));
        const cdd_t d = randomDiagram(rng, 4, firstBool, 2);
        for (const auto& set : clockSets) {
            for (int booleanMask = 0; booleanMask < 2; ++booleanMask) {
                SCOPED_TRACE("clocks " + std::to_string(set[0]) + (set.size() > 1 ? "," + std::to_string(set[1]) : "") +
                             " booleans " + std::to_string(booleanMask));
                std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
                for (uint32_t k : set) {
                    clocks[k] = 1;
                    markClockLevels(levels.data(), k);
                }
                if (booleanMask) levels[firstBool] = 1;
                const cdd_t want = PathProjection(levels.data(), clocks.data()).run(d.get());
                const cdd_t got(exist(d.get(), levels.data(), clocks.data()));
                for (uint32_t k : set) EXPECT_TRUE(freeOfClock(got.get(), k));
                EXPECT_EQ(applyReduce(got.get(), want.get(), 1), falseRef());
            }
        }
    }
}

// (Two clocks eliminated in one pass keep deriving intervals from each other on some of these
// diagrams and never end.)
TEST_F(QuantifyTest, NodeByNodeEliminationMatchesThePathProjection)
{
    expectEliminationMatchesProjection(2024, 60);
}

// One child below two nodes of pairs that share the quantified clock, with the same interval:
// x4 - x0 > 1 on one branch of x1 - x0 and x4 - x1 > 1 on the other, each above the shared
// x4 - x2 <= 3. Eliminating x4 pushes x2 - x0 > -2 into the child on the first branch and
// x2 - x1 > -2 on the second. With a cache of one entry the second push meets the first's entry
// in its slot, with the same child and interval: only the pair tells them apart.
TEST_F(QuantifyTest, PushesOfOneIntervalFromTwoPairsStayApartInATinyCache)
{
    for (uint32_t cacheSize : {1u, 1000u}) {
        SCOPED_TRACE("cache " + std::to_string(cacheSize));
        start(64, cacheSize, 100);
        addClocks(5);
        const cdd_t shared(clockUpper(4, 2, boundLe(3)));
        const cdd_t first(applyAnd(clockUpper(1, 0, boundLe(0)),
                                   applyAnd(clockInterval(4, 0, boundLe(1), kNoBound), shared.get())));
        const cdd_t second(applyAnd(clockInterval(1, 0, boundLe(0), kNoBound),
                                    applyAnd(clockInterval(4, 1, boundLe(1), kNoBound), shared.get())));
        const cdd_t d(applyOr(first.get(), second.get()));
        std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
        clocks[4] = 1;
        markClockLevels(levels.data(), 4);
        const cdd_t got(exist(d.get(), levels.data(), clocks.data()));
        // By hand: x1 - x0 <= 0 and x2 - x0 > -2, or x1 - x0 > 0 and x2 - x1 > -2.
        const cdd_t want(applyOr(applyAnd(clockUpper(1, 0, boundLe(0)), clockInterval(2, 0, boundLe(-2), kNoBound)),
                                 applyAnd(clockInterval(1, 0, boundLe(0), kNoBound),
                                          clockInterval(2, 1, boundLe(-2), kNoBound))));
        EXPECT_TRUE(freeOfClock(got.get(), 4));
        EXPECT_EQ(applyReduce(got.get(), want.get(), 1), falseRef());
    }
}

// Quantifying a diagram with many paths through shared nodes: a chain of independent choices
// has 2^k paths but few nodes; the result matches the projection and a second call with
// other clocks does not reuse the first call's entries.
TEST_F(QuantifyTest, SharedNodesAreEliminatedOncePerCallAndCallsDoNotMix)
{
    addClocks(4);
    // (x1 - x0 <= 1 or x1 - x0 > 3) and (x2 - x1 <= 1 or x2 - x1 > 3) and (x3 - x2 <= 1 or x3 - x2 > 3)
    cdd_t d(trueRef());
    for (uint32_t k = 1; k <= 3; ++k)
        d = applyAnd(d.get(), applyOr(clockUpper(k, k - 1, boundLe(1)), clockInterval(k, k - 1, boundLe(3), kNoBound)));
    EXPECT_GE(pathsToTrue(d.get()), 8);
    for (const std::vector<uint32_t>& set : {std::vector<uint32_t>{1}, {2}, {1, 2}, {1}}) {
        SCOPED_TRACE(set.size());
        std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
        for (uint32_t k : set) {
            clocks[k] = 1;
            markClockLevels(levels.data(), k);
        }
        const cdd_t want = PathProjection(levels.data(), clocks.data()).run(d.get());
        const cdd_t got(exist(d.get(), levels.data(), clocks.data()));
        EXPECT_EQ(applyReduce(got.get(), want.get(), 1), falseRef());
    }
    // By hand: with x1 and x2 gone, x3 - x0 is the sum of three parts, each either at most 1
    // (unbounded below) or above 3 (unbounded above), so it takes every value: TRUE.
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[1] = clocks[2] = 1;
    markClockLevels(levels.data(), 1);
    markClockLevels(levels.data(), 2);
    const cdd_t all(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_EQ(applyReduce(all.get(), trueRef(), 1), falseRef());
    // With x1 alone gone, x2 - x0 is two such parts: every value again, and x3 - x2 keeps its
    // own constraint.
    std::vector<int32_t> levels1(levelCount(), 0), clocks1(clockCount(), 0);
    clocks1[1] = 1;
    markClockLevels(levels1.data(), 1);
    const cdd_t one(exist(d.get(), levels1.data(), clocks1.data()));
    const cdd_t last(applyOr(clockUpper(3, 2, boundLe(1)), clockInterval(3, 2, boundLe(3), kNoBound)));
    EXPECT_EQ(applyReduce(one.get(), last.get(), 1), falseRef());
}

TEST_F(QuantifyTest, EliminationSumsStrictnessAndBothSides)
{
    addClocks(3);
    // 1 < x1 - x2 <= 2 and 3 <= x2 - x0 < 4: without x2, 4 < x1 - x0 < 6.
    const cdd_t d(applyAnd(clockInterval(1, 2, boundLe(1), boundLe(2)), clockInterval(2, 0, boundLt(3), boundLt(4))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    clocks[2] = 1;
    markClockLevels(levels.data(), 2);
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    const cdd_t want(clockInterval(1, 0, boundLe(4), boundLt(6)));
    EXPECT_EQ(applyReduce(r.get(), want.get(), 1), falseRef());
}

// A path whose constraints contradict each other (apply does not reduce): x1 - x0 >= 0,
// x2 - x1 > 5 and x2 - x0 <= 2. With x1 and x2 both quantified the path has no valuation, so
// nothing of it is left; in a union with x1 - x0 <= 1 everything is (no clock but x0 is left).
TEST_F(QuantifyTest, AContradictoryPathWithTwoQuantifiedClocksGivesNothing)
{
    addClocks(3);
    const cdd_t d(applyAnd(applyAnd(clockInterval(1, 0, boundLt(0), kNoBound), clockInterval(2, 1, boundLe(5), kNoBound)),
                           clockUpper(2, 0, boundLe(2))));
    ASSERT_NE(d.get(), falseRef());
    ASSERT_EQ(reduce(d.get()), falseRef());
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    for (uint32_t k : {1u, 2u}) {
        clocks[k] = 1;
        markClockLevels(levels.data(), k);
    }
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    EXPECT_EQ(applyReduce(r.get(), falseRef(), 1), falseRef());
    // The same conditions as a union with a feasible zone keep exactly that zone's part.
    const cdd_t u(applyOr(d.get(), clockUpper(1, 0, boundLe(1))));
    const cdd_t ru(exist(u.get(), levels.data(), clocks.data()));
    EXPECT_EQ(applyReduce(ru.get(), trueRef(), 1), falseRef());
}

TEST_F(QuantifyTest, BooleanLevelsAreQuantifiedAndKept)
{
    addClocks(2);
    const int b = addBooleans(2);
    // (v0 AND x1 <= 2) OR (NOT v0 AND v1 AND x1 > 4)
    const cdd_t v0(bddVar(b)), v1(bddVar(b + 1));
    const cdd_t d(ite(v0.get(), clockUpper(1, 0, boundLe(2)), applyAnd(v1.get(), clockInterval(1, 0, boundLe(4), kNoBound))));
    std::vector<int32_t> levels(levelCount(), 0), clocks(clockCount(), 0);
    levels[b] = 1;
    const cdd_t r(exist(d.get(), levels.data(), clocks.data()));
    // v0 gone: x1 <= 2 OR (v1 AND x1 > 4).
    const cdd_t want(applyOr(clockUpper(1, 0, boundLe(2)), applyAnd(v1.get(), clockInterval(1, 0, boundLe(4), kNoBound))));
    EXPECT_EQ(applyReduce(r.get(), want.get(), 1), falseRef());
}

TEST_F(QuantifyTest, ReplaceRenamesClocks)
{
    addClocks(3);
    const Grid g = Grid::forConstants(3, kQuantifyMaxConstant);
    std::mt19937 rng(3);
    for (int c = 0; c < 20; ++c) {
        SCOPED_TRACE(c);
        cdd_t u;
        for (int z = 0; z < 3; ++z) {
            const Matrix m = randomClosedZone(rng, 3, kQuantifyMaxConstant);
            u = applyOr(u.get(), fromDbm(m.data(), 3));
        }
        std::vector<int32_t> levels(levelCount(), 0);
        for (int l = 0; l < levelCount(); ++l) levels[l] = l;
        const std::vector<int32_t> same{0, 1, 2}, swap{0, 2, 1};
        const cdd_t r(replace(u.get(), levels.data(), same.data()));
        EXPECT_EQ(applyReduce(r.get(), u.get(), 1), falseRef());
        const cdd_t s(replace(u.get(), levels.data(), swap.data()));
        const PointSet swapped = g.where([&](const int32_t* p) {
            const int32_t q[3] = {p[0], p[2], p[1]};
            return evalAt(u.get(), q);
        });
        EXPECT_EQ(pointsOf(g, s.get()), swapped);
    }
}

}  // namespace
