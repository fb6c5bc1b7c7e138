// Spawn, exit, numOf, member access and the quantifiers over live instances of
// dynamic templates, run through compiled edge updates and queries over one
// concrete state, checked against a plain list of the live instances.

#include "compiler/model_test_util.h"

#include "base/errors.h"
#include "compiler/interpreter.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/network/location.h"
#include "model/state/delay_context.h"
#include "model/state/symbolic_context.h"
#include "qova/builders/expression_builder.h"
#include "qova/checking/type_checker.h"
#include "qova/parser/parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <random>

namespace {
using namespace model_testing;

/** Leaves a parsed query on its stack. */
class QueryBuilder : public QOVA::ExpressionBuilder
{
public:
    using ExpressionBuilder::ExpressionBuilder;
    void procUpdate() override {}
    void property() override {}
    void strategyDeclaration(const char*) override {}
};

/** Globals, a dynamic template D(int v) with x = v, a clock y and an edge
 * whose update is exitUpdate, and a controller C with one L -> L edge per
 * update, in order. */
std::string dynamicModel(const std::string& globals, const std::vector<std::string>& updates,
                         const std::string& dynamicDeclarations = "", const std::string& exitUpdate = "exit()")
{
    std::string text = globals + "\ndynamic D(const int v);\n";
    text += "process D(const int v) {\n int x = v; double w = 0.5; clock y = 0; " + dynamicDeclarations +
            "\n state A, B; init A;\n trans A -> B { assign " + exitUpdate + "; };\n}\n";
    text += "process C() {\n state L; init L;\n trans ";
    for (size_t i = 0; i < updates.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::string("L -> L { assign ") + updates[i] + "; }";
    text += ";\n}\nsystem C;\n";
    return text;
}

/** A compiled model with one concrete state: runs the controller's updates
 * and the instances' exit edges, evaluates queries. */
struct Simulation
{
    std::unique_ptr<Model> model;
    std::unique_ptr<StateOf> state;

    explicit Simulation(const std::string& text): model(model_testing::compile(text))
    {
        if (model && model->system)
            state = std::make_unique<StateOf>(*model->system);
    }
    bool ok() const { return state != nullptr; }
    System& system() { return *model->system; }
    /** Runs update number i of the controller. */
    void update(size_t i) { edgesOf(*system().processes.at(0)).at(i)->update->evaluate(state->context); }
    /** The compiled edges (before or after the analysis of the process). */
    static const std::vector<std::shared_ptr<Edge>>& edgesOf(const Process& process)
    {
        return process.edges.empty() ? process.pendingEdges : process.edges;
    }
    /** Runs the exit edge of the process with that index. */
    void exitProcess(int32_t p)
    {
        edgesOf(*system().processAt(static_cast<size_t>(p))).at(0)->update->evaluate(state->context);
    }
    int32_t global(const std::string& name) { return state->valueOf(system(), name); }
    /** Process indices of the live dynamic processes, in increasing order. */
    std::vector<int32_t> live()
    {
        std::vector<int32_t> result;
        for (size_t p = system().processes.size(); p < state->state->locations.size(); ++p)
            if (state->state->locations[p] != nullptr)
                result.push_back(static_cast<int32_t>(p));
        return result;
    }
    /** A query typed against the document (no error allowed). */
    QOVA::expression_t query(const std::string& text)
    {
        QueryBuilder builder(*model->document);
        // A property reachability of (text) == -12345; the left operand is the query.
        QOVA::parseProperty(("E<> (" + text + ") == -12345\n").c_str(), &builder, "");
        EXPECT_FALSE(builder.getExpressions().empty()) << text;
        if (builder.getExpressions().empty())
            return {};
        QOVA::expression_t e = builder.getExpressions().back();
        QOVA::TypeChecker checker(*model->document, false);
        checker.checkExpression(e);
        EXPECT_FALSE(model->document->hasErrors()) << text << ": " << firstError(*model->document);
        EXPECT_EQ(e.getKind(), QOVA::EF);
        EXPECT_EQ(e[0].getKind(), QOVA::EQ);
        return e[0][0];
    }
    /** The integer value of a query over the state. */
    int32_t value(const std::string& text)
    {
        const auto compiled = model->compiler->compileExpression(query(text));
        state->state->resize();  // the loop variables of the quantifiers are new cells
        return compiled->evaluate(state->context);
    }
};

TEST(DynamicProcesses, SpawnedInstancesAreCountedSummedAndQuantified)
{
    // spawn D(3), D(5), D(-1): x takes the argument.
    Simulation run(dynamicModel("int n;", {"spawn D(3)", "spawn D(5)", "spawn D(-1)"}));
    ASSERT_TRUE(run.ok());
    struct Case
    {
        const char* query;
        int32_t none;     // no instance
        int32_t all;      // D(3), D(5), D(-1)
        int32_t withoutSecond;  // D(3), D(-1)
    };
    const Case cases[] = {
        {"numOf(D)", 0, 3, 2},
        {"0 + sum (p : D) p.x", 0, 7, 2},
        {"0 + sum (p : D) p.v * p.v", 0, 35, 10},
        {"forall (p : D) (p.x > 0)", 1, 0, 0},
        {"forall (p : D) (p.x >= -1)", 1, 1, 1},
        {"exists (p : D) (p.x == 5)", 0, 1, 0},
        {"exists (p : D) (p.x > 100)", 0, 0, 0},
        // nested: pairs (p, q) with p.x < q.x
        {"0 + sum (p : D) sum (q : D) (p.x < q.x ? 1 : 0)", 0, 3, 1},
        // the inner binding of a shadowed name, then the outer one again
        {"0 + sum (p : D) ((forall (p : D) (p.x < 6)) + p.x)", 0, 10, 4},
    };
    auto check = [&](int32_t Case::*expected) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(run.value(c.query), c.*expected);
        }
    };
    {
        SCOPED_TRACE("no instance");
        check(&Case::none);
    }
    run.update(0);
    run.update(1);
    run.update(2);
    ASSERT_EQ(run.live().size(), 3u);
    {
        SCOPED_TRACE("three instances");
        check(&Case::all);
    }
    run.exitProcess(run.live()[1]);
    {
        SCOPED_TRACE("after the second exited");
        check(&Case::withoutSecond);
    }
}

TEST(DynamicProcesses, DoubleMembersAndDoubleSums)
{
    Simulation run(dynamicModel("", {"spawn D(1)", "spawn D(2)"}));
    ASSERT_TRUE(run.ok());
    const auto sumOfW = run.model->compiler->compileExpression(run.query("0.0 + sum (p : D) p.w * p.x"), true);
    run.state->state->resize();
    sumOfW->evaluate(run.state->context);
    EXPECT_DOUBLE_EQ(run.state->context.doubleResult, 0.0);
    run.update(0);
    run.update(1);
    sumOfW->evaluate(run.state->context);
    EXPECT_DOUBLE_EQ(run.state->context.doubleResult, 1.5);  // 0.5 * 1 + 0.5 * 2
}

/** The instances' slots against a plain list: spawn takes the lowest slot of
 * an exited instance compiled with the same argument, else a new slot after
 * all others; exit frees the slot; the members read the live values. */
TEST(DynamicProcesses, RandomSpawnsAndExitsMatchAListOfSlots)
{
    std::vector<std::string> updates;
    for (int v = 0; v < 4; ++v)
        updates.push_back("spawn D(" + std::to_string(v) + ")");
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        Simulation run(dynamicModel("", updates));
        ASSERT_TRUE(run.ok());
        const int32_t first = static_cast<int32_t>(run.system().processes.size());
        std::vector<int32_t> compiledWith;  // per slot: the argument of its compilation
        std::map<int32_t, int32_t> live;    // process index -> v of the live instance
        std::mt19937 random(seed);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            if (live.empty() || random() % 3 != 0) {
                const auto v = static_cast<int32_t>(random() % 4);
                int32_t slot = -1;
                for (size_t i = 0; i < compiledWith.size() && slot < 0; ++i)
                    if (compiledWith[i] == v && live.count(first + static_cast<int32_t>(i)) == 0)
                        slot = first + static_cast<int32_t>(i);
                if (slot < 0) {
                    slot = first + static_cast<int32_t>(compiledWith.size());
                    compiledWith.push_back(v);
                }
                live[slot] = v;
                run.update(static_cast<size_t>(v));
            } else {
                auto victim = live.begin();
                std::advance(victim, static_cast<long>(random() % live.size()));
                run.exitProcess(victim->first);
                live.erase(victim);
            }
            std::vector<int32_t> expectedLive;
            int32_t sum = 0;
            int32_t weighted = 0;
            int32_t allBelow2 = 1;
            int32_t anyThree = 0;
            for (const auto& [slot, v] : live) {
                expectedLive.push_back(slot);
                sum += v;
                weighted += v * (slot - first + 1);
                allBelow2 &= v < 2 ? 1 : 0;
                anyThree |= v == 3 ? 1 : 0;
            }
            ASSERT_EQ(run.live(), expectedLive);
            EXPECT_EQ(run.system().dynamicProcesses.size(), compiledWith.size());
            EXPECT_EQ(run.value("numOf(D)"), static_cast<int32_t>(live.size()));
            EXPECT_EQ(run.value("0 + sum (p : D) p.x"), sum);
            EXPECT_EQ(run.value("0 + sum (p : D) p.v"), sum);
            EXPECT_EQ(run.value("forall (p : D) (p.x < 2)"), allBelow2);
            EXPECT_EQ(run.value("exists (p : D) (p.v == 3)"), anyThree);
            (void)weighted;
        }
    }
}

TEST(DynamicProcesses, ReusedInstanceStartsAfreshAndTheRunGoesOnAfterSpawn)
{
    // The instance's exit edge leaves its variable and clock changed.
    Simulation run(dynamicModel("int n; int m;", {"n = 5, spawn D(4), n = n + 1", "m = 0 + sum (p : D) p.x"}, "",
                                "x = 9, y = 7, exit()"));
    ASSERT_TRUE(run.ok());
    run.update(0);
    EXPECT_EQ(run.global("n"), 6);  // the update went on after the spawn
    const std::vector<int32_t> first = run.live();
    ASSERT_EQ(first.size(), 1u);
    run.update(1);
    EXPECT_EQ(run.global("m"), 4);
    Process& instance = *run.system().processAt(static_cast<size_t>(first[0]));
    // after all static ones: process, variable and clock indices
    EXPECT_GE(first[0], static_cast<int32_t>(run.system().processes.size()));
    ASSERT_FALSE(instance.localClocks.empty());
    ASSERT_FALSE(instance.localIntegers.empty());
    const int32_t clockCell = instance.localClocks.begin()->lo;
    EXPECT_GE(instance.localIntegers.begin()->lo, static_cast<int32_t>(run.system().variables.size()));
    Variable* clock = run.system().variableAt(static_cast<size_t>(clockCell));
    ASSERT_NE(clock, nullptr);

    run.exitProcess(first[0]);
    EXPECT_TRUE(run.live().empty());
    EXPECT_EQ(clock->getDoubleValue(run.state->context), 7.0);
    run.update(0);
    EXPECT_EQ(run.live(), first);  // the same instance again
    EXPECT_EQ(run.system().dynamicProcesses.size(), 1u);
    EXPECT_EQ(clock->getDoubleValue(run.state->context), 0.0);
    run.update(1);
    EXPECT_EQ(run.global("m"), 4);  // x reset from 9 to its initial value
}

TEST(DynamicProcesses, SpawnLeavesTheProcessIndexOnTheStack)
{
    Simulation run(dynamicModel("", {"spawn D(1)"}));
    ASSERT_TRUE(run.ok());
    Program& program = *run.model->compiler->getProgram();
    const QOVA::position_t where(1, 2);
    // 77 under the argument: 77 + the new process's index
    const int32_t start = program.label();
    program.emit(where, bytecode::Opcode::push, 77);
    program.emit(where, bytecode::Opcode::push, 2);
    program.emit(where, bytecode::Opcode::push, 0);
    program.emit(where, bytecode::Opcode::spawn);
    program.emit(where, bytecode::Opcode::plus);
    program.emit(where, bytecode::Opcode::halt);
    for (int32_t expected : {1, 2}) {
        const int32_t top = program.execute(run.state->context, start);
        EXPECT_EQ(program.getIntStack().at(static_cast<size_t>(top)), 77 + expected);
    }
    EXPECT_EQ(run.live(), (std::vector<int32_t>{1, 2}));
}

TEST(DynamicProcesses, InstructionsRefuseContextsWithoutConcreteState)
{
    Simulation run(dynamicModel("", {"spawn D(1)"}));
    ASSERT_TRUE(run.ok());
    Program& program = *run.model->compiler->getProgram();
    namespace msg = bytecode::interpreter_message;
    struct Case
    {
        bytecode::Opcode opcode;
        const char* message;
    };
    const Case cases[] = {
        {bytecode::Opcode::spawn, msg::kSpawnOnlySMC},
        {bytecode::Opcode::exit, msg::kExitOnlySMC},
        {bytecode::Opcode::NumOf, msg::kNumOfOnlySMC},
        {bytecode::Opcode::DynamicEval, msg::kDynamicOnlySMC},
        {bytecode::Opcode::DynProcessIndex, msg::kDynamicOnlySMC},
    };
    const QOVA::position_t where(4, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(bytecode::name(c.opcode));
        const int32_t start = program.label();
        program.emit(where, bytecode::Opcode::push, 1);
        program.emit(where, bytecode::Opcode::push, 0);
        program.emit(where, c.opcode);
        program.emit(where, bytecode::Opcode::halt);
        EvaluationContext none;
        try {
            program.execute(none, start);
            ADD_FAILURE() << "ran";
        } catch (const CannotEvaluateExpression& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.getPosition(), where);
        }
    }
    EXPECT_TRUE(run.live().empty());
}

TEST(DynamicProcesses, CompileErrorOfASpawnedInstanceIsAnEvaluationError)
{
    // int[0, v] is empty for v = -1: found only when the instance is compiled.
    Simulation run(dynamicModel("", {"spawn D(1)", "spawn D(-1)"}, "int[0, v] r;"));
    ASSERT_TRUE(run.ok());
    run.update(0);
    try {
        run.update(1);
        ADD_FAILURE() << "spawned";
    } catch (const CannotEvaluateExpression& error) {
        EXPECT_FALSE(error.getPosition().isUnknown()) << error.what();
    }
    // the compiler is back in its normal state: further spawns work
    run.update(0);
    EXPECT_EQ(run.value("numOf(D)"), 2);
}

TEST(DynamicProcesses, ExitOutsideADynamicInstanceIsABug)
{
    Simulation run(dynamicModel("", {"spawn D(1)"}));
    ASSERT_TRUE(run.ok());
    try {
        run.model->compiler->emitExpression(QOVA::expression_t::createExit(QOVA::position_t(1, 2)));
        ADD_FAILURE() << "compiled";
    } catch (const Bug& error) {
        EXPECT_STREQ(error.what(), "Attempt to exit statically instantiated component");
    }
}

TEST(DynamicProcesses, CompilingLeavesTheDocumentAlone)
{
    Simulation run(dynamicModel("", {"spawn D(1)"}));
    ASSERT_TRUE(run.ok());
    QOVA::template_t* templ = run.model->document->findDynamicTemplate("D");
    ASSERT_NE(templ, nullptr);
    const QOVA::expression_t member = run.query("0 + sum (p : D) p.x");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run.model->compiler->compileSystem(0);
        const size_t cells = run.model->compiler->getSystem()->variableCount();
        run.model->compiler->compileExpression(member);
        run.model->compiler->compileExpression(member);
        EXPECT_EQ(run.model->compiler->getDynamicMembers(0).size(), 2u);
        // each quantifier adds its bound variable and its counter, both at -1
        const System& system = *run.model->compiler->getSystem();
        ASSERT_EQ(system.variableCount(), cells + 4);
        for (size_t i = cells; i < cells + 4; ++i) {
            const Variable* v = system.variableAt(i);
            EXPECT_EQ(v->getInitial(), -1) << v->getName();
        }
        EXPECT_TRUE(templ->dynamicEvals.empty());
    }
}

TEST(DynamicProcesses, QuerySumOverInstancesIsADynamicSum)
{
    Simulation run(dynamicModel("", {"spawn D(2)", "spawn D(5)"}));
    ASSERT_TRUE(run.ok());
    const QOVA::expression_t sum = run.query("sum (p : D) p.x");
    ASSERT_EQ(sum.getKind(), QOVA::SUM_DYNAMIC);
    const auto compiled = run.model->compiler->compileExpression(sum);
    run.state->state->resize();
    auto* dynamicSum = dynamic_cast<DynamicSumExpression*>(compiled.get());
    ASSERT_NE(dynamicSum, nullptr);
    EXPECT_EQ(dynamicSum->getIteratorVariable()->getInitial(), -1);
    EXPECT_EQ(compiled->position, sum.getPosition());
    run.update(0);
    run.update(1);
    const std::vector<double> rates(run.state->state->getValueCount(), 1.0);
    DynamicEvalContext context(run.state->state.get(), &rates);
    compiled->evaluate(context);
    EXPECT_DOUBLE_EQ(context.doubleResult, 7.0);
    run.exitProcess(run.live()[0]);
    compiled->evaluate(context);
    EXPECT_DOUBLE_EQ(context.doubleResult, 5.0);
}

// A foreach query names one instance at a time: bound to a live process index, its body
// reads that instance's members; unbound it refuses to evaluate.
TEST(DynamicProcesses, QueryForeachReadsTheBoundInstance)
{
    Simulation run(dynamicModel("", {"spawn D(2)", "spawn D(5)"}));
    ASSERT_TRUE(run.ok());
    const QOVA::expression_t each = run.query("foreach (p : D) p.x");
    ASSERT_EQ(each.getKind(), QOVA::FOREACH_DYNAMIC);
    const auto compiled = run.model->compiler->compileExpression(each);
    run.state->state->resize();
    ASSERT_TRUE(compiled->isForeach());
    run.update(0);
    run.update(1);
    const std::vector<double> rates(run.state->state->getValueCount(), 1.0);
    DynamicEvalContext context(run.state->state.get(), &rates);
    EXPECT_THROW(compiled->evaluate(context), Bug);
    std::vector<double> seen;
    for (const int32_t process : run.live()) {
        compiled->setVal(process);
        EXPECT_EQ(compiled->evaluate(context), 1);
        seen.push_back(context.doubleResult);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<double>{2.0, 5.0}));
}

}  // namespace
