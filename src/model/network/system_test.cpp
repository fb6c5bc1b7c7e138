#include "model/network/system.h"

#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/state/evaluation_context.h"
#include "model/test_systems.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

using test_systems::CountingExpression;
using test_systems::SystemBuilder;
using test_systems::TwoProcessSystem;

uint64_t slotOf(const std::shared_ptr<Variable>& v) { return v->getStateIndex(); }

TEST(SystemRegistrationTest, TableIndicesAndSlots)
{
    auto system = std::make_shared<System>();
    system->addIntConstant(7, false);                    // table 0
    auto process = std::make_shared<Process>("P", "P", std::vector<Process::Argument>{}, 0, 1);
    auto processConstant = system->addProcess(process, false); // table 1
    EXPECT_EQ(process->index, 0);
    EXPECT_EQ(processConstant->getIndex(), 1);
    EXPECT_EQ(processConstant->getValue(defaultEvaluationContext()), 0);
    auto a = system->addIntVariable("a", 0, 1, 0, false); // table 2, slot 0
    EXPECT_EQ(a->getIndex(), 2);
    EXPECT_EQ(slotOf(a), 0u);
    system->addIntVariable("b", 0, 1, 0, false);
    system->addIntVariable("c", 0, 1, 0, false);
    system->addIntVariable("d1", 0, 1, 0, true);
    system->addIntVariable("d2", 0, 1, 0, true);
    auto d3 = system->addIntVariable("d3", 0, 1, 0, true);
    EXPECT_EQ(slotOf(d3), 5u); // after 3 static and 2 dynamic integers
    EXPECT_TRUE(d3->isDynamic());
    EXPECT_EQ(d3->getIndex(), 5 + 2); // static part has 5 entries
    EXPECT_EQ(system->intCount, 3u);
    EXPECT_EQ(system->dynamicIntCount, 3u);
    EXPECT_EQ(system->variableAt(static_cast<size_t>(d3->getIndex())), d3.get());
    auto f = system->addFPVariable("f", false, 1.5);
    auto meta = system->addMetaVariable("m", 0, 9, 0);
    EXPECT_EQ(slotOf(f), 0u);
    EXPECT_EQ(slotOf(meta), 0u);
    EXPECT_EQ(system->stateVariables.size(), 5u); // a, b, c, f, m
    EXPECT_TRUE(system->valueVariableIndices.contains(a->getIndex()));
    EXPECT_TRUE(system->valueVariableIndices.contains(d3->getIndex()));
    EXPECT_FALSE(system->valueVariableIndices.contains(0)); // constants are not listed
}

TEST(SystemRegistrationTest, ClockNumbering)
{
    // 3 normal clocks, 2 hybrid with base 5, then a dynamic clock.
    auto system = std::make_shared<System>();
    system->setHybridClockBase(5);
    auto t0 = system->addClock("#t(0)", false, false, 0);
    auto time = system->addClock("#time", false, false, 0);
    auto x = system->addClock("x", false, false, 0);
    auto h1 = system->addClock("h1", false, true, 0);
    auto h2 = system->addClock("h2", false, true, 0);
    auto v = system->addIntVariable("v", 0, 1, 0, false); // static entries come before dynamic ones
    auto dyn = system->addClock("dyn", true, false, 0);
    auto clockIndex = [](const std::shared_ptr<Variable>& v) {
        return std::static_pointer_cast<ClockVariable>(v)->getClockIndex();
    };
    EXPECT_EQ(clockIndex(t0), 0);
    EXPECT_EQ(clockIndex(time), 1);
    EXPECT_EQ(clockIndex(x), 2);
    EXPECT_EQ(clockIndex(h1), 4);
    EXPECT_EQ(clockIndex(h2), 3);
    EXPECT_EQ(clockIndex(dyn), 5);
    EXPECT_TRUE(h1->isHybrid());
    EXPECT_EQ(system->getClock(3), h1.get()); // list positions 3 and 4
    EXPECT_EQ(system->getClock(4), h2.get());
    EXPECT_EQ(system->getClock(5), dyn.get());
    EXPECT_EQ(system->timeClock, 1);
    EXPECT_TRUE(system->hasTimeClock());

    // Clock indices of the clocks among some table indices (x and h2, plus a non-clock).
    IntervalSet table;
    table.insert(x->getIndex());
    table.insert(h2->getIndex());
    table.insert(v->getIndex());
    EXPECT_EQ(system->filterClockIndices(table), (IntervalSet{{2, 3}}));
    EXPECT_TRUE(system->filterClockIndices(IntervalSet{{v->getIndex(), v->getIndex()}}).empty());
    EXPECT_EQ(system->clockTableIndices(IntervalSet{{3, 4}}),
              (IntervalSet{{h1->getIndex(), h2->getIndex()}}));

    system->renumberHybridClocks();
    EXPECT_EQ(clockIndex(h1), 3);
    EXPECT_EQ(clockIndex(h2), 4);
}

TEST(SystemRegistrationTest, FilterClockIndicesAgreesWithAScanOfTheTable)
{
    // Tables of clocks, hybrid clocks and integers interleaved at random;
    // the clock indices among random sets of table indices, against a scan
    // that asks every asked entry whether it is a clock.
    std::mt19937 random(20261212);
    for (int round = 0; round < 40; ++round) {
        auto system = std::make_shared<System>();
        system->setHybridClockBase(1000);
        const int entries = 1 + static_cast<int>(random() % 120);
        for (int i = 0; i < entries; ++i) {
            const auto kind = random() % 5;
            const std::string name = "v" + std::to_string(i);
            if (kind <= 1)
                system->addClock(name, false, kind == 1, 0.0);
            else
                system->addIntVariable(name, 0, 1, 0, false);
        }
        for (int ask = 0; ask < 10; ++ask) {
            SCOPED_TRACE("round " + std::to_string(round) + " ask " + std::to_string(ask));
            IntervalSet asked;
            const int pieces = static_cast<int>(random() % 4);
            for (int k = 0; k < pieces; ++k) {
                const auto lo = static_cast<int32_t>(random() % static_cast<unsigned>(entries + 5));
                const auto hi = lo + static_cast<int32_t>(random() % 8);
                asked.insert(lo, hi);
            }
            IntervalSet expected;
            for (const auto& interval : asked)
                for (int32_t t = interval.lo; t <= interval.hi; ++t)
                    if (t < entries && system->variables[static_cast<size_t>(t)]->getKind() == Variable::kClock)
                        expected.insert(
                            static_cast<ClockVariable&>(*system->variables[static_cast<size_t>(t)]).getClockIndex());
            EXPECT_EQ(system->filterClockIndices(asked), expected) << asked;
        }
    }
}

TEST(SystemRegistrationTest, FortyBitsUseTwoSlots)
{
    auto system = std::make_shared<System>();
    system->addIntVariable("before", 0, 1, 0, false);
    std::vector<bool> bits(40, false);
    bits[33] = true;
    auto vars = system->addBitVariables("v", 2, bits, false);
    ASSERT_EQ(vars.size(), 40u);
    EXPECT_EQ(vars[0]->getName(), "v[2]");
    EXPECT_EQ(vars[39]->getName(), "v[41]");
    EXPECT_EQ(slotOf(vars[0]), 1u);
    EXPECT_EQ(slotOf(vars[31]), 1u);
    EXPECT_EQ(slotOf(vars[32]), 2u);
    EXPECT_EQ(slotOf(vars[39]), 2u);
    EXPECT_EQ(std::static_pointer_cast<StateBitVariable>(vars[33])->getMask(), 1 << 1);
    EXPECT_EQ(vars[33]->getInitial(), 1);
    EXPECT_EQ(system->intCount, 3u);
    EXPECT_EQ(system->valueVariableIndices, (IntervalSet{{0, 40}}));

    // A dynamic array starts its own slots in the dynamic part.
    auto dynamicBits = system->addBitVariables("w", 0, std::vector<bool>(33, false), true);
    EXPECT_EQ(slotOf(dynamicBits[0]), 3u);
    EXPECT_EQ(slotOf(dynamicBits[32]), 4u);
    EXPECT_EQ(system->dynamicIntCount, 2u);

    auto held = system->addSystemMetaBitVariables("s", 0, false, {true, false});
    EXPECT_EQ(held[0]->getValue(defaultEvaluationContext()), 1);
    EXPECT_EQ(system->observedSystemVariables.size(), 2u);
}

TEST(SystemRegistrationTest, FindVariableAndBuiltInCounters)
{
    auto system = std::make_shared<System>();
    const auto& none = system->findVariable("nothing");
    EXPECT_FALSE(none);
    EXPECT_EQ(&none, &system->findVariable("other")); // one shared empty entry

    system->addDepthCounter();
    system->addDepthCounter();
    const auto& depth = system->findVariable("#depth");
    ASSERT_TRUE(depth);
    EXPECT_EQ(system->variables.size(), 1u);
    EXPECT_EQ(system->metaVariables.size(), 1u);

    // The after-update increments the counter once per transition.
    DiscreteState state(system.get());
    EvaluationContext context(&state, nullptr);
    ASSERT_TRUE(system->afterUpdate);
    system->afterUpdate->evaluate(context);
    system->afterUpdate->evaluate(context);
    EXPECT_EQ(depth->getValue(context), 2);

    system->addDistanceVariable();
    system->addDistanceVariable();
    ASSERT_TRUE(system->findVariable("#dist"));
    EXPECT_EQ(system->findVariable("#dist")->getMinimum(), -2147483647 - 1);
    EXPECT_EQ(system->variables.size(), 2u);
}

TEST(SystemRegistrationTest, UpdateHooksChainInOrder)
{
    auto system = std::make_shared<System>();
    auto first = std::make_shared<CountingExpression>(1);
    auto second = std::make_shared<CountingExpression>(2);
    system->setAfterUpdate(first);
    EXPECT_EQ(system->afterUpdate, first);
    system->setAfterUpdate(second);
    EXPECT_EQ(system->afterUpdate->toString(), "count(1), count(2)");
    EXPECT_EQ(system->afterUpdate->evaluate(defaultEvaluationContext()), 2);
    EXPECT_EQ(first->evaluations, 1);
    system->setBeforeUpdate(second);
    EXPECT_EQ(system->getBeforeUpdate(), second);
}

// Fault: truncation used to leave the typed lists, index sets and slot
// counters pointing at the removed variables.
TEST(SystemTruncateTest, RemovesEveryTraceOfTheDroppedVariables)
{
    auto system = std::make_shared<System>();
    system->setHybridClockBase(10);
    auto keep = system->addIntVariable("keep", 0, 5, 0, false);
    const size_t mark = system->variables.size();
    system->addIntVariable("tmp", 0, 5, 0, false);
    system->addBitVariables("bits", 0, std::vector<bool>(3, true), false);
    system->addMetaVariable("meta", 0, 1, 0);
    system->addFPVariable("f", false, 0.0);
    system->addClock("c", false, false, 0);
    system->addClock("h", false, true, 0);
    system->addSystemMetaVariable("s", false, 0, 1, 0, false);
    system->addSystemMetaFPVariable("sf", false, false, 0.0);

    system->truncateVariables(mark);

    EXPECT_EQ(system->variables.size(), mark);
    EXPECT_EQ(system->intVariables, std::vector<Variable*>{keep.get()});
    EXPECT_EQ(system->stateVariables, std::vector<Variable*>{keep.get()});
    EXPECT_TRUE(system->metaVariables.empty());
    EXPECT_TRUE(system->doubleVariables.empty());
    EXPECT_TRUE(system->clocks.empty());
    EXPECT_TRUE(system->hybridClocks.empty());
    EXPECT_TRUE(system->observedSystemVariables.empty());
    EXPECT_EQ(system->intCount, 1u);
    EXPECT_EQ(system->metaCount, 0u);
    EXPECT_EQ(system->doubleCount, 0u);
    EXPECT_EQ(system->hybridClockBase, 10);
    EXPECT_TRUE(system->clockVariableIndices.empty());
    EXPECT_EQ(system->valueVariableIndices, (IntervalSet{{keep->getIndex(), keep->getIndex()}}));

    // Registration goes on at the freed numbers.
    auto next = system->addIntVariable("next", 0, 5, 0, false);
    EXPECT_EQ(next->getIndex(), static_cast<int32_t>(mark));
    EXPECT_EQ(slotOf(next), 1u);
    auto clock = system->addClock("h2", false, true, 0);
    EXPECT_EQ(std::static_pointer_cast<ClockVariable>(clock)->getClockIndex(), 9);
    DiscreteState state(system.get());
    EXPECT_EQ(state.intValues.size(), 2u);
}

TEST(SystemTruncateTest, StaticTruncationRenumbersTheDynamicPart)
{
    auto system = std::make_shared<System>();
    auto keep = system->addIntVariable("keep", 0, 5, 0, false);
    system->addIntVariable("tmp", 0, 5, 0, false);
    auto dynamicVar = system->addIntVariable("dyn", 0, 5, 0, true);
    auto dynamicClock = system->addClock("dc", true, false, 0);
    EXPECT_EQ(dynamicVar->getIndex(), 2);

    system->truncateVariables(1);

    EXPECT_EQ(dynamicVar->getIndex(), 1);
    EXPECT_EQ(dynamicClock->getIndex(), 2);
    EXPECT_EQ(system->variableAt(1), dynamicVar.get());
    EXPECT_EQ(system->variableAt(2), dynamicClock.get());
    EXPECT_EQ(system->valueVariableIndices, (IntervalSet{{0, 1}}));
    EXPECT_EQ(system->clockVariableIndices, (IntervalSet{{2, 2}}));
    EXPECT_EQ(system->intVariables, std::vector<Variable*>{keep.get()});
    // The dynamic integer keeps its slot; states still cover it.
    DiscreteState state(system.get());
    EXPECT_GT(state.intValues.size(), slotOf(dynamicVar));
}

TEST(SystemTruncateTest, DynamicPartAndBeyondTheEnd)
{
    auto system = std::make_shared<System>();
    system->addIntVariable("s", 0, 5, 0, false);
    system->addIntVariable("d1", 0, 5, 0, true);
    system->addIntVariable("d2", 0, 5, 0, true);
    system->truncateVariables(2); // keeps d1 only
    EXPECT_EQ(system->dynamicVariables.size(), 1u);
    EXPECT_EQ(system->dynamicIntVariables.size(), 1u);
    EXPECT_EQ(system->dynamicIntCount, 1u);
    system->truncateVariables(10); // nothing to remove
    EXPECT_EQ(system->variableCount(), 2u);
}

TEST(SystemTest, ClearDynamicForgetsDynamicEntries)
{
    SystemBuilder b;
    b.addProcess("S", {{"s0"}});
    b.system->addSystemMetaVariable("sd", false, 0, 1, 0, true);
    b.system->addClock("hd", true, true, 0);
    b.addProcess("D", {{"d0"}}, true);
    b.system->addIntVariable("di", 0, 1, 0, true);
    b.system->clearDynamic();
    EXPECT_TRUE(b.system->dynamicProcesses.empty());
    EXPECT_TRUE(b.system->dynamicVariables.empty());
    EXPECT_TRUE(b.system->observedSystemVariables.empty());
    EXPECT_TRUE(b.system->hybridClocks.empty());
    EXPECT_EQ(b.system->dynamicIntCount, 0u);
    EXPECT_FALSE(b.system->valueVariableIndices.contains(static_cast<int32_t>(b.system->variables.size())));
    EXPECT_TRUE(b.system->locationVariableIndices.contains(1)); // the static location variable stays
}

TEST(SystemTest, AccessorsAndVisits)
{
    auto empty = std::make_shared<System>();
    EXPECT_EQ(empty->getProcess("P"), nullptr);
    EXPECT_EQ(empty->getProcess(""), nullptr);
    EXPECT_EQ(empty->getActionName(-1), "delay");
    struct Recorder : ModelVisitor
    {
        std::string trace;
        void visitSystem(System&) override { trace += "S"; }
        void visitProcess(Process& p) override { trace += "P(" + p.name + ")"; }
        void visitLocation(Location& l) override { trace += "L(" + l.name + ")"; }
        void visitEdge(Edge& e) override { trace += "E(" + e.source->name + ")"; }
    } recorder;
    empty->accept(recorder);
    EXPECT_EQ(recorder.trace, "S");

    TwoProcessSystem t;
    t.system.setActionNames({{"go", 1}, {"stop", 0}});
    EXPECT_EQ(t.system.getActionName(0), "stop");
    EXPECT_EQ(t.system.getActionName(1), "go");
    EXPECT_EQ(t.system.getProcess("Q"), t.q);
    recorder.trace.clear();
    t.system.accept(recorder);
    EXPECT_EQ(recorder.trace, "L(A)L(B)L(C)E(A)E(A)E(B)P(P)L(X)L(Y)E(X)E(X)E(Y)P(Q)S");
}

// Fault: the construct and destruct functions run in the context without a
// state; model code that touches a variable must fail cleanly.
TEST(SystemLifeCycleTest, ConstructFunctionTouchingAVariableFails)
{
    auto system = std::make_shared<System>();
    auto x = system->addIntVariable("x", 0, 5, 0, false);
    system->constructFunctions.push_back(std::make_shared<IncrementVariable>(x));
    auto destruct = std::make_shared<CountingExpression>(0);
    system->destructFunctions.push_back(destruct);
    EXPECT_THROW(system->initialise(), CannotEvaluateExpression);
    EXPECT_FALSE(system->constructed);
    system.reset(); // no destruct functions without a successful construction
    EXPECT_EQ(destruct->evaluations, 0);
}

TEST(SystemLifeCycleTest, DestructFunctionsRunExactlyOnce)
{
    auto construct = std::make_shared<CountingExpression>(0);
    auto destruct = std::make_shared<CountingExpression>(0);
    {
        auto system = std::make_shared<System>();
        system->constructFunctions.push_back(construct);
        system->destructFunctions.push_back(destruct);
        system->initialise();
        EXPECT_TRUE(system->constructed);
        system->finalise();
        system->finalise();
    }
    EXPECT_EQ(construct->evaluations, 1);
    EXPECT_EQ(destruct->evaluations, 1);
    {
        auto system = std::make_shared<System>();
        system->destructFunctions.push_back(destruct);
        system->initialise();
    } // destroyed without finalise: runs them once
    EXPECT_EQ(destruct->evaluations, 2);
}

TEST(SystemLifeCycleTest, FailingDestructFunctionDoesNotEscapeTheDestructor)
{
    auto system = std::make_shared<System>();
    auto x = system->addIntVariable("x", 0, 5, 0, false);
    system->destructFunctions.push_back(std::make_shared<IncrementVariable>(x));
    system->initialise();
    EXPECT_NO_THROW(system.reset());

    auto reported = std::make_shared<System>();
    auto y = reported->addIntVariable("y", 0, 5, 0, false);
    reported->destructFunctions.push_back(std::make_shared<IncrementVariable>(y));
    reported->initialise();
    EXPECT_THROW(reported->finalise(), CannotEvaluateExpression);
    EXPECT_FALSE(reported->constructed);
}

TEST(SystemLifeCycleTest, InitialiseAnalysesEveryStaticProcessFirst)
{
    test_systems::SystemBuilder b;
    Process& p = b.addProcess("P", {{"A"}, {"B"}});
    auto edge = b.addEdge(p, 0, 1, nullptr, 0);
    // Not prepared by hand: initialise derives the edge lists.
    b.system->initialise();
    EXPECT_TRUE(b.system->constructed);
    ASSERT_EQ(p.edges.size(), 1u);
    EXPECT_EQ(p.edges[0], edge);
    EXPECT_EQ(edge->process, &p);
    ASSERT_EQ(p.outgoing[0].size(), 1u);
    EXPECT_EQ(p.outgoing[0][0], edge);
}

TEST(SystemPrintTest, LiteralForms)
{
    TwoProcessSystem t;
    DiscreteState s = t.initialState();
    std::ostringstream out;
    t.system.printDiscreteState(s, out);
    EXPECT_EQ(out.str(), "( P.A Q.X ) x=0 y=1 m=0 d=0");

    std::ostringstream masked;
    const char mask[] = {0, 1};
    t.system.printLocations(s, masked, mask);
    EXPECT_EQ(masked.str(), "( Q.X )");

    s.setLocation(0, nullptr);
    s.setLocation(1, nullptr);
    std::ostringstream none;
    t.system.printLocations(s, none);
    EXPECT_EQ(none.str(), "( )");

    auto hidden = std::make_shared<System>();
    hidden->addMetaVariable("#depth", 0, 9, 0);
    DiscreteState h(hidden.get());
    std::ostringstream empty;
    h.print(empty);
    EXPECT_EQ(empty.str(), "( ) ");

    std::ostringstream table;
    auto small = std::make_shared<System>();
    small->addIntConstant(-12, false);
    small->addIntVariable("x", -5, 5, 0, false);
    small->printVariableTable(table);
    EXPECT_EQ(table.str(), "0:const:-12\n1:var:-5:5:0:0:x\n");
}

} // namespace
