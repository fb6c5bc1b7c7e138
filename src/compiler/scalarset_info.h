#pragma once
// ScalarsetInfo: what the compiler records about scalarset types while it
// declares variables, clocks and processes (which processes, variables and
// clocks belong to each value of a scalarset, and which variables hold values
// of one).
//
// This first version takes every notification the compiler makes and records
// nothing: symmetry reduction is not built yet, so a compiled system never has
// scalarsets and isEmpty() is always true. The notifications keep their final
// shape so that the declaring code does not change when the record is filled.

#include <cstdint>

namespace QOVA {
class type_t;
}

class CompilerVisitor;
class Variable;

class ScalarsetInfo
{
public:
    /** The information of one compilation; the compiler evaluates range bounds. */
    explicit ScalarsetInfo(CompilerVisitor* compiler = nullptr) noexcept: compiler(compiler) {}

    /** Opens a scope over the values of a ranged type (an array index, a process parameter). */
    void beginScope(const QOVA::type_t& type);
    /** Makes value the current value of the innermost scope. */
    void pushValue(uint64_t value);
    /** Ends the current value of the innermost scope. */
    void popValue();
    /** Closes the innermost scope. */
    void endScope();
    /** A variable of the given type was declared. */
    void addVariable(const QOVA::type_t& type, Variable* variable);
    /** A process with that index was compiled. */
    void addProcess(int32_t processIndex);
    /** A clock with that clock index was declared. */
    void addClock(uint32_t clockIndex);

    /** True when no scalarset was recorded. */
    bool isEmpty() const noexcept { return true; }
    /** The same as isEmpty. */
    bool empty() const noexcept { return isEmpty(); }

    CompilerVisitor* getCompiler() const noexcept { return compiler; }

private:
    CompilerVisitor* compiler; ///< evaluates range bounds (not owned)
    int64_t openScopes = 0;    ///< scopes begun and not yet ended (balance check in debug)
};
