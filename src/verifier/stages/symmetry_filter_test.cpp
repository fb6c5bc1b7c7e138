// The symmetry filter on hand-built states of small scalarset models: the
// canonical form of a hand-worked state, the clock order, splitting of
// federations, and (randomised) that states differing by a permutation of
// scalarset elements canonicalise to the same state; the permuted states are
// built here by moving locations, values and clock rows directly.

#include "verifier/stages/symmetry_filter.h"

#include "compiler/compiler_test_util.h"
#include "dbm/constraints.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

namespace {

// Clock 0 is the reference clock and 1 the time clock; P(k).y is clock 2 + k.
constexpr const char* kModel = "typedef scalar[3] Id;\n"
                               "Id last;\n"
                               "process P(const Id i) { clock y; int[0,3] v; Id mine; state a, b, c; init a; }\n"
                               "system P;\n";

// The same layout without variables inside the elements.
constexpr const char* kPlainModel = "typedef scalar[3] Id;\n"
                                    "Id last;\n"
                                    "process P(const Id i) { clock y; int[0,3] v; state a, b, c; init a; }\n"
                                    "system P;\n";

// Only clocks tell the elements apart.
constexpr const char* kClockModel = "typedef scalar[3] Id;\n"
                                    "process P(const Id i) { clock y; state a; init a; }\n"
                                    "system P;\n";

class SymmetryFilterTest : public compiler_testing::CompilerTest
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(compileXTA(model())); }
    virtual const char* model() const { return kModel; }

    void TearDown() override
    {
        for (SymbolicState* s : owned)
            s->release();
    }

    SymbolicState* fresh()
    {
        SymbolicState* s = system->initialSymbolicState();
        owned.push_back(s);
        return s;
    }

    SymmetryFilter& filter()
    {
        if (!prepared) {
            symmetry.setProperty(pipeline::key::SCALARSET_INFO, &compiler->getScalarsetInfo());
            symmetry.setProperty(pipeline::key::SYSTEM, system.get());
            symmetry.prepare();
            prepared = true;
        }
        return symmetry;
    }

    Variable* var(const std::string& name)
    {
        for (size_t t = 0; t < system->variableCount(); ++t)
            if (system->variableAt(t)->getName() == name)
                return system->variableAt(t);
        ADD_FAILURE() << "no variable " << name;
        return nullptr;
    }

    int32_t get(SymbolicState& s, const std::string& name)
    {
        SymbolicEvalContext context(&s);
        return var(name)->getValue(context);
    }
    void set(SymbolicState& s, const std::string& name, int32_t value)
    {
        SymbolicEvalContext context(&s);
        ASSERT_TRUE(var(name)->setValue(context, value)) << name;
    }
    void place(SymbolicState& s, size_t process, size_t position)
    {
        s.setLocation(process, system->processAt(process)->getLocation(position));
    }
    int32_t position(SymbolicState& s, size_t process) { return s.getLocation(process)->localIndex; }

    /** The zone holding the single valuation (clock c has value values[c]; values[0] = 0). */
    static dbm::dbm_t pointZone(const std::vector<int32_t>& values)
    {
        const auto dim = static_cast<uint32_t>(values.size());
        std::vector<dbm::packed_bound_t> m(dim * dim);
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j)
                m[i * dim + j] = dbm::boundLe(values[i] - values[j]);
        return dbm::dbm_t(m.data(), dim);
    }

    static std::vector<dbm::packed_bound_t> matrix(const SymbolicState& s)
    {
        const dbm::dbm_t& z = s.zone.front();
        const uint32_t dim = z.getDimension();
        return std::vector<dbm::packed_bound_t>(z.getMatrix(), z.getMatrix() + dim * dim);
    }

    static std::string name(const char* field, int k) { return "P(" + std::to_string(k) + ")." + field; }

    SymmetryFilter symmetry;
    bool prepared = false;
    std::vector<SymbolicState*> owned;
};

class PlainSymmetryFilterTest : public SymmetryFilterTest
{
protected:
    const char* model() const override { return kPlainModel; }
};

class ClockSymmetryFilterTest : public SymmetryFilterTest
{
protected:
    const char* model() const override { return kClockModel; }
};

class SingletonSymmetryFilterTest : public SymmetryFilterTest
{
protected:
    const char* model() const override
    {
        return "typedef scalar[1] One;\n"
               "One last;\n"
               "process P(const One i) { clock y; int[0,3] v; state a, b; init a; }\n"
               "system P;\n";
    }
};

// Hand-worked: P(0) at b and P(1) at a; sorting by location puts P(1)'s element
// first, so elements 0 and 1 exchange: locations, v, mine (renamed), last (renamed)
// and the clocks y. P(2) is at c and stays last.
TEST_F(SymmetryFilterTest, CanonicalFormOfAHandWorkedState)
{
    SymbolicState& s = *fresh();
    place(s, 0, 1);
    place(s, 1, 0);
    place(s, 2, 2);
    set(s, "last", 0);
    set(s, name("v", 0), 3);
    set(s, name("v", 1), 1);
    set(s, name("v", 2), 2);
    set(s, name("mine", 0), 1);
    set(s, name("mine", 1), 0);
    set(s, name("mine", 2), 2);
    s.zone.assignZone(pointZone({0, 9, 5, 7, 8}));
    filter().canonicalise(s);

    EXPECT_EQ(position(s, 0), 0);
    EXPECT_EQ(position(s, 1), 1);
    EXPECT_EQ(position(s, 2), 2);
    EXPECT_EQ(get(s, "last"), 1);
    EXPECT_EQ(get(s, name("v", 0)), 1);
    EXPECT_EQ(get(s, name("v", 1)), 3);
    EXPECT_EQ(get(s, name("v", 2)), 2);
    EXPECT_EQ(get(s, name("mine", 0)), 1); // was P(1)'s 0, renamed
    EXPECT_EQ(get(s, name("mine", 1)), 0); // was P(0)'s 1, renamed
    EXPECT_EQ(get(s, name("mine", 2)), 2);
    const dbm::dbm_t expected = pointZone({0, 9, 7, 5, 8});
    EXPECT_EQ(matrix(s), std::vector<dbm::packed_bound_t>(expected.getMatrix(), expected.getMatrix() + 25));
    for (const auto& p : filter().getPermutations()) {
        std::vector<uint64_t> identity(p.size());
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(p, identity);
    }
}

// Elements equal in locations and variables are ordered by their clocks: x's clock
// strictly below y's keeps the order; y's at most x's with x's able to exceed it
// exchanges; equal clocks or unrelated clocks keep.
TEST_F(SymmetryFilterTest, ClocksOrderOtherwiseEqualElements)
{
    struct Case
    {
        const char* what;
        dbm::packed_bound_t upper; ///< bound of y0 - y1
        dbm::packed_bound_t lower; ///< bound of y1 - y0
        SymmetryFilter::Order order;
    };
    const std::vector<Case> cases = {
        {"y0 < y1", dbm::boundLt(0), dbm::kInfinity, SymmetryFilter::Order::keep},
        {"y0 <= y1, not equal", dbm::kLeZero, dbm::kInfinity, SymmetryFilter::Order::keep},
        {"y1 <= y0", dbm::kInfinity, dbm::kLeZero, SymmetryFilter::Order::swap},
        {"y1 < y0", dbm::boundLe(5), dbm::boundLt(-1), SymmetryFilter::Order::swap},
        {"equal", dbm::kLeZero, dbm::kLeZero, SymmetryFilter::Order::undecided},
        {"unrelated", dbm::kInfinity, dbm::kInfinity, SymmetryFilter::Order::undecided},
    };
    const auto& id = filter().getScalarsets().at(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolicState& s = *fresh();
        // No data variable names element 0 or 1, and their mine values are equal.
        set(s, "last", 2);
        set(s, name("mine", 0), 2);
        set(s, name("mine", 1), 2);
        set(s, name("mine", 2), 2);
        // All clocks free (non-negative), then the difference bounds of y0 and y1.
        dbm::fed_t zone(5);
        const dbm::dbm_t start = pointZone({0, 0, 0, 0, 0});
        zone.assignZone(start);
        zone.freeAllUp();
        for (uint32_t k = 1; k < 5; ++k)
            zone.freeClock(k);
        if (c.upper != dbm::kInfinity)
            zone.constrain(2, 3, c.upper);
        if (c.lower != dbm::kInfinity)
            zone.constrain(3, 2, c.lower);
        ASSERT_FALSE(zone.isEmpty());
        s.zone = zone;
        EXPECT_EQ(filter().compareClocks(s, id, 0, 1), c.order);
        EXPECT_EQ(filter().compareVariables(s, id, 0, 1), SymmetryFilter::Order::undecided);
        const SymmetryFilter::Order whole =
            c.order == SymmetryFilter::Order::swap ? SymmetryFilter::Order::swap : SymmetryFilter::Order::keep;
        EXPECT_EQ(filter().compare(s, id, 0, 1), whole);
    }
}

/** Collects what reaches it; answers the given value. */
struct CollectingSink : pipeline::Sink<Successor>
{
    bool answer = false;
    std::vector<SymbolicState*> states;
    std::vector<Transition> transitions;
    bool put(Successor* item) override
    {
        states.push_back(item->state);
        transitions.push_back(item->transition);
        return answer;
    }
};

TEST_F(ClockSymmetryFilterTest, FederationIsSplitIntoCanonicalStates)
{
    // Three point zones; in each, elements are told apart by their clocks only.
    const std::vector<std::vector<int32_t>> points = {{0, 1, 3, 1, 2}, {0, 1, 1, 2, 3}, {0, 1, 2, 3, 1}};
    SymbolicState* s = system->initialSymbolicState();
    dbm::fed_t zone(pointZone(points[0]));
    zone |= pointZone(points[1]);
    zone |= pointZone(points[2]);
    ASSERT_EQ(zone.size(), 3u);
    s->zone = zone;
    CollectingSink sink;
    sink.answer = true;
    filter().connect(&sink);
    Successor item(s, Transition()); // a null transition: not the end-of-batch marker
    EXPECT_TRUE(filter().put(&item));
    ASSERT_EQ(sink.states.size(), 3u);
    EXPECT_EQ(sink.states.back(), s);
    // Every result is one zone whose element clocks are sorted: y0 <= y1 <= y2.
    for (SymbolicState* out : sink.states) {
        owned.push_back(out);
        ASSERT_EQ(out->zone.size(), 1u);
        const dbm::dbm_t expected = pointZone({0, 1, 1, 2, 3});
        EXPECT_EQ(matrix(*out), std::vector<dbm::packed_bound_t>(expected.getMatrix(), expected.getMatrix() + 25));
    }
}

// Randomised: a state with pairwise different (location, v) per element and any
// other values, and its image under a random permutation of the elements built
// directly, canonicalise to the same locations, values and zone. Without variables
// inside the elements the element order is total: location, then the element that
// last names, then v.
TEST_F(PlainSymmetryFilterTest, PermutedStatesCanonicaliseAlike)
{
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&random](int n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        // Distinct (location, v) pairs for the three elements.
        std::vector<std::pair<int32_t, int32_t>> keys;
        while (keys.size() < 3) {
            std::pair<int32_t, int32_t> key{pick(3), pick(4)};
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
        const int32_t last = pick(3);
        std::vector<int32_t> clocks = {0, pick(10), pick(10), pick(10), pick(10)};
        std::vector<int> perm = {0, 1, 2};
        std::shuffle(perm.begin(), perm.end(), random);

        SymbolicState& s = *fresh();
        SymbolicState& t = *fresh();
        for (int k = 0; k < 3; ++k) {
            place(s, k, keys[k].first);
            set(s, name("v", k), keys[k].second);
            // Element k of s is element perm[k] of t.
            place(t, perm[k], keys[k].first);
            set(t, name("v", perm[k]), keys[k].second);
        }
        set(s, "last", last);
        set(t, "last", perm[last]);
        std::vector<int32_t> moved = clocks;
        for (int k = 0; k < 3; ++k)
            moved[2 + perm[k]] = clocks[2 + k];
        s.zone.assignZone(pointZone(clocks));
        t.zone.assignZone(pointZone(moved));

        filter().canonicalise(s);
        filter().canonicalise(t);
        EXPECT_TRUE(s.equalsDiscrete(t));
        EXPECT_EQ(matrix(s), matrix(t));
        // The canonical order, ascending.
        auto key = [&](int k) {
            return std::tuple<int32_t, int32_t, int32_t>{position(s, k), get(s, "last") == k ? 0 : 1,
                                                         get(s, name("v", k))};
        };
        for (int k = 0; k + 1 < 3; ++k)
            EXPECT_LT(key(k), key(k + 1)) << k;
    }
}

TEST_F(SingletonSymmetryFilterTest, SingleElementLeavesTheStateUnchanged)
{
    SymbolicState& s = *fresh();
    place(s, 0, 1);
    set(s, name("v", 0), 3);
    s.zone.assignZone(pointZone({0, 4, 2}));
    const auto before = matrix(s);
    filter().canonicalise(s);
    EXPECT_EQ(position(s, 0), 1);
    EXPECT_EQ(get(s, name("v", 0)), 3);
    EXPECT_EQ(get(s, "last"), 0);
    EXPECT_EQ(matrix(s), before);
    ASSERT_EQ(filter().getPermutations().size(), 1u);
    EXPECT_EQ(filter().getPermutations()[0], std::vector<uint64_t>{0});
}

} // namespace
