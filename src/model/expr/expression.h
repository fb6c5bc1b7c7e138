#pragma once
// Run-time expressions: the objects that guards, invariants, updates, clock
// formulas, variables and observed quantities are compiled into, evaluated
// against a state through an `EvaluationContext`.
//
// Ownership: every expression is owned through std::shared_ptr and can hand out
// a shared reference to itself (negation wraps the object itself). Operands are
// shared pointers. An expression made without shared ownership cannot be
// negated (std::bad_weak_ptr).
//
// Results: `evaluate` answers an int32 (0 false, non-zero true for conditions).
// A double-valued expression leaves its value in the context's `doubleResult`
// register; clock formulas narrow the context's clock valuation and answer
// whether it stays non-empty.
//
// Flags: `trivial` marks a plain value expression (never narrows a clock
// valuation; only trivial expressions may be operands of NotExpression,
// CommaExpression and Product), `convex` a clock formula describing one convex
// set per discrete state, `clockDependent` the answer of isClockDependent.
//
// Integer arithmetic wraps around (two's complement) and is computed in
// unsigned arithmetic, so wrapping is defined behaviour.

#include "qova/document/position.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class EvaluationContext;
class ExpressionVisitor;
class Variable;

/** Converts a double to int32 truncating toward zero; NaN and values outside
 * the int32 range give the smallest int32 (-2147483648). Never undefined. */
int32_t truncateToInt32(double value) noexcept;

/** Wrapping int32 arithmetic (defined behaviour through uint32). */
constexpr int32_t wrappingAdd(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrappingMultiply(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

class Expression : public std::enable_shared_from_this<Expression>
{
public:
    Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;

    /** Drives the visitor over this expression (operands first, then the node). */
    virtual void accept(ExpressionVisitor& visitor) = 0;
    /** The negated expression (a shared object; may be this one or an operand). */
    virtual std::shared_ptr<Expression> negate() = 0;
    /** Evaluates in the context (see the file comment for the result). */
    virtual int32_t evaluate(EvaluationContext& context) = 0;
    /** The result of evaluate does not depend on the state. Default false. */
    virtual bool isConstant() const;
    /** The clock bounds of the expression are fixed numbers. Default false. */
    virtual bool hasStaticClockBounds() const;
    /** Answers `clockDependent` unless a class knows better. */
    virtual bool isClockDependent() const;
    /** The expression is evaluated once per process instance chosen with setVal. Default false. */
    virtual bool isForeach() const;
    /** Binds a foreach expression to one process; throws Bug on other expressions. */
    virtual void setVal(int32_t value);
    /** The iterator variable of a foreach expression; throws Bug on other expressions. */
    virtual Variable* getIterator() const;
    /** The iterator id of a foreach expression; throws Bug on other expressions. */
    virtual int32_t getIteratorId() const;
    /** Writes the expression's text. */
    virtual std::ostream& print(std::ostream& out) const = 0;

    /** The text of print with default stream formatting. */
    std::string toString() const;

    bool trivial = true;          ///< plain value expression (see the file comment)
    bool convex = true;           ///< one convex clock set per discrete state
    bool clockDependent = false;  ///< answer of isClockDependent by default
    QOVA::position_t position;    ///< source range compiled from; unknown when none
};

using ExpressionPtr = std::shared_ptr<Expression>;

/** Base of plain value expressions: negation wraps the object in a NotExpression. */
class TrivialExpression : public Expression
{
public:
    std::shared_ptr<Expression> negate() override;
};

/** An int32 constant. */
class Constant : public TrivialExpression
{
public:
    explicit Constant(int32_t value) noexcept: value(value) {}

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool hasStaticClockBounds() const override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getValue() const noexcept { return value; }

private:
    int32_t value;  ///< the constant
};

/** A double constant: evaluate stores it in doubleResult and answers 0. */
class DoubleConstant : public TrivialExpression
{
public:
    explicit DoubleConstant(double value) noexcept: value(value) {}

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool hasStaticClockBounds() const override;
    std::ostream& print(std::ostream& out) const override;

    double getValue() const noexcept { return value; }

private:
    double value;  ///< the constant
};

/** Logical negation of a trivial expression; negating it gives the operand back. */
class NotExpression : public TrivialExpression
{
public:
    /** Throws Bug "NotExpression used with non-trivial expression." for a non-trivial (or null) operand. */
    explicit NotExpression(std::shared_ptr<Expression> operand);

    void accept(ExpressionVisitor& visitor) override;
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getOperand() const noexcept { return operand; }

private:
    std::shared_ptr<Expression> operand;  ///< the negated expression (trivial)
};

/** Evaluates first, then answers second. */
class CommaExpression : public TrivialExpression
{
public:
    /** Throws Bug "CommaExpression used with non-trivial expressions." unless both are trivial. */
    CommaExpression(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getFirst() const noexcept { return first; }
    const std::shared_ptr<Expression>& getSecond() const noexcept { return second; }

private:
    std::shared_ptr<Expression> first;   ///< evaluated for its effect
    std::shared_ptr<Expression> second;  ///< gives the result
};

/** lhs * rhs in wrapping int32 arithmetic. */
class Product : public TrivialExpression
{
public:
    /** Throws Bug "Product used with non-trivial expressions." unless both are trivial. */
    Product(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs);

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getLhs() const noexcept { return lhs; }
    const std::shared_ptr<Expression>& getRhs() const noexcept { return rhs; }

private:
    std::shared_ptr<Expression> lhs;  ///< left factor, evaluated first
    std::shared_ptr<Expression> rhs;  ///< right factor
};

/** Increments a variable by 1; answers 0 whether or not the write was accepted. */
class IncrementVariable : public TrivialExpression
{
public:
    explicit IncrementVariable(std::shared_ptr<Variable> variable) noexcept;

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Variable>& getVariable() const noexcept { return variable; }

private:
    std::shared_ptr<Variable> variable;  ///< the incremented variable
};

/** An observed expression evaluated for one process instance at a time: setVal
 * chooses the instance, evaluate stores it in the iterator variable, evaluates
 * the body and leaves the body's value in doubleResult (answering 1). Each
 * setVal allows one evaluation. Built only by the model compiler. */
class ForeachExpr : public Expression
{
public:
    /** Flags trivial, convex and clockDependent all false; value unset (-1). */
    ForeachExpr(std::string name, Variable* iterator, int32_t iteratorId, std::shared_ptr<Expression> body);

    void accept(ExpressionVisitor& visitor) override;
    /** The expression itself. */
    std::shared_ptr<Expression> negate() override;
    /** Throws Bug "Evaluate called before setVal" when no value is bound. */
    int32_t evaluate(EvaluationContext& context) override;
    bool isForeach() const override;
    void setVal(int32_t value) override;
    Variable* getIterator() const override;
    int32_t getIteratorId() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getBody() const noexcept { return body; }
    int32_t getVal() const noexcept { return value; }

private:
    std::string name;                   ///< model text of the body (what print writes)
    int32_t value = -1;                 ///< bound process index; -1 when unset
    Variable* iterator;                 ///< iterator state variable, owned by the System
    int32_t iteratorId;                 ///< number given by the model compiler
    std::shared_ptr<Expression> body;   ///< body; leaves its value in doubleResult
};

/** Implemented by the context that concrete simulation uses to observe how long
 * evaluated conditions keep their truth: before each term of a dynamic sum the
 * observed interval is reset, after it the term's change delay is folded into
 * the smallest positive delay. */
class DynamicTermObserver
{
public:
    virtual ~DynamicTermObserver() = default;
    /** Starts observing one term. */
    virtual void resetInterval() = 0;
    /** Folds the observed term into the smallest positive delay. */
    virtual void recordChange() = 0;
};

/** Sum of the body over the active dynamic processes (concrete semantics only):
 * for every dynamic process slot whose process is active, in index order, the
 * iterator takes the process index and the body's doubleResult is added; the
 * sum is left in doubleResult and answered truncated (truncateToInt32). The
 * context must be over a concrete state and be a DynamicTermObserver; any other
 * context gets CannotEvaluateExpression. Built only by the model compiler. */
class DynamicSumExpression : public Expression
{
public:
    /** Flags trivial false, convex false, clockDependent true. */
    DynamicSumExpression(std::shared_ptr<Expression> body, Variable* iterator);

    void accept(ExpressionVisitor& visitor) override;
    /** Throws Bug "Cannot negate a dynamic sum expression". */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getBody() const noexcept { return body; }
    Variable* getIteratorVariable() const noexcept { return iterator; }

private:
    std::shared_ptr<Expression> body;  ///< summed term; leaves its value in doubleResult
    Variable* iterator;                ///< iterator state variable, owned by the System
};
