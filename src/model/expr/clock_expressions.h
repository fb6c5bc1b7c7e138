#pragma once
// Clock formulas: guards on clocks, invariants, clock predicates of queries,
// supremum and infimum queries and clock conditions watched by random runs.
//
// Evaluating a clock formula narrows the context's clock valuation to the
// valuations that satisfy it (the federation of a symbolic state; for a
// concrete state, whose valuation is one point, it checks that point; delay
// and recording contexts transform the constraints) and answers whether any
// valuation is left (0 for none, non-zero otherwise). `ClockSupExpr` and
// `ClockInfExpr` answer a packed bound, `SumExpr` a wrapping int32 sum.
//
// A constraint is x_i - x_j (< or <=) b over clock indices (index 0 is the
// reference clock, always 0); as a raw constraint its bound is packed as
// 2 * b + 1 for <= and 2 * b for <, computed in unsigned arithmetic so that
// an out-of-range bound wraps instead of being undefined.
//
// Negation pushes down to single constraints (De Morgan); `makeAndExpr` keeps
// conjunctions of `ClockExpr` flat so that one guard narrows a zone once.
//
// The objects are immutable after construction except `SumExpr::add` while a
// sum is built and the evaluation strategy a `ClockExpr` installs on its first
// evaluation.

#include "dbm/constraints.h"
#include "model/expr/expression.h"
#include "model/network/interval_set.h"

#include <cstdint>
#include <forward_list>
#include <memory>
#include <vector>

class ConcreteState;
class Variable;

/** Conjunction of one or more clock-difference constraints whose clock indices
 * and bounds are integer expressions (recomputed at every evaluation). */
class ClockExpr : public Expression
{
public:
    /** One constraint x_i - x_j (< or <=) bound; value semantics. */
    struct Constraint
    {
        Constraint(std::shared_ptr<Expression> i, std::shared_ptr<Expression> j, std::shared_ptr<Expression> bound,
                   bool strict, IntervalSet iClocks, IntervalSet jClocks, int32_t boundLow, int32_t boundHigh,
                   IntervalSet reads);

        /** The complement x_j - x_i (<= or <) -bound as a new record (bound = -1 * old bound). */
        Constraint negate() const;

        std::shared_ptr<Expression> i;      ///< index of the first clock
        std::shared_ptr<Expression> j;      ///< index of the second clock (0: reference clock)
        std::shared_ptr<Expression> bound;  ///< the bound b
        bool strict;                        ///< true for <, false for <=
        IntervalSet iClocks;                ///< clock indices that i can take
        IntervalSet jClocks;                ///< clock indices that j can take
        int32_t boundRange[2];              ///< least and greatest value of bound (both 0: unknown)
        IntervalSet reads;                  ///< variable-table indices the constraint reads
    };

    /** One constraint; flags trivial false, convex true, clockDependent true. */
    explicit ClockExpr(const Constraint& constraint);
    /** Several constraints in conjunction order (at least one). Same flags. */
    explicit ClockExpr(std::vector<Constraint> constraints);

    void accept(ExpressionVisitor& visitor) override;
    /** Left-nested disjunction of the negated constraints (one constraint: one ClockExpr). */
    std::shared_ptr<Expression> negate() override;
    /** Narrows by all constraints in one EvaluationContext::tighten call. */
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    /** True. */
    bool hasStaticClockBounds() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::vector<Constraint>& getConstraints() const noexcept { return constraints; }

private:
    /** How evaluate computes its raw constraints. */
    enum class Evaluator : uint8_t {
        prepare,  ///< not yet chosen
        cached,   ///< tighten with rawCache
        dynamic,  ///< recompute the raw constraints at every evaluation
    };

    int32_t evaluateDynamic(EvaluationContext& context);

    std::vector<Constraint> constraints;             ///< in conjunction order
    std::vector<dbm::clock_constraint_t> rawCache;  ///< raw constraints of the cached step
    Evaluator evaluator = Evaluator::prepare;       ///< strategy installed on first evaluation
};

/** One constraint x_i - x_j (< or <=) e (or -e when negated) with a double bound. */
class DoubleClockExpr : public Expression
{
public:
    /** Flags trivial false, convex true, clockDependent true. */
    DoubleClockExpr(std::shared_ptr<Expression> clockI, std::shared_ptr<Expression> clockJ,
                    std::shared_ptr<Expression> bound, bool strict, bool negated);

    void accept(ExpressionVisitor& visitor) override;
    /** Clocks exchanged, strict and negated inverted, same bound. */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    /** The bound's isConstant. */
    bool hasStaticClockBounds() const override;
    /** True. */
    bool isClockDependent() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getClockI() const noexcept { return clockI; }
    const std::shared_ptr<Expression>& getClockJ() const noexcept { return clockJ; }
    const std::shared_ptr<Expression>& getBound() const noexcept { return bound; }
    bool isStrict() const noexcept { return strict; }
    bool isNegated() const noexcept { return negated; }

private:
    std::shared_ptr<Expression> clockI;  ///< index of the first clock
    std::shared_ptr<Expression> clockJ;  ///< index of the second clock
    std::shared_ptr<Expression> bound;   ///< leaves the bound in doubleResult
    bool strict;                         ///< true for <
    bool negated;                        ///< the bound is used with its sign flipped
};

/** One constraint with fixed clock indices and a fixed packed bound. */
class SimpleConstraintExpr : public Expression
{
public:
    /** Flags trivial false, convex true, clockDependent true. */
    SimpleConstraintExpr(int32_t i, int32_t j, dbm::packed_bound_t bound);

    void accept(ExpressionVisitor& visitor) override;
    /** {j, i, 1 - bound}. */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    std::ostream& print(std::ostream& out) const override;

    int32_t getI() const noexcept { return i; }
    int32_t getJ() const noexcept { return j; }
    dbm::packed_bound_t getBound() const noexcept { return bound; }

private:
    int32_t i;                  ///< first clock
    int32_t j;                  ///< second clock
    dbm::packed_bound_t bound;  ///< packed bound
};

/** Conjunction of two expressions (rhs evaluated only when lhs holds, but for the plain clock
 * bounds of a delay context). */
class AndExpr : public Expression
{
public:
    /** trivial/convex: both operands'; clockDependent true. */
    AndExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs);

    void accept(ExpressionVisitor& visitor) override;
    /** OrExpr of the negated operands (rhs negated first). */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    /** lhs's answer and then rhs's. */
    bool hasStaticClockBounds() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getLhs() const noexcept { return lhs; }
    const std::shared_ptr<Expression>& getRhs() const noexcept { return rhs; }

private:
    std::shared_ptr<Expression> lhs;  ///< evaluated first
    std::shared_ptr<Expression> rhs;  ///< evaluated when lhs holds
    /** rhs is plain clock bounds: a delay context narrows by it even when lhs is false now. */
    bool rhsOnlyClockBounds = false;
};

/** Disjunction of two expressions. On a symbolic state the result federation is
 * (F and lhs) union (F and rhs), each branch narrowing the unnarrowed F. */
class OrExpr : public Expression
{
public:
    /** trivial: both operands'; convex: rhs's when lhs is trivial, else false;
     * clockDependent true. */
    OrExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs);

    void accept(ExpressionVisitor& visitor) override;
    /** makeAndExpr of the negated operands (rhs negated first). */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getLhs() const noexcept { return lhs; }
    const std::shared_ptr<Expression>& getRhs() const noexcept { return rhs; }

private:
    std::shared_ptr<Expression> lhs;  ///< left operand
    std::shared_ptr<Expression> rhs;  ///< right operand
};

/** A formula over the live instances of a dynamic template whose body compares clocks:
 * exists holds where the body holds for some instance, forall where it holds for every one
 * (none live: exists fails, forall holds). The body is a clock formula (OrExpr, AndExpr,
 * negated bounds) that reads the bound instance through the iterator variable, so that the
 * delays at which the quantifier holds are the union (exists) or intersection (forall) of
 * the body's delays per instance (PredicateDelays). Evaluated on a concrete state only, like
 * every formula over dynamic instances. */
class InstanceQuantifierExpr : public Expression
{
public:
    /** Flags trivial false, convex false, clockDependent true. */
    InstanceQuantifierExpr(bool exists, Variable* iterator, int32_t templateId, std::shared_ptr<Expression> body);

    void accept(ExpressionVisitor& visitor) override;
    /** The dual quantifier over the negated body. */
    std::shared_ptr<Expression> negate() override;
    /** Binds each live instance in turn and evaluates the body; exists stops at the first
     * instance for which it holds, forall at the first for which it fails. */
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    std::ostream& print(std::ostream& out) const override;

    /** The process indices of the live instances of the template in the state, in order,
     * one after another: the first from 0 (first = 0), the next from the last one + 1;
     * -1 when no further one lives. */
    int32_t nextInstance(const ConcreteState& state, int32_t from) const;

    bool isExists() const noexcept { return exists; }
    Variable* getIterator() const noexcept { return iterator; }
    const std::shared_ptr<Expression>& getBody() const noexcept { return body; }

private:
    bool exists;                       ///< exists; false: forall
    Variable* iterator;                ///< the bound instance's process index, owned by the System
    int32_t templateId;                ///< the dynamic template quantified over
    std::shared_ptr<Expression> body;  ///< the clock formula read per instance
};

/** Wrapping int32 sum of the operands' values, operands held newest first. */
class SumExpr : public Expression
{
public:
    /** Empty sum: trivial true, convex true, clockDependent false. */
    SumExpr();

    /** Puts the operand at the front; ANDs its trivial flag into the sum's; convex
     * becomes the operand's when the sum was trivial before, else false. */
    void add(std::shared_ptr<Expression> operand);

    void accept(ExpressionVisitor& visitor) override;
    /** Throws Bug "SumExpr cannot be negated.". */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::forward_list<std::shared_ptr<Expression>>& getOperands() const noexcept { return operands; }

private:
    std::forward_list<std::shared_ptr<Expression>> operands;  ///< newest first
};

/** Supremum of a clock over the valuation, as a packed bound. */
class ClockSupExpr : public Expression
{
public:
    /** Flags trivial false, convex true, clockDependent true. */
    ClockSupExpr(std::shared_ptr<Expression> value, IntervalSet clockRanges);

    void accept(ExpressionVisitor& visitor) override;
    /** Throws Bug "ClockSupExpr cannot be negated.". */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    /** Prints value. */
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getValue() const noexcept { return value; }
    const IntervalSet& getClockRanges() const noexcept { return clockRanges; }

protected:
    std::shared_ptr<Expression> value;  ///< the clock index
    IntervalSet clockRanges;            ///< clock indices value can denote
};

/** Infimum of a clock over the valuation, as a packed bound. */
class ClockInfExpr : public ClockSupExpr
{
public:
    ClockInfExpr(std::shared_ptr<Expression> value, IntervalSet clockRanges);

    int32_t evaluate(EvaluationContext& context) override;
    /** True. */
    bool isClockDependent() const override;
};

/** Evaluates a formula under a DynamicEvalContext and leaves its value as a
 * double in the context. Any other context is refused with Bug
 * "ValueClockExpr needs a dynamic evaluation context". */
class ValueClockExpr : public Expression
{
public:
    /** Flags trivial, convex and clockDependent all false. */
    explicit ValueClockExpr(std::shared_ptr<Expression> inner);

    /** Forwards to inner. */
    void accept(ExpressionVisitor& visitor) override;
    /** ValueClockExpr around inner's negation. */
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool isForeach() const override;
    void setVal(int32_t value) override;
    Variable* getIterator() const override;
    int32_t getIteratorId() const override;
    std::ostream& print(std::ostream& out) const override;

    const std::shared_ptr<Expression>& getInner() const noexcept { return inner; }

private:
    std::shared_ptr<Expression> inner;  ///< the wrapped formula
};

/** Conjunction factory: a null side gives the other; two ClockExpr objects merge
 * into one ClockExpr (lhs's flags and position, lhs's constraints then rhs's);
 * otherwise a new AndExpr. Neither operand changes. */
std::shared_ptr<Expression> makeAndExpr(std::shared_ptr<Expression> lhs, std::shared_ptr<Expression> rhs);

/** Text of the Bug thrown when a ValueClockExpr is evaluated outside a dynamic context. */
inline constexpr const char* kValueClockExprContextText = "ValueClockExpr needs a dynamic evaluation context";
