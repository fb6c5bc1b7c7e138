#pragma once
// The deadlock predicate of queries.
//
// "deadlock" holds on the clock valuations of a symbolic state from which no
// transition can be taken, neither at once nor after any delay. DeadlockHelper
// is the stage that computes, for a symbolic state S and every transition T
// enabled on S's discrete part, the federation of S's valuations from which T
// can be taken after some delay (none when S may not delay): the successor of
// S through T (guards, updates, target invariants) stepped back through T into
// S and extended to its past within S's invariants. The predicates evaluate it:
//   deadlock(S)     = S minus the union of those federations;
//   not deadlock(S) = S intersected with their union.
// Evaluating a predicate restricts the state's zone to where it holds and
// answers whether anything is left.
//
// Stage chain of the helper (children fetched from the registry):
//   transition-filter -> collector            (lists the enabled transitions)
//   copy-filter -> successor-filter -> step   (one successor per listed transition)
// Transitions whose edges have no clock constraints in their guards are tried
// first: they most often remove the whole zone, which ends "deadlock" early.

#include "dbm/fed.h"
#include "model/expr/service_expressions.h"
#include "model/state/transition.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <cstdint>
#include <memory>
#include <vector>

class FilterConfiguration;
class SymbolicState;
class System;

namespace deadlock_text {
inline constexpr const char* NOT_SYMBOLIC = "Deadlock check is supported only on symbolic states.";
inline constexpr const char* NORMALISE = "NotDeadlockExpr::normalise() is not implemented";
inline constexpr const char* MISSING_STAGES =
    "The deadlock predicate needs the stages transition-filter, successor-filter and copy-filter";
} // namespace deadlock_text

class DeadlockHelper : public pipeline::CompoundFilter<SymbolicState, dbm::fed_t>
{
public:
    /** Takes "transition-filter", "successor-filter" and "copy-filter" from the registry and
     * wires them with its collector and step; Bug when one is missing or of the wrong kind. */
    explicit DeadlockHelper(FilterConfiguration& configuration);
    ~DeadlockHelper() override;

    /** Forwards to every child, then keeps the System for "verifier:SYSTEM". */
    void setProperty(const char* key, void* value) override;
    /** Emits one enabling federation per enabled transition that contributes one (in the
     * order described in the file comment) until the next stage answers false. The state
     * is neither changed nor taken over. Answers false when the next stage asked to stop. */
    bool put(SymbolicState* state) override;

private:
    bool collect(Successor* item);
    bool step(Successor* item);

    pipeline::Filter<SymbolicState, Successor>* transitionStage = nullptr; ///< child
    pipeline::Filter<Successor, Successor>* successorStage = nullptr;      ///< child
    pipeline::Filter<Successor, Successor>* copyStage = nullptr;           ///< child
    System* system = nullptr;                 ///< from "verifier:SYSTEM"; not owned
    SymbolicState* examined = nullptr;        ///< the state of the put in progress; not owned
    std::vector<Transition> first;            ///< interned; tried first, newest first
    std::vector<Transition> later;            ///< interned; tried after those, in arrival order
    std::vector<uint32_t> stoppedClocks;      ///< scratch of the stopwatch test
    dbm::fed_t predecessors;                  ///< scratch of one step
    bool stop = false;
};

/** The deadlock predicate. */
class DeadlockPredicate final : public DeadlockExpr
{
public:
    /** Builds and prepares its helper over the registry for the System (neither owned; both
     * must outlive the predicate). */
    DeadlockPredicate(FilterConfiguration& configuration, System& system);
    ~DeadlockPredicate() override;

    /** A new "not deadlock" over the same registry and System. */
    std::shared_ptr<Expression> negate() override;
    /** Restricts the context's symbolic state to its deadlocked valuations; 1 when some are
     * left. QueryError when the context holds no symbolic state. */
    int32_t evaluate(EvaluationContext& context) override;
    /** "deadlock". */
    std::ostream& print(std::ostream& out) const override;

private:
    FilterConfiguration& configuration;
    System& system;
    dbm::fed_t working;                       ///< what is left of the zone during one evaluation
    pipeline::ChildList children;             ///< the helper and the subtracting adapter
    DeadlockHelper* helper = nullptr;
};

/** The negated deadlock predicate. */
class NotDeadlockPredicate final : public NotDeadlockExpr
{
public:
    NotDeadlockPredicate(FilterConfiguration& configuration, System& system);
    ~NotDeadlockPredicate() override;

    /** A new "deadlock" over the same registry and System. */
    std::shared_ptr<Expression> negate() override;
    /** Restricts the context's symbolic state to the valuations from which some transition
     * can be taken; 1 when some are left. QueryError when the context holds no symbolic state. */
    int32_t evaluate(EvaluationContext& context) override;
    /** "not deadlock". */
    std::ostream& print(std::ostream& out) const override;
    /** Not supported: Bug "NotDeadlockExpr::normalise() is not implemented". */
    void normalise();

private:
    FilterConfiguration& configuration;
    System& system;
    dbm::fed_t working;                       ///< union of the enabling federations
    pipeline::ChildList children;             ///< the helper and the uniting adapter
    DeadlockHelper* helper = nullptr;
};

/** The deadlock predicate as a shared expression (what the property compiler hands to
 * CompilerVisitor::compileConstraint). */
std::shared_ptr<Expression> makeDeadlockExpression(FilterConfiguration& configuration, System& system);
