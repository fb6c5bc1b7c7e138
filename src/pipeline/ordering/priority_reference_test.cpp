// The search pipeline with priorities (transition -> priority -> successor ->
// delay) against the brute-force successor function of the stage tests,
// extended here to priorities by zones: a transition t is taken from the part
// of the source zone where no transition that dominates it is enabled (its
// deciding clock guards: the sender's for a broadcast send, every edge's
// otherwise). Dominance is written down by hand from each model's priority
// declarations. Every state of a bounded breadth-first walk is compared.
#include "pipeline/keys.h"
#include "pipeline/stages/stages_test_util.h"
#include "pipeline/ordering/priority_filter.h"
#include "pipeline/filter_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace {

using model_testing::ReferenceSuccessor;

// Plain data that dominates() looks up literally. No transitive closure is computed, so a chain
// such as 0 below 1 below 2 needs {2, 0} listed beside {2, 1} and {1, 0}.
struct ReferenceDeclared
{
    std::set<std::pair<int, int>> above; ///< (higher, lower) channel ids, 0 = no channel
    std::map<std::string, int> priority; ///< process priorities (absent: 0)
};

// The only facts about a transition that decide dominance. The channel is an absolute id, with 0
// for a move without sync.
struct Shape
{
    int channel;
    bool broadcast;
    int priority;
};

Shape shapeOf(System& system, const ReferenceDeclared& d, SymbolicState& state, const std::vector<Edge*>& t)
{
    SymbolicEvalContext context(&state);
    // The first edge stands for the whole transition. A positive value is a send and a negative
    // one a receive, and the v > 0 test keeps channelById() from being asked for 0 or a negative
    // id.
    const int v = t[0]->sync ? t[0]->sync->evaluate(context) : 0;
    Shape s{v < 0 ? -v : v, v > 0 && system.channelById(v).broadcast, 0};
    auto of = [&](const Edge* e) {
        auto it = d.priority.find(e->process->name);
        return it == d.priority.end() ? 0 : it->second;
    };
    // Starting from 0, a pair takes the larger priority: edges of A (0) and C (1) give 1. A
    // broadcast counts its sender alone.
    if (s.broadcast)
        s.priority = of(t[0]);
    else
        for (const Edge* e : t)
            s.priority = std::max(s.priority, of(e));
    return s;
}

// The channel order is asked first, in both directions. Process priorities decide only when it
// ranks neither side, which includes two transitions on the same channel.
bool dominates(const ReferenceDeclared& d, const Shape& a, const Shape& b)
{
    if (d.above.count({a.channel, b.channel}))
        return true;
    if (d.above.count({b.channel, a.channel}))
        return false;
    return a.priority > b.priority;
}

/** Successors of the source under the declared priorities (see the file comment). */
std::vector<ReferenceSuccessor> referenceWithPriorities(System& system, const ReferenceDeclared& d, const SymbolicState& source)
{
    // The source is const and must stay unchanged, so guards and syncs are evaluated on a clone.
    // The edge lists remain usable after its release, and shapes[i] describes all[i].
    SymbolicState* probe = source.clone();
    const auto all = model_testing::detail::combinations(system, *probe);
    std::vector<Shape> shapes;
    for (const auto& t : all)
        shapes.push_back(shapeOf(system, d, *probe, t));
    probe->release();

    std::vector<ReferenceSuccessor> result;
    for (size_t k = 0; k < all.size(); ++k) {
        SymbolicState* restricted = source.clone();
        for (size_t h = 0; h < all.size(); ++h) {
            // A dominating transition counts even where it is itself dominated by a third one.
            if (h == k || all[h] == all[k] || !dominates(d, shapes[h], shapes[k]))
                continue;
            // Evaluating a clock guard narrows the zone of the state in its context, so each
            // dominating transition needs a fresh clone of the full source.
            SymbolicState* enabled = source.clone();
            SymbolicEvalContext context(enabled);
            const size_t deciding = shapes[h].broadcast ? 1 : all[h].size();
            bool holds = true;
            for (size_t e = 0; e < deciding && holds; ++e)
                holds = all[h][e]->clockGuard->evaluate(context) != 0;
            // In the first model a needs x >= 2 and b needs x >= 5 and y >= 4. Subtracting b's
            // zone leaves a enabled at x = 3, y = 6 but not at x = 6, y = 6.
            if (holds && !enabled->zone.isEmpty())
                restricted->zone.subtract(enabled->zone);
            enabled->release();
        }
        // The successors are computed again from what is left of the zone, and only those taken by
        // this very edge combination are kept. An empty remainder contributes nothing.
        if (!restricted->zone.isEmpty())
            for (auto& s : model_testing::referenceSuccessors(system, *restricted))
                if (s.edges == all[k])
                    result.push_back(std::move(s));
        restricted->release();
    }
    return result;
}

struct Case
{
    const char* name;
    const char* model;
    ReferenceDeclared declared;
    bool total;
};

// In the second model at a0, b0, c0 with v < 2, b! pairs with C for x >= 5, while its pairing with
// B (x >= 3 and x <= 2) is never enabled. Channel b is unranked against internal moves, so
// priority 1 beats A's own 0, and A's internal move survives only for 1 <= x < 5.
const Case cases[] = {
    {"total order: default < a < b, a broadcast at the default level",
     R"(chan a, b; broadcast chan d; clock x, y; int v;
        chan priority default < a < b;
        process S() { state s0 { x <= 8 }, s1 { x <= 8 }; init s0;
          trans s0 -> s1 { guard x >= 2; sync a!; assign x = 0; },
                s0 -> s1 { guard x >= 5; sync b!; },
                s1 -> s0 { guard x >= 1; assign x = 0, v = (v + 1) % 3; },
                s1 -> s1 { guard y >= 3; sync d!; assign y = 0; }; }
        process R() { state r0 { y <= 9 }, r1 { y <= 9 }; init r0;
          trans r0 -> r1 { sync a?; }, r0 -> r0 { guard y >= 4; sync b?; assign y = 0; },
                r1 -> r0 { sync d?; }, r1 -> r0 { guard v == 2 && y >= 2; }; }
        system S, R;)",
     {{{1, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 3}}, {}},
     true},
    {"partial order: a < b only, processes A < B, C",
     R"(chan a, b, c; clock x; int v;
        chan priority a < b;
        process A() { state a0 { x <= 6 }, a1 { x <= 6 }; init a0;
          trans a0 -> a1 { guard x >= 3; sync b!; assign x = 0; }, a0 -> a0 { guard x >= 1 && v < 2; assign v = v + 1; },
                a1 -> a0 { sync c!; }, a1 -> a1 { guard x >= 4; sync a?; assign x = 0; }; }
        process B() { state b0, b1; init b0;
          trans b0 -> b1 { sync a!; }, b0 -> b0 { guard x <= 2; sync b?; }, b1 -> b0 { guard v == 1; assign v = 0; }; }
        process C() { state c0, c1; init c0;
          trans c0 -> c1 { guard x >= 5; sync b?; }, c1 -> c0 { guard x <= 5; }, c0 -> c0 { sync c?; }; }
        system A < B, C;)",
     {{{2, 1}}, {{"B", 1}, {"C", 1}}},
     false},
};

TEST(PriorityPipeline, SearchMatchesBruteForceSuccessorsWithPriorities)
{
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        filter_testing::Net net(test.model);
        ASSERT_TRUE(net);
        ASSERT_EQ(net.system->totalPriorityOrder, test.total);
        System& system = *net.system;
        filter_testing::PoolAudit audit(system, 512);
        {
            TransitionFilter transitions;
            PriorityFilter priority;
            SuccessorFilter successors;
            DelayFilter delay;
            model_testing::Collector collector;
            for (pipeline::Connectable* stage :
                 std::initializer_list<pipeline::Connectable*>{&transitions, &priority, &successors, &delay})
                stage->setProperty(pipeline::key::SYSTEM, &system);
            transitions.connect(&priority);
            priority.connect(&successors);
            successors.connect(&delay);
            delay.connect(&collector);
            transitions.prepare();

            // The walk owns the states in passed. Those in waiting are the same pointers, so only
            // passed is released at the end.
            std::vector<SymbolicState*> passed;
            std::deque<SymbolicState*> waiting;
            SymbolicState* initial = net.initial();
            // The pipeline ends with the delay stage, so the start state is delayed too before it
            // serves as a source.
            ASSERT_TRUE(model_testing::referenceDelay(system, *initial));
            passed.push_back(initial);
            waiting.push_back(initial);
            size_t compared = 0;
            // The bound is tested between sources, so one batch of successors can carry passed
            // beyond 120.
            while (!waiting.empty() && passed.size() < 120) {
                SymbolicState* s = waiting.front();
                waiting.pop_front();
                const auto expected = referenceWithPriorities(system, test.declared, *s);
                collector.clear();
                // The pipeline consumes the state it is given. It gets a clone because s stays in
                // passed for later inclusion checks.
                transitions.put(s->clone());
                std::ostringstream where;
                s->printReadable(where);
                EXPECT_TRUE(model_testing::sameSuccessors(collector.items, expected)) << where.str();
                ++compared;
                for (auto& item : collector.items) {
                    SymbolicState* t = item.state;
                    bool covered = false;
                    // A state is covered only by a single passed zone, not by a union of several.
                    // States added earlier in this same batch count as well.
                    for (SymbolicState* k : passed)
                        covered = covered || (k->equalsDiscrete(*t) && t->zone.isIncludedIn(k->zone));
                    if (!covered) {
                        passed.push_back(t);
                        waiting.push_back(t);
                        item.state = nullptr; // kept by the walk
                    }
                }
                // Releases the successors the walk did not keep. This has to follow the loop
                // above, which detaches the kept ones.
                collector.clear();
                // Leaves the loop rather than the test, so the states in passed are still
                // released.
                if (HasFailure())
                    break;
            }
            // Keeps the test from passing on a walk that ended after a handful of states.
            EXPECT_GT(compared, 10u);
            for (SymbolicState* k : passed)
                k->release();
        }
        // Runs after the inner block, once the stages and the collector are destroyed and the
        // walk's states released.
        audit.check();
    }
}

} // namespace
