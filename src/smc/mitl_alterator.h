#pragma once
// Alterator: one progression step of an MITL formula along a run.
//
// At an evaluation point (a state, and the model time `elapsed` that passes
// until the next point) the formula is rewritten into the formula the rest of
// the run must satisfy: atoms become the constants true or false, interval
// bounds move towards zero, decided parts fold away, a next operator yields its
// operand unprogressed, and a quantifier is expanded over the live instances of
// its template (an expanded quantifier node is then updated in place; every
// other node is immutable and shared between the old and the new formula).
//
// Progression assumes that the state, and so every atom, stays the same during
// the elapsed time; the MITL monitor (smc/proba_mitl.h) cuts delays so that this
// holds and so that no interval bound is passed inside one step.
//
// Constants come from the shared nodes mitlTrue() and mitlFalse(): a decided
// formula allocates nothing.

#include "mitl/mitl_expr.h"

class ConcreteState;

class Alterator final : public MitlVisitor
{
public:
    /** Progresses the formula over the state with the elapsed time; answers the new formula. */
    MitlPtr alter(const MitlPtr& formula, ConcreteState& state, double elapsed);

    void visitConj(MitlConj& node) override;
    void visitDisj(MitlDisj& node) override;
    void visitUntil(MitlUntil& node) override;
    void visitRelease(MitlRelease& node) override;
    void visitAtom(MitlAtom& node) override;
    void visitNext(MitlNext& node) override;
    void visitTrue(MitlTrue& node) override;
    void visitFalse(MitlFalse& node) override;
    void visitExists(MitlExists& node) override;
    void visitForall(MitlForall& node) override;

    ConcreteState* state = nullptr;  ///< the state of the evaluation point; not owned
    double elapsed = 0;              ///< time until the next evaluation point
    MitlPtr result;                  ///< the progressed formula of the last visit

private:
    /** Progresses a sub-formula with the same state and elapsed time. */
    MitlPtr progress(MitlExpr& formula);
    /** The quantifier step; exists: true ends the visit, else false does. */
    void visitQuantifier(MitlQuantifier& node, bool exists);
};

/** Folds a conjunction of two progressed formulas. */
MitlPtr mitlAnd(MitlPtr left, MitlPtr right);
/** Folds a disjunction of two progressed formulas. */
MitlPtr mitlOr(MitlPtr left, MitlPtr right);
