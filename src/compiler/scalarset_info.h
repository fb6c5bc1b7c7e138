#pragma once
// ScalarsetInfo: what the compiler records about scalarset types while it
// declares variables, clocks and processes: for every scalarset type, which
// processes, variables and clocks belong to each of its values (elements), and
// which variables hold values of the type. The symmetry reduction of the
// symbolic searches (verifier/stages/symmetry_filter.h) permutes elements with
// it.
//
// The compiler fills it through scopes: for a ranged process parameter or
// array index it opens a scope with the type, sets each value in turn, declares
// what depends on the value and finally closes the scope. Everything registered
// under a value of a scalarset scope lands in that value's element when the
// scope closes; scopes of other types record nothing of their own.
//
// Elements of one scalarset have lists of equal lengths in corresponding order
// (they come from the same declarations), so the symmetry filter pairs them by
// position.

#include "qova/document/type.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <vector>

class CompilerVisitor;
class Variable;

class ScalarsetInfo
{
public:
    /** What belongs to one value of a scalarset. */
    struct Element
    {
        int32_t index = 0;                ///< the value, 0 to size - 1
        std::vector<int32_t> processes;   ///< process indices (positions in the location vector)
        std::vector<Variable*> variables; ///< variables belonging to the value
        std::vector<uint32_t> clocks;     ///< clock indices belonging to the value
    };

    /** One scalarset type. */
    struct Scalarset
    {
        uint64_t size = 0;             ///< number of elements
        QOVA::type_t type;             ///< the scalarset type
        std::vector<Variable*> data;   ///< variables whose values are elements, in registration order
        std::vector<Element> elements; ///< element k at position k
    };

    /** The information of one compilation; the compiler evaluates range bounds. */
    explicit ScalarsetInfo(CompilerVisitor* compiler = nullptr) noexcept: compiler(compiler) {}

    /** Opens a scope over the values of a ranged type (an array index, a process parameter). */
    void beginScope(const QOVA::type_t& type);
    /** Makes value the current value of the innermost scope. */
    void pushValue(uint64_t value);
    /** Ends the current value of the innermost scope. */
    void popValue();
    /** Closes the innermost scope, handing what it collected to its scalarset's elements. */
    void endScope();
    /** A variable of the given type was declared. */
    void addVariable(const QOVA::type_t& type, Variable* variable);
    /** A process with that index was compiled. */
    void addProcess(int32_t processIndex);
    /** A clock with that clock index was declared. */
    void addClock(uint32_t clockIndex);

    /** The record of the scalarset type, created (with its range evaluated) on first use. */
    Scalarset& findOrAdd(const QOVA::type_t& type);

    /** True when no scalarset was recorded. */
    bool isEmpty() const noexcept { return scalarsets.empty(); }
    /** The same as isEmpty. */
    bool empty() const noexcept { return isEmpty(); }

    /** The records, in order of first use. */
    const std::vector<Scalarset>& getScalarsets() const noexcept { return scalarsets; }

    CompilerVisitor* getCompiler() const noexcept { return compiler; }

    /** True when both types name the same scalarset (same type label under const, ref and meta). */
    static bool sameScalarset(const QOVA::type_t& a, const QOVA::type_t& b);

private:
    std::vector<uint64_t> values;                     ///< current value of every open scope, innermost last
    std::vector<int64_t> scopeRecords;                ///< per open scope: its scalarset's position, or -1
    std::vector<std::map<uint64_t, Element>> scopeData; ///< per open scope: what each value collected
    std::vector<Scalarset> scalarsets;                ///< in order of first use
    CompilerVisitor* compiler;                        ///< evaluates range bounds (not owned)

    /** The entry of the current value of open scope s. */
    Element& current(size_t s);
};

/** Diagnostic dump of scalarset records to the stream (standard error by default). */
void printScalarsetInfo(const std::vector<ScalarsetInfo::Scalarset>& scalarsets);
void printScalarsetInfo(const std::vector<ScalarsetInfo::Scalarset>& scalarsets, std::ostream& out);
