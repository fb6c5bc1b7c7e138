#pragma once
// The set of symbols whose values are known before any run: constant variables
// of the global and template declarations, and constant value parameters of
// templates and partial instantiations. The type checker fills it once, before
// any other check, so the answer for a symbol never depends on where in the
// model it is declared; quantified and summed variables are added later.

#include <set>

#include "qova/document/document.h"
#include "qova/document/system_visitor.h"

namespace QOVA {

class CompileTimeComputableValues : public SystemVisitor
{
public:
    /** Adds the variable's symbol when its type is constant. */
    void visitVariable(variable_t& variable) override;
    /** Adds every parameter that is a constant, non-reference, non-double value. */
    void visitInstance(instance_t& instance) override;

    /** Inserts a symbol (a second insert keeps one entry). */
    void add(const symbol_t& symbol);
    bool contains(const symbol_t& symbol) const;

private:
    std::set<symbol_t> variables;
};

}  // namespace QOVA
