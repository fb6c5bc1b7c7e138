// Liveness (E[], A<>) and leads-to (-->) queries checked end to end through the
// model checker on small hand-written models whose answers are derived by hand
// (the comments of tests/models/liveness/ say why). Every witness trace is
// replayed through the successor stages: its prefix and its loop are real
// runs, a loop returns to the discrete state it started from, and the run ends
// where the hand derivation says.

#include "verifier/checker/checker_test_util.h"

#include "base/exceptions.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/stages/stages_test_util.h"
#include "verifier/checker/result_text.h"
#include "verifier/filter_configuration.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using checker_testing::baseOptions;
using checker_testing::Checked;

std::string livenessModel(const std::string& name)
{
    std::ifstream in(checker_testing::verifierModels() / ".." / "liveness" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Edge*> livenessEdgesOf(Transition t)
{
    return std::vector<Edge*>(t.begin(), t.end());
}

/** Location names of the state, one per process, joined by ",". */
std::string locations(System& system, const SymbolicState& state)
{
    std::string text;
    for (size_t p = 0; p < system.processes.size(); ++p) {
        if (p != 0)
            text += ",";
        text += state.getLocation(p)->name;
    }
    return text;
}

/** The checker's own successor stages for the model of the last check ("transition-filter",
 * "copy-filter", "successor-filter", "delay-filter" of its registry, which know priorities
 * and clock-guarded broadcast receivers), feeding a collector. */
struct SuccessorStages
{
    explicit SuccessorStages(ModelChecker& checker)
    {
        FilterConfiguration& registry = checker.getFilterConfiguration();
        transitions.reset(dynamic_cast<pipeline::Filter<SymbolicState, Successor>*>(registry.get(stage_name::TRANSITION)));
        copies.reset(dynamic_cast<pipeline::Filter<Successor, Successor>*>(registry.get(stage_name::COPY)));
        successors.reset(dynamic_cast<pipeline::Filter<Successor, Successor>*>(registry.get(stage_name::SUCCESSOR)));
        delay.reset(dynamic_cast<pipeline::Filter<Successor, Successor>*>(registry.get(stage_name::DELAY)));
        EXPECT_TRUE(transitions && copies && successors && delay);
        if (!(transitions && copies && successors && delay))
            return;
        for (pipeline::Connectable* stage : std::initializer_list<pipeline::Connectable*>{
                 transitions.get(), copies.get(), successors.get(), delay.get()})
            checker.setupPipeline(*stage);
        transitions->connect(copies.get());
        copies->connect(successors.get());
        successors->connect(delay.get());
        delay->connect(&collector);
        for (pipeline::Connectable* stage : std::initializer_list<pipeline::Connectable*>{
                 transitions.get(), copies.get(), successors.get(), delay.get()})
            stage->prepare();
    }

    std::unique_ptr<pipeline::Filter<SymbolicState, Successor>> transitions;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> copies;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> successors;
    std::unique_ptr<pipeline::Filter<Successor, Successor>> delay;
    model_testing::Collector collector;
};

/** Follows the trace's steps from a clone of start through the successor stages; the
 * state reached (owned by the caller), or null when a step cannot be taken. */
SymbolicState* replay(SuccessorStages& stages, const SymbolicState& start, Trace& trace)
{
    SymbolicState* current = start.clone();
    for (trace.rewind(); !trace.atEnd(); trace.next()) {
        const std::vector<Edge*> wanted = livenessEdgesOf(traceTransition(trace.current()));
        stages.collector.clear();
        stages.transitions->put(current->clone());
        SymbolicState* reached = nullptr;
        for (const auto& item : stages.collector.items)
            if (!item.endOfBatch && item.edges == wanted && reached == nullptr)
                reached = item.state->clone();
        stages.collector.clear();
        current->release();
        if (reached == nullptr)
            return nullptr;
        current = reached;
    }
    return current;
}

struct Case
{
    const char* model;
    const char* query;
    int32_t status;
    int prefix;       ///< steps of the prefix trace; -1 when no trace is given
    int loop;         ///< steps of the loop (0 for a run ending in a deadlock or divergence)
    const char* last; ///< locations of the witness's last state
};

// Hand-derived verdicts and witnesses.
const Case cases[] = {
    // Forced progress: a must be left by x == 2, and only for b.
    {"forced.xta", "A<> P.b", QUERY_SATISFIED, -1, 0, ""},
    {"forced.xta", "E[] P.a", QUERY_UNSATISFIED, -1, 0, ""},
    {"forced.xta", "P.a --> P.b", QUERY_SATISFIED, -1, 0, ""},
    {"forced.xta", "E[] true", QUERY_SATISFIED, 1, 0, "b"}, // time diverges in b
    // An idle loop on a that may go on for ever.
    {"idle.xta", "A<> P.b", QUERY_UNSATISFIED, 0, 1, "a"},
    {"idle.xta", "E[] P.a", QUERY_SATISFIED, 0, 1, "a"},
    {"idle.xta", "E[] P.b", QUERY_UNSATISFIED, -1, 0, ""},
    {"idle.xta", "P.a --> P.b", QUERY_UNSATISFIED, 0, 1, "a"},
    // A Zeno loop (time never passes x == 1) still counts as a run that never meets b.
    {"zeno.xta", "A<> P.b", QUERY_UNSATISFIED, 0, 1, "a"},
    {"zeno.xta", "E[] P.a", QUERY_SATISFIED, 0, 1, "a"},
    // A time-lock in a.
    {"timelock.xta", "A<> P.b", QUERY_UNSATISFIED, 0, 0, "a"},
    {"timelock.xta", "E[] P.a", QUERY_SATISFIED, 0, 0, "a"},
    // A deadlock one step down the path.
    {"deadend.xta", "A<> P.c", QUERY_UNSATISFIED, 1, 0, "b"},
    {"deadend.xta", "A<> P.b", QUERY_SATISFIED, -1, 0, ""},
    {"deadend.xta", "E[] !P.c", QUERY_SATISFIED, 1, 0, "b"},
    {"deadend.xta", "P.a --> P.c", QUERY_UNSATISFIED, 1, 0, "b"},
    // A choice between a loop (b) and a stop (c).
    {"choice.xta", "A<> P.c", QUERY_UNSATISFIED, 1, 1, "b"},
    {"choice.xta", "A<> (P.b || P.c)", QUERY_SATISFIED, -1, 0, ""},
    {"choice.xta", "E[] !P.c", QUERY_SATISFIED, 1, 1, "b"},
    {"choice.xta", "E[] P.b", QUERY_UNSATISFIED, -1, 0, ""},
    {"choice.xta", "P.a --> P.c", QUERY_UNSATISFIED, 1, 1, "b"},
    {"choice.xta", "P.a --> (P.b || P.c)", QUERY_SATISFIED, -1, 0, ""},
    {"choice.xta", "P.b --> P.c", QUERY_UNSATISFIED, 1, 1, "b"},
    {"choice.xta", "P.c --> P.a", QUERY_UNSATISFIED, 1, 0, "c"}, // c is never left
    {"choice.xta", "P.c --> P.c", QUERY_SATISFIED, -1, 0, ""},
    // Priorities and clock-guarded broadcast receivers (the special liveness transition
    // stage): the priority forbids the way to s1; a send before x == 2 leaves R behind.
    {"priority.xta", "A<> S.s2", QUERY_SATISFIED, -1, 0, ""},
    {"priority.xta", "E[] !S.s2", QUERY_UNSATISFIED, -1, 0, ""},
    {"priority.xta", "S.s0 --> R.r2", QUERY_SATISFIED, -1, 0, ""},
    {"broadcast.xta", "A<> S.s1", QUERY_SATISFIED, -1, 0, ""},
    {"broadcast.xta", "A<> R.r1", QUERY_UNSATISFIED, 1, 0, "s1,r0"},
    {"broadcast.xta", "S.s0 --> R.r1", QUERY_UNSATISFIED, 1, 0, "s1,r0"},
    // Properties that are not convex in the clock (x < 2 || x > 5, and the negations of
    // 2 <= x <= 5 that A<> and --> search for): a run satisfies them throughout only if
    // it never lets x go through [2, 5]; time passing from below 2 to above 5 does.
    // lone: time runs free from x == 0, so x passes through [2, 5] on the only run.
    {"lone.xta", "E[] (x < 2 || x > 5)", QUERY_UNSATISFIED, -1, 0, ""},
    {"lone.xta", "A<> (x >= 2 && x <= 5)", QUERY_SATISFIED, -1, 0, ""},
    {"lone.xta", "x < 1 --> (x >= 2 && x <= 5)", QUERY_SATISFIED, -1, 0, ""},
    {"lone.xta", "x > 6 --> (x >= 2 && x <= 5)", QUERY_UNSATISFIED, 0, 0, "a"}, // x only grows past 6
    {"lone.xta", "E[] (x <= 3 || x >= 2)", QUERY_SATISFIED, 0, 0, "a"},        // covers every x
    {"lone.xta", "E[] x < 2", QUERY_UNSATISFIED, -1, 0, ""},
    {"lone.xta", "A<> x > 5", QUERY_SATISFIED, -1, 0, ""},
    // gap: b is reached only through x > 5 in a, so every run from x < 2 in a crosses
    // [2, 5] in a first; in b x stays within [0, 1] for ever.
    {"gap.xta", "E[] (x < 2 || x > 5)", QUERY_UNSATISFIED, -1, 0, ""},
    {"gap.xta", "E[] (P.b || x < 2 || x > 5)", QUERY_UNSATISFIED, -1, 0, ""},
    {"gap.xta", "A<> (x >= 2 && x <= 5)", QUERY_SATISFIED, -1, 0, ""},
    {"gap.xta", "P.a && x < 1 --> (x >= 2 && x <= 5)", QUERY_SATISFIED, -1, 0, ""},
    {"gap.xta", "P.b --> (x >= 2 && x <= 5)", QUERY_UNSATISFIED, 1, 1, "b"}, // the loop in b
    {"gap.xta", "E[] P.a", QUERY_SATISFIED, 0, 0, "a"},                      // time diverges in a
    {"gap.xta", "A<> (P.b || x >= 2)", QUERY_SATISFIED, -1, 0, ""},
    // fork: a is left at x in [1, 2] for b, where time runs free (x goes on through [2, 5]
    // and past 5; b's states with x > 5 never see [2, 5] again), or for the loop in c with x
    // within [0, 1].
    {"fork.xta", "E[] (x < 2 || x > 5)", QUERY_SATISFIED, 1, 1, "c"},
    {"fork.xta", "E[] (!P.c && (x < 2 || x > 5))", QUERY_UNSATISFIED, -1, 0, ""}, // only b is left
    {"fork.xta", "A<> (P.c || (x >= 2 && x <= 5))", QUERY_SATISFIED, -1, 0, ""},
    {"fork.xta", "A<> (x >= 2 && x <= 5)", QUERY_UNSATISFIED, 1, 1, "c"},
    {"fork.xta", "P.b && x < 2 --> (x >= 2 && x <= 5)", QUERY_SATISFIED, -1, 0, ""},
    {"fork.xta", "P.b --> (x >= 2 && x <= 5)", QUERY_UNSATISFIED, 1, 0, "b"}, // from x > 5
    {"fork.xta", "P.a --> (x >= 2 && x <= 5)", QUERY_UNSATISFIED, 1, 1, "c"},
    {"fork.xta", "P.a --> (P.c || x > 5)", QUERY_SATISFIED, -1, 0, ""},
    {"fork.xta", "E[] (P.a || P.b)", QUERY_SATISFIED, 1, 0, "b"}, // time diverges in b
    {"fork.xta", "E[] x <= 5", QUERY_SATISFIED, 1, 1, "c"},
    // shrink: the loop on a comes back to a with a zone inside the one it left, and it
    // cannot be taken for ever (y <= 3 and one time unit per round). A cycle on the search
    // stack is closed at once only when the state on the stack lies inside the new one;
    // the other way round the shrinking loop would pass for an endless one.
    {"shrink.xta", "E[] P.a", QUERY_UNSATISFIED, -1, 0, ""},
    {"shrink.xta", "A<> P.b", QUERY_SATISFIED, -1, 0, ""},
    {"shrink.xta", "P.a --> P.b", QUERY_SATISFIED, -1, 0, ""},
    {"shrink.xta", "E[] (P.a || y > 3)", QUERY_UNSATISFIED, -1, 0, ""},
};

TEST(LivenessChecking, VerdictsAndWitnessesOfHandModels)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        VerificationOptions options = baseOptions();
        options.traceKind = 1;
        Checked checked(livenessModel(c.model), options);
        const auto out = checked.check(c.query);
        ASSERT_EQ(out.status, c.status) << checked.lastError();
        if (c.prefix < 0) {
            EXPECT_FALSE(out.job->trace) << "a trace without a witness";
            continue;
        }
        ASSERT_TRUE(out.job->trace);
        ASSERT_TRUE(out.job->loopTrace);
        Trace& prefix = *out.job->trace;
        Trace& loop = *out.job->loopTrace;
        EXPECT_EQ(prefix.size(), static_cast<size_t>(c.prefix));
        EXPECT_EQ(loop.size(), static_cast<size_t>(c.loop));

        System& system = *checked.checker->getSystem();
        SuccessorStages stages(*checked.checker);
        // The start: the initial state after delay (as every search starts).
        Successor first(system.initialSymbolicState(), Transition::empty());
        stages.delay->put(&first);
        ASSERT_EQ(stages.collector.items.size(), 1u);
        SymbolicState* start = stages.collector.items[0].state->clone();
        stages.collector.clear();

        SymbolicState* loopStart = replay(stages, *start, prefix);
        start->release();
        ASSERT_NE(loopStart, nullptr) << "a prefix step that the stages cannot take";
        SymbolicState* end = replay(stages, *loopStart, loop);
        ASSERT_NE(end, nullptr) << "a loop step that the stages cannot take";
        EXPECT_EQ(locations(system, *end), c.last);
        if (c.loop > 0) {
            EXPECT_TRUE(end->equalsDiscrete(*loopStart)) << "the loop does not come back";
            EXPECT_TRUE(end->zone.intersects(loopStart->zone)) << "the loop does not come back";
        }
        end->release();
        loopStart->release();
    }
}

// Without a trace store the verdicts are the same and no trace is given.
TEST(LivenessChecking, VerdictsWithoutTraces)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        Checked checked(livenessModel(c.model));
        const auto out = checked.check(c.query);
        EXPECT_EQ(out.status, c.status) << checked.lastError();
        EXPECT_FALSE(out.job->trace);
        EXPECT_FALSE(checked.checker->getTraceStore());
    }
}

// The same model checked several times in one checker: the liveness search leaves nothing
// behind that changes the next answer.
TEST(LivenessChecking, RepeatedChecksAgree)
{
    Checked checked(livenessModel("choice.xta"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(checked.check("P.a --> P.c").status, QUERY_UNSATISFIED);
        EXPECT_EQ(checked.check("A<> (P.b || P.c)").status, QUERY_SATISFIED);
        EXPECT_EQ(checked.check("E[] !P.c").status, QUERY_SATISFIED);
    }
}

// Fault mended: an interrupted liveness or leads-to search used to answer {no witness},
// which made an interrupted A<> or --> "satisfied" (status, text and test-mode verdict).
// Now no verdict is decided: the job stays running, the text is the stop message, no
// verdict line is written, and the next check runs normally.
TEST(LivenessChecking, AnInterruptedCheckIsNotDecided)
{
    const char* queries[] = {"A<> P.b", "P.a --> P.b"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        VerificationOptions options = baseOptions();
        options.testAlpha = 0.05;
        options.silenceProgress = false; // the job-progress stage ticks every successor
        Checked checked(livenessModel("forced.xta"), options);
        ASSERT_EQ(checked.builder->parseSingle(query), PropertyBuilder::QueryCount::one);
        PropertyRecord record = std::move(checked.builder->getProperties().back());
        checked.builder->clear();
        Expectation expected;
        expected.outcome = QUERY_SATISFIED;
        record.expectation = expected;
        std::shared_ptr<AbstractJob> job = std::make_shared<checker_testing::InterruptingJob>(std::move(record), *checked.checker, 1);
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(checked.checker->check(job));
        const std::string verdicts = testing::internal::GetCapturedStderr();
        EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
        EXPECT_EQ(checked.checker->getMessage(), checker_text::INTERRUPTED);
        EXPECT_EQ(verdicts, "");
        EXPECT_EQ(static_cast<checker_testing::InterruptingJob&>(*job).ticks, 1) << "the search went on after the stop";

        testing::internal::CaptureStderr();
        EXPECT_EQ(checked.check(query).status, QUERY_SATISFIED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Fault mended: a leads-to check interrupted inside the liveness search from one p-state went
// on with a whole new liveness search from every further p-state the reachability step in
// progress handed over (each search cleared the stop), so the interrupt took effect only
// when that step ran out of successors.
//
// a has three p-successors b1, b2, b3; the reachability step from a hands them over one
// after another. The ticks: 1 for a (taken from the waiting list), then the search from b1
// ticks once per successor it takes, the first being c. Stopping at tick 2 (inside the
// search from b1) must leave it at 2: no search from b2 or b3 begins.
TEST(LivenessChecking, AnInterruptInsideALeadsToSearchStartsNoFurtherSearch)
{
    const char* model = R"(
clock x;
process P() {
    state a, b1 { x <= 0 }, b2 { x <= 0 }, b3 { x <= 0 }, c { x <= 1 };
    init a;
    trans
        a -> b1 { assign x = 0; }, a -> b2 { assign x = 0; }, a -> b3 { assign x = 0; },
        b1 -> c {}, b2 -> c {}, b3 -> c {},
        c -> c { guard x >= 1; assign x = 0; };
}
system P;
)";
    const char* query = "(P.b1 || P.b2 || P.b3) --> P.a";
    VerificationOptions options = baseOptions();
    options.silenceProgress = false;  // the progress stages tick the job
    Checked checked(model, options);
    // Uninterrupted: c loops forever without ever coming back to a.
    EXPECT_EQ(checked.check(query).status, QUERY_UNSATISFIED);

    Checked interrupted(model, options);
    ASSERT_EQ(interrupted.builder->parseSingle(query), PropertyBuilder::QueryCount::one);
    PropertyRecord record = std::move(interrupted.builder->getProperties().back());
    interrupted.builder->clear();
    std::shared_ptr<AbstractJob> job =
        std::make_shared<checker_testing::InterruptingJob>(std::move(record), *interrupted.checker, 2);
    EXPECT_NO_THROW(interrupted.checker->check(job));
    EXPECT_EQ(job->getStatus(), QUERY_RUNNING);
    EXPECT_EQ(interrupted.checker->getMessage(), checker_text::INTERRUPTED);
    EXPECT_EQ(static_cast<checker_testing::InterruptingJob&>(*job).ticks, 2) << "a search began after the stop";
    // The checker answers the next query as before.
    EXPECT_EQ(interrupted.check(query).status, QUERY_UNSATISFIED);
}

// Fault mended: a check from a client-supplied state used its zone only, with the initial
// locations. From b (where time runs free) E[] P.b holds; from the initial a it does not.
TEST(LivenessChecking, CheckFromAStartStateStartsFromTheWholeState)
{
    Checked checked(livenessModel("forced.xta"));
    System& system = *checked.checker->getSystem();
    struct Start
    {
        const char* query;
        const char* location;
        int32_t status;
    };
    const Start starts[] = {
        {"E[] P.b", "b", QUERY_SATISFIED},
        {"E[] P.b", "a", QUERY_UNSATISFIED},
        {"A<> P.b", "b", QUERY_SATISFIED},
        {"P.b --> P.a", "b", QUERY_UNSATISFIED},
        {"P.b --> P.a", "a", QUERY_UNSATISFIED},
        {"E[] P.a", "a", QUERY_UNSATISFIED},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(std::string(s.query) + " from " + s.location);
        auto job = checked.job(s.query);
        job->setStartState(model_testing::stateAt(system, {s.location}, 0, 0));
        checked.checker->check(job);
        EXPECT_EQ(job->getStatus(), s.status) << checked.lastError();
    }
}

} // namespace

namespace {

// A guard that cannot be evaluated (an index out of range) in the second state of the
// search: the check ends as an error of the document, the states of the search go back
// to their pool once each, and the checker serves the next query.
TEST(LivenessChecking, AnEvaluationErrorEndsTheCheckCleanly)
{
    // In the guard of an edge (evaluated by the successor stage on its own copy) and in the
    // channel of a synchronisation (evaluated by the transition stage on the state that
    // the search stack holds).
    const char* guard = R"(
clock x;
int i = 0;
int a[2];
process P() {
    state s { x <= 1 }, t { x <= 1 }, u;
    init s;
    trans
        s -> t { guard x >= 1; assign i = 5, x = 0; },
        t -> u { guard a[i] == 0; };
}
system P;
)";
    const char* channel = R"(
clock x;
int i = 0;
chan c[2];
process P() {
    state s { x <= 1 }, t { x <= 1 }, u;
    init s;
    trans
        s -> t { guard x >= 1; assign i = 5, x = 0; },
        t -> u { sync c[i]!; };
}
process Q() {
    state q;
    init q;
    trans
        q -> q { sync c[0]?; };
}
system P, Q;
)";
    for (const char* model : {guard, channel})
    for (const char* query : {"A<> P.u", "E[] !P.u", "P.s --> P.u"}) {
        SCOPED_TRACE(std::string(model == guard ? "guard: " : "channel: ") + query);
        VerificationOptions options = baseOptions();
        options.traceKind = 1;
        Checked checked(model, options);
        EXPECT_EQ(checked.check(query).status, QUERY_ERROR);
        EXPECT_NE(checked.lastError().find("out of range"), std::string::npos) << checked.lastError();
        // No state went back to the pool twice.
        const auto& released = checked.checker->getSystem()->statePool;
        std::vector<SymbolicState*> pool(released.begin(), released.end());
        std::sort(pool.begin(), pool.end());
        EXPECT_EQ(std::adjacent_find(pool.begin(), pool.end()), pool.end()) << "a state released twice";
        checked.document->errors.clear();
        EXPECT_EQ(checked.check("A<> P.t").status, QUERY_SATISFIED) << checked.lastError();
    }
}

} // namespace
