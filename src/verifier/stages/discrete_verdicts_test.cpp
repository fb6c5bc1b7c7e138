// Goals judged once per discrete state: which goals qualify and what they read,
// which locations they cannot tell apart, the verdict table against a brute-force
// map, the goal stage's evaluation count on hand-made states and in whole
// searches, and agreement with plain evaluation on random states of the model
// and of random networks.

#include "verifier/stages/discrete_verdicts.h"

#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/variable.h"
#include "model/state/symbolic_context.h"
#include "verifier/checker/checker_test_util.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/reach_test_util.h"
#include "verifier/stages/deadlock.h"
#include "verifier/stages/reachability_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using reach_testing::Collector;
using reach_testing::TestModel;

// Two processes; integer, array, boolean-array, meta and double variables; a function.
const char* variables_model = R"(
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
    TestModel model(variables_model);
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
    TestModel model(variables_model);
    System& system = model.system();
    struct Projection
    {
        const char* name;
        DiscreteReads reads;
        bool dense;
    };
    const std::vector<Projection> projections = {
        {"locations and integers", {{0, 1}, {1, 3, 4}, {3, 2}, {}}, false},
        {"integers", {{}, {0, 2}, {}, {}}, false},
        {"locations", {{0, 1}, {}, {3, 2}, {}}, true},
        {"Q's location", {{1}, {}, {2}, {}}, true},
        {"locations, counts unknown", {{0, 1}, {}, {}, {}}, false},
        // l0 and l2 of P folded into one class, Q's locations apart.
        {"P folded", {{0, 1}, {}, {3, 2}, {{0, 1, 0}, {}}}, true},
        {"P folded, integers", {{0}, {2}, {3}, {{1, 0, 1}}}, false},
        {"P and Q folded", {{0, 1}, {0}, {3, 2}, {{0, 0, 1}, {0, 0}}}, false},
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
                // The key: the class of each tested process's location (its local index when
                // the projection gives no classes), then the integer values.
                std::vector<int32_t> key;
                for (size_t i = 0; i < projection.reads.processes.size(); ++i) {
                    const int32_t local = state->locations[projection.reads.processes[i]]->localIndex;
                    const auto& classes = projection.reads.locationClasses;
                    const bool folded = i < classes.size() && !classes[i].empty();
                    key.push_back(folded ? static_cast<int32_t>(classes[i][static_cast<size_t>(local)]) : local);
                }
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
            if (projection.reads.intSlots.size() > 1) {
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
    TestModel model(variables_model);
    System& system = model.system();
    SymbolicState* state = system.initialSymbolicState();
    DiscreteVerdictCache cache;
    cache.reset({{0, 1}, {}, {3, 2}, {}});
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

    TestModel model{variables_model};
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
// what it tells apart (a goal that tests P.d alone sees a, b and c as "not in d"), one
// with a clock constraint or a deadlock test on every new state.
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
        {"A[] not P.d", 1, 0, QUERY_SATISFIED},                 // not in d
        {"A[] k != 5", 2, 0, QUERY_SATISFIED},                  // k = 0, k = 1
        {"A[] not (P.d || k == 5)", 2, 0, QUERY_SATISFIED},     // (not d, 0), (not d, 1)
        {"A[] not (P.b && P.d)", 2, 0, QUERY_SATISFIED},        // in b, in neither (a, c)
        {"A[] P.location != 3", 3, 0, QUERY_SATISFIED},        // a, b, c by number
        {"A[] x - y <= 5", -1, 0, QUERY_SATISFIED},             // reads clocks only
        // P.c is judged once in a ("not in c"; both states of b need nothing then);
        // x - y > 5 on every state of c.
        {"A[] not (P.c && x - y > 5)", -1, 2, QUERY_SATISFIED},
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

namespace discrete_class_testing {

using reach_testing::Collector;
using reach_testing::TestModel;

struct ClassCase
{
    const char* goal;
    std::vector<uint32_t> processes;
    std::vector<std::vector<uint32_t>> classes; ///< per tested process; empty: every location apart
};

// P has l0, l1, l2; Q has q0, q1. A process met only through tests "P.l" is seen as the
// tested location it is in, or as none of them (one class for the rest, numbered in
// local-index order); one whose location is read as a number keeps every location apart.
const std::vector<ClassCase> kClassCases = {
    {"P.l1", {0}, {{0, 1, 0}}},
    {"P.l0", {0}, {{0, 1, 1}}},
    {"P.l2 || P.l1", {0}, {{0, 1, 2}}},
    {"P.l0 || P.l1 || P.l2", {0}, {{0, 1, 2}}},
    {"P.l1 && Q.q1", {0, 1}, {{0, 1, 0}, {0, 1}}},
    {"not (P.l2 && k == 1)", {0}, {{0, 0, 1}}},
    {"P.location == 1", {0}, {{}}},
    {"P.l1 && Q.location > 0", {0, 1}, {{0, 1, 0}, {}}},
    {"P.l2 || P.location == 0", {0}, {{}}},
    {"k > 1", {}, {}},
};

TEST(DiscreteVerdictClasses, UntestedLocationsShareAClass)
{
    TestModel model(variables_model);
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.goal);
        auto goal = model.goal(c.goal);
        ASSERT_NE(goal, nullptr);
        DiscreteReads reads;
        ASSERT_TRUE(collectDiscreteReads(*goal, model.system(), reads));
        EXPECT_EQ(reads.processes, c.processes);
        EXPECT_EQ(reads.locationClasses, c.classes);
        DiscreteReads negated;
        ASSERT_TRUE(collectDiscreteReads(*goal->negate(), model.system(), negated));
        EXPECT_EQ(negated.locationClasses, c.classes);
    }
}

// ---- random networks ------------------------------------------------------------------------

/** A random goal over a random network, with what it mentions. */
struct RandomGoal
{
    std::string text;
    std::vector<std::vector<int>> tested; ///< per process: the locations it tests by name
    std::vector<bool> numbered;           ///< per process: its location read as a number
    bool readsK = false;
    std::vector<bool> readsA;             ///< per element of a
    bool zoneOrDeadlock = false;          ///< a clock constraint (or the deadlock test, added later)
};

class GoalMaker
{
public:
    GoalMaker(std::mt19937& random, const std::vector<int>& locationCounts, bool discreteOnly)
        : random(random), counts(locationCounts), discreteOnly(discreteOnly)
    {}

    RandomGoal make()
    {
        goal = RandomGoal{};
        goal.tested.assign(counts.size(), {});
        goal.numbered.assign(counts.size(), false);
        goal.readsA.assign(2, false);
        goal.text = formula(3);
        return goal;
    }

private:
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    std::string atom()
    {
        const int p = draw(0, static_cast<int>(counts.size()) - 1);
        const std::string process = "P" + std::to_string(p);
        const int kinds = discreteOnly ? 5 : 7;
        switch (draw(0, kinds - 1)) {
        case 0:
        case 1: {
            const int l = draw(0, counts[static_cast<size_t>(p)] - 1);
            goal.tested[static_cast<size_t>(p)].push_back(l);
            return process + ".l" + std::to_string(l);
        }
        case 2:
            goal.numbered[static_cast<size_t>(p)] = true;
            return process + ".location " + (draw(0, 1) == 0 ? "== " : "> ") + std::to_string(draw(0, 2));
        case 3:
            goal.readsK = true;
            return "k " + std::string(draw(0, 1) == 0 ? "== " : "< ") + std::to_string(draw(0, 3));
        case 4: {
            const int i = draw(0, 1);
            goal.readsA[static_cast<size_t>(i)] = true;
            return "a[" + std::to_string(i) + "] >= " + std::to_string(draw(0, 2));
        }
        case 5:
            goal.zoneOrDeadlock = true;
            return "x <= " + std::to_string(draw(0, 6));
        default:
            goal.zoneOrDeadlock = true;
            return "x - y > " + std::to_string(draw(-3, 3));
        }
    }

    std::string formula(int depth)
    {
        if (depth == 0 || draw(0, 3) == 0)
            return atom();
        switch (draw(0, 3)) {
        case 0:
            return "not (" + formula(depth - 1) + ")";
        case 1:
            return "(" + formula(depth - 1) + ") || (" + formula(depth - 1) + ")";
        default:
            return "(" + formula(depth - 1) + ") && (" + formula(depth - 1) + ")";
        }
    }

    std::mt19937& random;
    std::vector<int> counts;
    bool discreteOnly;
    RandomGoal goal;
};

/** A network of 2..4 processes P0.. with 2..5 locations each, clocks x and y, integers k
 * and a[2], random edges with guards on x and k, some locations with an invariant on x. */
std::string randomNetwork(std::mt19937& random, std::vector<int>& counts)
{
    auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::ostringstream text;
    text << "clock x, y;\nint[0,3] k = 0;\nint[0,3] a[2];\n";
    counts.assign(static_cast<size_t>(draw(2, 4)), 0);
    for (size_t p = 0; p < counts.size(); ++p) {
        const int n = draw(2, 5);
        counts[p] = n;
        text << "process P" << p << "() {\n    state ";
        for (int l = 0; l < n; ++l) {
            text << (l == 0 ? "" : ", ") << "l" << l;
            if (l > 0 && draw(0, 2) == 0)
                text << " { x <= " << draw(3, 8) << " }";
        }
        text << ";\n    init l0;\n    trans ";
        const int edges = draw(1, 2 * n);
        for (int e = 0; e < edges; ++e) {
            text << (e == 0 ? "" : ", ") << "l" << draw(0, n - 1) << " -> l" << draw(0, n - 1) << " { guard x >= "
                 << draw(0, 4) << " && k <= " << draw(0, 3) << ";";
            if (draw(0, 1) == 0)
                text << " assign x = 0, k = " << draw(0, 3) << ";";
            text << " }";
        }
        text << ";\n}\n";
    }
    text << "system ";
    for (size_t p = 0; p < counts.size(); ++p)
        text << (p == 0 ? "" : ", ") << "P" << p;
    text << ";\n";
    return text.str();
}

/** What the goal can tell apart of a state, derived from the goal's text alone: per process
 * it mentions, its local index when the goal reads it as a number, else the tested location
 * it is in (-1: none); then k and the elements of a it reads. */
std::vector<int32_t> observed(const RandomGoal& goal, const SymbolicState& state, const System& system,
                              const std::vector<int>& counts)
{
    std::vector<int32_t> key;
    for (size_t p = 0; p < counts.size(); ++p) {
        if (!goal.numbered[p] && goal.tested[p].empty())
            continue;
        const int32_t local = state.locations[p]->localIndex;
        if (goal.numbered[p]) {
            key.push_back(local);
        } else {
            const auto& tested = goal.tested[p];
            key.push_back(std::find(tested.begin(), tested.end(), local) != tested.end() ? local : -1);
        }
    }
    auto value = [&](const char* name) {
        const Variable* variable = system.findVariable(name).get();
        EXPECT_NE(variable, nullptr) << name;
        return state.intValues[static_cast<const StateVariable*>(variable)->getSlot()];
    };
    if (goal.readsK)
        key.push_back(value("k"));
    for (size_t i = 0; i < goal.readsA.size(); ++i)
        if (goal.readsA[i])
            key.push_back(value(i == 0 ? "a[0]" : "a[1]"));
    return key;
}

// Random goals on random states of random networks: the goal stage passes a state exactly
// when evaluating the goal itself on a copy of the state holds, and hands it on with the
// zone that evaluation leaves. Goals mix location tests, location numbers, integers, clock
// constraints and deadlock (joined to a goal in the forms a compiled query has: a conjunction
// on either side, a disjunction, a conjunction with its negation). A goal without clocks or
// deadlock is evaluated exactly once per value of what it can tell apart (derived from its
// text, see `observed`).
TEST(DiscreteVerdictClasses, RandomGoalsAgreeWithPlainEvaluation)
{
    std::mt19937 random(2024);
    auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int checkedGoals = 0;
    int rememberingGoals = 0;
    for (int network = 0; network < 40; ++network) {
        std::vector<int> counts;
        const std::string text = randomNetwork(random, counts);
        SCOPED_TRACE(text);
        TestModel model(text);
        ASSERT_TRUE(model.model && model.model->system);
        System& system = model.system();
        FilterConfiguration registry;
        for (int g = 0; g < 12; ++g) {
            const bool discreteOnly = g % 4 == 0 || g % 4 == 1;
            GoalMaker maker(random, counts, discreteOnly);
            RandomGoal made = maker.make();
            SCOPED_TRACE(made.text);
            std::shared_ptr<Expression> goal;
            try {
                goal = model.goal(made.text);
            } catch (const std::exception&) {
                goal = nullptr;  // a form the compiler refuses: not a goal of a query
            }
            if (!goal || model.model->document->hasErrors()) {
                model.model->document->errors.clear();
                continue;
            }
            if (g % 4 == 1) {
                std::shared_ptr<Expression> deadlock = makeDeadlockExpression(registry, system);
                const int form = draw(0, 3);
                SCOPED_TRACE("joined with deadlock, form " + std::to_string(form));
                if (form == 0)
                    goal = makeAndExpr(goal, deadlock);
                else if (form == 1)
                    goal = makeAndExpr(deadlock, goal);
                else if (form == 2)
                    goal = std::make_shared<OrExpr>(goal, deadlock);
                else
                    goal = makeAndExpr(goal, deadlock->negate());
                made.zoneOrDeadlock = true;
            }
            ++checkedGoals;
            Collector collector;
            QueryFilter query;
            query.connect(&collector);
            query.setProperty(pipeline::key::EXPRESSION, goal.get());
            std::set<std::vector<int32_t>> seen;
            for (int step = 0; step < 150; ++step) {
                // Small ranges make discrete states repeat.
                SymbolicState* state = system.initialSymbolicState();
                for (size_t p = 0; p < counts.size(); ++p)
                    state->setLocation(p, system.processes[p]->locations[static_cast<size_t>(draw(0, counts[p] - 1))]);
                for (int32_t& v : state->intValues)
                    v = draw(0, 2);
                state->zone.up();
                const uint32_t x = model.clock("x");
                const uint32_t y = model.clock("y");
                const int low = draw(0, 5);
                state->zone.constrain(0, x, dbm::boundLe(-low));
                state->zone.constrain(x, 0, dbm::boundLe(low + draw(0, 5)));
                state->zone.constrain(y, 0, dbm::boundLe(draw(0, 8)));
                if (state->zone.isEmpty()) {
                    state->release();
                    continue;
                }
                seen.insert(observed(made, *state, system, counts));
                SymbolicState* copy = state->copy();
                bool expected;
                {
                    SymbolicEvalContext context(copy);
                    expected = goal->evaluate(context) != 0;
                }
                const size_t before = collector.items.size();
                Successor item(state, Transition::empty());
                query.put(&item);
                const bool passed = collector.items.size() > before;
                ASSERT_EQ(passed, expected) << "step " << step;
                if (passed) {
                    EXPECT_TRUE(reach_testing::sameZone(collector.items.back().state->zone, copy->zone, *copy))
                        << "step " << step;
                }
                copy->release();
            }
            if (!made.zoneOrDeadlock) {
                ASSERT_TRUE(query.remembersVerdicts());
                EXPECT_EQ(query.getEvaluations(), seen.size());
                ++rememberingGoals;
            }
            collector.clear();
        }
    }
    EXPECT_GT(checkedGoals, 300);
    EXPECT_GT(rememberingGoals, 150);
}

} // namespace discrete_class_testing
