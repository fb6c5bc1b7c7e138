/*
 * Builds small systems by hand and checks what Process makes of them: channel bit sets, printing
 * and pending edges first, then the data analyse() leaves on locations and edges, and last the
 * bounds from computeLocalBounds(). Most analysis tests start from one fixture with a fixed set of
 * clocks, integers and channels, add edges and invariants, run the analysis and read public
 * fields. Guards, rates and invariants have to be in place before analyse(), and
 * computeLocalBounds() follows it. Expected interval sets hold table indices, so they depend on
 * the order in which the variables are declared.
 */
#include "model/network/process.h"

#include "model/analysis/extrapolation_info.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/program_expression.h"
#include "model/network/system.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ProcessTest, ChannelSetsAreSizedOnFirstUse)
{
    auto system = std::make_shared<System>();
    // Forty channels give sets of 40 / 32 + 1 = 2 words, so the expected vectors have two entries
    // even where the set bit lies in the first.
    for (int i = 0; i < 40; ++i)
        system->addChannel(false, false, "c");
    Process p("P", "T", {}, 0, 0);
    p.addInputChannel(*system, 33);
    // Channel 33 is bit 33 % 32 = 1 of word 33 / 32 = 1, hence the value 2 in the second word.
    EXPECT_EQ(p.inputChannels, (std::vector<uint32_t>{0, 2}));
    p.addOutputChannel(*system, 0);
    p.addCSPChannel(*system, 39);
    EXPECT_EQ(p.outputChannels, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(p.cspChannels, (std::vector<uint32_t>{0, 1u << 7}));
    // The process was not added to the System, so index still holds unregistered_index, the
    // largest int32_t.
    EXPECT_EQ(p.index, 2147483647);
}

TEST(ProcessTest, PrintMarksLoopHeads)
{
    test_systems::TwoProcessSystem t;
    // Setting the flag directly tests the print format apart from the cycle search; a loop head is
    // printed between plus signs.
    t.p->locations[0]->setLoopHead(true);
    std::ostringstream out;
    t.p->print(out);
    EXPECT_EQ(out.str(), "Process: P\n"
                         "  Process with 3 states.\n"
                         "States:\n"
                         "  +A+ { ; }\n"
                         "  B { ; }\n"
                         "  C { ; }\n"
                         "Edges: \n"
                         "  P.A->P.B { , 1,  }\n"
                         "  P.A->P.C { , 2,  }\n"
                         "  P.B->P.A { , tau,  }\n"
                         "\n");
    std::ostringstream all;
    t.system.print(all);
    // The header line has 27 characters; two newlines and the first letter of the first process
    // make 30.
    EXPECT_EQ(all.str().substr(0, 30), "The system has 2 processes.\n\nP");
}

TEST(ProcessTest, EdgeListIsReplaced)
{
    Process p("P", "T", {}, 0, 2);
    EXPECT_EQ(p.outgoing.size(), 2u);
    auto first = std::make_shared<Edge>();
    p.setEdgeList({first});
    std::weak_ptr<Edge> watch = first;
    // With the local pointer gone, the pending list is the sole owner of the first edge, so watch
    // expires exactly when the list lets go of it.
    first.reset();
    p.setEdgeList({std::make_shared<Edge>()});
    EXPECT_TRUE(watch.expired()); // the previous entries are released
    EXPECT_EQ(p.pendingEdges.size(), 1u);
}


// ---- per-process analysis ------------------------------------------------------

using test_systems::constant;
using test_systems::Kind;
using test_systems::SystemBuilder;

/** Compiled code with given read and write sets. */
class Code : public ProgramExpression
{
public:
    // Fills the inherited sets directly, so a test can choose the table indices the analysis sees
    // without compiling a program.
    Code(IntervalSet r, IntervalSet w)
    {
        reads = std::move(r);
        writes = std::move(w);
    }
    int32_t evaluate(EvaluationContext&) override { return 1; }
    std::ostream& print(std::ostream& out) const override { return out << "code"; }
};

/** Clocks t0 (table 0), x (1, owned by P), g (2, global); integers own (3, P's)
 * and shared (4); channels a (id 1), b (id 2, urgent broadcast), u (id 3,
 * urgent binary). P has A, B, C (committed), D (urgent); the edges are added
 * by each test, then analysed. */
struct AnalysisFixture
{
    // Has to stay ahead of system and p: members are initialised in declaration order, and both
    // are obtained through builder.
    SystemBuilder builder;
    System& system = *builder.system;
    Process* p;

    AnalysisFixture()
    {
        // The order of these calls fixes the channel ids and table indices that the tests write as
        // literals, for example {3, 3} for own and {4, 4} for shared. A new declaration belongs at
        // the end of its group, and a new clock would shift the integers.
        system.addChannel(false, false, "a");
        system.addChannel(true, true, "b");
        system.addChannel(true, false, "u");
        system.addClock("t0", false, false, 0.0);
        system.addClock("x", false, false, 0.0);
        system.addClock("g", false, false, 0.0);
        system.addIntVariable("own", 0, 5, 0, false);
        system.addIntVariable("shared", 0, 5, 0, false);
        p = &builder.addProcess("P", {{"A"}, {"B"}, {"C", Kind::committed}, {"D", Kind::urgent}});
        // Clocks and integers share one table, so own is entered as 3 and not as 0. Leaving out g
        // and shared is what lets the tests tell local from shared access.
        p->localClocks.insert(1);
        p->localIntegers.insert(3);
    }

    Location& at(int n) { return *p->locations[static_cast<size_t>(n)]; }

    // A positive sync sends on the channel with that id, a negative one receives on it, and 0
    // means no synchronisation. The returned edge can still be given another guard or update until
    // analyse() runs.
    std::shared_ptr<Edge> edge(int from, int to, IntervalSet guardReads = {}, int32_t sync = 0,
                               IntervalSet updateWrites = {})
    {
        auto e = builder.addEdge(*p, from, to, nullptr, sync);
        // The discrete guard carries the read set; the constant 1 as clock guard contributes no
        // clock to guardClocks.
        e->setGuard(std::make_shared<Code>(std::move(guardReads), IntervalSet()), constant(1), QOVA::expression_t());
        e->setUpdate(std::make_shared<Code>(IntervalSet(), std::move(updateWrites)), QOVA::expression_t());
        return e;
    }
};

TEST(ProcessAnalysisTest, LocalTimingOfOwnVariablesAndClocks)
{
    AnalysisFixture f;
    // The guard reads x and own, both P's, and the invariant of B reads x again, so no location
    // loses the flag, not even the committed and urgent ones without edges.
    f.edge(0, 1, IntervalSet{{1, 1}, {3, 3}});
    f.edge(1, 0);
    f.at(1).setInvariant(std::make_shared<Code>(IntervalSet{{1, 1}}, IntervalSet()), QOVA::expression_t());
    f.p->analyse(f.system, false);
    for (int n = 0; n < 4; ++n)
        EXPECT_TRUE(f.at(n).localTiming) << n;

    // A new fixture is used because the flags are stored on the locations. Here the invariants
    // alone decide: one read outside P's own sets is enough to clear the flag.
    AnalysisFixture g;
    g.at(1).setInvariant(std::make_shared<Code>(IntervalSet{{2, 2}}, IntervalSet()), QOVA::expression_t());
    g.at(0).setInvariant(std::make_shared<Code>(IntervalSet{{4, 4}}, IntervalSet()), QOVA::expression_t());
    g.p->analyse(g.system, false);
    EXPECT_FALSE(g.at(0).localTiming);  // reads a shared integer
    EXPECT_FALSE(g.at(1).localTiming);  // reads a global clock
}

TEST(ProcessAnalysisTest, StopwatchesAndCommittedLocations)
{
    AnalysisFixture f;
    f.at(0).addClockRate(constant(1), constant(0));
    // The same rate as on A, so the different results come from the location kind alone.
    f.at(2).addClockRate(constant(1), constant(0));
    f.edge(3, 0, IntervalSet{{4, 4}});  // urgent D guards on a shared integer
    f.p->analyse(f.system, false);
    EXPECT_FALSE(f.at(0).localTiming);  // a stop-watch, even with a constant rate
    EXPECT_TRUE(f.at(2).localTiming);   // committed: the location pass skips it
    EXPECT_FALSE(f.at(3).localTiming);  // urgent, cleared by its outgoing edge
}

TEST(ProcessAnalysisTest, ReceivingEdgesAndSharedWrites)
{
    AnalysisFixture f;
    // The guard reads shared, the same read that clears the flag of D in the test above, but this
    // edge receives on channel a.
    auto receive = f.edge(0, 1, IntervalSet{{4, 4}}, -1);
    // Table indices 1 and 3 belong to P, so these writes stay private. The next two edges each
    // write one foreign index: 4 is the integer shared, 2 the clock g.
    auto resetOwn = f.edge(1, 0, {}, 0, IntervalSet{{1, 1}, {3, 3}});
    auto writeShared = f.edge(1, 1, {}, 0, IntervalSet{{4, 4}});
    auto resetGlobal = f.edge(1, 0, {}, 0, IntervalSet{{2, 2}});
    f.p->analyse(f.system, false);
    EXPECT_TRUE(f.at(0).localTiming);  // a receiving edge's guard does not count
    EXPECT_FALSE(resetOwn->writesShared);
    EXPECT_TRUE(writeShared->writesShared);
    EXPECT_TRUE(resetGlobal->writesShared);
    EXPECT_FALSE(receive->writesShared);
}

TEST(ProcessAnalysisTest, UrgentChannelsAndEdgeLists)
{
    AnalysisFixture f;
    // The sign gives the direction and the number the channel id: b is sent by A and received by
    // B, u is received by A, and the non-urgent a is sent by A.
    auto broadcastSend = f.edge(0, 1, {}, +2);
    auto broadcastReceive = f.edge(1, 0, {}, -2);
    auto urgentReceive = f.edge(0, 0, {}, -3);
    auto plainSend = f.edge(0, 1, {}, +1);
    f.p->analyse(f.system, false);
    Location& a = f.at(0);
    Location& b = f.at(1);
    EXPECT_EQ(a.urgentBroadcastSends, (std::vector<std::shared_ptr<Edge>>{broadcastSend}));
    EXPECT_TRUE(b.urgentBroadcastSends.empty());
    EXPECT_TRUE(b.urgentBinarySyncs.empty());
    EXPECT_EQ(b.urgentReceiveChannels, (std::vector<uint32_t>{0}));
    // Ids count from 1 but bits from 0, so the receive on id 3 appears as bit 2. Three channels
    // need 3 / 32 + 1 = 1 word.
    EXPECT_EQ(a.urgentReceiveChannels, (std::vector<uint32_t>{1u << 2}));
    // The only urgent send leaving A is a broadcast, which is collected in urgentBroadcastSends,
    // so the set is sized but has no bit.
    EXPECT_EQ(a.urgentSendChannels, (std::vector<uint32_t>{0}));
    EXPECT_EQ(a.urgentBinarySyncs, (std::vector<std::shared_ptr<Edge>>{urgentReceive}));
    // The edges leaving A carry +2, -3 and +1; the neighbours 1 and 2 merge into one interval, and
    // -2 is absent because that edge leaves B.
    EXPECT_EQ(a.syncValues, (IntervalSet{{-3, -3}, {1, 2}}));
    EXPECT_EQ(f.p->outgoing[0].size(), 3u);
    EXPECT_EQ(f.p->incoming[1], (std::vector<std::shared_ptr<Edge>>{broadcastSend, plainSend}));
    EXPECT_EQ(f.p->edges.size(), 4u);
    EXPECT_TRUE(f.p->pendingEdges.empty());
    EXPECT_EQ(plainSend->process, f.p);
}

TEST(ProcessAnalysisTest, ClockSetsOfGuardsInvariantsAndRates)
{
    AnalysisFixture f;
    auto e = f.edge(0, 1);
    // The constraint g - x <= 4 names clocks 2 and 1, and both count as read, which gives the
    // interval 1 to 2. In x <= 4 on A the other index is the reference clock 0, which is left out.
    e->setGuard(constant(1), std::make_shared<SimpleConstraintExpr>(2, 1, dbm::boundLe(4)), QOVA::expression_t());
    auto plain = f.edge(1, 0);
    f.at(0).setInvariant(std::make_shared<SimpleConstraintExpr>(1, 0, dbm::boundLe(4)), QOVA::expression_t());
    // Rate of x reads clock g; rate of g is a constant.
    f.at(1).addClockRate(constant(1), std::make_shared<SimpleConstraintExpr>(2, 0, dbm::boundLe(1)));
    f.at(1).addClockRate(constant(2), constant(1));
    f.p->analyse(f.system, false);
    EXPECT_EQ(e->guardClocks, (IntervalSet{{1, 2}}));
    EXPECT_TRUE(plain->guardClocks.empty());
    EXPECT_EQ(f.at(0).invariantClocks, (IntervalSet{{1, 1}}));
    // The set names the clock whose rate depends on a clock, here x, and not g, which the rate
    // reads.
    EXPECT_EQ(f.at(1).clockDependentRates, (IntervalSet{{1, 1}}));
    EXPECT_TRUE(f.at(0).clockDependentRates.empty());
}

TEST(ProcessAnalysisTest, ClockDependentRatesOfHybridClocksUseTheClockIndex)
{
    // Hybrid clocks h1 (clock index 4, list position 2) and h2 (index 3,
    // position 3): a rate equation on clock 3 is h2's, table index 3.
    SystemBuilder builder;
    System& system = *builder.system;
    // Hybrid clock indices run down from this base, 4 and then 3, while table indices run up, 2
    // and then 3.
    system.setHybridClockBase(5);
    system.addClock("t0", false, false, 0.0);
    system.addClock("x", false, false, 0.0);
    auto h1 = system.addClock("h1", false, true, 0.0);
    auto h2 = system.addClock("h2", false, true, 0.0);
    Process& p = builder.addProcess("P", {{"A"}});
    p.locations[0]->addClockRate(constant(3), std::make_shared<SimpleConstraintExpr>(1, 0, dbm::boundLe(1)));
    p.analyse(system, false);
    EXPECT_EQ(p.locations[0]->clockDependentRates, (IntervalSet{{h2->getIndex(), h2->getIndex()}}));
    // If both clocks had one table index, the check above could not tell them apart.
    EXPECT_NE(h1->getIndex(), h2->getIndex());
}

TEST(ProcessAnalysisTest, LoopHeads)
{
    // The walk starts at A. In the diamond D is met twice, but the second time it is already done
    // and no longer on the walk, so it closes no cycle. The cycle of C and D is not reached from
    // A. The last row repeats the edges of the first, with the search switched off by the dynamic
    // flag.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> edges;
        bool dynamic;
        std::vector<bool> heads;  // A, B, C, D
    } cases[] = {
        {"a-b-a", {{0, 1}, {1, 0}}, false, {true, false, false, false}},
        {"self loop", {{0, 1}, {1, 1}}, false, {false, true, false, false}},
        {"diamond without cycle", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, false, {false, false, false, false}},
        {"unreachable cycle", {{2, 3}, {3, 2}}, false, {false, false, false, false}},
        {"dynamic", {{0, 1}, {1, 0}}, true, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loop heads are flags on the locations, so each row needs locations of its own.
        AnalysisFixture f;
        for (auto [from, to] : c.edges)
            f.edge(from, to);
        f.p->analyse(f.system, c.dynamic);
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(f.at(n).loopHead, c.heads[static_cast<size_t>(n)]) << n;
    }
}

TEST(ProcessAnalysisTest, LoopHeadsOfAVeryLongChain)
{
    // 100000 locations in a chain closed back to the start: a recursive walk
    // would need one stack frame per location.
    constexpr int n = 100000;
    SystemBuilder builder;
    auto process = std::make_shared<Process>("Long", "Long", std::vector<Process::Argument>{}, 0, n);
    for (int k = 0; k < n; ++k)
        process->setLocation(static_cast<size_t>(k),
                             builder.system->locations.add(0, k, "L", QOVA::position_t(), false, false, false));
    process->initialLocation = process->locations[0];
    std::vector<std::shared_ptr<Edge>> edges;
    for (int k = 0; k < n; ++k) {
        auto e = std::make_shared<Edge>();
        e->source = process->locations[static_cast<size_t>(k)];
        // The modulo closes the chain: for k = 99999 the target is 100000 % 100000 = 0, the
        // location still on the walk at that moment.
        e->target = process->locations[static_cast<size_t>((k + 1) % n)];
        edges.push_back(e);
    }
    process->setEdgeList(std::move(edges));
    builder.system->addProcess(process, false);
    process->analyse(*builder.system, false);
    EXPECT_TRUE(process->locations[0]->loopHead);
    int heads = 0;
    // Counting over the whole chain shows that no location besides the first was marked.
    for (const Location* l : process->locations)
        heads += l->loopHead ? 1 : 0;
    EXPECT_EQ(heads, 1);
}

// ---- local extrapolation bounds ------------------------------------------------------

/** x <= b (clock 1) as an invariant formula. */
std::shared_ptr<Expression> upperX(int b)
{
    // Indices (1, 0) stand for x minus the reference clock, so the constant is an upper bound of
    // x. Swapped indices with a negated constant give a lower bound.
    return std::make_shared<SimpleConstraintExpr>(1, 0, dbm::boundLe(b));
}

TEST(ProcessAnalysisTest, LocalBoundsFlowBackwardsUntilAReset)
{
    struct Case
    {
        const char* name;
        bool resetOnBC;
        std::vector<int> expected;  // upper bound of x in A, B, C (-1: none)
    } cases[] = {
        {"no reset", false, {7, 7, 7}},
        {"b->c resets x", true, {-1, -1, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisFixture f;
        f.edge(0, 1);
        // Without a write, the 7 from C's invariant travels back to B and A. With x written on the
        // way into C, its earlier value no longer matters there, so the bound stops at this edge.
        f.edge(1, 2, {}, 0, c.resetOnBC ? IntervalSet{{1, 1}} : IntervalSet{});
        f.at(2).setInvariant(upperX(7), QOVA::expression_t());
        f.p->analyse(f.system, false);
        ExtrapolationInfo global;
        // P has no constraint on clock 2, so a bound of 3 found in a location can come only from
        // the global argument.
        global.raiseUpper(2, 3);
        f.p->computeLocalBounds(f.system, global);
        for (int n = 0; n < 3; ++n) {
            const auto& upper = f.at(n).localBounds.upperBounds;
            const auto it = upper.find(1);
            EXPECT_EQ(it == upper.end() ? -1 : it->second, c.expected[static_cast<size_t>(n)]) << n;
            EXPECT_EQ(upper.at(2), 3) << n;  // the global bound everywhere
        }
    }
}

TEST(ProcessAnalysisTest, LocalBoundsIncludeOwnGuardsAndConvergeOnCycles)
{
    AnalysisFixture f;
    auto ab = f.edge(0, 1);
    // 0 - g < -4 is the same as g > 4, which yields a lower bound of 4 for clock 2.
    ab->setGuard(constant(1), std::make_shared<SimpleConstraintExpr>(0, 2, dbm::boundLt(-4)), QOVA::expression_t());
    f.edge(1, 3);
    f.edge(3, 0);
    f.at(3).setInvariant(upperX(9), QOVA::expression_t());
    f.p->analyse(f.system, false);
    f.p->computeLocalBounds(f.system, ExtrapolationInfo());
    // A, B and D form a cycle, so each reaches both the invariant of D and the guard leaving A. B,
    // for example, gets the 4 by way of D and A, which takes more than one step of propagation.
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(f.at(n).localBounds.upperBounds.at(1), 9);
        EXPECT_EQ(f.at(n).localBounds.lowerBounds.at(2), 4);
    }
    EXPECT_EQ(f.at(0).localBounds, f.at(1).localBounds);
    EXPECT_EQ(f.at(2).localBounds.upperBounds.count(1), 0u);  // C reaches nothing
}

TEST(ProcessAnalysisTest, ClockCopiesPassBoundsToTheReadClock)
{
    // b -> c with x := g (reads g, writes x); c bounds x by 7.
    AnalysisFixture f;
    f.edge(0, 1);
    auto copy = f.edge(1, 2);
    copy->setUpdate(std::make_shared<Code>(IntervalSet{{2, 2}}, IntervalSet{{1, 1}}), QOVA::expression_t());
    f.at(2).setInvariant(upperX(7), QOVA::expression_t());
    f.p->analyse(f.system, false);
    // Has to be set before the bounds are computed: without it the 7 would stop at the writing
    // edge, as in the reset test.
    f.system.hasClockCopies = true;
    f.p->computeLocalBounds(f.system, ExtrapolationInfo());
    EXPECT_EQ(f.at(1).localBounds.upperBounds.count(1), 0u);
    EXPECT_EQ(f.at(1).localBounds.upperBounds.at(2), 7);
    // From B backwards the bound belongs to g, and the edge from A to B writes no clock, so it
    // arrives unchanged.
    EXPECT_EQ(f.at(0).localBounds.upperBounds.at(2), 7);
}

} // namespace
