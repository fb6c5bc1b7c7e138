/*
 * Exercises DiscreteState on small networks: sizing, assignment, equality and hashing, the urgency
 * queries and printing. Nearly every test builds its own TwoProcessSystem, so one that edits the
 * model's invariants or committed flags cannot disturb the next. Values are set through an
 * EvaluationContext pointing at the state under test, and the queries are then asked of that state
 * directly. The closing test replaces the fixed network with random ones and compares the urgent
 * synchronisation search with a plain search over edge pairs.
 */
#include "model/state/discrete_state.h"

#include "model/expr/test_allocation_counter.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/transition.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using test_systems::TwoProcessSystem;

TEST(DiscreteStateTest, SizedFromTheSystem)
{
    // The two variables are added before the state is made, because a state takes its vector sizes
    // at construction.
    TwoProcessSystem t;
    t.system.addIntVariable("dyn", 0, 1, 0, true);
    t.system.addFPVariable("dd", true, 0);
    DiscreteState s(&t.system);
    EXPECT_EQ(s.locations.size(), 2u);
    // The initial state of this network has y=1, yet the bare constructor leaves zero: initial
    // values are not applied by it.
    EXPECT_EQ(s.intValues, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(s.metaValues.size(), 1u);
    EXPECT_EQ(s.doubleValues.size(), 2u);
    EXPECT_EQ(s.getLocation(0), nullptr);

    // A state over no system is allowed and simply has empty vectors.
    DiscreteState none(nullptr);
    EXPECT_TRUE(none.locations.empty());
    EXPECT_TRUE(none.intValues.empty());
}

TEST(DiscreteStateTest, CopyAndMoveAssignment)
{
    TwoProcessSystem t;
    DiscreteState a = t.initialState();
    DiscreteState b(&t.system);
    b = a;
    EXPECT_TRUE(b.equalsDiscrete(a));
    EXPECT_EQ(b.system, &t.system);
    // Starts without a system, unlike b, so that a pointer wrongly carried over by the move would
    // show.
    DiscreteState c(nullptr);
    c = std::move(b);
    EXPECT_EQ(c.system, nullptr); // the system pointer is not assigned
    EXPECT_EQ(c.intValues, a.intValues);
    EXPECT_TRUE(b.intValues.empty());
    EXPECT_TRUE(b.locations.empty());
}

TEST(DiscreteStateTest, EqualityAndHashIgnoreMetaAndDoubles)
{
    TwoProcessSystem t;
    DiscreteState a = t.initialState();
    DiscreteState b = t.initialState();
    // Both states start equal; only a meta slot and a double slot are changed, so any difference
    // reported below could come from nothing else.
    b.metaValues[0] = 9;
    b.doubleValues[0] = 2.5;
    EXPECT_TRUE(a.equalsDiscrete(b));
    EXPECT_EQ(a.hashDiscrete(), b.hashDiscrete());
    b.intValues[1] = 2;
    EXPECT_FALSE(a.equalsDiscrete(b));
    // Unequal states may share a hash in general. The check holds for these fixed vectors and is
    // no rule callers can rely on.
    EXPECT_NE(a.hashDiscrete(), b.hashDiscrete());
    DiscreteState c = t.initialState();
    // Integers equal those of a again here, so the location vector alone has to separate the two
    // states.
    c.setLocation(1, t.q->locations[1]);
    EXPECT_FALSE(a.equalsDiscrete(c));
    EXPECT_NE(a.hashDiscrete(), c.hashDiscrete());
}

TEST(DiscreteStateTest, HotPathsAllocateNothing)
{
    TwoProcessSystem t;
    DiscreteState a = t.initialState();
    DiscreteState b = t.initialState();
    // A transition is passed as an edge array ended by null. It is built before counting starts,
    // along with the states.
    Edge* array[] = {t.pSendU.get(), t.qReceiveU.get(), nullptr};
    // Results go into locals while counting and are checked afterwards, since the test macros may
    // allocate themselves. The count is therefore the first thing checked.
    model_testing::CountAllocations counter;
    bool equal = a.equalsDiscrete(b);
    uint64_t hash = a.hashDiscrete();
    bool sync = a.hasEnabledUrgentSync();
    bool urgent = a.isUrgentTransition(Transition(array));
    bool location = a.hasUrgentLocation() || a.hasCommittedLocation();
    bool trivial = a.hasTrivialInvariants();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(equal);
    EXPECT_EQ(hash, b.hashDiscrete());
    EXPECT_FALSE(sync); // x is 0: the sender's guard fails
    EXPECT_FALSE(urgent);
    EXPECT_FALSE(location);
    EXPECT_TRUE(trivial);
}

TEST(DiscreteStateTest, UrgentAndCommittedLocations)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    EXPECT_FALSE(s.hasUrgentLocation());
    EXPECT_FALSE(s.hasCommittedLocation());
    s.setLocation(0, t.p->locations[1]); // urgent B
    EXPECT_TRUE(s.hasUrgentLocation());
    EXPECT_FALSE(s.hasCommittedLocation());
    s.setLocation(0, t.p->locations[2]); // committed C
    // Committed implies urgent for this query, whereas the urgent location B above did not count
    // as committed.
    EXPECT_TRUE(s.hasUrgentLocation());
    EXPECT_TRUE(s.hasCommittedLocation());
    s.setLocation(0, nullptr); // inactive processes are skipped
    EXPECT_FALSE(s.hasUrgentLocation());
}

TEST(DiscreteStateTest, TrivialInvariants)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    EXPECT_TRUE(s.hasTrivialInvariants());
    t.q->locations[0]->invariant.reset(); // none counts as trivial
    EXPECT_TRUE(s.hasTrivialInvariants());
    // A constant is not enough, it must also hold: 0 makes the answer false.
    t.p->locations[0]->invariant = test_systems::constant(0);
    EXPECT_FALSE(s.hasTrivialInvariants());
    t.p->locations[0]->invariant = t.x; // a variable is not a constant
    EXPECT_FALSE(s.hasTrivialInvariants());
    // P carries the only non-trivial invariant left, and Q's was removed above, so deactivating P
    // turns the answer back to true.
    s.setLocation(0, nullptr);
    EXPECT_TRUE(s.hasTrivialInvariants());
}

TEST(DiscreteStateTest, EnabledUrgentSync)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    // The context points at s, so values written through it are what the next query on s sees.
    EvaluationContext context(&s, nullptr);
    // P at A sends u! when x != 0; Q at X receives u? when y == 0.
    struct Case
    {
        const char* name;
        int32_t x, y;
        bool expected;
    };
    const Case cases[] = {
        {"both guards hold", 1, 0, true},
        {"sender guard false", 0, 0, false},
        {"receiver guard false", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.x->setValue(context, c.x);
        t.y->setValue(context, c.y);
        EXPECT_EQ(s.hasEnabledUrgentSync(), c.expected);
    }
    // Only one side present: no partner.
    t.x->setValue(context, 1);
    t.y->setValue(context, 0);
    // With x=1 and y=0 both guards would hold, so the missing receiver is the only reason for a
    // false answer.
    s.setLocation(1, nullptr);
    EXPECT_FALSE(s.hasEnabledUrgentSync());
    // A single enabled urgent broadcast send suffices (Q at Y sends b!).
    s.setLocation(1, t.q->locations[1]);
    s.setLocation(0, nullptr);
    EXPECT_TRUE(s.hasEnabledUrgentSync());
}

TEST(DiscreteStateTest, NoUrgentChannelsAnswersFalseAtOnce)
{
    test_systems::SystemBuilder b;
    // The first flag makes a channel urgent, the second makes it broadcast; this one is neither.
    b.system->addChannel(false, false, "a");
    auto& p = b.addProcess("P", {{"u", test_systems::Kind::urgent}, {"v"}});
    // The edge has no guard and leaves an urgent location, so the false answer shows that location
    // urgency does not leak into the synchronisation query.
    b.addEdge(p, 0, 1, nullptr, +1);
    b.finish();
    DiscreteState s(b.system.get());
    s.setLocation(0, p.locations[0]);
    EXPECT_FALSE(s.hasEnabledUrgentSync());
}

// The state keeps P at A and Q at X throughout, although qBroadcast leaves Y. Edges are judged by
// their own source location, channel and guards, not by where the processes currently stand.
TEST(DiscreteStateTest, UrgentTransitions)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    EvaluationContext context(&s, nullptr);
    // Appends the terminating null and keeps the array alive until the query has returned.
    auto urgent = [&](std::initializer_list<Edge*> edges) {
        std::vector<Edge*> array(edges);
        array.push_back(nullptr);
        return s.isUrgentTransition(Transition(array.data()));
    };
    // Binary send on a non-urgent channel from a normal location.
    EXPECT_FALSE(urgent({t.pSendA.get(), t.qReceiveA.get()}));
    // Urgent channel u: both guards must hold.
    t.x->setValue(context, 1);
    t.y->setValue(context, 0);
    EXPECT_TRUE(urgent({t.pSendU.get(), t.qReceiveU.get()}));
    t.y->setValue(context, 1);
    EXPECT_FALSE(urgent({t.pSendU.get(), t.qReceiveU.get()}));
    t.y->setValue(context, 0);
    t.x->setValue(context, 0);
    EXPECT_FALSE(urgent({t.pSendU.get(), t.qReceiveU.get()}));
    // A receiving first edge: the source's flags are not consulted, the guards are.
    t.x->setValue(context, 1);
    // The urgent channel alone already gives true here, so this call cannot show that the flag is
    // ignored. The call on the non-urgent channel a below does.
    t.qReceiveU->source->committed = true;
    EXPECT_TRUE(urgent({t.qReceiveU.get(), t.pSendU.get()}));
    t.qReceiveA->source->committed = true;
    EXPECT_FALSE(urgent({t.qReceiveA.get(), t.pSendA.get()}));
    // Leaving an urgent location without synchronisation.
    EXPECT_TRUE(urgent({t.pBack.get()}));
    // Urgent broadcast send with a holding guard.
    EXPECT_TRUE(urgent({t.qBroadcast.get()}));
}

TEST(DiscreteStateTest, PrintsLocationsThenVariables)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    std::ostringstream a, b, c;
    s.print(a);
    b << s;
    s.printLocations(c);
    // The separator stands where print puts its single blank, so the two parts can be told apart
    // in the expected text.
    c << "|";
    s.printVariables(c);
    EXPECT_EQ(a.str(), "( P.A Q.X ) x=0 y=1 m=0 d=0");
    EXPECT_EQ(b.str(), a.str());
    EXPECT_EQ(c.str(), "( P.A Q.X )|x=0 y=1 m=0 d=0");
}

} // namespace

namespace {

// hasEnabledUrgentSync on random networks, judged by brute force over every
// pair of edges of two different active processes. The last rounds have more
// processes in locations with urgent channels than the pair walk gathers on
// the stack (64), so that its walk over all processes is judged too.
TEST(DiscreteStateTest, EnabledUrgentSyncMatchesBruteForce)
{
    // The fixed seed gives the same networks on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(21);
    for (int round = 0; round < 320; ++round) {
        const bool many = round >= 300;
        SCOPED_TRACE(round);
        test_systems::SystemBuilder b;
        // Channels: 1 plain, 2 and 3 urgent binary, 4 urgent broadcast.
        b.system->addChannel(false, false, "c1");
        b.system->addChannel(true, false, "c2");
        b.system->addChannel(true, false, "c3");
        b.system->addChannel(true, true, "c4");
        // Large rounds have 60 to 71 processes with about one in thirty inactive, so the number
        // taking part falls on both sides of 64. Small rounds have 2 to 4.
        const size_t processCount = many ? 60 + random() % 12 : 2 + random() % 3;
        std::vector<Process*> processes;
        // Entry k of this list and entry k of guard describe the same edge; the two must be filled
        // together.
        std::vector<std::shared_ptr<Edge>> all;
        std::vector<bool> guard;
        for (size_t p = 0; p < processCount; ++p) {
            Process& process = b.addProcess("P" + std::to_string(p), {{"a"}, {"b"}});
            processes.push_back(&process);
            const size_t edgeCount = many ? 1 + random() % 2 : random() % 4;
            for (size_t e = 0; e < edgeCount; ++e) {
                // Positive values send, negative ones receive and 0 means no synchronisation. The
                // cast comes before the subtraction because the generator's result is unsigned: a
                // draw of 0 must become -4 and not wrap around.
                int32_t sync = static_cast<int32_t>(random() % 9) - 4; // -4 .. 4
                if (many && e == 0)
                    sync = random() % 2 == 0 ? 2 + static_cast<int32_t>(random() % 2)
                                             : -2 - static_cast<int32_t>(random() % 2);
                // In the large rounds, few guards hold: most answers need the whole walk.
                const bool holds = many ? random() % 40 == 0 : random() % 3 != 0;
                if (sync == -4)
                    sync = 4; // broadcast receivers play no part
                all.push_back(b.addEdge(process, 0, 1, test_systems::constant(holds ? 1 : 0), sync));
                guard.push_back(holds);
            }
        }
        // The network has to be complete before the state is made, since the state does not grow
        // with it.
        b.finish();
        DiscreteState s(b.system.get());
        // Each edge leaves location 0 of its process, so placing a process there makes all its
        // edges candidates, and a null entry rules them all out.
        for (size_t p = 0; p < processCount; ++p)
            s.setLocation(p, random() % (many ? 30 : 5) == 0 ? nullptr : processes[p]->locations[0]);

        // An edge without synchronisation is mapped to 0, which matches neither search below.
        auto syncOf = [&](size_t k) { return all[k]->syncValues.empty() ? 0 : all[k]->syncValues.begin()->lo; };
        // A null location never equals an edge's source, so inactive processes drop out here.
        auto active = [&](size_t k) { return s.locations[all[k]->source->processIndex] == all[k]->source; };
        bool expected = false;
        // An urgent broadcast send needs no partner: one active sender whose guard holds settles
        // the answer.
        for (size_t k = 0; k < all.size(); ++k)
            if (active(k) && guard[k] && syncOf(k) == 4)
                expected = true;
        // All ordered pairs are visited, so it is enough to look for the sender at k and the
        // receiver at l. For example, 2 at k pairs with -2 at l, provided the edges belong to
        // different processes, as a process cannot synchronise with itself. Channel 1 is not
        // urgent and never counts.
        for (size_t k = 0; k < all.size(); ++k)
            for (size_t l = 0; l < all.size(); ++l) {
                const int32_t v = syncOf(k);
                if (active(k) && active(l) && guard[k] && guard[l] && (v == 2 || v == 3) && syncOf(l) == -v &&
                    all[k]->source->processIndex != all[l]->source->processIndex)
                    expected = true;
            }
        EXPECT_EQ(s.hasEnabledUrgentSync(), expected);
    }
}

} // namespace
