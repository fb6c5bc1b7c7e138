#pragma once
// MITL formulas as run-time trees: conjunction, disjunction, bounded until and
// release, next, atomic propositions, the constants true and false, and
// existential and universal quantification over the live instances of a
// dynamic template.
//
// The compiler builds one tree per query; the statistical engine rewrites it
// along each run (progression, smc/mitl_alterator.h) until it becomes true or
// false. This small library sits below the compiler so that the compiler can
// build the nodes, while the engine that judges runs stays above the verifier.
//
// Ownership and sharing: every node is made with make_shared and held through
// std::shared_ptr. All nodes are immutable except expanded quantifier nodes,
// which progression updates in place, and the forms a next node keeps of itself
// (made once, never changed after); so subtrees are shared freely between the
// query's formula and its progressed forms. The constants true and false
// are two process-wide shared nodes (mitlTrue(), mitlFalse()): deciding a part
// of a formula allocates nothing.
//
// Interval bounds are doubles in model time units, relative to the evaluation
// point at which the node is met. Until: right holds at some moment t within
// [lower; upper] and left holds at every moment before t; release is its dual.
// A node that progression makes is anchored: its window is fixed once on the
// run's time axis (start, end: the moment it was met plus the bounds the
// formula writes), so that later steps compare run times with these ends and
// never subtract times again; its lower and upper are then only the window as
// seen from the next evaluation point when it was made, for printing.
//
// Texts: (true), (false), (L/\R), (L\/R), (LU[a;b]R), (LR[a;b]R), (XP); an atom
// prints its model text. Bounds use the stream's double format.
//
// The Expression side of a node: accept(ExpressionVisitor&) does nothing,
// negate answers the node itself, evaluate answers 0 and reads nothing.

#include "model/expr/service_expressions.h"
#include "qova/document/expression.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class Variable;

class MitlConj;
class MitlDisj;
class MitlUntil;
class MitlRelease;
class MitlAtom;
class MitlNext;
class MitlTrue;
class MitlFalse;
class MitlExists;
class MitlForall;

/** One operation per node class; results stay in the visitor. */
class MitlVisitor
{
public:
    virtual ~MitlVisitor() = default;
    virtual void visitConj(MitlConj& node) = 0;
    virtual void visitDisj(MitlDisj& node) = 0;
    virtual void visitUntil(MitlUntil& node) = 0;
    virtual void visitRelease(MitlRelease& node) = 0;
    virtual void visitAtom(MitlAtom& node) = 0;
    virtual void visitNext(MitlNext& node) = 0;
    virtual void visitTrue(MitlTrue& node) = 0;
    virtual void visitFalse(MitlFalse& node) = 0;
    virtual void visitExists(MitlExists& node) = 0;
    virtual void visitForall(MitlForall& node) = 0;
};

using MitlPtr = std::shared_ptr<MitlExpr>;

/** What every MITL node answers as an Expression. Flags all false unless a class says otherwise. */
class MitlNode : public MitlExpr
{
public:
    MitlNode() noexcept
    {
        trivial = false;
        convex = false;
        clockDependent = false;
    }
    using MitlExpr::accept;
    std::shared_ptr<Expression> negate() override { return shared_from_this(); }
    int32_t evaluate(EvaluationContext&) override { return 0; }
    bool isClockDependent() const override { return clockDependent; }
};

/** Common part of the two binary connectives. */
class MitlBinary : public MitlNode
{
public:
    MitlBinary(MitlPtr left, MitlPtr right);
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) override;
    bool hasNext() const override;

    MitlPtr left;   ///< never empty
    MitlPtr right;  ///< never empty
};

class MitlConj final : public MitlBinary
{
public:
    using MitlBinary::MitlBinary;
    void accept(MitlVisitor& visitor) override { visitor.visitConj(*this); }
    std::ostream& print(std::ostream& out) const override;
};

class MitlDisj final : public MitlBinary
{
public:
    using MitlBinary::MitlBinary;
    void accept(MitlVisitor& visitor) override { visitor.visitDisj(*this); }
    std::ostream& print(std::ostream& out) const override;
};

/** Common part of the two interval operators. */
class MitlInterval : public MitlBinary
{
public:
    MitlInterval(MitlPtr left, MitlPtr right, double lower, double upper);

    double lower;  ///< start of the interval, relative to the evaluation point
    double upper;  ///< end of the interval, relative to the evaluation point
    bool anchored = false;  ///< made by progression: start and end are the window
    double start = 0;       ///< anchored: the window's first moment on the run's time axis
    double end = 0;         ///< anchored: the window's last moment on the run's time axis
};

class MitlUntil final : public MitlInterval
{
public:
    using MitlInterval::MitlInterval;
    void accept(MitlVisitor& visitor) override { visitor.visitUntil(*this); }
    std::ostream& print(std::ostream& out) const override;
};

class MitlRelease final : public MitlInterval
{
public:
    using MitlInterval::MitlInterval;
    void accept(MitlVisitor& visitor) override { visitor.visitRelease(*this); }
    std::ostream& print(std::ostream& out) const override;
};

class MitlNext final : public MitlNode
{
public:
    explicit MitlNext(MitlPtr operand);
    void accept(MitlVisitor& visitor) override { visitor.visitNext(*this); }
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) override { operand->collectAtoms(atoms); }
    bool hasNext() const override { return true; }
    std::ostream& print(std::ostream& out) const override;

    MitlPtr operand;  ///< never empty
    /** Made by progression: met at the end of a delay, whose next step is the state after the
     * transition taken there, if one is (smc/mitl_alterator.h). */
    bool held = false;
    /** Made by progression: met at an earlier point; the operand, whatever it is, waits
     * unprogressed for the next step and is read where that step starts. A run, or an
     * instance, that has no next step never reads it. */
    bool yielded = false;
    /** The held and the yielded form of this node, made by progression the first time it needs
     * them and kept, so that meeting the node again allocates nothing (the held form's
     * yielded form is this node's). */
    std::shared_ptr<MitlNext> heldForm;
    std::shared_ptr<MitlNext> yieldedForm;
};

/** A state formula: true where its expression evaluates to non-zero. */
class MitlAtom final : public MitlNode
{
public:
    /** Copies the trivial and convex flags of the expression (never empty). */
    MitlAtom(std::shared_ptr<Expression> expression, QOVA::expression_t source);
    void accept(MitlVisitor& visitor) override { visitor.visitAtom(*this); }
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) override { atoms.push_back(expression); }
    std::ostream& print(std::ostream& out) const override;

    std::shared_ptr<Expression> expression;  ///< the compiled state formula
    QOVA::expression_t source;               ///< the parsed formula, for printing only
};

class MitlTrue final : public MitlNode
{
public:
    MitlTrue() noexcept { trivial = true; }
    void accept(MitlVisitor& visitor) override { visitor.visitTrue(*this); }
    bool isTrue() const override { return true; }
    std::ostream& print(std::ostream& out) const override;
};

class MitlFalse final : public MitlNode
{
public:
    MitlFalse() noexcept { trivial = true; }
    void accept(MitlVisitor& visitor) override { visitor.visitFalse(*this); }
    bool isFalse() const override { return true; }
    std::ostream& print(std::ostream& out) const override;
};

/** The shared constant true node (one per process). */
const std::shared_ptr<MitlExpr>& mitlTrue();
/** The shared constant false node (one per process). */
const std::shared_ptr<MitlExpr>& mitlFalse();

/** Common part of the quantifiers. Invariant: instances and values have the same length;
 * values[i] is the process index for which instances[i] was derived from body. A node the
 * compiler built is not expanded and has empty lists; progression makes expanded ones. */
class MitlQuantifier : public MitlNode
{
public:
    MitlQuantifier(std::shared_ptr<Variable> variable, MitlPtr body, int32_t templateId);
    /** Appends the pair and marks the node expanded. */
    void addInstance(uint32_t value, MitlPtr formula);

    bool expanded = false;               ///< built by progression (lists are meaningful)
    std::shared_ptr<Variable> variable;  ///< the bound integer state variable
    MitlPtr body;                        ///< the quantified formula; reads variable
    int32_t templateId;                  ///< dynamic template whose live instances are quantified over
    std::vector<MitlPtr> instances;      ///< the pending instance formulas
    std::vector<uint32_t> values;        ///< their process indices

protected:
    /** "(" then each instance's text followed by the separator, then ")". */
    std::ostream& printInstances(std::ostream& out, const char* name, const char* separator) const;
};

class MitlExists final : public MitlQuantifier
{
public:
    using MitlQuantifier::MitlQuantifier;
    void accept(MitlVisitor& visitor) override { visitor.visitExists(*this); }
    /** Expanded without an instance left: false. */
    bool isFalse() const override { return expanded && instances.empty(); }
    std::ostream& print(std::ostream& out) const override;
};

class MitlForall final : public MitlQuantifier
{
public:
    using MitlQuantifier::MitlQuantifier;
    void accept(MitlVisitor& visitor) override { visitor.visitForall(*this); }
    /** Expanded without an instance left: true. */
    bool isTrue() const override { return expanded && instances.empty(); }
    std::ostream& print(std::ostream& out) const override;
};
