// End-to-end: a model is loaded, type-checked and compiled, and its discrete
// state space is explored by hand through the compiled System: guards, channel
// values and updates of the edges are evaluated on concrete states, exactly as
// an engine takes transitions. The reachable states are compared with sets
// derived by hand from the model text, so the whole chain (declarations,
// processes, selects, functions, synchronisation values, update order) is
// checked against the model's meaning rather than against the compiler's code.
#include "compiler/compiler_visitor.h"
#include "compiler/model_test_util.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

/** Loads and compiles the model text (no document error allowed) and builds
 * the per-location edge lists as an engine's initialisation does. */
std::unique_ptr<model_testing::Model> compileText(const std::string& text)
{
    auto m = model_testing::compile(text);
    m->system->initialise();
    return m;
}

/** A discrete state as the tests write it: "P.loc ..." then the named variables. */
using Key = std::pair<std::vector<std::string>, std::vector<int32_t>>;

class Explorer
{
public:
    Explorer(System& system, std::vector<std::string> variables): system(system), names(std::move(variables)) {}

    /** Every discrete state reachable from the initial one: internal edges and
     * binary handshakes (sender's update before the receiver's), committed
     * locations taking precedence. */
    std::set<Key> explore()
    {
        std::set<Key> seen;
        std::deque<std::unique_ptr<ConcreteState>> waiting;
        waiting.push_back(ConcreteState::makeInitial(system));
        seen.insert(key(*waiting.back()));
        while (!waiting.empty()) {
            std::unique_ptr<ConcreteState> state = std::move(waiting.front());
            waiting.pop_front();
            for (auto& next : successors(*state)) {
                if (seen.insert(key(*next)).second)
                    waiting.push_back(std::move(next));
            }
        }
        return seen;
    }

    Key key(ConcreteState& state)
    {
        Key k;
        for (size_t p = 0; p < system.processes.size(); ++p) {
            Location* l = state.locations[p];
            k.first.push_back(system.processes[p]->name + "." + l->name);
        }
        ConcreteEvalContext context(&state);
        for (const auto& name : names) {
            const auto& variable = system.findVariable(name);
            EXPECT_NE(variable, nullptr) << name;
            if (variable)
                k.second.push_back(variable->evaluate(context));
        }
        return k;
    }

private:
    std::vector<std::unique_ptr<ConcreteState>> successors(ConcreteState& state)
    {
        bool committed = false;
        for (size_t p = 0; p < system.processes.size(); ++p)
            committed = committed || state.locations[p]->committed;

        std::vector<std::unique_ptr<ConcreteState>> result;
        ConcreteEvalContext context(&state);
        for (size_t p = 0; p < system.processes.size(); ++p) {
            for (const auto& e : outgoing(state, p)) {
                if (!e->evalGuard(context))
                    continue;
                const int32_t sync = e->sync->evaluate(context);
                if (sync == 0) {
                    if (committed && !state.locations[p]->committed)
                        continue;
                    result.push_back(take(state, {{p, e.get()}}));
                } else if (sync > 0) {
                    for (size_t q = 0; q < system.processes.size(); ++q) {
                        if (q == p)
                            continue;
                        if (committed && !state.locations[p]->committed && !state.locations[q]->committed)
                            continue;
                        for (const auto& r : outgoing(state, q)) {
                            if (r->sync->evaluate(context) == -sync && r->evalGuard(context))
                                result.push_back(take(state, {{p, e.get()}, {q, r.get()}}));
                        }
                    }
                }
            }
        }
        return result;
    }

    const std::vector<std::shared_ptr<Edge>>& outgoing(ConcreteState& state, size_t p)
    {
        const Process& process = *system.processes[p];
        return process.outgoing.at(static_cast<size_t>(state.locations[p]->localIndex));
    }

    std::unique_ptr<ConcreteState> take(ConcreteState& state, const std::vector<std::pair<size_t, Edge*>>& edges)
    {
        auto next = std::make_unique<ConcreteState>(state);
        ConcreteEvalContext context(next.get());
        for (const auto& [p, e] : edges) {
            next->setLocation(p, e->target);
            e->update->evaluate(context);
        }
        return next;
    }

    System& system;
    std::vector<std::string> names;
};

TEST(CompiledTransitions, SendersUpdateRunsBeforeTheReceiversAndCommittedLocationsGoFirst)
{
    // From n = 0 the sender picks a free cell i, increments it through a function
    // and n, then the receiver doubles n: n = (0 + 1) * 2 = 2, which blocks the
    // guard n < 2 for good. Receiver-first order would give n = 1 and more states.
    auto c = compileText(R"(
int[0,5] n = 0;
int[0,3] a[3] = {0, 0, 0};
chan c;
int inc(int v) { int w = v; w++; return w; }
process Sender() {
  state s0, s1;
  commit s1;
  init s0;
  trans s0 -> s1 { select i : int[0,2]; guard n < 2 && a[i] == 0; sync c!; assign a[i] = inc(a[i]), n = n + 1; },
        s1 -> s0 { };
}
process Receiver() {
  state r0, r1;
  init r0;
  trans r0 -> r0 { sync c?; assign n = n * 2; },
        r0 -> r1 { guard n == 0; };
}
system Sender, Receiver;
)");
    Explorer explorer(*c->system, {"n", "a[0]", "a[1]", "a[2]"});
    const std::set<Key> expected = {
        {{"Sender.s0", "Receiver.r0"}, {0, 0, 0, 0}},
        {{"Sender.s0", "Receiver.r1"}, {0, 0, 0, 0}},
        {{"Sender.s1", "Receiver.r0"}, {2, 1, 0, 0}},
        {{"Sender.s1", "Receiver.r0"}, {2, 0, 1, 0}},
        {{"Sender.s1", "Receiver.r0"}, {2, 0, 0, 1}},
        {{"Sender.s0", "Receiver.r0"}, {2, 1, 0, 0}},
        {{"Sender.s0", "Receiver.r0"}, {2, 0, 1, 0}},
        {{"Sender.s0", "Receiver.r0"}, {2, 0, 0, 1}},
    };
    EXPECT_EQ(explorer.explore(), expected);
}

TEST(CompiledTransitions, ProcessesOfAnUnboundParameterKeepTheirOwnLocalsAndConstants)
{
    // P(1) and P(2) share turn and count, each has its own k. A process may
    // leave crit only after its first entry (k < 2), so each one ends up stuck
    // in crit on its second entry, blocking the other. Twelve states, derived
    // by hand.
    auto c = compileText(R"(
int[0,2] turn = 0;
int[0,10] count = 0;
process P(const int[1,2] pid) {
  int[0,3] k = 0;
  state idle, crit;
  init idle;
  trans idle -> crit { guard turn == 0; assign turn = pid, k = k + 1; },
        crit -> idle { guard k < 2; assign turn = 0, count = count + pid; };
}
system P;
)");
    ASSERT_EQ(c->system->processes.size(), 2u);
    EXPECT_EQ(c->system->processes[0]->name, "P(1)");
    EXPECT_EQ(c->system->processes[1]->name, "P(2)");
    Explorer explorer(*c->system, {"turn", "count", "P(1).k", "P(2).k"});
    const std::string i1 = "P(1).idle", c1 = "P(1).crit", i2 = "P(2).idle", c2 = "P(2).crit";
    const std::set<Key> expected = {
        {{i1, i2}, {0, 0, 0, 0}}, // start
        {{c1, i2}, {1, 0, 1, 0}}, // P(1) enters
        {{i1, c2}, {2, 0, 0, 1}}, // P(2) enters
        {{i1, i2}, {0, 1, 1, 0}}, // P(1) left once
        {{i1, i2}, {0, 2, 0, 1}}, // P(2) left once
        {{c1, i2}, {1, 1, 2, 0}}, // P(1) stuck
        {{i1, c2}, {2, 1, 1, 1}},
        {{c1, i2}, {1, 2, 1, 1}},
        {{i1, c2}, {2, 2, 0, 2}}, // P(2) stuck
        {{i1, i2}, {0, 3, 1, 1}}, // both left once
        {{c1, i2}, {1, 3, 2, 1}}, // stuck
        {{i1, c2}, {2, 3, 1, 2}}, // stuck
    };
    EXPECT_EQ(explorer.explore(), expected);
}

TEST(CompiledTransitions, CompilingTwiceGivesTheSameStateSpace)
{
    const std::string text = R"(
int[0,7] x = 1;
chan go;
process A() { state a, b; init a; trans a -> b { guard x < 7; sync go!; assign x = x * 2; }, b -> a { }; }
process B() { state c; init c; trans c -> c { sync go?; assign x = x + 1; }; }
system A, B;
)";
    auto c = compileText(text);
    Explorer first(*c->system, {"x"});
    const auto once = first.explore();
    auto second = c->compiler->compileSystem(c->system->clockCount());
    second->initialise();
    Explorer again(*second, {"x"});
    EXPECT_EQ(again.explore(), once);
    // x: 1 -> 3 -> 7 (x * 2 then + 1), then the guard x < 7 blocks.
    const std::set<Key> expected = {
        {{"A.a", "B.c"}, {1}}, {{"A.b", "B.c"}, {3}}, {{"A.a", "B.c"}, {3}},
        {{"A.b", "B.c"}, {7}}, {{"A.a", "B.c"}, {7}},
    };
    EXPECT_EQ(once, expected);
}

TEST(CompiledTransitions, ExpansionsTooLargeForMemoryAreRefusedAtTheirRange)
{
    // A quantifier is unrolled and selects are expanded at compile time: a
    // range of millions of values must end in a positioned error, not in an
    // exhausted memory.
    struct Case
    {
        const char* declarations;
        const char* edgeLabels;
        const char* refusedText;  // where the error must point
    };
    const Case cases[] = {
        {"int[0,1] v;", "guard forall (i : int[0,2000000]) v != i + 5;", "forall (i : int[0,2000000]) v != i + 5"},
        {"int[0,1] v;", "select i : int[0,1999], j : int[0,1999];", "0,1999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edgeLabels);
        const std::string text = std::string(c.declarations) +
                                 "\nprocess P() { state a; init a; trans a -> a { " + c.edgeLabels +
                                 " }; }\nsystem P;\n";
        QOVA::Document document;
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), document, true));
        ASSERT_FALSE(document.hasErrors());
        CompilerVisitor compiler(&document);
        try {
            compiler.compileSystem(0);
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_STREQ(error.what(), "$Range_is_too_large_to_expand");
            const std::string refused = c.refusedText;
            const auto [first, last] = error.getPosition();
            ASSERT_NE(first, QOVA::position_t::unknown_value);
            const auto& line = document.findPosition(first);
            EXPECT_EQ(text.substr(line.offset + (first - line.position), last - first), refused);
        }
    }
}

} // namespace
