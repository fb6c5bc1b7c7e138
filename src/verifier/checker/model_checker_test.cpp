// Model checker life cycle: compilation, options, errors of a check, named
// strategies, start states, interruption, test-mode output, and traces of
// satisfied queries replayed through the successor stages; the locations' clock bounds
// kept from one check to the next; queries that name deadlock.

#include "verifier/checker/checker_test_util.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/stages/stages_test_util.h"
#include "verifier/checker/result_text.h"
#include "verifier/stages/path.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using checker_testing::baseOptions;
using checker_testing::Checked;
using checker_testing::readModel;

TEST(ModelCheckerLifecycle, CompiledCheckerHasASystemAndAFailedOneNone)
{
    Checked good(readModel("blink.xta"));
    EXPECT_NE(good.checker->getSystem(), nullptr);

    // A search order that needs an optimality criterion, without one: the compilation
    // propagates the refusal and leaves no System.
    VerificationOptions options = baseOptions();
    options.searchOrder = 3;
    QOVA::Document document;
    ASSERT_TRUE(QOVA::loadXTA(readModel("blink.xta").c_str(), document, true));
    auto checker = std::make_shared<ModelChecker>(&document, options);
    try {
        checker->compileSystem();
        FAIL() << "no refusal";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), checker_text::NO_OPTIMALITY_CRITERION);
    }
    try {
        checker->getSystem();
        FAIL() << "a System after a failed compilation";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), checker_text::SYSTEM_NOT_INITIALISED);
    }
}

TEST(ModelCheckerLifecycle, UpdateOptionsRefusesInvalidatingChanges)
{
    Checked checked(readModel("blink.xta"));
    VerificationOptions next = checked.checker->getOptions();
    next.seed = 99;
    next.rdepth = 7; // free while the exploration is exhaustive
    checked.checker->updateOptions(next);
    EXPECT_EQ(checked.checker->getOptions().seed, 99);

    struct Case
    {
        const char* name;
        void (*change)(VerificationOptions&);
    };
    const Case cases[] = {
        {"state representation", [](VerificationOptions& o) { o.stateRepresentation = 0; }},
        {"extrapolation", [](VerificationOptions& o) { o.extrapolation = 2; }},
        {"hash size", [](VerificationOptions& o) { o.hashtableSize = 12; }},
        {"exploration", [](VerificationOptions& o) { o.exploration = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerificationOptions changed = checked.checker->getOptions();
        c.change(changed);
        changed.seed = 5;
        try {
            checked.checker->updateOptions(changed);
            FAIL() << "accepted";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), checker_text::INVALIDATING_OPTIONS);
        }
        EXPECT_EQ(checked.checker->getOptions().seed, 99) << "options changed by a refused update";
    }

    // With randomized exploration the randomized parameters invalidate too.
    VerificationOptions randomized = baseOptions();
    randomized.exploration = 1;
    Checked random(readModel("blink.xta"), randomized);
    VerificationOptions deeper = random.checker->getOptions();
    deeper.rdepth = 9;
    EXPECT_THROW(random.checker->updateOptions(deeper), Bug);
}

TEST(ModelCheckerLifecycle, RefusedOptionsInACheckBecomeADocumentErrorAndTheNextCheckRecovers)
{
    Checked checked(readModel("blink.xta"));
    VerificationOptions optimal = checked.checker->getOptions();
    optimal.searchOrder = 3;
    checked.checker->updateOptions(optimal);
    const auto failed = checked.check("E<> Blink.on");
    EXPECT_EQ(failed.status, QUERY_ERROR);
    EXPECT_NE(checked.lastError().find(checker_text::NO_OPTIMALITY_CRITERION), std::string::npos)
        << checked.lastError();

    // The failed initialisation dropped the System; with sound options the next check
    // compiles it again instead of failing for want of a System.
    VerificationOptions plain = checked.checker->getOptions();
    plain.searchOrder = 0;
    checked.checker->updateOptions(plain);
    checked.document->errors.clear(); // the session reports and clears them after a reply
    EXPECT_EQ(checked.check("E<> Blink.on").status, QUERY_SATISFIED);
}

TEST(ModelCheckerLifecycle, UnsupportedKindsAreErrorsOfTheCheck)
{
    struct Case
    {
        const char* query;
        uint8_t exploration;
        const char* message;
    };
    const Case cases[] = {
        {"A<> Blink.on", 1, checker_text::RANDOMIZED_ONLY_REACHABILITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        VerificationOptions options = baseOptions();
        options.exploration = c.exploration;
        Checked checked(readModel("blink.xta"), options);
        EXPECT_EQ(checked.check(c.query).status, QUERY_ERROR);
        EXPECT_NE(checked.lastError().find(c.message), std::string::npos) << checked.lastError();
    }
}

// A model whose clock bounds compare two clocks and whose updates set a clock to a non-zero
// value cannot be extrapolated exactly: a found state is only "maybe", and bit-state hashing
// (which may miss states) cannot be combined with it at all.
TEST(ModelCheckerLifecycle, InexactExtrapolationAndUnderApproximation)
{
    const std::string model = "clock x, y;\n"
                              "process P() {\n"
                              "    state a { x <= 3 }, b;\n"
                              "    init a;\n"
                              "    trans a -> b { guard x - y >= 0; assign y = 1; };\n"
                              "}\n"
                              "system P;\n";
    Checked exact(model);
    EXPECT_EQ(exact.check("E<> P.b").status, QUERY_MAYBE_SATISFIED) << exact.lastError();

    VerificationOptions bitState = baseOptions();
    bitState.stateRepresentation = 2;
    Checked hashed(model, bitState);
    const auto out = hashed.check("E<> P.b");
    EXPECT_EQ(out.status, QUERY_ERROR);
    EXPECT_EQ(static_cast<BasicJob&>(*out.job).errorMessage, checker_text::UNDER_APPROXIMATION);
}

// Fault mended: a query that names a strategy used to leave --generate-strategy at 2 in the
// checker's options for every later check.
TEST(ModelCheckerLifecycle, NamedStrategyChangesStrategyGenerationOnlyForItsJob)
{
    VerificationOptions options = baseOptions();
    options.generateStrategy = 0;
    Checked checked(readModel("blink.xta"), options);
    auto job = checked.job("E<> Blink.on");
    ASSERT_TRUE(job);
    // The session's builder sets the name from the query; here it is set on the record.
    const_cast<PropertyRecord&>(job->getProperty()).strategyName = "S";
    checked.checker->check(job);
    EXPECT_EQ(job->getStatus(), QUERY_SATISFIED);
    EXPECT_EQ(checked.checker->getOptions().generateStrategy, 0);
    EXPECT_EQ(checked.checker->getStrategies().count("S"), 1u) << "a satisfied query stores its strategy";

    // An unsatisfied query of the same name removes the stored one and stores nothing.
    auto again = checked.job("E<> Blink.on && x > 1");
    const_cast<PropertyRecord&>(again->getProperty()).strategyName = "S";
    checked.checker->check(again);
    EXPECT_EQ(again->getStatus(), QUERY_UNSATISFIED);
    EXPECT_EQ(checked.checker->getStrategies().count("S"), 0u);
    EXPECT_EQ(checked.checker->getOptions().generateStrategy, 0);
}

// Fault mended: a check from a client-supplied state used to start from the initial
// locations and variables with the supplied zone only.
TEST(ModelCheckerLifecycle, CheckFromAStartStateStartsFromTheWholeState)
{
    Checked checked(readModel("counter.xta"));
    System& system = *checked.checker->getSystem();
    auto startAt = [&](int32_t n) {
        SymbolicState* state = system.initialSymbolicState();
        SymbolicEvalContext context(state);
        EXPECT_TRUE(system.findVariable("n")->setValue(context, n));
        return state;
    };
    struct Case
    {
        const char* query;
        int32_t start;
        int32_t status;
    };
    // From n = 4 the counter only reaches 4 and 5; from the initial n = 0 it reaches all.
    const Case cases[] = {
        {"A[] n >= 4", 4, QUERY_SATISFIED},
        {"E<> n == 2", 4, QUERY_UNSATISFIED},
        {"E<> n == 5", 4, QUERY_SATISFIED},
        {"A[] n >= 4", 0, QUERY_UNSATISFIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " from n = " + std::to_string(c.start));
        auto job = checked.job(c.query);
        job->setStartState(startAt(c.start));
        checked.checker->check(job);
        EXPECT_EQ(job->getStatus(), c.status) << checked.lastError();
    }
}

TEST(ModelCheckerLifecycle, InterruptionEndsTheSearchWithInterruptedException)
{
    Checked checked(readModel("counter.xta"));
    ASSERT_EQ(checked.builder->parseSingle("A[] n <= 5"), PropertyBuilder::QueryCount::one);
    std::shared_ptr<AbstractJob> job = std::make_shared<checker_testing::InterruptingJob>(
        std::move(checked.builder->getProperties().back()), *checked.checker, 2);
    try {
        checked.checker->check(job);
        FAIL() << "not interrupted";
    } catch (const InterruptedException& e) {
        EXPECT_STREQ(e.what(), checker_text::INTERRUPTED);
    }
    EXPECT_EQ(static_cast<checker_testing::InterruptingJob&>(*job).ticks, 2) << "the search went on after the stop";

    // The next check runs normally.
    EXPECT_EQ(checked.check("A[] n <= 5").status, QUERY_SATISFIED);
}

// Fault mended: verdict lines went to standard output, which carries only protocol replies.
TEST(ModelCheckerLifecycle, TestModeVerdictGoesToStandardErrorOnly)
{
    VerificationOptions options = baseOptions();
    options.testAlpha = 0.05;
    Checked checked(readModel("blink.xta"), options);
    auto job = checked.job("E<> Blink.on");
    Expectation expected;
    expected.outcome = QUERY_UNSATISFIED;
    const_cast<PropertyRecord&>(job->getProperty()).expectation = expected;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    checked.checker->check(job);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, " -- Test failed: expected \"unsatisfied\", got \"satisfied\".\n");
}

/** The edges of a transition as a vector. */
std::vector<Edge*> edgesOf(Transition t)
{
    return std::vector<Edge*>(t.begin(), t.end());
}

// A trace of a satisfied E<> query is a real run: replayed from the initial state through the
// transition, copy, successor and delay stages, every step's transition is enabled and the
// last state satisfies the goal.
TEST(ModelCheckerTraces, TracesOfSatisfiedQueriesReplayToTheGoal)
{
    struct Case
    {
        const char* model;
        const char* query;
        size_t steps; ///< length of the shortest run (breadth first finds it)
    };
    const Case cases[] = {
        {"blink.xta", "E<> Blink.on", 1},
        {"blink.xta", "E<> Blink.off && x > 2", 0},
        {"counter.xta", "E<> n == 3", 3},
        {"committed.xta", "E<> P.b", 2},
        {"urgent.xta", "E<> W.w1", 2},
        {"broadcast.xta", "E<> S.s1 && R1.r1", 1},
        {"bounds.xta", "E<> P.c && x > 8", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        VerificationOptions options = baseOptions();
        options.traceKind = 1;
        Checked checked(readModel(c.model), options);
        const auto out = checked.check(c.query);
        ASSERT_EQ(out.status, QUERY_SATISFIED) << checked.lastError();
        ASSERT_TRUE(out.job->trace);
        Trace& trace = *out.job->trace;
        EXPECT_EQ(trace.size(), c.steps);

        System& system = *checked.checker->getSystem();
        model_testing::Pipeline stages(system);
        // The initial state after delay.
        stages.collector.clear();
        Successor first(system.initialSymbolicState(), Transition::empty());
        stages.delay.put(&first);
        ASSERT_EQ(stages.collector.items.size(), 1u);
        SymbolicState* current = stages.collector.items[0].state->clone();
        stages.collector.clear();

        for (trace.rewind(); !trace.atEnd(); trace.next()) {
            const std::vector<Edge*> wanted = edgesOf(traceTransition(trace.current()));
            stages.expand(*current);
            SymbolicState* nextState = nullptr;
            for (const auto& item : stages.collector.items)
                if (!item.endOfBatch && item.edges == wanted)
                    nextState = item.state->clone();
            current->release();
            ASSERT_NE(nextState, nullptr) << "a trace step that the stages cannot take";
            current = nextState;
        }
        stages.collector.clear();
        SymbolicEvalContext context(current);
        EXPECT_NE(out.job->getArgument(0)->evaluate(context), 0) << "the trace does not end in the goal";
        current->release();

        // The session's symbolic path of the same trace has one node per step plus the start.
        SymbolicState* initial = system.initialSymbolicState();
        std::shared_ptr<Path> path = checked.checker->generatePath(*initial, out.job->trace, out.job->getArgument(0));
        initial->release();
        ASSERT_TRUE(path);
        size_t nodes = 0;
        for (const Path* p = path.get(); p != nullptr; p = p->getPredecessor().get())
            ++nodes;
        EXPECT_EQ(nodes, c.steps + 1);
    }
}

// Fastest and shortest traces: the minimum-cost sink keeps the cheapest goal state. Blink
// reaches "on" at the earliest at time 2 (one step); the counter needs three steps for n == 3.
TEST(ModelCheckerTraces, OptimalTracesAreTheCheapest)
{
    struct Case
    {
        const char* model;
        const char* query;
        uint8_t optimality;
        uint8_t searchOrder;
        size_t steps;
    };
    const Case cases[] = {
        {"blink.xta", "E<> Blink.on", 1, 0, 1},
        {"blink.xta", "E<> Blink.on", 3, 1, 1},
        {"counter.xta", "E<> n == 3", 3, 1, 3},
        {"counter.xta", "E<> n == 3", 1, 3, 3},
        {"committed.xta", "E<> P.b", 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query + " optimality " + std::to_string(c.optimality));
        VerificationOptions options = baseOptions();
        options.traceKind = 2;
        options.optimality = c.optimality;
        options.searchOrder = c.searchOrder;
        Checked checked(readModel(c.model), options);
        const auto out = checked.check(c.query);
        ASSERT_EQ(out.status, QUERY_SATISFIED) << checked.lastError();
        ASSERT_TRUE(out.job->trace);
        EXPECT_EQ(out.job->trace->size(), c.steps);
    }
}

TEST(ModelCheckerConfiguration, StageChoicesFollowTheOptions)
{
    VerificationOptions none = baseOptions();
    none.extrapolation = 1;
    Checked plain(readModel("blink.xta"), none);
    FilterConfiguration& c = plain.checker->getFilterConfiguration();
    // Without extrapolation both names are gone (or present without a factory).
    EXPECT_EQ(std::unique_ptr<pipeline::Connectable>(c.get(stage_name::EXTRAPOLATION)), nullptr);
    EXPECT_EQ(std::unique_ptr<pipeline::Connectable>(c.get(stage_name::KOLU_EXTRAPOLATION)), nullptr);
    EXPECT_EQ(plain.checker->getExtrapolationKind(), 1);
    // No sorting stage for breadth-first search; a random one for random depth first.
    EXPECT_EQ(std::unique_ptr<pipeline::Connectable>(c.get(stage_name::SORTING)), nullptr);

    VerificationOptions random = baseOptions();
    random.searchOrder = 2;
    Checked shuffled(readModel("blink.xta"), random);
    EXPECT_NE(std::unique_ptr<pipeline::Connectable>(
                  shuffled.checker->getFilterConfiguration().get(stage_name::SORTING)),
              nullptr);
    // Automatic extrapolation without clock differences and without a job: lower/upper.
    EXPECT_EQ(shuffled.checker->getExtrapolationKind(), 4);
    // A query comparing two clocks brings difference extrapolation.
    Checked bounds(readModel("bounds.xta"));
    EXPECT_EQ(bounds.check("A[] P.b imply x - y >= 3").status, QUERY_SATISFIED);
    EXPECT_EQ(bounds.checker->getExtrapolationKind(), 2);
    EXPECT_TRUE(bounds.checker->hasClockDifferences());
}

// Difference constraints come from the model and from the query. The model's part is the
// same for every query over one checker; the query's part is each query's own: a query
// without one, after one that had one, is back to lower/upper extrapolation.
TEST(ModelCheckerConfiguration, ClockDifferencesFollowEachQueryOverTheSameModel)
{
    // bounds.xta compares no two clocks. P reaches c (a -> b at x >= 3 within x <= 5, then b
    // -> c), and in b x - y is the value of x on entry, at least 3.
    Checked plain(readModel("bounds.xta"));
    struct Step
    {
        const char* query;
        int32_t status;
        bool differences;
        int32_t kind;
    };
    const Step plainSteps[] = {
        {"E<> P.c", QUERY_SATISFIED, false, 4},
        {"A[] P.b imply x - y >= 3", QUERY_SATISFIED, true, 2},
        {"E<> P.c", QUERY_SATISFIED, false, 4},
        {"A[] P.b imply x - y >= 3", QUERY_SATISFIED, true, 2},
    };
    for (const Step& step : plainSteps) {
        SCOPED_TRACE(step.query);
        EXPECT_EQ(plain.check(step.query).status, step.status) << plain.lastError();
        EXPECT_EQ(plain.checker->hasClockDifferences(), step.differences);
        EXPECT_EQ(plain.checker->getExtrapolationKind(), step.kind);
    }

    // A guard comparing two clocks that always agree: x - y stays 0, b is never reached.
    Checked guarded(R"(
clock x, y;
process P() { state a, b; init a; trans a -> b { guard x - y > 1; }; }
system P;
)");
    const Step guardedSteps[] = {
        {"E<> P.b", QUERY_UNSATISFIED, true, 2},
        {"E<> P.a", QUERY_SATISFIED, true, 2},
        {"E<> P.b", QUERY_UNSATISFIED, true, 2},
    };
    for (const Step& step : guardedSteps) {
        SCOPED_TRACE(step.query);
        EXPECT_EQ(guarded.check(step.query).status, step.status) << guarded.lastError();
        EXPECT_EQ(guarded.checker->hasClockDifferences(), step.differences);
        EXPECT_EQ(guarded.checker->getExtrapolationKind(), step.kind);
    }
}

TEST(ModelCheckerConfiguration, FastestTracesRefuseClockDifferences)
{
    VerificationOptions fastest = baseOptions();
    fastest.traceKind = 2;
    fastest.optimality = 1;
    Checked checked(readModel("bounds.xta"), fastest);
    EXPECT_EQ(checked.check("E<> P.b && x - y > 4").status, QUERY_ERROR);
    EXPECT_NE(checked.lastError().find(checker_text::NO_FASTEST_WITH_DIFFERENCES), std::string::npos)
        << checked.lastError();
}

TEST(ModelCheckerTraces, NoTraceStoreNoTrace)
{
    Checked checked(readModel("blink.xta"));
    const auto out = checked.check("E<> Blink.on");
    EXPECT_EQ(out.status, QUERY_SATISFIED);
    EXPECT_FALSE(checked.checker->getTraceStore());
    EXPECT_FALSE(out.job->trace);
}

} // namespace

// A checker computes its locations' clock bounds for a check only when its System or
// the check's global bounds differ from those of the last computation. After every
// check of a sequence on one checker, the bounds every location holds must be those
// the plain computation gives for that check's global bounds, and every verdict the
// one a checker made for that query alone gives.
namespace local_bounds_reuse_test {

using checker_testing::baseOptions;

// Two processes, two clocks: bounds from invariants, guards, a reset and a difference.
const char* const model = R"(
clock x, y;
int[0,3] n;

process P() {
    state a { x <= 5 }, b { y < 2 }, c;
    init a;
    trans
        a -> b { guard x >= 3; assign y = 0, n = 1; },
        b -> c { guard y - x < 4; },
        c -> a { guard x > 12; assign x = 0; };
}

process Q() {
    state s { y <= 9 }, t;
    init s;
    trans
        s -> t { guard y >= 7; },
        t -> s { guard n == 1; assign y = 0; };
}

system P, Q;
)";

/** The plain computation: every process's bounds for the global bounds, computed anew. */
void computeLocalBounds(System& system, const ExtrapolationInfo& global)
{
    for (size_t p = 0; p < system.processCount(); ++p)
        if (Process* process = system.processAt(p))
            process->computeLocalBounds(system, global);
}

/** Shows the global bounds the checker's last initialisation used. */
class OpenChecker : public ModelChecker
{
public:
    using ModelChecker::ModelChecker;
    const ExtrapolationInfo& globalBounds() const { return extrapolation; }
};

std::vector<ExtrapolationInfo> boundsOfEveryLocation(System& system)
{
    std::vector<ExtrapolationInfo> all;
    for (size_t p = 0; p < system.processCount(); ++p)
        if (Process* process = system.processAt(p))
            for (Location* location : process->locations)
                if (location != nullptr)
                    all.push_back(location->localBounds);
    return all;
}

/** The model without its difference guard (for the extrapolations that refuse one). */
std::string modelWithoutDifferences()
{
    std::string text = model;
    const std::string guard = "guard y - x < 4; ";
    text.erase(text.find(guard), guard.size());
    return text;
}

int32_t checkAlone(const std::string& text, const std::string& query, const VerificationOptions& options)
{
    checker_testing::Checked alone(text, options);
    return alone.check(query).status;
}

TEST(LocalBoundsReuse, EveryCheckFindsTheBoundsOfItsOwnGlobalBounds)
{
    // Queries that raise different clocks by different constants, a difference, none
    // at all, and repeats of earlier ones (whose bounds may be kept).
    const std::vector<std::string> queries = {
        "E<> P.c && x > 20",
        "A[] x >= 0",
        "E<> P.c && x > 20",
        "E<> y - x > 4",
        "E<> Q.t && y > 30",
        "E<> deadlock",
        "A[] x >= 0",
        "E<> P.b && y < 1",
        "E<> P.c && x > 20",
        "A[] not deadlock",
    };
    struct Variant
    {
        const char* name;
        bool differences;  // the model with its difference guard, and the difference query
        int32_t extrapolation;
    };
    const Variant variants[] = {{"Automatic", true, 0},         {"None", true, 1},
                                {"Difference", true, 2},        {"AutomaticWithout", false, 0},
                                {"LocalWithoutDifferences", false, 3}, {"LowerUpperWithoutDifferences", false, 4}};
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        VerificationOptions options = baseOptions();
        options.extrapolation = variant.extrapolation;
        const std::string text = variant.differences ? std::string(model) : modelWithoutDifferences();
        std::vector<std::string> asked;
        for (const std::string& query : queries)
            if (variant.differences || query.find(" - ") == std::string::npos)
                asked.push_back(query);
        // Each document moves the parser's positions on: the verdicts of the queries
        // alone are taken before the document of the sequence is read.
        std::vector<int32_t> alone;
        for (const std::string& query : asked)
            alone.push_back(checkAlone(text, query, options));
        QOVA::Document document;
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), document, true));
        auto checker = std::make_shared<OpenChecker>(&document, options);
        checker->compileSystem();
        ASSERT_FALSE(document.hasErrors());
        auto builder = checker->createPropertyBuilder();
        for (size_t q = 0; q < asked.size(); ++q) {
            const std::string& query = asked[q];
            SCOPED_TRACE(query);
            ASSERT_EQ(builder->parseSingle(query.c_str()), PropertyBuilder::QueryCount::one)
                << (document.errors.empty() ? std::string() : document.errors.front().toString());
            std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(builder->getProperties().back()));
            builder->clear();
            checker->check(job);
            EXPECT_EQ(job->getStatus(), alone[q]);

            System& system = *checker->getSystem();
            const std::vector<ExtrapolationInfo> held = boundsOfEveryLocation(system);
            computeLocalBounds(system, checker->globalBounds());
            const std::vector<ExtrapolationInfo> fresh = boundsOfEveryLocation(system);
            ASSERT_EQ(held.size(), fresh.size());
            for (size_t i = 0; i < held.size(); ++i)
                EXPECT_TRUE(held[i] == fresh[i]) << "location " << i << ": " << held[i] << " instead of " << fresh[i];
        }
    }
}

} // namespace local_bounds_reuse_test

// Queries that name deadlock, anywhere in their formula, are checked with the deadlock
// predicate; queries that do not, without one. Verdicts derived by hand on a model whose
// only deadlock is its last location.
namespace deadlock_query_test {

// a (x <= 5) -> b when x >= 3; b has no edge: every state of b, and only those, deadlock.
const char* const model = R"(
clock x;

process P() {
    state a { x <= 5 }, b;
    init a;
    trans
        a -> b { guard x >= 3; };
}

system P;
)";

TEST(DeadlockQueries, DeadlockAnywhereInTheFormulaIsEvaluated)
{
    struct Case
    {
        const char* query;
        bool holds;
    };
    const Case cases[] = {
        {"E<> deadlock", true},
        {"A[] not deadlock", false},
        {"E<> P.b && deadlock", true},
        {"E<> P.a && deadlock", false},
        {"A[] (deadlock imply P.b)", true},
        {"A[] (P.b imply deadlock)", true},
        {"E<> forall (i : int[0,1]) deadlock", true},
        {"E<> exists (i : int[0,1]) (P.a && deadlock)", false},
        {"A[] x <= 5 || deadlock", true},
        // No deadlock in the formula: checked without the predicate.
        {"E<> x > 100", true},
        {"A[] x <= 5", false},
        {"E<> P.b", true},
    };
    checker_testing::Checked checked(model);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const checker_testing::Outcome outcome = checked.check(c.query);
        EXPECT_EQ(outcome.status, c.holds ? QUERY_SATISFIED : QUERY_UNSATISFIED) << checked.lastError();
    }
}

} // namespace deadlock_query_test
