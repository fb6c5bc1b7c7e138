#pragma once
// Test fixture of the model compiler: a small model written in a test is
// loaded, type-checked (any document error fails the test) and compiled with
// CompilerVisitor::compileSystem; expressions written against its globals are
// then compiled or emitted and run against the initial concrete state.
//
//   class MyTest : public compiler_testing::CompilerTest {};
//   TEST_F(MyTest, Sum) {
//       ASSERT_NO_FATAL_FAILURE(compileXTA("int a = 2; int b[3] = {1, 2, 3};"));
//       EXPECT_EQ(evaluateInt("a + b[2]"), 5);
//   }
//
// compileXTA accepts declarations with or without a system line: without one
// it appends a process Idle with one location and "system Idle;", so that the
// globals come first in the layout and one process follows them. Listings give the
// instructions one per entry as "mnemonic arg1 arg2" (doubles printed with
// the shortest text that reads back).

#include "compiler/compiler_visitor.h"
#include "compiler/opcodes.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace compiler_testing {

/** The document's errors, one per line, for failure messages. */
inline std::string errorText(const QOVA::Document& document)
{
    std::string text;
    for (const auto& error : document.errors)
        text += error.toString() + "\n";
    return text;
}

/** One instruction as "mnemonic args" (no address). */
inline std::string instructionText(const Program& program, int32_t address)
{
    const auto op = static_cast<bytecode::Opcode>(program.getOpcode(address));
    std::ostringstream out;
    out << bytecode::name(op);
    if (op == bytecode::Opcode::doublePush) {
        out << ' ' << Program::joinWords(program.getArgument(address + 1), program.getArgument(address + 2));
        return out.str();
    }
    for (int i = 1; i <= Program::getArgumentCount(static_cast<int32_t>(op)); ++i)
        out << ' ' << program.getArgument(address + i);
    return out.str();
}

/** The instructions from start up to (excluding) end. */
inline std::vector<std::string> listing(const Program& program, int32_t start, int32_t end)
{
    std::vector<std::string> lines;
    for (int32_t address = start; address < end;
         address += 1 + Program::getArgumentCount(program.getOpcode(address)))
        lines.push_back(instructionText(program, address));
    return lines;
}

class CompilerTest : public ::testing::Test
{
protected:
    /** Loads and checks the model text (a system line is added when missing)
     * and compiles it; fails the test on document errors. */
    void compileXTA(const std::string& text)
    {
        const std::string model = withSystem(text);
        const bool loaded = QOVA::loadXTA(model.c_str(), document, true);
        ASSERT_TRUE(loaded && !document.hasErrors()) << errorText(document);
        compile();
    }

    /** The same for an XML model text. */
    void compileXML(const std::string& xml)
    {
        const int result = QOVA::loadXMLBuffer(xml, document, true);
        ASSERT_TRUE(result == 0 && !document.hasErrors()) << errorText(document);
        compile();
    }

    /** Loads and checks the model text only (for tests of compile errors). */
    void loadXTA(const std::string& text)
    {
        const std::string model = withSystem(text);
        const bool loaded = QOVA::loadXTA(model.c_str(), document, true);
        ASSERT_TRUE(loaded && !document.hasErrors()) << errorText(document);
        compiler = std::make_unique<CompilerVisitor>(&document);
    }

    /** The text, with a process Idle and a system line when it has none. */
    static std::string withSystem(const std::string& text)
    {
        if (text.find("system") != std::string::npos)
            return text;
        return text + "\nprocess Idle() { state s; init s; }\nsystem Idle;\n";
    }

    /** Compiles the loaded document (again) and makes a fresh initial state. */
    void compile()
    {
        if (!compiler)
            compiler = std::make_unique<CompilerVisitor>(&document);
        system = compiler->compileSystem(0);
        program = compiler->getProgram();
        ASSERT_NE(system, nullptr);
        ASSERT_NE(program, nullptr);
        resetState();
    }

    /** A fresh initial concrete state and a context over it. */
    void resetState()
    {
        context.reset();
        state = ConcreteState::makeInitial(*system);
        context = std::make_unique<ConcreteEvalContext>(state.get());
    }

    /** An expression over the globals, parsed and type-checked; fails the test
     * (and answers the empty expression) on errors. */
    QOVA::expression_t parse(const std::string& text)
    {
        QOVA::expression_t e = QOVA::parseExpression(text.c_str(), document, true);
        EXPECT_FALSE(e.empty()) << "nothing parsed: " << text;
        EXPECT_FALSE(document.hasErrors()) << text << "\n" << errorText(document);
        return e;
    }

    /** Emits the value of the expression (emitValue; halt) and runs it on the
     * state; the int result. */
    int32_t evaluateInt(const QOVA::expression_t& e)
    {
        const int32_t start = program->label();
        compiler->emitValue(e);
        program->emit(QOVA::position_t::unknown(), bytecode::Opcode::halt);
        const int32_t top = program->execute(*context, start);
        return program->getIntStack().at(static_cast<size_t>(top));
    }
    int32_t evaluateInt(const std::string& text) { return evaluateInt(parse(text)); }

    /** Emits the expression as a double (emitDouble with conversion; halt) and
     * runs it on the state; the double result. */
    double evaluateDouble(const QOVA::expression_t& e)
    {
        const int32_t start = program->label();
        compiler->emitDouble(e, true);
        program->emit(QOVA::position_t::unknown(), bytecode::Opcode::halt);
        program->execute(*context, start);
        return program->getDoubleStack().at(program->doubleResultTop - 1);
    }
    double evaluateDouble(const std::string& text) { return evaluateDouble(parse(text)); }

    /** Compiles the expression as code run for its effect and runs it on the state. */
    void run(const std::string& text)
    {
        const auto expression = compiler->compileProgramExpression(parse(text));
        expression->evaluate(*context);
    }

    /** The instructions emitExpression gives for the expression, before any
     * peephole optimisation. */
    std::vector<std::string> emitted(const QOVA::expression_t& e)
    {
        const bool optimising = program->isOptimising();
        program->setOptimising(false);
        const int32_t start = program->label();
        compiler->emitExpression(e);
        const int32_t end = program->size();
        program->setOptimising(optimising);
        return listing(*program, start, end);
    }
    std::vector<std::string> emitted(const std::string& text) { return emitted(parse(text)); }

    /** The variable-table entry named so (first match); fails when absent. */
    Variable* variable(const std::string& name)
    {
        for (const auto& v : system->variables)
            if (v && v->getName() == name)
                return v.get();
        ADD_FAILURE() << "no variable " << name;
        return nullptr;
    }
    /** The table index of the named variable (-1 when absent). */
    int32_t indexOf(const std::string& name)
    {
        Variable* v = variable(name);
        return v == nullptr ? -1 : v->getIndex();
    }

    /** The value of the named variable in the state. */
    int32_t valueOf(const std::string& name) { return variable(name)->getValue(*context); }
    double doubleOf(const std::string& name) { return variable(name)->getDoubleValue(*context); }
    /** Sets the named variable in the state. */
    void set(const std::string& name, int32_t value) { variable(name)->setValue(*context, value); }
    void setDouble(const std::string& name, double value) { variable(name)->setDoubleValue(*context, value); }

    QOVA::Document document;
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
    std::shared_ptr<Program> program;
    std::unique_ptr<ConcreteState> state;
    std::unique_ptr<ConcreteEvalContext> context;
};

}  // namespace compiler_testing
