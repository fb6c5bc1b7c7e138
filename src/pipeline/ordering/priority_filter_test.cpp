// Priority filter: the transitions that leave it are checked against a
// brute-force reference that enumerates the enabled edge combinations of every
// discrete state straight from the processes' edges and keeps those that no
// other one dominates, with the dominance written down by hand from each
// model's priority declarations. Literal cases check constraints and zones on
// clocks, the emission order and that every state is released exactly once.
#include "pipeline/ordering/priority_filter.h"

#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/state/symbolic_context.h"
#include "pipeline/keys.h"
#include "pipeline/stages/transition_filter.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <set>
#include <utility>

namespace {

using namespace filter_testing;

/** Transition stage -> priority stage -> collector. */
struct PriorityChain
{
    explicit PriorityChain(System* system, bool sendSystem = true)
    {
        transitions.setProperty(pipeline::key::SYSTEM, system);
        if (sendSystem)
            priority.setProperty(pipeline::key::SYSTEM, system);
        transitions.connect(&priority);
        priority.connect(&collector);
        transitions.prepare();
        priority.prepare();
    }
    TransitionFilter transitions;
    PriorityFilter priority;
    Collector collector;
};

// ---- the reference ----------------------------------------------------------------------

struct Declared
{
    std::set<std::pair<int, int>> above; ///< (higher, lower) channel ids, 0 = moves without channel
    std::map<std::string, int> priority; ///< process priorities (absent: 0)
};

struct Candidate
{
    std::vector<Edge*> edges;
    int channel = 0;
    bool broadcast = false;
};

int syncOf(Edge* e, EvaluationContext& c) { return e->sync ? e->sync->evaluate(c) : 0; }

/** Every enabled combination of the state's discrete part (no committed locations in
 * these models): single edges, binary pairs of two processes, broadcasts with one enabled
 * receiving edge of every process that has one. */
std::vector<Candidate> enabled(System& system, SymbolicState& state)
{
    SymbolicEvalContext context(&state);
    const size_t n = system.processes.size();
    std::vector<Candidate> out;
    std::map<int, std::vector<Edge*>> senders, receivers;
    for (size_t p = 0; p < n; ++p) {
        Location* l = state.getLocation(p);
        for (const auto& e : system.processes[p]->outgoing[static_cast<size_t>(l->localIndex)]) {
            if (!e->evalGuard(context))
                continue;
            const int v = syncOf(e.get(), context);
            if (v == 0)
                out.push_back({{e.get()}, 0, false});
            else if (v > 0)
                senders[v].push_back(e.get());
            else
                receivers[-v].push_back(e.get());
        }
    }
    for (auto& [c, list] : senders) {
        const bool broadcast = system.channelById(c).broadcast;
        for (Edge* s : list) {
            if (!broadcast) {
                for (Edge* r : receivers[c])
                    if (r->process != s->process)
                        out.push_back({{s, r}, c, false});
                continue;
            }
            // One receiving edge from every other process that has some: all choices.
            std::vector<std::vector<Edge*>> choices{{s}};
            for (size_t q = 0; q < n; ++q) {
                std::vector<Edge*> mine;
                for (Edge* r : receivers[c])
                    if (r->process == system.processes[q].get() && r->process != s->process)
                        mine.push_back(r);
                if (mine.empty())
                    continue;
                std::vector<std::vector<Edge*>> grown;
                for (const auto& partial : choices)
                    for (Edge* r : mine) {
                        grown.push_back(partial);
                        grown.back().push_back(r);
                    }
                choices = std::move(grown);
            }
            for (auto& edges : choices)
                out.push_back({edges, c, true});
        }
    }
    return out;
}

bool dominates(const Declared& d, const Candidate& t1, const Candidate& t2)
{
    if (t1.edges == t2.edges)
        return false;
    if (d.above.count({t1.channel, t2.channel}))
        return true;
    if (d.above.count({t2.channel, t1.channel}))
        return false;
    auto priorityOf = [&](const Candidate& t) {
        auto of = [&](Edge* e) {
            auto it = d.priority.find(e->process->name);
            return it == d.priority.end() ? 0 : it->second;
        };
        if (t.broadcast)
            return of(t.edges[0]);
        int best = 0;
        for (Edge* e : t.edges)
            best = std::max(best, of(e));
        return best;
    };
    return priorityOf(t1) > priorityOf(t2);
}

std::multiset<std::string> survivors(const Declared& d, const std::vector<Candidate>& all)
{
    std::multiset<std::string> out;
    for (const auto& t2 : all) {
        bool dominated = false;
        for (const auto& t1 : all)
            dominated = dominated || dominates(d, t1, t2);
        if (!dominated) {
            std::string text;
            for (Edge* e : t2.edges)
                text += (text.empty() ? "" : " + ") + edgeName(e);
            out.insert(text);
        }
    }
    return out;
}

/** Calls f with every discrete state: each location vector and each value of v in 0..1. */
template <typename F>
void forEachDiscreteState(Net& net, F f)
{
    System& system = *net.system;
    const size_t n = system.processes.size();
    std::vector<size_t> at(n, 0);
    while (true) {
        for (int v = 0; v <= 1; ++v) {
            SymbolicState* s = net.initial();
            for (size_t p = 0; p < n; ++p)
                s->setLocation(p, system.processes[p]->locations[at[p]]);
            SymbolicEvalContext context(s);
            system.findVariable("v")->setValue(context, v);
            f(s, v);
        }
        size_t p = 0;
        while (p < n && ++at[p] == system.processes[p]->locations.size())
            at[p++] = 0;
        if (p == n)
            break;
    }
}

struct ReferenceCase
{
    const char* name;
    const char* model;
    Declared declared;
    bool total; ///< the declared order is total (derived by hand)
};

// Channel ids follow the declaration order.
const ReferenceCase referenceCases[] = {
    {"channel levels a < default < b (c, d and internal moves at default)",
     R"(chan a, b, c; broadcast chan d; int v;
        chan priority a < default < b;
        process A() { state a0, a1; init a0;
          trans a0 -> a1 { sync a!; }, a0 -> a1 { sync b!; }, a0 -> a1 { sync c!; },
                a0 -> a0 { guard v == 0; assign v = 1; }, a1 -> a0 { sync d!; }, a1 -> a1 { sync a?; }; }
        process B() { state b0, b1; init b0;
          trans b0 -> b1 { sync a?; }, b0 -> b1 { guard v == 1; sync b?; }, b0 -> b0 { sync c?; },
                b1 -> b0 { }, b1 -> b1 { sync d?; }, b0 -> b0 { guard v == 1; sync a!; }; }
        process C() { state c0; init c0; trans c0 -> c0 { sync d?; }, c0 -> c0 { guard v == 1; assign v = 0; }; }
        system A, B, C;)",
     {{{2, 0}, {2, 3}, {2, 4}, {2, 1}, {0, 1}, {3, 1}, {4, 1}}, {}},
     true},
    {"partial: only a < b; c and internal moves unranked; process priorities A < B, C",
     R"(chan a, b, c; int v;
        chan priority a < b;
        process A() { state a0, a1; init a0;
          trans a0 -> a1 { sync b!; }, a0 -> a0 { guard v == 0; }, a1 -> a0 { sync c!; }, a1 -> a1 { sync a?; }; }
        process B() { state b0, b1; init b0;
          trans b0 -> b1 { sync a!; }, b0 -> b0 { sync b?; }, b1 -> b0 { guard v == 1; }, b1 -> b1 { sync c?; }; }
        process C() { state c0, c1; init c0;
          trans c0 -> c1 { sync b?; }, c1 -> c0 { }, c0 -> c0 { guard v == 1; sync c?; }; }
        system A < B, C;)",
     {{{2, 1}}, {{"B", 1}, {"C", 1}}},
     false},
    {"process priorities only: a broadcast counts its sender, a pair the larger of two",
     R"(broadcast chan d; chan e; int v;
        process A() { state a0, a1; init a0;
          trans a0 -> a1 { sync d!; }, a0 -> a1 { guard v == 1; sync e!; }, a1 -> a0 { }; }
        process B() { state b0, b1; init b0;
          trans b0 -> b1 { sync d?; }, b0 -> b1 { }, b1 -> b0 { sync d?; }; }
        process C() { state c0, c1; init c0;
          trans c0 -> c0 { sync d?; }, c0 -> c1 { sync e?; }, c1 -> c0 { guard v == 0; }; }
        system A < B < C;)",
     {{}, {{"B", 1}, {"C", 2}}},
     true},
};

class PriorityReference : public ::testing::TestWithParam<bool>
{};

TEST_P(PriorityReference, KeepsExactlyTheUndominatedTransitions)
{
    const bool clocks = GetParam();
    for (const auto& test : referenceCases) {
        SCOPED_TRACE(test.name);
        Net net(test.model);
        ASSERT_TRUE(net);
        ASSERT_TRUE(net.system->hasPriorities);
        ASSERT_EQ(net.system->totalPriorityOrder, test.total);
        PoolAudit audit(*net.system);
        {
            PriorityChain chain(net.system);
            int states = 0;
            forEachDiscreteState(net, [&](SymbolicState* s, int v) {
                std::ostringstream where;
                net.system->printLocations(*s, where);
                SCOPED_TRACE(where.str() + " v=" + std::to_string(v));
                if (clocks)
                    delayFromZero(*s);
                else
                    dropClocks(*s);
                const std::multiset<std::string> expected = survivors(test.declared, enabled(*net.system, *s));
                chain.collector.items.clear();
                chain.collector.releaseAll();
                chain.transitions.put(s);
                const auto got = chain.collector.names();
                EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), expected);
                EXPECT_EQ(chain.collector.nulls, ++states);
                chain.collector.releaseAll();
            });
        }
        audit.check();
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, PriorityReference, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithClocks" : "WithoutClocks"; });

// ---- literal cases -----------------------------------------------------------------------

// Two handshakes on channels a < b; the handshake on b needs x >= 5. With "default" at the
// bottom the order is total; without it moves without channel stay unranked (partial).
const char* twoHandshakes = R"(chan a, b; clock x;
    chan priority %sa < b;
    process S() { state s0, s1; init s0; trans s0 -> s1 { guard x >= 5; sync b!; }, s0 -> s1 { sync a!; }; }
    process R() { state r0, r1; init r0; trans r0 -> r1 { sync b?; }, r0 -> r1 { sync a?; }; }
    system S, R;)";

std::string withExtraChannel(bool partial)
{
    char text[2048];
    std::snprintf(text, sizeof text, twoHandshakes, partial ? "" : "default < ");
    return text;
}

TEST(PriorityFilter, LowerHandshakeKeepsOnlyTheZoneWhereTheHigherIsDisabled)
{
    // Both variants emit b unconstrained and a restricted to x < 5.
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial order" : "total order");
        Net net(withExtraChannel(partial));
        ASSERT_TRUE(net);
        ASSERT_EQ(net.system->totalPriorityOrder, !partial);
        PoolAudit audit(*net.system);
        {
            PriorityChain chain(net.system);
            SymbolicState* s = net.initial();
            delayFromZero(*s);
            chain.transitions.put(s);
            ASSERT_EQ(chain.collector.names(), (std::vector<std::string>{"S.s0->s1 + R.r0->r1", "S.s0->s1 + R.r0->r1"}));
            // The total order emits b's class first, the partial order in arrival order (a
            // first): tell the two apart by the channel of the first edge.
            auto channelOf = [](const Collector::Item& item) {
                SymbolicEvalContext c(item.state);
                return item.interned[0]->sync->evaluate(c);
            };
            const size_t first = partial ? 1 : 0;
            const auto& high = chain.collector.items[first];
            const auto& low = chain.collector.items[1 - first];
            ASSERT_EQ(channelOf(high), 2);
            ASSERT_EQ(channelOf(low), 1);
            EXPECT_FALSE(high.constraint);
            ASSERT_TRUE(low.constraint);
            for (double t : {0.0, 2.5, 4.5, 4.99, 5.0, 7.5}) {
                SCOPED_TRACE(t);
                const Point p{0, t, t};
                EXPECT_TRUE(contains(high.state->zone, p));
                EXPECT_EQ(contains(low.state->zone, p), t < 5) << "the lower handshake's zone";
                // The constraint says the same on the source zone.
                SymbolicState* probe = net.initial();
                delayFromZero(*probe);
                SymbolicEvalContext c(probe);
                ASSERT_NE(low.constraint->evaluate(c), 0);
                EXPECT_EQ(contains(probe->zone, p), t < 5);
                probe->release();
            }
        }
        audit.check();
    }
}

TEST(PriorityFilter, HigherClassEnabledEverywhereSilencesTheLowerOnes)
{
    // b has no clock guard: the class of b covers the whole zone, a is never emitted.
    Net net(R"(chan a, b; clock x;
        chan priority default < a < b;
        process S() { state s0, s1; init s0; trans s0 -> s1 { sync b!; }, s0 -> s1 { guard x > 1; sync a!; }; }
        process R() { state r0, r1; init r0; trans r0 -> r1 { sync b?; }, r0 -> r1 { sync a?; }; }
        system S, R;)");
    ASSERT_TRUE(net);
    ASSERT_TRUE(net.system->totalPriorityOrder);
    PoolAudit audit(*net.system);
    {
        PriorityChain chain(net.system);
        SymbolicState* s = net.initial();
        delayFromZero(*s);
        chain.transitions.put(s);
        ASSERT_EQ(chain.collector.items.size(), 1u);
        SymbolicEvalContext c(chain.collector.items[0].state);
        EXPECT_EQ(chain.collector.items[0].interned[0]->sync->evaluate(c), 2);
        EXPECT_EQ(chain.collector.nulls, 1);
    }
    audit.check();
}

TEST(PriorityFilter, EqualPrioritiesLeaveInArrivalOrderWhateverTheirNumber)
{
    // Twenty internal moves of equal priority behind one handshake on the higher channel h
    // that is enabled only for x > 5: the handshake leaves first, then the twenty moves in
    // the order the transition stage found them, every run the same.
    std::string model = "chan h; clock x; chan priority default < h;\nprocess X() { state x0";
    for (int i = 0; i < 20; ++i)
        model += ", l" + std::to_string(i);
    model += "; init x0; trans x0 -> x0 { sync h!; }";
    for (int i = 0; i < 20; ++i)
        model += ", x0 -> l" + std::to_string(i) + " { }";
    model += "; }\nprocess Y() { state y0; init y0; trans y0 -> y0 { guard x > 5; sync h?; }; }\nsystem X, Y;";
    Net net(model);
    ASSERT_TRUE(net);
    ASSERT_TRUE(net.system->totalPriorityOrder);
    std::vector<std::string> expected{"X.x0->x0 + Y.y0->y0"};
    for (int i = 0; i < 20; ++i)
        expected.push_back("X.x0->l" + std::to_string(i));
    PoolAudit audit(*net.system);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        PriorityChain chain(net.system);
        SymbolicState* s = net.initial();
        delayFromZero(*s);
        chain.transitions.put(s);
        EXPECT_EQ(chain.collector.names(), expected);
        for (size_t k = 1; k < chain.collector.items.size(); ++k)
            EXPECT_TRUE(chain.collector.items[k].constraint) << "below the handshake's class";
    }
    audit.check();
}

TEST(PriorityFilter, ProcessPrioritiesDecideUnrankedChannels)
{
    // No channel priorities: P (priority 0) < Q (1) < W (2).
    struct Case
    {
        const char* name;
        const char* edges; // the edges of P, Q and W (in that order)
        std::vector<std::string> expected;
    } cases[] = {
        {"the higher process wins", "p0 -> p1 { }|q0 -> q1 { }|", {"Q.q0->q1"}},
        {"a pair counts the larger priority", "p0 -> p1 { sync e!; }|q0 -> q1 { }|w0 -> w1 { sync e?; }",
         {"P.p0->p1 + W.w0->w1"}},
        {"a broadcast counts its sender only", "p0 -> p1 { sync d!; }|q0 -> q1 { }|w0 -> w1 { sync d?; }",
         {"Q.q0->q1"}},
        {"equal priorities: both", "|q0 -> q1 { }, q0 -> q0 { }|", {"Q.q0->q1", "Q.q0->q0"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::string parts[3];
        const std::string edges = test.edges;
        size_t at = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t bar = edges.find('|', at);
            parts[k] = edges.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            at = bar == std::string::npos ? edges.size() : bar + 1;
        }
        auto proc = [&](const char* name, const char* l, const std::string& trans) {
            return std::string("process ") + name + "() { state " + l + "0, " + l + "1; init " + l + "0;" +
                   (trans.empty() ? "" : " trans " + trans + ";") + " }\n";
        };
        Net net("broadcast chan d; chan e;\n" + proc("P", "p", parts[0]) + proc("Q", "q", parts[1]) +
                proc("W", "w", parts[2]) + "system P < Q < W;");
        ASSERT_TRUE(net);
        PoolAudit audit(*net.system);
        {
            PriorityChain chain(net.system);
            SymbolicState* s = net.initial();
            delayFromZero(*s);
            chain.transitions.put(s);
            EXPECT_EQ(chain.collector.names(), test.expected);
        }
        audit.check();
    }
}

TEST(PriorityFilter, EmptyBatchReleasesTheSourceAndStillEndsTheBatch)
{
    Net net(R"(chan a; chan priority default < a;
        process P() { state p0; init p0; }
        system P;)");
    ASSERT_TRUE(net);
    for (bool clocks : {false, true}) {
        SCOPED_TRACE(clocks);
        PoolAudit audit(*net.system);
        {
            PriorityChain chain(net.system);
            SymbolicState* s = net.initial();
            if (!clocks)
                dropClocks(*s);
            EXPECT_TRUE(chain.transitions.put(s));
            EXPECT_TRUE(chain.collector.items.empty());
            EXPECT_EQ(chain.collector.nulls, 1);
        }
        audit.check();
    }
}

TEST(PriorityFilter, WithoutTheSystemItWorksInTheTotalOrder)
{
    // Without "verifier:SYSTEM" nothing ranks the transitions: the total order keeps them all
    // in arrival order (the partial order without clocks would hand the source state itself
    // to the last one).
    Net net(R"(process P() { state p0, p1; init p0; trans p0 -> p1 { }, p0 -> p0 { }; }
        system P;)");
    ASSERT_TRUE(net);
    PoolAudit audit(*net.system);
    {
        PriorityChain chain(net.system, false);
        SymbolicState* s = net.initial();
        dropClocks(*s);
        chain.transitions.put(s);
        EXPECT_EQ(chain.collector.names(), (std::vector<std::string>{"P.p0->p1", "P.p0->p0"}));
        for (const auto& item : chain.collector.items)
            EXPECT_NE(item.state, s) << "every successor is a copy";
    }
    audit.check();
}

TEST(PriorityFilter, AnExceptionDownstreamLeavesEveryStateReleasedOnce)
{
    // The stage behind throws on the second successor after releasing it (a stage that stops
    // an item releases its state): the source state and the copies are released once each.
    struct Throwing : pipeline::Sink<Successor>
    {
        int seen = 0;
        bool put(Successor* item) override
        {
            if (item == nullptr)
                return true;
            item->state->release();
            if (++seen == 2)
                throw std::runtime_error("downstream failure");
            return true;
        }
    };
    Net net(R"(chan a; chan priority default < a;
        process P() { state p0, p1; init p0; trans p0 -> p1 { }, p0 -> p0 { }, p0 -> p1 { }; }
        system P;)");
    ASSERT_TRUE(net);
    for (bool clocks : {false, true}) {
        SCOPED_TRACE(clocks);
        PoolAudit audit(*net.system);
        {
            TransitionFilter transitions;
            PriorityFilter priority;
            Throwing sink;
            transitions.setProperty(pipeline::key::SYSTEM, net.system);
            priority.setProperty(pipeline::key::SYSTEM, net.system);
            transitions.connect(&priority);
            priority.connect(&sink);
            transitions.prepare();
            SymbolicState* s = net.initial();
            clocks ? delayFromZero(*s) : dropClocks(*s);
            EXPECT_THROW(transitions.put(s), std::runtime_error);
            EXPECT_EQ(sink.seen, 2);
            EXPECT_TRUE(priority.buffered().empty());
        }
        audit.check();
    }
}

} // namespace
