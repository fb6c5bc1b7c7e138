// Goals judged once per discrete state: which goals qualify and what they read,
// the verdict table against a brute-force map, the goal stage's evaluation count
// on hand-made states and in whole searches, and agreement with plain evaluation
// on random states.

#include "verifier/stages/discrete_verdicts.h"

#include "model/errors.h"
#include "model/state/symbolic_context.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"
#include "verifier/stages/reachability_stages.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using reach_testing::Collector;
using reach_testing::TestModel;

// Two processes; integer, array, boolean-array, meta and double variables; a function.
const char* model_text = R"(
clock x;
int[0,3] k = 0;
int[0,3] a[3];
bool flags[2];
meta int[0,3] m = 0;
double d = 0.0;
int f() { return k; }
process P() {
    state l0, l1, l2;
    init l0;
    trans l0 -> l1 { }, l1 -> l2 { };
}
process Q() {
    state q0, q1;
    init q0;
    trans q0 -> q1 { };
}
system P, Q;
)";

struct ReadsCase
{
    const char* goal;
    bool qualifies;
    std::vector<uint32_t> processes; ///< tested processes (P is 0, Q is 1)
    size_t intSlots;                 ///< number of integer slots read
};

// Derived from the model: k is one slot, a three, the two booleans of flags share one
// slot; locations of P are process 0, of Q process 1. Clocks, meta values, doubles, calls
// and the deadlock test are not functions of locations and integers alone.
const std::vector<ReadsCase> kReadsCases = {
    {"P.l1", true, {0}, 0},
    {"not P.l1", true, {0}, 0},
    {"P.l1 && Q.q1", true, {0, 1}, 0},
    {"k > 0", true, {}, 1},
    {"true", true, {}, 0},
    {"forall (i : int[0,2]) a[i] == 0", true, {}, 3},
    {"a[k] == 1", true, {}, 4},
    {"flags[1]", true, {}, 1},
    {"P.l1 && k == 1 || a[2] > 0", true, {0}, 2},
    {"forall (i : int[0,2]) P.l1 && a[i] == k imply Q.q0", true, {0, 1}, 4},
    {"P.l1 && x > 2", false, {}, 0},
    {"x > 2", false, {}, 0},
    {"P.l1 imply x <= 1", false, {}, 0},
    {"m > 0", false, {}, 0},
    {"k > 0 && m > 0", false, {}, 0},
    {"d > 0.5", false, {}, 0},
    {"f() > 0", false, {}, 0},
};

TEST(DiscreteVerdicts, GoalsQualifyByWhatTheyRead)
{
    TestModel model(model_text);
    for (const ReadsCase& c : kReadsCases) {
        SCOPED_TRACE(c.goal);
        auto goal = model.goal(c.goal);
        ASSERT_NE(goal, nullptr);
        DiscreteReads reads;
        ASSERT_EQ(collectDiscreteReads(*goal, model.system(), reads), c.qualifies);
        if (!c.qualifies)
            continue;
        EXPECT_EQ(reads.processes, c.processes);
        EXPECT_EQ(reads.intSlots.size(), c.intSlots);
        std::vector<uint32_t> counts;  // P has three locations, Q two
        for (const uint32_t p : c.processes)
            counts.push_back(p == 0 ? 3 : 2);
        EXPECT_EQ(reads.locationCounts, counts);
        // A negated goal (what a safety query searches for) reads the same.
        DiscreteReads negated;
        ASSERT_TRUE(collectDiscreteReads(*goal->negate(), model.system(), negated));
        EXPECT_EQ(negated.processes, reads.processes);
        EXPECT_EQ(negated.intSlots, reads.intSlots);
    }
}

// The table answers unknown exactly for the first state of each projection and the
// remembered verdict afterwards; a std::map of the projections is the oracle. Small value
// ranges make repeats frequent; thousands of keys make the hashed table grow several times.
// A projection on locations alone is kept densely (P has 3 locations, Q 2: 6 vectors).
TEST(DiscreteVerdicts, TableRemembersOneVerdictPerProjection)
{
    TestModel model(model_text);
    System& system = model.system();
    struct Projection
    {
        const char* name;
        DiscreteReads reads;
        bool dense;
    };
    const std::vector<Projection> projections = {
        {"locations and integers", {{0, 1}, {1, 3, 4}, {3, 2}}, false},
        {"integers", {{}, {0, 2}, {}}, false},
        {"locations", {{0, 1}, {}, {3, 2}}, true},
        {"Q's location", {{1}, {}, {2}}, true},
        {"locations, counts unknown", {{0, 1}, {}, {}}, false},
    };
    for (const Projection& projection : projections)
        for (const uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(projection.name) + ", seed " + std::to_string(seed));
            std::mt19937 random(seed);
            SymbolicState* state = system.initialSymbolicState();
            ASSERT_GE(state->intValues.size(), 5u);
            DiscreteVerdictCache cache;
            cache.reset(projection.reads);
            EXPECT_EQ(cache.isDense(), projection.dense);
            std::map<std::vector<int32_t>, bool> oracle;
            const Process& p = *system.processes[0];
            const Process& q = *system.processes[1];
            for (int step = 0; step < 5000; ++step) {
                state->setLocation(0, p.locations[random() % p.locations.size()]);
                state->setLocation(1, q.locations[random() % q.locations.size()]);
                for (int32_t& v : state->intValues)
                    v = static_cast<int32_t>(random() % 40) - 20;  // unread slots change too
                std::vector<int32_t> key;
                for (const uint32_t process : projection.reads.processes)
                    key.push_back(state->locations[process]->localIndex);
                for (const uint32_t slot : projection.reads.intSlots)
                    key.push_back(state->intValues[slot]);
                const int found = cache.find(*state);
                const auto known = oracle.find(key);
                if (known == oracle.end()) {
                    ASSERT_EQ(found, DiscreteVerdictCache::kUnknown) << "step " << step;
                    const bool verdict = (random() & 1) != 0;
                    cache.remember(verdict);
                    oracle.emplace(key, verdict);
                } else {
                    ASSERT_EQ(found, known->second ? 1 : 0) << "step " << step;
                }
            }
            EXPECT_EQ(cache.size(), oracle.size());
            if (!projection.reads.intSlots.empty()) {
                EXPECT_GT(oracle.size(), 1000u);
            }
            cache.clear();
            EXPECT_EQ(cache.size(), 0u);
            EXPECT_EQ(cache.find(*state), DiscreteVerdictCache::kUnknown);
            EXPECT_EQ(cache.isDense(), projection.dense);
            state->release();
        }
}

// A state where a tested process has no location (an inactive process) is judged but not
// remembered by a dense table.
TEST(DiscreteVerdicts, DenseTableSkipsStatesWithoutLocation)
{
    TestModel model(model_text);
    System& system = model.system();
    SymbolicState* state = system.initialSymbolicState();
    DiscreteVerdictCache cache;
    cache.reset({{0, 1}, {}, {3, 2}});
    ASSERT_TRUE(cache.isDense());
    state->setLocation(1, nullptr);
    EXPECT_EQ(cache.find(*state), DiscreteVerdictCache::kUnknown);
    cache.remember(true);
    EXPECT_EQ(cache.find(*state), DiscreteVerdictCache::kUnknown);
    EXPECT_EQ(cache.size(), 0u);
    state->setLocation(1, system.processes[1]->locations[0]);
    EXPECT_EQ(cache.find(*state), DiscreteVerdictCache::kUnknown);
    cache.remember(true);
    EXPECT_EQ(cache.find(*state), 1);
    state->release();
}

class GoalStageCount : public ::testing::Test
{
protected:
    /** Puts a state at P's location with k = value and x in [low, high]; answers whether
     * the goal stage passed it on. */
    bool put(QueryFilter& query, const char* location, int32_t value, int32_t low, int32_t high)
    {
        SymbolicState* s = model.stateAt({location, "q0"}, low, high);
        s->intValues[0] = value;
        const size_t before = collector.items.size();
        Successor item(s, Transition::empty());
        query.put(&item);
        return collector.items.size() > before;
    }

    TestModel model{model_text};
    Collector collector;
};

// Six states: P in l1 three times and l0 three times, k 0 or 1, x in various intervals.
// A goal on P's location sees two discrete states (l0, l1); one on k sees two (0, 1);
// one on both sees four; a goal with a clock constraint alone is evaluated on every state.
TEST_F(GoalStageCount, OneEvaluationPerDiscreteStateOfTheGoal)
{
    struct Input
    {
        const char* location;
        int32_t k;
        int32_t low;
        int32_t high;
    };
    const std::vector<Input> inputs = {{"l1", 0, 0, 5}, {"l1", 0, 0, 2}, {"l0", 0, 0, 5},
                                       {"l1", 1, 3, 4}, {"l0", 1, 1, 1}, {"l0", 0, 7, 9}};
    struct GoalCase
    {
        const char* goal;
        uint64_t evaluations;
        std::vector<bool> passes;
        bool remembers;
    };
    const std::vector<GoalCase> cases = {
        {"P.l1", 2, {true, true, false, true, false, false}, true},
        {"k == 1", 2, {false, false, false, true, true, false}, true},
        {"P.l1 && k == 0", 4, {true, true, false, false, false, false}, true},
        // x > 2 holds somewhere in [0, 5], [3, 4] and [7, 9], nowhere in [0, 2] or [1, 1].
        // P.l1 is judged on l1 and l0 once each; x > 2 on the three states in l1; the
        // last two states in l0 need nothing: 4 states see an evaluation.
        {"P.l1 && x > 2", 4, {true, false, false, true, false, false}, true},
        {"x > 2", 6, {true, false, true, true, false, true}, false},
    };
    for (const GoalCase& c : cases) {
        SCOPED_TRACE(c.goal);
        QueryFilter query;
        query.connect(&collector);
        auto goal = model.goal(c.goal);
        query.setProperty(pipeline::key::EXPRESSION, goal.get());
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(put(query, inputs[i].location, inputs[i].k, inputs[i].low, inputs[i].high), c.passes[i])
                << "input " << i;
        EXPECT_EQ(query.getEvaluations(), c.evaluations);
        EXPECT_EQ(query.remembersVerdicts(), c.remembers);
        // A new goal starts afresh: nothing is remembered across goals.
        auto other = model.goal("P.l2");
        query.setProperty(pipeline::key::EXPRESSION, other.get());
        EXPECT_EQ(query.getEvaluations(), 0u);
        EXPECT_FALSE(put(query, "l1", 0, 0, 5));
        EXPECT_EQ(query.getEvaluations(), 1u);
        collector.clear();
    }
}

// An evaluation error is not remembered: the same discrete state fails again.
TEST_F(GoalStageCount, FailedEvaluationsAreNotRemembered)
{
    QueryFilter query;
    query.connect(&collector);
    auto goal = model.goal("10 / k > 1");
    query.setProperty(pipeline::key::EXPRESSION, goal.get());
    for (int round = 0; round < 2; ++round) {
        SymbolicState* s = model.stateAt({"l0", "q0"}, 0, 1);
        Successor item(s, Transition::empty());
        EXPECT_THROW(query.put(&item), CannotEvaluateExpression);
    }
    EXPECT_EQ(query.getEvaluations(), 2u);
    EXPECT_TRUE(put(query, "l0", 2, 0, 1)) << "10 / 2 > 1";
    EXPECT_TRUE(put(query, "l0", 2, 0, 1));
    EXPECT_EQ(query.getEvaluations(), 3u);
}

// Random states of the model: the goal stage's answer equals a plain evaluation on the
// same state, for every qualifying goal of the table (values range over 0..2 so that
// discrete states repeat, and the unread meta value changes freely).
TEST_F(GoalStageCount, RememberedVerdictsAgreeWithPlainEvaluation)
{
    System& system = model.system();
    for (const ReadsCase& c : kReadsCases) {
        if (!c.qualifies)
            continue;
        SCOPED_TRACE(c.goal);
        std::mt19937 random(7);
        QueryFilter query;
        query.connect(&collector);
        auto goal = model.goal(c.goal);
        query.setProperty(pipeline::key::EXPRESSION, goal.get());
        for (int step = 0; step < 300; ++step) {
            SymbolicState* s = model.stateAt({"l0", "q0"}, 0, 3);
            for (size_t p = 0; p < 2; ++p) {
                const Process& process = *system.processes[p];
                s->setLocation(p, process.locations[random() % process.locations.size()]);
            }
            for (int32_t& v : s->intValues)
                v = static_cast<int32_t>(random() % 3);
            for (int32_t& v : s->metaValues)
                v = static_cast<int32_t>(random() % 3);
            SymbolicEvalContext context(s);
            const bool expected = goal->evaluate(context) != 0;
            const size_t before = collector.items.size();
            Successor item(s, Transition::empty());
            query.put(&item);
            ASSERT_EQ(collector.items.size() > before, expected) << "step " << step;
        }
        EXPECT_TRUE(query.remembersVerdicts());
        EXPECT_LT(query.getEvaluations(), 300u);
        collector.clear();
    }
}

// The goal stage of the searches of this test program, counted while `active`: a registrar
// (process-wide; inert unless active) makes the query stage a QueryFilter that reports.
struct SearchCounts
{
    static inline bool active = false;
    static inline uint64_t puts = 0;
    static inline uint64_t evaluations = 0;
};

class CountingQuery : public QueryFilter
{
public:
    bool put(Successor* item) override
    {
        ++SearchCounts::puts;
        const bool answer = QueryFilter::put(item);
        SearchCounts::evaluations = getEvaluations();
        return answer;
    }
};

void registerCountingQuery(FilterConfiguration& configuration)
{
    configuration.setFactory(stage_name::QUERY, [](FilterConfiguration&) -> pipeline::Connectable* {
        if (SearchCounts::active)
            return new CountingQuery();
        return new QueryFilter();
    });
}

// Whole searches. P enters b with x = y (leaving a at once) or with x - y = 5 (leaving
// at x = 5 and resetting y); the two zones of b are disjoint and, as every bound in them
// stays within the model's constants, neither covers the other after extrapolation. So
// a, b, c are three discrete states (k is 0 in a and 1 after) carried by one state of a,
// two of b and at least one of c. A query whose goal is never met explores them all: a
// goal that reads only P's location and k (P.d, k == 5) is evaluated once per value of
// what it reads, one with a clock constraint or a deadlock test on every new state.
TEST(DiscreteVerdictsInSearch, OneEvaluationPerDiscreteStateOfTheGoal)
{
    const char* text = R"(
clock x, y;
int[0,5] k = 0;
process P() {
    state a { x <= 5 }, b { x <= 10 }, c, d;
    init a;
    trans a -> b { guard x <= 0; assign k = 1; },
          a -> b { guard x >= 5; assign y = 0, k = 1; },
          b -> c { guard x >= 10 && y >= 1 && y <= 20; };
}
system P;
)";
    struct Case
    {
        const char* query;
        int64_t evaluations; ///< -1: one per state reaching the goal stage, less `saved`
        uint64_t saved;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"A[] not P.d", 3, 0, QUERY_SATISFIED},                 // a, b, c
        {"A[] k != 5", 2, 0, QUERY_SATISFIED},                  // k = 0, k = 1
        {"A[] not (P.d || k == 5)", 3, 0, QUERY_SATISFIED},     // (a, 0), (b, 1), (c, 1)
        {"A[] x - y <= 5", -1, 0, QUERY_SATISFIED},             // reads clocks only
        // P.c is judged once in a and once in b (the second state of b needs nothing);
        // x - y > 5 on every state of c.
        {"A[] not (P.c && x - y > 5)", -1, 1, QUERY_SATISFIED},
        // b always has its edge at x = 10; depends on the zone
        {"E<> deadlock && P.b", -1, 0, QUERY_UNSATISFIED},
    };
    FilterConfiguration::addRegistrar(&registerCountingQuery);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        checker_testing::Checked checked(text);
        SearchCounts::puts = SearchCounts::evaluations = 0;
        SearchCounts::active = true;
        const auto outcome = checked.check(c.query);
        SearchCounts::active = false;
        const uint64_t puts = SearchCounts::puts;
        const uint64_t evaluations = SearchCounts::evaluations;
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_GE(puts, 4u);
        if (c.evaluations >= 0)
            EXPECT_EQ(evaluations, static_cast<uint64_t>(c.evaluations));
        else
            EXPECT_EQ(evaluations, puts - c.saved);
    }
}

} // namespace
