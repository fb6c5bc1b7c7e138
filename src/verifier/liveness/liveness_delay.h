#pragma once
// The two delay stages of the liveness search for E[] phi: they constrain a new
// state to phi and let time pass only as far as phi keeps holding, then apply
// the invariants of the current locations. A state in which phi does not hold
// at all, or which the invariants empty, is dropped (released, answer false).
//
// ConvexDelayFilter (phi convex): constrain, delay, constrain again.
// RestrictedDelayFilter (any phi): per member zone m of the delayed zone, keeps
// the points of phi in m that cannot be reached by letting time pass from a
// point of not-phi in m.
//
// In a committed or urgent state (or with an urgent synchronisation enabled)
// no time passes; the zone is only constrained to phi and the invariants.

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include <memory>

class Expression;
class StrategyInterface;

class ConvexDelayFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:EXPRESSION": phi (must be owned by a shared pointer); "verifier:STRATEGY":
     * strategy or null (UnstableZoneStrategyUnsupported when not zone stable). */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;

private:
    std::shared_ptr<Expression> phi;
    StrategyInterface* strategy = nullptr; ///< not owned; null for none
};

class RestrictedDelayFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** As ConvexDelayFilter; also computes not-phi once. */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;

private:
    std::shared_ptr<Expression> phi;
    std::shared_ptr<Expression> notPhi;
    StrategyInterface* strategy = nullptr; ///< not owned; null for none
};
