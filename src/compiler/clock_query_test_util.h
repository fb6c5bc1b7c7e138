#pragma once
// Test helpers for the double, clock-constraint and query code of the model
// compiler: a model text loaded, type-checked and compiled; expressions parsed
// and checked against its globals; listings of emitted code; a state with
// hand-set clock values to run compiled code on.

#include "compiler/compiler_visitor.h"
#include "compiler/opcodes.h"
#include "compiler/program.h"
#include "model/expr/expression.h"
#include "model/expr/test_contexts.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace clock_query_testing {

/** A model with the given global declarations and one process P with one
 * location, loaded, checked and compiled once (hybrid clock base 0). */
class CompiledModel
{
public:
    explicit CompiledModel(const std::string& declarations):
        text(declarations + "\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n")
    {
        loaded = QOVA::loadXTA(text.c_str(), document, true);
        if (!loaded)
            return;
        compiler = std::make_unique<CompilerVisitor>(&document);
        system = compiler->compileSystem(0);
        program = compiler->getProgram();
    }

    /** Empty when the model loaded and compiled; otherwise the first error. */
    std::string problem() const
    {
        if (!loaded)
            return document.errors.empty() ? "not loaded" : document.errors.front().toString();
        if (!system || !program)
            return "not compiled";
        return {};
    }

    /** The expression checked against the globals; fails the test on a checker error. */
    QOVA::expression_t parse(const std::string& expressionText)
    {
        const size_t before = document.errors.size();
        QOVA::expression_t e = QOVA::parseExpression(expressionText.c_str(), document, true);
        EXPECT_FALSE(e.empty()) << expressionText;
        EXPECT_EQ(document.errors.size(), before)
            << expressionText << ": " << (document.errors.size() > before ? document.errors.back().toString() : "");
        return e;
    }

    /** Table index of a global variable (its first cell). */
    int32_t cell(const std::string& name) const
    {
        const auto& v = system->findVariable(name);
        EXPECT_TRUE(v) << name;
        return v ? v->getIndex() : -1;
    }

    /** Clock index of a global clock. */
    int32_t clock(const std::string& name) const
    {
        auto* c = dynamic_cast<ClockVariable*>(system->findVariable(name).get());
        EXPECT_NE(c, nullptr) << name;
        return c ? c->getClockIndex() : -1;
    }

    /** The instructions from start up to and including the first halt, one
     * string each: the mnemonic and its argument words (doublePush: the value). */
    std::vector<std::string> listing(int32_t start) const
    {
        std::vector<std::string> out;
        int32_t address = start;
        while (address < program->size()) {
            const auto op = static_cast<bytecode::Opcode>(program->getOpcode(address));
            std::ostringstream line;
            line << bytecode::name(op);
            if (op == bytecode::Opcode::doublePush) {
                line << ' ' << program->getDoubleArgument(address + 1);
            } else {
                for (int k = 1; k <= bytecode::argumentCount(op); ++k) line << ' ' << program->getArgument(address + k);
            }
            out.push_back(line.str());
            address += 1 + bytecode::argumentCount(op);
            if (op == bytecode::Opcode::halt)
                break;
        }
        return out;
    }

    std::string text;
    QOVA::Document document;
    bool loaded = false;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
    std::shared_ptr<Program> program;
};

/** A discrete state of the system (every value 0) with hand-set clock values
 * (exact comparisons, no tolerance). Not copyable: the context points into it. */
struct StateWithClocks
{
    StateWithClocks(System& system, std::vector<double> clockValues):
        discrete(&system), clocks(std::move(clockValues)), context(&discrete, &clocks)
    {}
    StateWithClocks(const StateWithClocks&) = delete;
    StateWithClocks& operator=(const StateWithClocks&) = delete;

    DiscreteState discrete;
    model_testing::TestClocks clocks;
    EvaluationContext context;
};

/** Clock values by clock index: the named clocks as given, every other clock 0. */
inline std::vector<double> valuation(CompiledModel& model, const std::vector<std::pair<const char*, double>>& values)
{
    std::vector<double> clocks(model.system->clocks.size() + model.system->hybridClocks.size(), 0.0);
    for (const auto& [name, value] : values)
        clocks.at(static_cast<size_t>(model.clock(name))) = value;
    return clocks;
}

/** Evaluates the compiled expression at every point of the half-integer grid
 * 0..5 x 0..5 of the clocks x and y, with the globals k = 3 and d = 2.5, and
 * expects the answer of holds(x, y) at each point. */
template <class Holds>
void expectHoldsOnGrid(CompiledModel& model, Expression& compiled, const Holds& holds)
{
    for (double xv = 0; xv <= 5; xv += 0.5) {
        for (double yv = 0; yv <= 5; yv += 0.5) {
            SCOPED_TRACE("x = " + std::to_string(xv) + ", y = " + std::to_string(yv));
            StateWithClocks state(*model.system, valuation(model, {{"x", xv}, {"y", yv}}));
            ASSERT_TRUE(model.system->findVariable("k")->setValue(state.context, 3));
            ASSERT_TRUE(model.system->findVariable("d")->setDoubleValue(state.context, 2.5));
            EXPECT_EQ(compiled.evaluate(state.context) != 0, holds(xv, yv));
        }
    }
}

}  // namespace clock_query_testing
