// Liveness transition stage: what reaches its downstream (transitions, each
// with the caller's own state, unchanged) on hand-derived cases for the
// priority part, the broadcast part and both; and a small depth-first search
// in the way of the liveness checkers (liveness transition stage -> copy of the
// source -> blocking successor stage -> delay stage) under the pool audit:
// every state made during the search is released exactly once.
#include "pipeline/liveness/liveness_transition_filter.h"

#include "model/expr/expression.h"
#include "model/state/symbolic_context.h"
#include "pipeline/keys.h"
#include "pipeline/stages/delay_filter.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace filter_testing;

pipeline::Connectable* registry(const std::string& name)
{
    if (name == "transition-filter")
        return new TransitionFilter();
    return nullptr;
}

/** The liveness stage configured for the System, feeding a collector that borrows states. */
struct Stage
{
    Stage(System* system, bool priority, bool broadcast): filter(priority, broadcast, registry)
    {
        filter.setProperty(pipeline::key::SYSTEM, system);
        filter.connect(&collector);
        filter.prepare();
    }
    SpecialLivenessTransitionFilter filter;
    Collector collector{true, true};
};

/** S's zone and discrete part equal those of the saved copy. */
void expectUnchanged(const SymbolicState& s, const SymbolicState& saved)
{
    EXPECT_TRUE(s.equalsDiscrete(saved));
    EXPECT_TRUE(s.zone.relationExact(saved.zone) == 3) << "the zone changed";
}

const char* handshakes = R"(chan a, b; clock x;
    chan priority default < a < b;
    process S() { state s0, s1; init s0; trans s0 -> s1 { sync b!; }, s0 -> s1 { guard x > 1; sync a!; }, s0 -> s0 { }; }
    process R() { state r0, r1; init r0; trans r0 -> r1 { sync b?; }, r0 -> r1 { sync a?; }; }
    system S, R;)";

const char* guardedBroadcast = R"(broadcast chan d; chan h; clock x;
    chan priority default < h;
    process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }, s0 -> s1 { guard x >= 8; sync h!; }; }
    process R() { state r0, r1; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }, r0 -> r1 { sync h?; }; }
    system S, R;)";

TEST(SpecialLivenessTransitionFilter, HandsOnTheSurvivingTransitionsWithTheCallersState)
{
    struct Case
    {
        const char* name;
        const char* model;
        bool priority, broadcast;
        std::multiset<std::pair<std::string, bool>> expected; // transition, has a constraint
    } cases[] = {
        {"priority part: the handshake on b silences a and the internal move", handshakes, true, false,
         {{"S.s0->s1 + R.r0->r1", false}}},
        {"broadcast part: the receiver splits the send", guardedBroadcast, false, true,
         {{"S.s0->s1", true}, {"S.s0->s1 + R.r0->r1", false}, {"S.s0->s1 + R.r0->r1", false}}},
        {"both: h on x >= 8 first, the broadcast below it constrained", guardedBroadcast, true, true,
         {{"S.s0->s1 + R.r0->r1", false}, {"S.s0->s1", true}, {"S.s0->s1 + R.r0->r1", true}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Net net(test.model);
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system);
        {
            Stage stage(net.system, test.priority, test.broadcast);
            SymbolicState* s = net.initial();
            delayFromZero(*s);
            SymbolicState* saved = s->clone();
            stage.filter.put(s);
            std::multiset<std::pair<std::string, bool>> got;
            for (const auto& item : stage.collector.items) {
                EXPECT_EQ(item.state, s) << "every successor carries the state given to put";
                got.insert({item.transition, static_cast<bool>(item.constraint)});
            }
            EXPECT_EQ(got, test.expected);
            EXPECT_EQ(stage.collector.nulls, 0) << "no end-of-batch marker leaves the stage";
            expectUnchanged(*s, *saved);
            s->release();
            saved->release();
        }
        audit.check();
    }
}

TEST(SpecialLivenessTransitionFilter, NothingEnabledMeansNothingEmitted)
{
    Net net(R"(broadcast chan d; chan priority default < d;
        process P() { state p0; init p0; }
        system P;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    for (auto [priority, broadcast] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(std::to_string(priority) + std::to_string(broadcast));
        Stage stage(net.system, priority, broadcast);
        SymbolicState* s = net.initial();
        stage.filter.put(s);
        EXPECT_TRUE(stage.collector.items.empty());
        EXPECT_EQ(stage.collector.nulls, 0);
        s->release();
    }
    audit.check();
}

TEST(SpecialLivenessTransitionFilter, RestoreSourceAnswersANullItemWithoutPassingItOn)
{
    CopySource copySource;
    RestoreSource restore(&copySource);
    Collector collector;
    restore.connect(&collector);
    EXPECT_TRUE(restore.put(nullptr));
    EXPECT_EQ(collector.nulls, 0);
    EXPECT_TRUE(collector.items.empty());
}

/** Collects successor states into a list (owning them). */
struct Gather : pipeline::Sink<Successor>
{
    bool put(Successor* item) override
    {
        if (item != nullptr)
            states.push_back(item->state);
        return true;
    }
    std::vector<SymbolicState*> states;
};

TEST(SpecialLivenessTransitionFilter, EveryStateOfALivenessSearchIsReleasedOnce)
{
    // Depth-first search: each state is expanded by the liveness stage; the checker's side
    // copies the source for each transition (SourceCopyFilter) and computes the successor with
    // the blocking successor stage and the delay stage. States covered by a kept state are
    // released at once; the kept ones at the end.
    const char* model = R"(broadcast chan d; chan a, b; clock x, y;
        chan priority default < a < b;
        process S() { state s0 { x <= 6 }, s1 { x <= 6 }; init s0;
          trans s0 -> s1 { guard x >= 2; sync d!; assign x = 0; },
                s1 -> s0 { guard x >= 3; sync a!; assign x = 0; },
                s1 -> s0 { guard x >= 5; sync b!; }; }
        process R() { state r0 { y <= 9 }, r1 { y <= 9 }; init r0;
          trans r0 -> r1 { guard y >= 4; sync d?; assign y = 0; },
                r1 -> r0 { sync a?; assign y = 0; }, r1 -> r1 { guard y >= 1; sync b?; assign y = 0; },
                r0 -> r0 { guard y >= 9; assign y = 0; }; }
        system S, R;)";
    for (auto [priority, broadcast] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(std::to_string(priority) + std::to_string(broadcast));
        Net net(model);
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system, 1024);
        size_t expanded = 0;
        {
            SpecialLivenessTransitionFilter liveness(priority, broadcast, registry);
            SourceCopyFilter copy;
            BlockingSuccessorFilter successor;
            DelayFilter delay;
            Gather gather;
            for (pipeline::Connectable* stage : std::initializer_list<pipeline::Connectable*>{&liveness, &successor, &delay})
                stage->setProperty(pipeline::key::SYSTEM, net.system);
            liveness.connect(&copy);
            copy.connect(&successor);
            successor.connect(&delay);
            delay.connect(&gather);
            liveness.prepare();

            std::vector<SymbolicState*> kept;
            std::vector<SymbolicState*> stack;
            SymbolicState* initial = net.initial();
            initial->delay();
            kept.push_back(initial);
            stack.push_back(initial);
            while (!stack.empty() && kept.size() < 300) {
                SymbolicState* s = stack.back();
                stack.pop_back();
                SymbolicState* saved = s->clone();
                liveness.put(s);
                ++expanded;
                expectUnchanged(*s, *saved);
                saved->release();
                for (SymbolicState* t : gather.states) {
                    bool covered = false;
                    for (SymbolicState* k : kept)
                        covered = covered || (k->equalsDiscrete(*t) && t->zone.isIncludedIn(k->zone));
                    if (covered) {
                        t->release();
                    } else {
                        kept.push_back(t);
                        stack.push_back(t);
                    }
                }
                gather.states.clear();
            }
            for (SymbolicState* k : kept)
                k->release();
        }
        EXPECT_GE(expanded, 4u) << "the search went somewhere";
        audit.check();
    }
}

TEST(SpecialLivenessTransitionFilter, TheBlockingStageReleasesWhatItsConstraintStops)
{
    // The broadcast send below the handshake on h carries "not x >= 8". Applied to the source
    // restricted to x >= 8 the blocking successor stage stops it; the copy it was given goes
    // back to the pool there, once.
    Net net(guardedBroadcast);
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Stage stage(net.system, true, true);
        SymbolicState* s = net.initial();
        delayFromZero(*s);
        stage.filter.put(s);
        BlockingSuccessorFilter blocking;
        Collector after;
        blocking.setProperty(pipeline::key::SYSTEM, net.system);
        blocking.connect(&after);
        int stopped = 0;
        for (const auto& item : stage.collector.items) {
            if (!item.constraint)
                continue;
            SymbolicState* late = s->clone();
            late->zone.constrain(0, static_cast<uint32_t>(net.clock("x")), -8 * 2 + 1); // x >= 8
            Successor successor(late, item.interned, item.constraint);
            if (!blocking.put(&successor))
                ++stopped;
        }
        EXPECT_EQ(stopped, 2);
        EXPECT_TRUE(after.items.empty());
        s->release();
    }
    audit.check();
}

TEST(SpecialLivenessTransitionFilter, AnErrorPartWayLeavesNothingBehindForTheNextState)
{
    // Q's guard divides by z: with z = 0 the transition stage fails after P's moves went into
    // the inner stages. The next state (z = 1) must get exactly its own transitions, and every
    // state made inside is released once.
    const char* model = R"(broadcast chan d; int z; clock x;
        chan priority default < d;
        process P() { state p0, p1; init p0; trans p0 -> p1 { }, p0 -> p0 { guard x >= 4; sync d!; }; }
        process Q() { state q0, q1; init q0; trans q0 -> q1 { guard 1 / z == 1; }, q0 -> q0 { guard x >= 2; sync d?; }; }
        system P, Q;)";
    for (auto [priority, broadcast] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(std::to_string(priority) + std::to_string(broadcast));
        Net net(model);
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system);
        {
            Stage stage(net.system, priority, broadcast);
            SymbolicState* s = net.initial();
            delayFromZero(*s);
            EXPECT_ANY_THROW(stage.filter.put(s));
            EXPECT_TRUE(stage.collector.items.empty());
            {
                SymbolicEvalContext context(s);
                net.system->findVariable("z")->setValue(context, 1);
            }
            stage.filter.put(s);
            std::multiset<std::string> got;
            for (const auto& item : stage.collector.items) {
                EXPECT_EQ(item.state, s);
                got.insert(item.transition);
            }
            // Where the send is enabled (x >= 4) the receiver is too (x >= 2): no send alone.
            const std::multiset<std::string> expected{"P.p0->p0 + Q.q0->q0", "P.p0->p1", "Q.q0->q1"};
            EXPECT_EQ(got, expected);
            s->release();
        }
        audit.check();
    }
}

} // namespace
