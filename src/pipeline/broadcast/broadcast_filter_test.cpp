// Broadcast successor filter: the successors that leave it are judged by a
// brute-force oracle on a half-integer grid of clock valuations: at every point
// where the send is enabled, exactly the maximal receiver sets must be emitted
// on a zone holding the point (every process with an enabled receiving edge
// takes part, through each of its enabled edges in turn), and nothing else.
// Literal cases check the splitting order, the constraints, the immediate
// paths, and that every state is handed on or released exactly once.
#include "pipeline/broadcast/broadcast_filter.h"

#include "model/expr/expression.h"
#include "model/state/symbolic_context.h"
#include "pipeline/keys.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/liveness/liveness_transition_filter.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace {

using namespace filter_testing;

/** Transition stage -> lazy copy stage -> broadcast successor stage -> collector. */
struct Chain
{
    explicit Chain(System* system)
    {
        for (pipeline::Connectable* stage :
             std::initializer_list<pipeline::Connectable*>{&transitions, &copy, &broadcast})
            stage->setProperty(pipeline::key::SYSTEM, system);
        transitions.connect(&copy);
        copy.connect(&broadcast);
        broadcast.connect(&collector);
        transitions.prepare();
    }
    TransitionFilter transitions;
    LazyCopyFilter copy;
    SuccessorFilterBroadcast broadcast;
    Collector collector;
};

/** x equal to the time clock from 0 on; y any value from 0 on (when the model has y). */
void freeBox(Net& net, SymbolicState& s, bool withY)
{
    delayFromZero(s);
    if (withY)
        s.zone.freeClock(static_cast<uint32_t>(net.clock("y")));
}

/** The point (time = x = t, y) in the clock numbering of the models below. */
Point at(double t, double y = -1)
{
    return y < 0 ? Point{0, t, t} : Point{0, t, t, y};
}

std::set<std::string> emittedAt(const Collector& c, const Point& p)
{
    std::set<std::string> out;
    for (const auto& item : c.items)
        if (contains(item.state->zone, p))
            out.insert(item.transition);
    return out;
}

// ---- literal cases -----------------------------------------------------------------------

TEST(SuccessorFilterBroadcast, ReceiverGuardSplitsTheZone)
{
    struct Case
    {
        const char* name;
        const char* guard; // of the receiving edge
        std::map<double, std::set<std::string>> expected; // per time point
        size_t successors;
    } cases[] = {
        {"half the zone: the sender alone below, with the receiver above", "x >= 5",
         {{0, {"S.s0->s1"}}, {4.5, {"S.s0->s1"}}, {5, {"S.s0->s1 + R.r0->r1"}}, {9, {"S.s0->s1 + R.r0->r1"}}},
         2},
        {"the whole zone: never split", "x >= 0", {{0, {"S.s0->s1 + R.r0->r1"}}, {7, {"S.s0->s1 + R.r0->r1"}}}, 1},
        {"a guard missing the zone leaves the sender alone", "x < 0 + 0 && x > 3",
         {{0, {"S.s0->s1"}}, {4, {"S.s0->s1"}}}, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Net net(std::string("broadcast chan d; clock x;\n"
                            "process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }; }\n"
                            "process R() { state r0, r1; init r0; trans r0 -> r1 { guard ") +
                test.guard + "; sync d?; }; }\nsystem S, R;");
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system);
        {
            Chain chain(net.system);
            SymbolicState* s = net.initial();
            freeBox(net, *s, false);
            chain.transitions.put(s);
            EXPECT_EQ(chain.collector.nulls, 0) << "the end of the batch is not passed on";
            ASSERT_EQ(chain.collector.items.size(), test.successors);
            for (const auto& [t, names] : test.expected) {
                SCOPED_TRACE(t);
                EXPECT_EQ(emittedAt(chain.collector, at(t)), names);
            }
            // The sender alone carries the negated receiver guard when the receiver split it.
            for (const auto& item : chain.collector.items)
                EXPECT_EQ(static_cast<bool>(item.constraint), item.transition == "S.s0->s1" && test.successors == 2);
        }
        audit.check();
    }
}

TEST(SuccessorFilterBroadcast, TwoSplittingReceiversGiveFourCombinationsInQueueOrder)
{
    Net net(R"(broadcast chan d; clock x, y;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }; }
        process R1() { state a0, a1; init a0; trans a0 -> a1 { guard x >= 5; sync d?; }; }
        process R2() { state b0, b1; init b0; trans b0 -> b1 { guard y >= 5; sync d?; }; }
        system S, R1, R2;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Chain chain(net.system);
        SymbolicState* s = net.initial();
        freeBox(net, *s, true);
        chain.transitions.put(s);
        EXPECT_EQ(chain.collector.names(),
                  (std::vector<std::string>{"S.s0->s1", "S.s0->s1 + R2.b0->b1", "S.s0->s1 + R1.a0->a1",
                                            "S.s0->s1 + R1.a0->a1 + R2.b0->b1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(1, 1)), (std::set<std::string>{"S.s0->s1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(1, 6)), (std::set<std::string>{"S.s0->s1 + R2.b0->b1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(6, 1)), (std::set<std::string>{"S.s0->s1 + R1.a0->a1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(6, 6)), (std::set<std::string>{"S.s0->s1 + R1.a0->a1 + R2.b0->b1"}));
    }
    audit.check();
}

TEST(SuccessorFilterBroadcast, AlternativeReceivingEdgesOfOneProcess)
{
    // R can receive through r (x >= 5) or r' (x >= 8): the sender alone survives only where
    // neither is enabled, and is emitted once.
    Net net(R"(broadcast chan d; clock x;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }; }
        process R() { state r0, r1, r2; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }, r0 -> r2 { guard x >= 8; sync d?; }; }
        system S, R;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Chain chain(net.system);
        SymbolicState* s = net.initial();
        freeBox(net, *s, false);
        chain.transitions.put(s);
        EXPECT_EQ(chain.collector.names(),
                  (std::vector<std::string>{"S.s0->s1 + R.r0->r1", "S.s0->s1", "S.s0->s1 + R.r0->r2"}));
        EXPECT_EQ(emittedAt(chain.collector, at(4.5)), (std::set<std::string>{"S.s0->s1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(5)), (std::set<std::string>{"S.s0->s1 + R.r0->r1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(8)),
                  (std::set<std::string>{"S.s0->s1 + R.r0->r1", "S.s0->s1 + R.r0->r2"}));
    }
    audit.check();
}

TEST(SuccessorFilterBroadcast, BroadcastsOfTwoSendersAreKeptApart)
{
    // Two processes send on d and R receives where x >= 5: each sender keeps both of its
    // successors (comparing across senders would remove the first sender's broadcasts).
    Net net(R"(broadcast chan d; clock x;
        process A() { state a0, a1; init a0; trans a0 -> a1 { sync d!; }; }
        process B() { state b0, b1; init b0; trans b0 -> b1 { sync d!; }; }
        process R() { state r0, r1; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }; }
        system A, B, R;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Chain chain(net.system);
        SymbolicState* s = net.initial();
        freeBox(net, *s, false);
        chain.transitions.put(s);
        EXPECT_EQ(emittedAt(chain.collector, at(2)), (std::set<std::string>{"A.a0->a1", "B.b0->b1"}));
        EXPECT_EQ(emittedAt(chain.collector, at(6)),
                  (std::set<std::string>{"A.a0->a1 + R.r0->r1", "B.b0->b1 + R.r0->r1"}));
    }
    audit.check();
}

/** Drives the broadcast stage by hand: items made of a copy of the source and edges. */
struct Direct
{
    explicit Direct(Net& net): net(net)
    {
        broadcast.setProperty(pipeline::key::SYSTEM, net.system);
        broadcast.connect(&collector);
        source = net.initial();
        freeBox(net, *source, false);
    }
    ~Direct() { source->release(); }
    Edge* edge(const std::string& process, size_t k) { return net.process(process).edges.at(k).get(); }
    bool put(std::vector<Edge*> edges)
    {
        edges.push_back(nullptr);
        Successor item(source->clone(), Transition(edges.data()));
        return broadcast.put(&item);
    }
    Net& net;
    SuccessorFilterBroadcast broadcast;
    Collector collector{false};
    SymbolicState* source;
};

TEST(SuccessorFilterBroadcast, ImmediatePathsAndTheFlush)
{
    Net net(R"(broadcast chan d; chan a; clock x;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }, s0 -> s1 { sync a!; }, s0 -> s1 { guard x > 3; sync d!; }; }
        process R() { state r0, r1; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }, r0 -> r1 { sync a?; }; }
        system S, R;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Direct d(net);
        // A broadcast without receivers passes at once, with the downstream answer (false here).
        EXPECT_FALSE(d.put({d.edge("S", 0)}));
        EXPECT_EQ(d.collector.names(), (std::vector<std::string>{"S.s0->s1"}));
        // A proposal with a receiver is buffered...
        EXPECT_TRUE(d.put({d.edge("S", 0), d.edge("R", 0)}));
        EXPECT_EQ(d.broadcast.bufferedProposals(), 1u);
        // ...a binary handshake meanwhile passes at once...
        EXPECT_FALSE(d.put({d.edge("S", 1), d.edge("R", 1)}));
        EXPECT_EQ(d.collector.items.size(), 2u);
        // ...and the end of the batch emits the buffered combinations and is answered false.
        EXPECT_FALSE(d.broadcast.put(nullptr));
        EXPECT_EQ(d.collector.names(), (std::vector<std::string>{"S.s0->s1", "S.s0->s1 + R.r0->r1",
                                                                 "S.s0->s1", "S.s0->s1 + R.r0->r1"}));
        EXPECT_EQ(d.broadcast.bufferedProposals(), 0u);
        EXPECT_EQ(d.collector.nulls, 0);
        // A sender whose clock guard fails on the zone, or whose constraint fails, is dropped.
        d.collector.releaseAll();
        d.source->zone.constrain(static_cast<uint32_t>(net.clock("x")), 0, 3 * 2 + 1); // x <= 3
        EXPECT_FALSE(d.put({d.edge("S", 2), d.edge("R", 0)}));
        std::vector<Edge*> edges{d.edge("S", 0), d.edge("R", 0), nullptr};
        Successor constrained(d.source->clone(), Transition(edges.data()),
                              std::make_shared<Constant>(0));
        EXPECT_FALSE(d.broadcast.put(&constrained));
        EXPECT_EQ(d.broadcast.bufferedProposals(), 0u);
        EXPECT_TRUE(d.collector.items.empty());
    }
    audit.check();
}

TEST(SuccessorFilterBroadcast, DestroyedWithProposalsBufferedReleasesTheirStates)
{
    Net net(R"(broadcast chan d; clock x;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }; }
        process R() { state r0, r1; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }; }
        system S, R;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Direct d(net);
        EXPECT_TRUE(d.put({d.edge("S", 0), d.edge("R", 0)}));
        EXPECT_TRUE(d.put({d.edge("S", 0), d.edge("R", 0)}));
        EXPECT_EQ(d.broadcast.bufferedProposals(), 2u);
    }
    audit.check();
}

TEST(SuccessorFilterBroadcast, AnExceptionInTheFlushReleasesEveryBufferedState)
{
    struct Throwing : pipeline::Sink<Successor>
    {
        bool put(Successor* item) override
        {
            item->state->release();
            throw std::runtime_error("downstream failure");
        }
    } sink;
    Net net(R"(broadcast chan d; clock x;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync d!; }; }
        process R() { state r0, r1; init r0; trans r0 -> r1 { guard x >= 5; sync d?; }; }
        system S, R;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        Direct d(net);
        d.broadcast.connect(&sink);
        d.put({d.edge("S", 0), d.edge("R", 0)});
        d.put({d.edge("S", 0), d.edge("R", 0)});
        EXPECT_THROW(d.broadcast.put(nullptr), std::runtime_error);
        EXPECT_EQ(d.broadcast.bufferedProposals(), 0u);
    }
    audit.check();
}

// ---- brute-force oracle ------------------------------------------------------------------

/** A random guard over x and y with its meaning at a point. */
struct Guard
{
    std::string text;
    std::function<bool(double, double)> holds;
};

Guard randomGuard(std::mt19937& random)
{
    const int c = static_cast<int>(random() % 9) + 1;
    const std::string k = std::to_string(c);
    switch (random() % 6) {
    case 0: return {"x >= " + k, [c](double x, double) { return x >= c; }};
    case 1: return {"x < " + k, [c](double x, double) { return x < c; }};
    case 2: return {"y > " + k, [c](double, double y) { return y > c; }};
    case 3: return {"y <= " + k, [c](double, double y) { return y <= c; }};
    case 4: return {"x - y <= " + k, [c](double x, double y) { return x - y <= c; }};
    default: return {"true", [](double, double) { return true; }};
    }
}

TEST(SuccessorFilterBroadcast, EmitsExactlyTheMaximalReceiverSetsAtEveryPoint)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        // Senders A (and sometimes B), receivers R0..R(n-1) with one or two receiving edges.
        const int senders = 1 + static_cast<int>(random() % 2);
        const int receivers = 1 + static_cast<int>(random() % 3);
        std::vector<Guard> senderGuards;
        std::vector<std::vector<Guard>> receiverGuards(static_cast<size_t>(receivers));
        std::string model = "broadcast chan d; clock x, y;\n";
        for (int s = 0; s < senders; ++s) {
            senderGuards.push_back(random() % 3 == 0 ? randomGuard(random) : Guard{"true", [](double, double) { return true; }});
            const std::string n = "S" + std::to_string(s);
            model += "process " + n + "() { state p, q; init p; trans p -> q { guard " + senderGuards.back().text +
                     "; sync d!; }; }\n";
        }
        for (int r = 0; r < receivers; ++r) {
            const int edges = 1 + static_cast<int>(random() % 2);
            std::string trans;
            for (int e = 0; e < edges; ++e) {
                receiverGuards[static_cast<size_t>(r)].push_back(randomGuard(random));
                trans += std::string(e ? ", " : "") + "p -> q" + std::to_string(e) + " { guard " +
                         receiverGuards[static_cast<size_t>(r)].back().text + "; sync d?; }";
            }
            model += "process R" + std::to_string(r) + "() { state p, q0, q1; init p; trans " + trans + "; }\n";
        }
        model += "system ";
        for (int s = 0; s < senders; ++s)
            model += "S" + std::to_string(s) + ", ";
        for (int r = 0; r < receivers; ++r)
            model += "R" + std::to_string(r) + (r + 1 < receivers ? ", " : ";");
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + model);

        Net net(model);
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system);
        {
            Chain chain(net.system);
            SymbolicState* s = net.initial();
            freeBox(net, *s, true);
            chain.transitions.put(s);
            for (double x = 0; x <= 11; x += 0.5) {
                for (double y = 0; y <= 11; y += 0.5) {
                    std::set<std::string> expected;
                    for (int snd = 0; snd < senders; ++snd) {
                        if (!senderGuards[static_cast<size_t>(snd)].holds(x, y))
                            continue;
                        std::vector<std::string> sets{"S" + std::to_string(snd) + ".p->q"};
                        for (int r = 0; r < receivers; ++r) {
                            std::vector<std::string> grown;
                            for (size_t e = 0; e < receiverGuards[static_cast<size_t>(r)].size(); ++e)
                                if (receiverGuards[static_cast<size_t>(r)][e].holds(x, y))
                                    for (const auto& partial : sets)
                                        grown.push_back(partial + " + R" + std::to_string(r) + ".p->q" + std::to_string(e));
                            if (!grown.empty())
                                sets = grown;
                        }
                        expected.insert(sets.begin(), sets.end());
                    }
                    SCOPED_TRACE("x=" + std::to_string(x) + " y=" + std::to_string(y));
                    EXPECT_EQ(emittedAt(chain.collector, at(x, y)), expected);
                }
            }
        }
        audit.check();
        if (HasFailure())
            break;
    }
}

} // namespace
