#pragma once
// Stages of the symbolic reachability search besides the framework's own:
//
//   QueryFilter        ("query-filter")     the goal test: evaluates the goal
//                      ("verifier:EXPRESSION") on the successor's own state, so
//                      that clock constraints of the goal narrow its zone, and
//                      hands on the successors where it holds;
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

#include <memory>

class Expression;
class FilterConfiguration;

class QueryFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:EXPRESSION": keeps the goal as a shared reference taken from the object
     * (std::bad_weak_ptr when no shared pointer holds it); a null value forgets it. Every
     * other key is ignored. */
    void setProperty(const char* key, void* value) override;
    /** Evaluates the goal on the successor's state itself. Non-zero: the downstream answer.
     * Zero: the state goes back to its pool, answer false. Evaluation errors pass out (the
     * state released). Needs a goal and a successor (Bug otherwise). */
    bool put(Successor* item) override;

    const std::shared_ptr<Expression>& getGoal() const noexcept { return goal; }

private:
    std::shared_ptr<Expression> goal; ///< empty until "verifier:EXPRESSION"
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
