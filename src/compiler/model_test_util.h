#pragma once
// Test helpers for whole-model compilation: a model text (or XML) is loaded,
// type-checked (no document error allowed) and compiled, and the processes
// and edges of the result are read back.

#include "compiler/compiler_visitor.h"

#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace model_testing {

struct Model
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;
};

inline std::string firstError(const QOVA::Document& document)
{
    return document.errors.empty() ? std::string("?") : document.errors[0].toString();
}

/** Loads model text (no document error allowed) and makes its compiler;
 * nothing is compiled yet. */
inline std::unique_ptr<Model> load(const std::string& text)
{
    auto m = std::make_unique<Model>();
    const bool loaded = QOVA::loadXTA(text.c_str(), *m->document, true);
    EXPECT_TRUE(loaded) << firstError(*m->document) << "\n" << text;
    if (!loaded)
        return nullptr;
    m->compiler = std::make_unique<CompilerVisitor>(m->document.get());
    return m;
}

/** Loads model text (no document error allowed) and compiles it. */
inline std::unique_ptr<Model> compile(const std::string& text)
{
    auto m = load(text);
    if (m)
        m->system = m->compiler->compileSystem(0);
    return m;
}

/** Loads an XML model (no document error allowed) and makes its compiler; nothing is
 * compiled yet. */
inline std::unique_ptr<Model> loadXMLModel(const std::string& xml)
{
    auto m = std::make_unique<Model>();
    const int result = QOVA::loadXMLBuffer(xml, *m->document, true);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m->document->hasErrors()) << firstError(*m->document);
    if (result != 0 || m->document->hasErrors())
        return nullptr;
    m->compiler = std::make_unique<CompilerVisitor>(m->document.get());
    return m;
}

/** Loads an XML model (no document error allowed) and compiles it. */
inline std::unique_ptr<Model> compileXML(const std::string& xml)
{
    auto m = loadXMLModel(xml);
    if (m)
        m->system = m->compiler->compileSystem(0);
    return m;
}

/** One template P with the given declarations and body, and "system P;". */
inline std::string oneTemplate(const std::string& globals, const std::string& body)
{
    return globals + "\nprocess P() {\n" + body + "\n}\nsystem P;\n";
}

inline std::vector<std::string> processNames(const System& system)
{
    std::vector<std::string> names;
    for (const auto& p : system.processes)
        names.push_back(p->name);
    return names;
}

/** The identities of an edge in a canonical (sorted) order. */
inline std::vector<Edge::Identity> identities(const Edge& edge)
{
    std::vector<Edge::Identity> ids = edge.identities;
    std::sort(ids.begin(), ids.end());
    return ids;
}

/** The first cell of the global of that name. */
inline int32_t cellOf(const CompilerVisitor& compiler, const std::string& name)
{
    for (const Symbol* s = compiler.getRootScope()->firstChild.get(); s != nullptr; s = s->next.get())
        if (s->name == name)
            return s->getAbsoluteOffset();
    ADD_FAILURE() << "no global " << name;
    return -1;
}

inline int32_t evaluate(const std::shared_ptr<Expression>& e)
{
    return e->evaluate(defaultEvaluationContext());
}

/** The initial state of a compiled system with a context over it. */
struct StateOf
{
    explicit StateOf(System& system): state(ConcreteState::makeInitial(system)), context(state.get()) {}
    int32_t valueOf(const System& system, const std::string& name)
    {
        const auto& v = system.findVariable(name);
        EXPECT_TRUE(v) << name;
        return v ? v->getValue(context) : -1;
    }
    std::unique_ptr<ConcreteState> state;
    ConcreteEvalContext context;
};

}  // namespace model_testing
