// The randomized search: verdicts against the symbolic checker's hand-derived
// answers on the reachability corpus, the growing walk depth, the limits that
// end a search, witnesses, invalid states, retried transitions and searches
// from a client's start state; through the engine and through ModelChecker.

#include "smc/rand_simulator.h"

#include "model/expr/variable.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "simulation/errors.h"
#include "smc/registration.h"
#include "smc/value_test_util.h"
#include "verifier/abstract_job.h"
#include "verifier/stages/stop_sinks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using checker_testing::readModel;
using value_testing::Model;

/** One search of the engine over a compiled E<> or A[] query. */
struct Search
{
    int32_t heuristic = 0;
    int32_t maxDepth = 262144;
    int32_t timeout = 300;
    uint8_t traceOption = 0;
    uint8_t optimality = 0;
    uint64_t maxWalks = 0;      ///< stop after this many walks; 0: never
    uint64_t walkLimit = 0;     ///< the engine's walk limit when not 0
    std::vector<std::pair<int32_t, uint64_t>> walks;  ///< (depth, transitions) per walk
    uint64_t walkCount = 0;

    bool run(Model& model, const std::shared_ptr<AbstractJob>& job, ConcreteState* start = nullptr)
    {
        namespace k = pipeline::key;
        smc::RandSimulator engine;
        SimpleStop sink;
        engine.connect(&sink);
        RandomizedSearchOptions options{heuristic, maxDepth, timeout};
        bool liveness = false;
        std::shared_ptr<Expression> predicate = job->getArgument(0);
        engine.setProperty(k::SYSTEM, &model.system());
        engine.setProperty(k::JOB, job.get());
        engine.setProperty(k::EXPRESSION, predicate.get());
        engine.setProperty(k::OPTIONTRACE, &traceOption);
        engine.setProperty(k::OPTIMALITY, &optimality);
        engine.setProperty(k::RANDOPTIONS, &options);
        engine.setProperty(k::LIVENESS, &liveness);
        if (walkLimit != 0)
            engine.walkLimit = walkLimit;
        engine.afterWalk = [&](uint64_t count, int32_t depth, uint64_t steps, bool) {
            walks.emplace_back(depth, steps);
            if (maxWalks != 0 && count >= maxWalks)
                engine.setProperty(k::STOP, nullptr);
        };
        engine.prepare();
        std::unique_ptr<ConcreteState> initial = model.initialState();
        const bool answer = engine.put(start != nullptr ? start : initial.get());
        engine.finish();
        walkCount = engine.walks;
        EXPECT_EQ(sink.getValue(), answer);
        return answer;
    }
};

std::shared_ptr<AbstractJob> compiled(Model& model, const std::string& query)
{
    std::shared_ptr<AbstractJob> job = model.checked.job(query);
    model.checked.checker->compileProperty(job);
    return job;
}

struct CorpusCase
{
    const char* model;
    const char* query;
    bool found;  ///< E<>: the predicate is reachable; A[]: the invariant can be violated
};

// The symbolic checker's verdicts on the corpus, derived by hand (see the reachability
// checker's tests). A randomized search must find every reachable predicate within a
// few thousand walks, and must never claim one that is unreachable. SEM draws its delays
// uniformly, so it meets a single point in time (x == 3 exactly) with probability 0: it
// only has to stay sound. The cases at the end are ones that rounding or priorities
// used to turn into wrong verdicts: x stays below 7 in b (y < 2 is strict), x - y stays
// exactly the entry value of x (rounding of the two clocks must not refute >= 3), and
// the higher-priority channel b always wins over a.
const std::vector<CorpusCase> kCorpus = {
    {"blink.xta", "E<> Blink.on", true},
    {"blink.xta", "A[] x <= 3", false},
    {"blink.xta", "A[] x <= 2", true},
    {"blink.xta", "E<> Blink.on && x > 1", false},
    {"blink.xta", "E<> Blink.off && x == 3", true},
    {"counter.xta", "E<> n == 5", true},
    {"counter.xta", "A[] n < 5", true},
    {"counter.xta", "E<> n == 2 && y > 1", false},
    {"bounds.xta", "E<> P.b && x > 6", true},
    {"bounds.xta", "E<> P.c", true},
    {"committed.xta", "E<> Q.q1", false},
    {"committed.xta", "E<> P.b", true},
    {"committed.xta", "E<> P.c && Q.q0", true},
    {"committed.xta", "A[] P.c imply v == 1", false},
    {"urgent.xta", "E<> U.b", false},
    {"urgent.xta", "E<> U.d", true},
    {"urgent.xta", "E<> W.w1", true},
    {"urgent.xta", "E<> W.w1 && U.a", false},
    {"broadcast.xta", "E<> S.s1", true},
    {"broadcast.xta", "E<> S.s1 && R1.r0", false},
    {"broadcast.xta", "E<> R2.r1", false},
    {"broadcast.xta", "A[] S.s1 imply R1.r1", false},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r0", true},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r1", true},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r0 && x - z >= 2", false},
    {"guarded_broadcast.xta", "E<> S.s1 && R.r1 && x - z < 2", false},
    {"guarded_broadcast.xta", "E<> R.r1 && S.s0", false},
    {"bounds.xta", "E<> P.b && x >= 7", false},
    {"bounds.xta", "A[] P.b imply x - y >= 3", false},
    {"bounds.xta", "A[] P.b imply x - y >= 4", true},
    {"bounds.xta", "E<> P.b && y > 1 && x < 5", true},
    {"priorities.xta", "E<> S.s1", false},
    {"priorities.xta", "E<> R.r1", false},
    {"priorities.xta", "E<> S.s2 && R.r2", true},
    {"priorities.xta", "A[] not R.r1", false},
};

TEST(RandomizedSearch, AgreesWithTheSymbolicVerdictsOfTheCorpus)
{
    for (const CorpusCase& c : kCorpus) {
        Model model(readModel(c.model));
        for (int32_t heuristic = 0; heuristic <= 4; ++heuristic) {
            SCOPED_TRACE(std::string(c.model) + ": " + c.query + ", heuristic " + std::to_string(heuristic));
            Search search;
            search.heuristic = heuristic;
            search.maxDepth = 64;
            search.maxWalks = c.found ? 3000 : 200;
            const bool found = search.run(model, compiled(model, c.query));
            if (c.found && heuristic != smc::RandomWalker::SEM) {
                EXPECT_TRUE(found) << "after " << search.walkCount << " walks";
            }
            if (!c.found) {
                EXPECT_FALSE(found) << "after " << search.walkCount << " walks";
            }
        }
    }
}

// A loop that is always enabled: every walk runs to its depth.
constexpr const char* kLoop = R"(
clock x;
int[0,1] n = 0;
process P() {
    state a { x <= 1 };
    init a;
    trans a -> a { guard x >= 1; assign x = 0; };
}
system P;
)";

TEST(RandomizedSearch, WalksDeepenEveryElevenWalksUpToTheMaximum)
{
    struct Case
    {
        int32_t maxDepth;
        std::vector<int32_t> depths;  ///< the depth of walks 1-11, 12-22, ...
    };
    const Case cases[] = {
        {10, {1, 2, 4, 8, 10, 10}},
        {100, {16, 32, 64, 100, 100}},
        {16, {16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maximum depth " + std::to_string(c.maxDepth));
        Model model(kLoop);
        Search search;
        search.maxDepth = c.maxDepth;
        search.maxWalks = 11 * c.depths.size();
        EXPECT_FALSE(search.run(model, compiled(model, "E<> n == 1")));
        ASSERT_EQ(search.walks.size(), 11 * c.depths.size());
        for (size_t w = 0; w < search.walks.size(); ++w) {
            SCOPED_TRACE("walk " + std::to_string(w + 1));
            EXPECT_EQ(search.walks[w].first, c.depths[w / 11]);
            EXPECT_EQ(search.walks[w].second, static_cast<uint64_t>(c.depths[w / 11]));
        }
    }
}

// Reaching y == 1 takes one transition; further walks find it again.
constexpr const char* kStep = R"(
clock x;
int[0,3] y = 0;
process P() {
    state a, b;
    init a;
    trans a -> b { assign y = 1; };
}
system P;
)";

TEST(RandomizedSearch, LimitsEndTheSearchWithoutTakingAFoundAnswerBack)
{
    {
        SCOPED_TRACE("walk limit after a witness, trace option 2");
        Model model(kStep);
        Search search;
        search.traceOption = 2;
        search.walkLimit = 5;
        auto job = compiled(model, "E<> y == 1");
        EXPECT_TRUE(search.run(model, job));
        EXPECT_EQ(search.walkCount, 6u);
        EXPECT_NE(job->getWitnessRun(), nullptr);
    }
    {
        SCOPED_TRACE("time limit 0 ends after the first walk, reaching or not");
        Model model(kLoop);
        Search search;
        search.timeout = 0;
        EXPECT_FALSE(search.run(model, compiled(model, "E<> n == 1")));
        EXPECT_EQ(search.walkCount, 1u);
    }
    {
        SCOPED_TRACE("time limit with trace option 2 keeps the answer");
        Model model(kStep);
        Search search;
        search.timeout = 0;
        search.traceOption = 2;
        EXPECT_TRUE(search.run(model, compiled(model, "E<> y == 1")));
        EXPECT_EQ(search.walkCount, 1u);
    }
}

TEST(RandomizedSearch, TheWitnessGoesToTheJobOnlyWhenATraceIsAsked)
{
    for (uint8_t option : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE("trace option " + std::to_string(option));
        Model model(kStep);
        Search search;
        search.traceOption = option;
        search.timeout = option == 2 ? 0 : 300;
        auto job = compiled(model, "E<> y == 1");
        EXPECT_TRUE(search.run(model, job));
        if (option == 0) {
            EXPECT_EQ(job->getWitnessRun(), nullptr);
        } else {
            ASSERT_NE(job->getWitnessRun(), nullptr);
            EXPECT_EQ(job->getWitnessRun()->size() > 0, true);
        }
    }
}

TEST(RandomizedSearch, APredicateOfTheInitialStateIsReachedWithoutAWalk)
{
    Model model(kStep);
    Search search;
    EXPECT_TRUE(search.run(model, compiled(model, "E<> y == 0")));
    EXPECT_TRUE(search.walks.empty());
    Search safety;
    EXPECT_TRUE(safety.run(model, compiled(model, "A[] y == 1")));  // refuted at the start
}

// Fault mended: a state whose invariant cannot hold used to end the search with the
// answer false, a model error turned into a verdict. It is an invalid state now.
TEST(RandomizedSearch, AStateWhoseInvariantCannotHoldIsAnError)
{
    Model model(R"(
clock x;
int[0,1] n = 0;
process P() {
    state a { x <= 3 }, b;
    init a;
    trans a -> b { assign n = 1; };
}
system P;
)");
    auto job = compiled(model, "E<> n == 1");
    std::unique_ptr<ConcreteState> start = model.initialState();
    start->clockValues()[model.clock("x")] = 5;
    Search search;
    search.traceOption = 1;
    try {
        search.run(model, job, start.get());
        ADD_FAILURE() << "no error";
    } catch (const ViolatedInvariantError& e) {
        EXPECT_STREQ(e.what(), "Reached state with invalid invariant");
    }
    EXPECT_NE(job->getWitnessRun(), nullptr);  // the failing walk
}

// Fault mended: after a transition failed on its target invariant the retry ran the
// updates again on the state the failed attempt left (n counted twice, the clocks of the
// failed delay). From a, b is entered exactly once with n == 1 and x <= 2.
TEST(RandomizedSearch, ARetriedTransitionStartsFromTheStateBeforeTheFailedAttempt)
{
    Model model(R"(
clock x;
int[0,5] n = 0;
process P() {
    state a, b { x <= 2 }, c;
    init a;
    trans a -> b { guard x >= 1; assign n = n + 1; },
          b -> c { };
}
system P;
)");
    for (int32_t heuristic = 0; heuristic <= 4; ++heuristic) {
        SCOPED_TRACE("heuristic " + std::to_string(heuristic));
        Search twice;
        twice.heuristic = heuristic;
        twice.maxWalks = 300;
        EXPECT_FALSE(twice.run(model, compiled(model, "E<> n == 2")));
        Search late;
        late.heuristic = heuristic;
        late.maxWalks = 300;
        EXPECT_FALSE(late.run(model, compiled(model, "E<> P.b && x > 2")));
        Search entered;
        entered.heuristic = heuristic;
        entered.maxWalks = 300;
        EXPECT_TRUE(entered.run(model, compiled(model, "E<> P.c && n == 1")));
    }
}

// Through the model checker: kinds 0 and 1 run the search, other kinds are refused.
TEST(RandomizedSearch, TheModelCheckerRunsItForReachabilityAndSafetyOnly)
{
    smc::registerStatisticalEngines();
    VerificationOptions options = checker_testing::baseOptions();
    options.exploration = 1;
    options.rtimeout = 0;
    checker_testing::Checked checked(readModel("counter.xta"), options);
    struct Case
    {
        const char* query;
        int32_t status;
    };
    const Case cases[] = {
        {"E<> n == 1", QUERY_SATISFIED},
        {"A[] n == 0", QUERY_UNSATISFIED},
        {"E<> n == 2 && y > 1", QUERY_MAYBE_UNSATISFIED},  // not found is no proof
        {"A[] n <= 5", QUERY_MAYBE_SATISFIED},           // not refuted is no proof
        {"A<> n == 5", QUERY_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto out = checked.check(c.query);
        EXPECT_EQ(out.status, c.status) << checked.lastError();
        if (c.status == QUERY_ERROR) {
            EXPECT_NE(checked.lastError().find("Randomized exploration is supported only for A[] and E<> queries."),
                      std::string::npos)
                << checked.lastError();
        }
    }
}

// Fault mended: a search from a client's state wrote the reference clock's value over the
// last clock. P may not wait in urgent a, so the goal is reachable only when y starts at 5.
TEST(RandomizedSearch, AStartStateKeepsItsClockValuation)
{
    smc::registerStatisticalEngines();
    VerificationOptions options = checker_testing::baseOptions();
    options.exploration = 1;
    options.rtimeout = 0;
    checker_testing::Checked checked(R"(
clock y;
process P() {
    state a, goal;
    urgent a;
    init a;
    trans a -> goal { guard y >= 5; };
}
system P;
)",
                                     options);
    System& system = *checked.checker->getSystem();
    const auto* y = dynamic_cast<ClockVariable*>(system.findVariable("y").get());
    ASSERT_NE(y, nullptr);
    for (int32_t start : {5, 0}) {
        SCOPED_TRACE("y starts at " + std::to_string(start));
        SymbolicState* state = system.initialSymbolicState();
        state->setClock(y->getClockIndex(), start);
        auto job = checked.job("E<> P.goal");
        job->setStartState(state);
        checked.checker->check(job);
        EXPECT_EQ(job->getStatus(), start == 5 ? QUERY_SATISFIED : QUERY_MAYBE_UNSATISFIED) << checked.lastError();
    }
}

} // namespace

namespace {

// Priorities decide which of two transitions enabled at the same moment may be taken.
// Process priorities: Q outranks P, and both can always move, so P moves only after Q.
// Channel priorities: b outranks a, and b can be sent only while 2 <= x <= 4, so a is
// sent before 2 or after 4 (up to 6), never in between.
TEST(RandomizedSearch, NeverTakesATransitionThatAHigherOneOutranks)
{
    constexpr const char* kProcesses = R"(
process P() { state a, b; init a; trans a -> b { }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { }; }
system P < Q;
)";
    constexpr const char* kChannels = R"(
clock x;
chan a, b;
chan priority a < b;
process S() {
    state s0 { x <= 6 }, s1, s2;
    init s0;
    trans s0 -> s1 { sync a!; },
          s0 -> s2 { guard x >= 2 && x <= 4; sync b!; };
}
process R() {
    state r0, r1, r2;
    init r0;
    trans r0 -> r1 { sync a?; },
          r0 -> r2 { sync b?; };
}
system S, R;
)";
    struct Case
    {
        const char* model;
        const char* query;
        bool found;  // by hand, see above
    };
    const Case cases[] = {
        {kProcesses, "E<> P.b && Q.q0", false},
        {kProcesses, "E<> P.b && Q.q1", true},
        {kChannels, "E<> S.s1 && x >= 2 && x <= 4", false},
        {kChannels, "E<> S.s1 && R.r1 && x < 2", true},
        {kChannels, "E<> S.s1 && R.r1 && x > 4", true},
        {kChannels, "E<> S.s2 && R.r2", true},
    };
    for (const Case& c : cases) {
        Model model(c.model);
        for (int32_t heuristic = 0; heuristic <= 4; ++heuristic) {
            SCOPED_TRACE(std::string(c.query) + ", heuristic " + std::to_string(heuristic));
            Search search;
            search.heuristic = heuristic;
            search.maxDepth = 8;
            search.maxWalks = c.found ? 2000 : 300;
            EXPECT_EQ(search.run(model, compiled(model, c.query)), c.found) << "after " << search.walkCount << " walks";
        }
    }
}

} // namespace
