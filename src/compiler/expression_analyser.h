#pragma once
// Compile-time analysis of typed model expressions: the interval of integer
// values an expression can take, the variable-table cells an lvalue may
// designate, and the cells an expression may read or write.
//
// Ranges are sound for the run-time semantics of the bytecode machine: int32
// arithmetic that wraps on overflow, division and remainder that fail on a
// zero divisor, shifts that fail on a negative count and otherwise use the
// five low bits of the count, logical operators that yield 0 or 1. Every value
// that a run can produce (without failing) lies in the range. Bounds are
// computed in 64 bits; where the wrapped result cannot be bounded the answer
// is the full range (-2147483648, 2147483647). A range with low > high is
// empty; the operations do not treat it specially unless stated.
//
// Names resolve through the compiler's Symbol tree from the current scope.
// What only the compiler knows (compile-time values of constant expressions,
// the variable table, the cells a model function reads and writes) is asked
// of the CompilerServices the analyser was made with.

#include "compiler/symbol.h"
#include "qova/document/expression.h"
#include "qova/document/kind.h"
#include "qova/document/type.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class Variable;

/** A type or expression has no integer range. */
class UndefinedRangeException : public std::logic_error
{
public:
    explicit UndefinedRangeException(const std::string& message): std::logic_error(message) {}
};

class ExpressionAnalyser
{
public:
    /** A closed interval of integer values (low > high: empty). */
    struct range_t
    {
        int32_t low;
        int32_t high;

        bool operator==(const range_t&) const = default;
        bool contains(int32_t v) const { return low <= v && v <= high; }
        bool empty() const { return low > high; }
        /** The packed form: low in the lower 32 bits, high in the upper. */
        int64_t pack() const;
        static range_t unpack(int64_t packed);
    };

    static constexpr range_t fullRange{INT32_MIN, INT32_MAX};

    /** A closed interval of variable indices. */
    struct interval_t
    {
        int32_t low;
        int32_t high;

        bool operator==(const interval_t&) const = default;
    };

    /** A set of variable indices as sorted, disjoint, non-touching intervals. */
    class indexrange_t
    {
    public:
        /** Adds [low, high]; merges with every interval it overlaps or touches
         * ([1,2] and [3,4] become [1,4]); high < low is ignored. */
        void insert(int32_t low, int32_t high);
        void insert(int32_t index) { insert(index, index); }
        /** Union with another set. */
        void insert(const indexrange_t& other);
        bool contains(int32_t index) const;
        bool empty() const { return intervals.empty(); }
        const std::vector<interval_t>& getIntervals() const { return intervals; }
        std::vector<interval_t>::const_iterator begin() const { return intervals.begin(); }
        std::vector<interval_t>::const_iterator end() const { return intervals.end(); }
        bool operator==(const indexrange_t&) const = default;

    private:
        std::vector<interval_t> intervals;
    };

    /** What the analyser asks of the compiler that owns it. */
    class CompilerServices
    {
    public:
        virtual ~CompilerServices() = default;
        /** The compile-time value of a constant integer expression. */
        virtual int32_t evaluate(const QOVA::expression_t& expression) = 0;
        /** The variable-table entry at the index, or null. */
        virtual Variable* getVariable(int32_t index) = 0;
        /** The cells the named model function may read / write; null when no
         * entry exists under the name. */
        virtual const indexrange_t* getFunctionReads(const std::string& name) = 0;
        virtual const indexrange_t* getFunctionWrites(const std::string& name) = 0;
    };

    explicit ExpressionAnalyser(CompilerServices* compiler): compiler(compiler) {}

    void setScope(Symbol* symbol) { scope = symbol; }
    Symbol* getScope() const { return scope; }

    /** The range of the expression's integer values; UndefinedRangeException
     * when it has none. */
    range_t getRange(const QOVA::expression_t& expression);
    /** The range of a declared type; UndefinedRangeException when it has none. */
    range_t getRange(const QOVA::type_t& type);
    /** The range of the variable an lvalue designates. */
    range_t getDeclaredRange(const QOVA::expression_t& expression);
    range_t rangeOfBinary(const QOVA::expression_t& left, QOVA::kind_t kind, const QOVA::expression_t& right);

    /** The range of `left kind right` for operand ranges; nullopt for a kind
     * that is no binary operator with an integer range. */
    static std::optional<range_t> binaryRange(range_t left, QOVA::kind_t kind, range_t right);

    /** The Symbol of the storage an lvalue designates, or null. */
    Symbol* getSymbol(const QOVA::expression_t& expression);
    /** Adds every possible first cell of the storage the expression designates;
     * answers its Symbol, or null when it designates none. */
    Symbol* collectPossibleIndex(const QOVA::expression_t& expression, indexrange_t& cells);
    /** Every cell the expression may designate (each first cell and the cells
     * of its storage). */
    indexrange_t collectCells(const QOVA::expression_t& expression);
    /** Adds the cells the expression may read. */
    void collectReads(const QOVA::expression_t& expression, indexrange_t& cells);
    /** Adds the cells the expression may write. */
    void collectWrites(const QOVA::expression_t& expression, indexrange_t& cells);

private:
    range_t sumRange(const QOVA::expression_t& expression);
    Symbol* followReferences(Symbol* symbol);
    Symbol* analyseReference(Symbol* symbol, indexrange_t& cells);
    void readsAndCells(const QOVA::expression_t& expression, indexrange_t& cells);
    /** The name under which the called function's reads and writes are
     * recorded: its qualified name (prefix + name) when the compiler gave it
     * one, else its plain name; for a process member call the callee's text
     * with index brackets as parentheses. */
    std::string calleeName(const QOVA::expression_t& call);
    /** The values of a quantifier's bound variable. */
    range_t boundRange(const QOVA::expression_t& variable);

    Symbol* scope = nullptr;
    CompilerServices* compiler;
};
