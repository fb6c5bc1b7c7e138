// The liveness search stack under a strategy: the backward fixpoint that confirms a cycle
// keeps, at a controllable step, only the points from which the strategy takes the
// transition; the environment's (uncontrollable) steps are not the strategy's to choose and
// stay whole. The strategy here refuses every transition it is asked about, so a cycle of
// uncontrollable steps must still be confirmed and a cycle with a controllable step must not.

#include "verifier/liveness/search_stack.h"

#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/lists/passed_list.h"
#include "verifier/stages/reach_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace stack_strategy_test {

using reach_testing::TestModel;

class NoPassedList : public PassedList
{
public:
    bool put(Successor* item) override { return next->put(item); }
    void add(SymbolicState*) override {}
    void clear() override {}
};

class LassoRecorder : public pipeline::Sink<trace_t>
{
public:
    bool put(trace_t* item) override
    {
        lassos.push_back(*item);
        return true;
    }
    std::vector<trace_t> lassos;
};

/** A strategy that takes no transition anywhere; counts what it is asked. */
class RefusingStrategy : public StrategyInterface
{
public:
    void delay(SymbolicState& state) override { state.delay(); }
    bool restrictSuccessor(SymbolicState&, Transition) override
    {
        ++asked;
        return false;
    }
    bool isZoneStable() const override { return true; }
    int asked = 0;
};

/** s0 -> a0 resets x (its guard y <= 1000 keeps extrapolation from freeing y); a0 -> a1 ->
 * ... -> a5 -> a0 each wait for x == 1 and reset x (invariants x <= 1); the closing edge
 * resets y too. a0 is first entered with 0 <= y - x <= 10 (the root's x == y in [0,10]) and
 * comes back after the six edges with x == y: the zones intersect, neither contains the other
 * (so the backward fixpoint decides), and every point with x == y runs the cycle forever.
 * `arrow` is the arrow of the cycle's edge number `which` (0: a0 -> a1, 5: a5 -> a0); the
 * others are `otherArrow`. */
std::string strategyCycleModel(const std::string& arrow, int which, const std::string& otherArrow)
{
    std::ostringstream out;
    out << "clock x, y;\nprocess P() {\n    state s0";
    for (int k = 0; k < 6; ++k)
        out << ", a" << k << " { x <= 1 }";
    out << ";\n    init s0;\n    trans s0 -> a0 { guard y <= 1000; assign x = 0; }";
    for (int k = 0; k < 6; ++k)
        out << ", a" << k << " " << (k == which ? arrow : otherArrow) << " a" << (k + 1) % 6 << " { guard x == 1; assign x = 0"
            << (k == 5 ? ", y = 0" : "") << "; }";
    out << ";\n}\nsystem P;\n";
    return out.str();
}

/** The model driven along its first successor from s0 (trace indices 0, 1, 2, ...), the
 * stack running under the strategy. */
class StrategyChain
{
public:
    StrategyChain(const std::string& text, StrategyInterface* strategy)
        : model(text), pipe(model.system(), model_testing::Pipeline::Extrapolation::global), stack(passed)
    {
        stack.connect(&sink);
        stack.setProperty(pipeline::key::STRATEGY, strategy);
    }
    ~StrategyChain() { stack.clear(); }

    void putRoot()
    {
        SymbolicState* root = model.stateAt({"s0"}, 0, 10);
        if (model.system().hasTimeClock())
            root->zone.freeClock(static_cast<uint32_t>(model.system().timeClock));
        root->traceIndex = index++;
        Successor item(root, Transition());
        stack.put(&item);
    }
    bool step()
    {
        pipe.expand(*stack.topState());
        if (pipe.collector.items.empty())
            return false;
        auto& first = pipe.collector.items.front();
        SymbolicState* s = first.state;
        first.state = nullptr;
        s->traceIndex = index++;
        Successor item(s, TestModel::transition(first.edges));
        stack.put(&item);  // pushed, or kept aside when it closes a cycle
        pipe.collector.clear();
        return true;
    }

    TestModel model;
    model_testing::Pipeline pipe;
    NoPassedList passed;
    LassoRecorder sink;
    DFSStack stack;
    int32_t index = 0;
};

TEST(DFSStackUnderStrategy, OnlyControllableStepsAreKeptToTheStrategy)
{
    const struct
    {
        const char* name;
        std::string model;
        bool confirmed;  ///< the cycle a0 .. a5 -> a0 is reported (lasso 1 -> 7)
    } cases[] = {
        // Every step of the cycle is the environment's: the strategy has no say, the cycle is
        // the model's own and is confirmed as without a strategy.
        {"all uncontrollable", strategyCycleModel("-u->", 0, "-u->"), true},
        // One controllable step (a2 -> a3), which the strategy never takes: the cycle cannot be
        // followed under it.
        {"one controllable step", strategyCycleModel("->", 2, "-u->"), false},
        // The closing step is the only uncontrollable one, all the others controllable and
        // refused: not confirmed.
        {"closing step uncontrollable", strategyCycleModel("-u->", 5, "->"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingStrategy strategy;
        StrategyChain chain(c.model, &strategy);
        chain.putRoot();
        for (int k = 0; k < 7; ++k)
            ASSERT_TRUE(chain.step()) << k;
        if (c.confirmed) {
            ASSERT_EQ(chain.sink.lassos.size(), 1u);
            EXPECT_EQ(chain.sink.lassos[0].loopStart, 1);  // a0, the first state after the root
            EXPECT_EQ(chain.sink.lassos[0].last, 7);
            EXPECT_EQ(chain.stack.size(), 7u);             // s0, a0 .. a5
        } else {
            EXPECT_TRUE(chain.sink.lassos.empty());
            EXPECT_EQ(chain.stack.size(), 8u);             // a0 pushed again
            EXPECT_GT(strategy.asked, 0);
        }
    }
}

} // namespace stack_strategy_test
