#pragma once
// Stages of the symbolic reachability search besides the framework's own:
//
//   QueryFilter        ("query-filter")     the goal test: evaluates the goal
//                      ("verifier:EXPRESSION") on the successor's own state, so
//                      that clock constraints of the goal narrow its zone, and
//                      hands on the successors where it holds. A goal that reads
//                      only locations and integer variables is judged once per
//                      discrete state (discrete_verdicts.h), and so is the left
//                      operand of a goal "discrete && zone";
//   CanonizeZoneFilter ("canonize-filter")  hands every successor on unchanged;
//   ExpansionFilter    ("expansion-filter") re-checks a stored state against a
//                      new goal; under space optimisation it first regenerates
//                      the transient states reachable from it (expansion_filter.h).
//
// The copy stage of the searches ("copy-filter") is LazyCopyFilter
// (pipeline/liveness/liveness_transition_filter.h): every successor of a
// source state but the last gets its own clone, the last takes the source.
//
// Every stage gives the state of a successor it drops back to its pool and
// answers false.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"
#include "verifier/stages/discrete_verdicts.h"

#include <cstdint>
#include <memory>

class Expression;
class FilterConfiguration;
class System;

class QueryFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:EXPRESSION": keeps the goal as a shared reference taken from the object
     * (std::bad_weak_ptr when no shared pointer holds it); a null value forgets it. Every
     * other key is ignored. */
    void setProperty(const char* key, void* value) override;
    /** Evaluates the goal on the successor's state itself. Non-zero: the downstream answer.
     * Zero: the state goes back to its pool, answer false. Evaluation errors pass out (the
     * state released). Needs a goal and a successor (Bug otherwise). A goal that reads
     * only the discrete state is evaluated on the first state of each discrete state
     * it can tell apart; later ones get the remembered verdict. Of a conjunction whose
     * left operand reads only the discrete state, that operand's verdict is remembered
     * and the right operand is evaluated where it holds. */
    bool put(Successor* item) override;

    const std::shared_ptr<Expression>& getGoal() const noexcept { return goal; }
    /** Number of puts since the goal was set on which the goal, or a part of it, was evaluated. */
    uint64_t getEvaluations() const noexcept { return evaluations; }
    /** The verdicts of the goal or of its left operand are remembered per discrete state
     * (known after the first put). */
    bool remembersVerdicts() const noexcept { return remembered != nullptr; }

private:
    /** Decides for the goal and the state's system whether verdicts are remembered. */
    void analyse(const System* system);

    std::shared_ptr<Expression> goal; ///< empty until "verifier:EXPRESSION"
    const System* analysedFor = nullptr; ///< system the goal was analysed for; null: not yet
    Expression* remembered = nullptr;    ///< goal, or its left operand, judged per discrete state
    Expression* zonePart = nullptr;      ///< right operand evaluated where `remembered` holds
    DiscreteVerdictCache verdicts;       ///< verdicts of `remembered` per discrete state
    uint64_t evaluations = 0;            ///< puts that evaluated (part of) the goal since it was set
};

class CanonizeZoneFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Hands the item (null included) on; the downstream answer. */
    bool put(Successor* item) override { return next->put(item); }
};

namespace reach_text {
inline constexpr const char* NO_GOAL = "The query stage has no goal";
} // namespace reach_text

/** Registry factories (each ignores the registry). */
pipeline::Connectable* makeQueryFilter(FilterConfiguration& configuration);
pipeline::Connectable* makeCanonizeZoneFilter(FilterConfiguration& configuration);
pipeline::Connectable* makeCopyFilter(FilterConfiguration& configuration);
