#pragma once
// Expression kinds that other subsystems complete, fixed here only in how they
// drive an ExpressionVisitor (what the read/write analysis and the bound
// collection see of them):
// - ProgressExpression: a guarded progress measure; accept hands the visitor to
//   the guard and then to the measure and calls no operation of its own.
// - DeadlockExpr / NotDeadlockExpr: the deadlock predicate and its negation;
//   accept calls visitDeadlockExpr / visitNotDeadlockExpr and visits nothing else.
// - MitlExpr: base of the MITL formula nodes; accept does nothing. The node
//   classes (src/smc/mitl) give the MITL operations below their meaning.
// Evaluation, negation and printing belong to the subsystems that build them.

#include "model/expr/expression.h"
#include "model/expr/expression_visitor.h"

#include <memory>
#include <utility>
#include <vector>

class MitlVisitor;

class ProgressExpression : public TrivialExpression
{
public:
    ProgressExpression(std::shared_ptr<Expression> guard, std::shared_ptr<Expression> measure):
        guard(std::move(guard)), measure(std::move(measure))
    {}

    void accept(ExpressionVisitor& visitor) final
    {
        guard->accept(visitor);
        measure->accept(visitor);
    }

    const std::shared_ptr<Expression>& getGuard() const noexcept { return guard; }
    const std::shared_ptr<Expression>& getMeasure() const noexcept { return measure; }

protected:
    std::shared_ptr<Expression> guard;    ///< where the measure applies
    std::shared_ptr<Expression> measure;  ///< the progress value
};

class DeadlockExpr : public Expression
{
public:
    /** Flags trivial, convex and clockDependent all false. */
    DeadlockExpr() noexcept
    {
        trivial = false;
        convex = false;
    }
    void accept(ExpressionVisitor& visitor) final { visitor.visitDeadlockExpr(*this); }
};

class NotDeadlockExpr : public Expression
{
public:
    /** Flags trivial, convex and clockDependent all false. */
    NotDeadlockExpr() noexcept
    {
        trivial = false;
        convex = false;
    }
    void accept(ExpressionVisitor& visitor) final { visitor.visitNotDeadlockExpr(*this); }
};

class MitlExpr : public Expression
{
public:
    void accept(ExpressionVisitor&) final {}

    /** Appends the state formula of every atom (quantifier bodies excluded). */
    virtual void collectAtoms(std::vector<std::shared_ptr<Expression>>&) {}
    /** The node is decided true. */
    virtual bool isTrue() const { return false; }
    /** The node is decided false. */
    virtual bool isFalse() const { return false; }
    /** Calls the visitor operation of the node's class. */
    virtual void accept(MitlVisitor&) {}
    /** A next operator occurs (quantifier bodies excluded). */
    virtual bool hasNext() const { return false; }
    using Expression::accept;
};
