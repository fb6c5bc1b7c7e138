// The transition stage: emission order of the documented examples, the
// end-of-batch marker, the committed rules, guards decided on the discrete
// part alone, refused synchronisation values, the overflow of broadcast
// combinations and the multi-party (CSP) variant.

#include "pipeline/stages/transition_filter.h"

#include "base/exceptions.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "pipeline/stages/stage_errors.h"
#include "pipeline/stages/stages_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using model_testing::Collector;

/** A compiled model with a transition stage connected to a collector that does not own the
 * (lent) states; the marker's state is released by the fixture. */
class TransitionFilterTest : public ::testing::Test
{
protected:
    void load(const std::string& text, bool csp = false)
    {
        model = model_testing::loadModel(text);
        ASSERT_TRUE(model && model->system);
        system = model->system.get();
        if (csp)
            filter = std::make_unique<CSPTransitionFilter>();
        else
            filter = std::make_unique<TransitionFilter>();
        collector.owns = false;
    }

    /** Prepares the stage (after any change to the System). */
    void prepare()
    {
        filter->setProperty(pipeline::key::SYSTEM, system);
        filter->connect(&collector);
        filter->prepare();
    }

    /** The initial state, delayed as a search would hand it out. */
    SymbolicState* initial()
    {
        SymbolicState* s = system->initialSymbolicState();
        s->zone.up();
        return s;
    }

    /** Expands the state and answers the emissions as texts, "<end>" for the marker. */
    std::vector<std::string> expand(SymbolicState* state)
    {
        collector.clear();
        filter->put(state);
        std::vector<std::string> texts;
        for (const auto& item : collector.items)
            texts.push_back(model_testing::transitionText(item.edges));
        if (!collector.items.empty() && collector.items.back().endOfBatch)
            collector.items.back().state->release();
        return texts;
    }

    Edge* edge(const std::string& process, const std::string& source, size_t nth = 0)
    {
        Process* p = system->getProcess(process);
        for (const auto& e : p->edges)
            if (e->source->name == source && nth-- == 0)
                return e.get();
        ADD_FAILURE() << process << "." << source;
        return nullptr;
    }

    std::unique_ptr<model_testing::Model> model;
    System* system = nullptr;
    std::unique_ptr<TransitionFilter> filter;
    Collector collector;
};

TEST_F(TransitionFilterTest, SingleEdgesComeFirstThenBinaryPairsThenTheMarker)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
chan c;
process A() { state a0, a1, a2; init a0; trans a0 -> a1 { }, a0 -> a2 { sync c!; }; }
process B() { state b0, b1, b2; init b0; trans b0 -> b1 { }, b0 -> b2 { sync c?; }; }
system A, B;
)"));
    prepare();
    const std::vector<std::string> expected = {"A.a0->a1", "B.b0->b1", "A.a0->a2 + B.b0->b2", "<end>"};
    EXPECT_EQ(expand(initial()), expected);
}

TEST_F(TransitionFilterTest, BroadcastCombinationsVaryTheLowestProcessFastest)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
broadcast chan b;
process S() { state s0, s1; init s0; trans s0 -> s1 { sync b!; }; }
process R() { state r0, r1, r2; init r0; trans r0 -> r1 { sync b?; }, r0 -> r2 { sync b?; }; }
process T() { state t0, t1; init t0; trans t0 -> t1 { sync b?; }; }
process U() { state u0, u1, u2; init u0; trans u0 -> u1 { sync b?; }, u0 -> u2 { sync b?; }; }
system S, R, T, U;
)"));
    prepare();
    // Counters R: 2, T: 1, U: 2; combination k picks R's k mod 2 and U's (k div 2) mod 2.
    const std::vector<std::string> expected = {
        "S.s0->s1 + R.r0->r1 + T.t0->t1 + U.u0->u1", "S.s0->s1 + R.r0->r2 + T.t0->t1 + U.u0->u1",
        "S.s0->s1 + R.r0->r1 + T.t0->t1 + U.u0->u2", "S.s0->s1 + R.r0->r2 + T.t0->t1 + U.u0->u2", "<end>"};
    EXPECT_EQ(expand(initial()), expected);
}

TEST_F(TransitionFilterTest, ChannelCasesWithoutPartners)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"broadcast without receivers is taken alone", R"(
broadcast chan b;
process S() { state s0, s1; init s0; trans s0 -> s1 { sync b!; }; }
process R() { state r0, r1; init r0; trans r1 -> r0 { sync b?; }; }
system S, R;
)", {"S.s0->s1", "<end>"}},
        {"receivers without a sender give nothing", R"(
chan c;
broadcast chan b;
process R() { state r0, r1; init r0; trans r0 -> r1 { sync c?; }, r0 -> r1 { sync b?; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }; }
system R, Q;
)", {"<end>"}},
        {"binary sender without receiver gives nothing", R"(
chan c;
process S() { state s0, s1; init s0; trans s0 -> s1 { sync c!; }; }
system S;
)", {"<end>"}},
        {"sender and receiver of one process are never paired", R"(
chan c;
process P() { state p0, p1, p2; init p0; trans p0 -> p1 { sync c!; }, p0 -> p2 { sync c?; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }; }
system P, Q;
)", {"P.p0->p1 + Q.q0->q1", "<end>"}},
        {"a broadcast sender does not receive its own send", R"(
broadcast chan b;
process P() { state p0, p1, p2; init p0; trans p0 -> p1 { sync b!; }, p0 -> p2 { sync b?; }; }
system P;
)", {"P.p0->p1", "<end>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(c.text));
        prepare();
        EXPECT_EQ(expand(initial()), c.expected);
    }
}

TEST_F(TransitionFilterTest, CommittedLocationsDecideWhatMayMove)
{
    // Initial locations: A.a (committed), B.b, C.c (committed after the first case).
    ASSERT_NO_FATAL_FAILURE(load(R"(
chan x, y;
broadcast chan z;
process A() { state a, a1; commit a; init a; trans a -> a1 { }, a -> a1 { sync y!; }; }
process B() { state b, b1; init b; trans b -> b1 { }, b -> b1 { sync x!; }, b -> b1 { sync z!; }, b -> b1 { sync y?; }; }
process C() { state c, c1; commit c; init c; trans c -> c1 { sync x?; }; }
process D() { state d, d1; init d; trans d -> d1 { sync z?; }, d -> d1 { }; }
system A, B, C, D;
)"));
    prepare();
    // B's and D's internal edges are dropped; the pair x whose receiver alone is committed
    // is emitted; the broadcast z involves no committed process and is dropped; A's send y
    // to B is emitted (sender committed).
    const std::vector<std::string> expected = {"A.a->a1", "B.b->b1 + C.c->c1", "A.a->a1 + B.b->b1", "<end>"};
    EXPECT_EQ(expand(initial()), expected);
}

TEST_F(TransitionFilterTest, AStateWithoutEnabledEdgesYieldsOnlyTheMarkerAndItsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
int[0,1] n;
process P() { state p0, p1; init p0; trans p0 -> p1 { guard n == 1; }; }
system P;
)"));
    prepare();
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        collector.answer = answer;
        collector.clear();
        SymbolicState* s = initial();
        EXPECT_EQ(filter->put(s), answer);
        ASSERT_EQ(collector.items.size(), 1u);
        EXPECT_TRUE(collector.items[0].endOfBatch);
        EXPECT_EQ(collector.items[0].state, s);
        s->release();
    }
}

TEST_F(TransitionFilterTest, AFalseGuardDropsTheEdgeBeforeItsSynchronisationIsEvaluated)
{
    // With i = 3 the channel index is out of range; the guard keeps it from being evaluated.
    ASSERT_NO_FATAL_FAILURE(load(R"(
chan c[3];
int[0,3] i = 3;
process P() { state p0, p1; init p0; trans p0 -> p1 { guard i < 3; sync c[i]!; }, p0 -> p1 { }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { select k : int[0,2]; sync c[k]?; }; }
system P, Q;
)"));
    prepare();
    const std::vector<std::string> expected = {"P.p0->p1", "<end>"};
    EXPECT_EQ(expand(initial()), expected);
}

TEST_F(TransitionFilterTest, ClockConstraintsOfGuardsLeaveTheSourceZoneAlone)
{
    // A guard mixes data and clocks; the stage decides on the data and lends the source state
    // with its zone untouched (the successor stage applies the clock part to each copy).
    ASSERT_NO_FATAL_FAILURE(load(R"(
clock x;
int[0,1] n;
process P() {
    state p0 { x <= 5 }, p1, p2;
    init p0;
    trans p0 -> p1 { guard x >= 3 && n == 0; }, p0 -> p2 { guard x > 7; }, p0 -> p2 { guard n == 1 && x < 1; };
}
system P;
)"));
    prepare();
    SymbolicState* s = initial();
    SymbolicEvalContext context(s);
    ASSERT_TRUE(system->checkInvariants(context)); // 0 <= x <= 5
    const dbm::fed_t before = s->zone;
    collector.clear();
    filter->put(s);
    ASSERT_EQ(collector.items.size(), 3u);
    EXPECT_EQ(model_testing::transitionText(collector.items[0].edges), "P.p0->p1");
    // x > 7 is no business of this stage: the data part of the guard holds.
    EXPECT_EQ(model_testing::transitionText(collector.items[1].edges), "P.p0->p2");
    EXPECT_TRUE(collector.items[2].endOfBatch);
    EXPECT_TRUE(s->zone.isIncludedIn(before) && before.isIncludedIn(s->zone));
    s->release();
}

TEST_F(TransitionFilterTest, ASynchronisationValueOutsideItsEdgesValueSetIsRefused)
{
    // The tables are sized from the value sets; a value outside them would write past the
    // channel's block. Each case gives the receiving edge of Q another value than compiled.
    const char* text = R"(
chan c, d;
process P() { state p0, p1; init p0; trans p0 -> p1 { sync c!; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }, q0 -> q1 { sync c?; }; }
system P, Q;
)";
    struct Case
    {
        const char* name;
        int32_t value;
    };
    const Case cases[] = {{"another channel", -2}, {"sending instead", 1}, {"beyond the channels", -9},
                          {"far beyond", 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(text));
        for (size_t k = 0; k < 2; ++k)
            edge("Q", "q0", k)->sync = std::make_shared<Constant>(c.value);
        prepare();
        SymbolicState* s = initial();
        const size_t pooled = system->statePool.size();
        collector.clear();
        try {
            filter->put(s);
            ADD_FAILURE() << "no error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), pipeline::stages::sync_value_out_of_range_message);
        }
        EXPECT_TRUE(collector.items.empty()); // no marker: the state went back to the pool
        EXPECT_EQ(system->statePool.size(), pooled + 1);
    }
}

TEST_F(TransitionFilterTest, AGuardThatCannotBeEvaluatedStopsThePutWithoutAMarker)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
int a[2];
int[0,3] i = 3;
process P() { state p0, p1; init p0; trans p0 -> p1 { }, p0 -> p1 { guard a[i] == 0; }; }
system P;
)"));
    prepare();
    SymbolicState* s = initial();
    const size_t pooled = system->statePool.size();
    collector.clear();
    EXPECT_THROW(filter->put(s), CannotEvaluateExpression);
    ASSERT_EQ(collector.items.size(), 1u); // the first edge went out; no marker followed
    EXPECT_FALSE(collector.items[0].endOfBatch);
    EXPECT_EQ(system->statePool.size(), pooled + 1);

    // The tables stay valid: the next state is expanded as usual.
    SymbolicState* t = initial();
    t->intValues[2] = 1; // i = 1
    const std::vector<std::string> expected = {"P.p0->p1", "P.p0->p1", "<end>"};
    EXPECT_EQ(expand(t), expected);
}

TEST_F(TransitionFilterTest, TooManyBroadcastCombinationsRaiseTheOverflowBeforeAnyIsEmitted)
{
    // 33 receiving processes with two receiving edges each: 2^33 combinations.
    ASSERT_NO_FATAL_FAILURE(load(R"(
broadcast chan b;
process S() { state s0, s1; init s0; trans s0 -> s1 { }, s0 -> s1 { sync b!; }; }
process R(const int[0,32] id) { state r0, r1, r2; init r0; trans r0 -> r1 { sync b?; }, r0 -> r2 { sync b?; }; }
system S, R;
)"));
    prepare();
    SymbolicState* s = initial();
    const size_t pooled = system->statePool.size();
    collector.clear();
    try {
        filter->put(s);
        ADD_FAILURE() << "no error";
    } catch (const SuccessorException& e) {
        EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
        EXPECT_EQ(e.getSecondText(), system->channelById(1).name);
        EXPECT_NE(e.getFirstText().find("S.s0"), std::string::npos) << e.getFirstText();
    }
    // The internal edge came first; nothing of the sender; no marker; the state is pooled.
    ASSERT_EQ(collector.items.size(), 1u);
    EXPECT_EQ(model_testing::transitionText(collector.items[0].edges), "S.s0->s1");
    EXPECT_EQ(system->statePool.size(), pooled + 1);
}

TEST_F(TransitionFilterTest, AnExceptionDownstreamBeforeTheMarkerReturnsTheStateToThePool)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
process P() { state p0, p1; init p0; trans p0 -> p1 { }; }
system P;
)"));
    auto throwing = pipeline::makeSinkAdapter<Successor>([](Successor*) -> bool { throw std::runtime_error("down"); });
    filter->setProperty(pipeline::key::SYSTEM, system);
    filter->connect(throwing);
    filter->prepare();
    SymbolicState* s = initial();
    const size_t pooled = system->statePool.size();
    EXPECT_THROW(filter->put(s), std::runtime_error);
    EXPECT_EQ(system->statePool.size(), pooled + 1);
    delete throwing;
}

// A stage that borrows its input (the liveness search keeps its states on its stack) leaves
// the state with its caller on an error: giving it back to the pool as well would hand the
// same state out twice.
TEST_F(TransitionFilterTest, ABorrowingStageLeavesItsInputWithTheCallerOnAnError)
{
    ASSERT_NO_FATAL_FAILURE(load(R"(
int a[2];
int[0,3] i = 3;
process P() { state p0, p1; init p0; trans p0 -> p1 { guard a[i] == 0; }; }
system P;
)"));
    filter->lendInput(true);
    prepare();
    SymbolicState* s = initial();
    const size_t pooled = system->statePool.size();
    EXPECT_THROW(filter->put(s), CannotEvaluateExpression);
    EXPECT_EQ(system->statePool.size(), pooled);
    s->release(); // the caller's, as after a normal expansion
    EXPECT_EQ(system->statePool.size(), pooled + 1);
}

// Stages keep what they derive from a System for as long as it lives. Each round compiles
// a model anew after the one before is gone (its System's memory may be handed out again),
// with the same processes and channel but other edges: a stage over a later System expands
// that System's edges only.
TEST_F(TransitionFilterTest, StagesOverSystemsMadeOneAfterAnotherExpandTheirOwnEdges)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"handshake", R"(
chan c;
process P() { state p0, p1, p2; init p0; trans p0 -> p1 { sync c!; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }; }
system P, Q;
)",
         {"P.p0->p1 + Q.q0->q1", "<end>"}},
        {"singles and a handshake", R"(
chan c;
process P() { state p0, p1, p2; init p0; trans p0 -> p2 { }, p0 -> p1 { sync c!; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }, q0 -> q1 { }; }
system P, Q;
)",
         {"P.p0->p2", "Q.q0->q1", "P.p0->p1 + Q.q0->q1", "<end>"}},
        {"singles only", R"(
chan c;
process P() { state p0, p1, p2; init p0; trans p0 -> p1 { }, p0 -> p2 { }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { }; }
system P, Q;
)",
         {"P.p0->p1", "P.p0->p2", "Q.q0->q1", "<end>"}},
    };
    for (int round = 0; round < 9; ++round) {
        const Case& c = cases[round % 3];
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << c.name);
        filter.reset();
        system = nullptr;
        model.reset();
        ASSERT_NO_FATAL_FAILURE(load(c.text));
        prepare();
        EXPECT_EQ(expand(initial()), c.expected);
    }
}

// ---------------------------------------------------------------- CSP

class CSPTransitionFilterTest : public TransitionFilterTest
{
protected:
    /** Loads the model and lists channel ids in the CSP sets of the named processes. */
    void loadCSP(const std::string& text, const std::vector<std::pair<std::string, int32_t>>& lists)
    {
        ASSERT_NO_FATAL_FAILURE(load(text, true));
        for (const auto& [process, channel] : lists)
            system->getProcess(process)->addCSPChannel(*system, static_cast<size_t>(channel));
        prepare();
    }
};

TEST_F(CSPTransitionFilterTest, SharedChannelsSynchroniseEveryProcessThatListsThem)
{
    // c (id 1) is listed by P, Q and R; d (id 2) by P alone.
    const char* text = R"(
chan c, d;
int[0,1] blockR;
process P() { state p0, p1, p2; init p0; trans p0 -> p1 { sync c!; }, p0 -> p2 { sync c!; }, p0 -> p1 { sync d!; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c!; }, q0 -> q1 { sync c?; }; }
process R() { state r0, r1, r2; init r0; trans r0 -> r1 { guard blockR == 0; sync c!; }, r0 -> r2 { guard blockR == 0; sync c!; }; }
system P, Q, R;
)";
    ASSERT_NO_FATAL_FAILURE(loadCSP(text, {{"P", 1}, {"Q", 1}, {"R", 1}, {"P", 2}}));
    EXPECT_TRUE(static_cast<CSPTransitionFilter&>(*filter).isShared(1));
    EXPECT_FALSE(static_cast<CSPTransitionFilter&>(*filter).isShared(2));
    // Singles first (d! of P listed by P alone, Q's receive), then the four c combinations
    // with P varying fastest, edges in process order.
    const std::vector<std::string> expected = {
        "P.p0->p1", "Q.q0->q1",
        "P.p0->p1 + Q.q0->q1 + R.r0->r1", "P.p0->p2 + Q.q0->q1 + R.r0->r1",
        "P.p0->p1 + Q.q0->q1 + R.r0->r2", "P.p0->p2 + Q.q0->q1 + R.r0->r2", "<end>"};
    EXPECT_EQ(expand(initial()), expected);

    // With R's edges disabled, R still lists c and blocks every synchronisation on it.
    SymbolicState* s = initial();
    s->intValues[0] = 1;
    const std::vector<std::string> blocked = {"P.p0->p1", "Q.q0->q1", "<end>"};
    EXPECT_EQ(expand(s), blocked);
}

// Both variants over one System, in either order: the multi-party variant lays out no
// receiver blocks, the binary one needs them, and each keeps to its own rules. c is listed
// by P alone, so it is no shared channel: the multi-party variant fires both edges alone;
// the binary variant pairs P's send with Q's receive and fires nothing alone.
TEST_F(CSPTransitionFilterTest, BothVariantsOverOneSystemKeepToTheirOwnRules)
{
    const char* text = R"(
chan c;
process P() { state p0, p1; init p0; trans p0 -> p1 { sync c!; }; }
process Q() { state q0, q1; init q0; trans q0 -> q1 { sync c?; }; }
system P, Q;
)";
    const std::vector<std::string> alone = {"P.p0->p1", "Q.q0->q1", "<end>"};
    const std::vector<std::string> paired = {"P.p0->p1 + Q.q0->q1", "<end>"};
    for (bool multiPartyFirst : {true, false}) {
        SCOPED_TRACE(multiPartyFirst ? "multi-party first" : "binary first");
        ASSERT_NO_FATAL_FAILURE(load(text, true));
        system->getProcess("P")->addCSPChannel(*system, 1);
        std::unique_ptr<TransitionFilter> multiParty = std::move(filter);
        std::unique_ptr<TransitionFilter> binary = std::make_unique<TransitionFilter>();
        auto run = [this](std::unique_ptr<TransitionFilter>& stage) {
            filter = std::move(stage);
            prepare();
            std::vector<std::string> texts = expand(initial());
            stage = std::move(filter);
            return texts;
        };
        if (multiPartyFirst) {
            EXPECT_EQ(run(multiParty), alone);
            EXPECT_EQ(run(binary), paired);
        } else {
            EXPECT_EQ(run(binary), paired);
            EXPECT_EQ(run(multiParty), alone);
        }
    }
}

} // namespace
