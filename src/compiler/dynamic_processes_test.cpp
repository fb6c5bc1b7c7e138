// Spawn, exit, numOf, member access and the quantifiers over live instances of
// dynamic templates, run through compiled edge updates over a concrete state.

#include "compiler/model_test_util.h"

#include "compiler/interpreter.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/network/location.h"
#include "model/state/symbolic_context.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {
using namespace model_testing;

/** A model with a controller C whose edges (one per update, in order, from a
 * loop location) run the given updates, and a dynamic template D(int v) with a
 * local x initialised from v, a clock y, and an edge that exits. */
std::string dynamicModel(const std::string& globals, const std::vector<std::string>& updates,
                         const std::string& dynamicBody = "")
{
    std::string text = globals + "\ndynamic D(int v);\n";
    text += "process D(int v) {\n int x = v; clock y; " + dynamicBody +
            "\n state A, B; init A;\n trans A -> B { assign exit(); };\n}\n";
    text += "process C() {\n state L; init L;\n trans ";
    for (size_t i = 0; i < updates.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::string("L -> L { assign ") + updates[i] + "; }";
    }
    text += ";\n}\nsystem C;\n";
    return text;
}

/** Runs compiled updates of C by number over one concrete state. */
struct Simulation
{
    std::unique_ptr<Model> model;
    std::unique_ptr<StateOf> state;

    explicit Simulation(const std::string& text): model(compile(text))
    {
        if (model && model->system)
            state = std::make_unique<StateOf>(*model->system);
    }
    bool ok() const { return state != nullptr; }
    /** Runs update number i of the controller. */
    void update(size_t i)
    {
        Process& controller = *model->system->processes.at(0);
        controller.edges.at(i)->update->evaluate(state->context);
    }
    int32_t global(const std::string& name) { return state->valueOf(*model->system, name); }
    /** Process indices of the live instances of D, in index order. */
    std::vector<int32_t> live()
    {
        std::vector<int32_t> result;
        const System& system = *model->system;
        for (size_t p = system.processes.size(); p < state->state->locations.size(); ++p)
            if (state->state->locations[p] != nullptr)
                result.push_back(static_cast<int32_t>(p));
        return result;
    }
};

TEST(DynamicProcesses, SpawnCountAndExit)
{
    Simulation run(dynamicModel("int n; int s;", {"spawn D(3)", "n = numOf(D)", "s = sum (p : D) p.x"}));
    ASSERT_TRUE(run.ok());
    run.update(1);
    EXPECT_EQ(run.global("n"), 0);
    run.update(2);
    EXPECT_EQ(run.global("s"), 0);
    run.update(0);
    run.update(0);
    run.update(1);
    EXPECT_EQ(run.global("n"), 2);
    run.update(2);
    EXPECT_EQ(run.global("s"), 6);
}

}  // namespace
