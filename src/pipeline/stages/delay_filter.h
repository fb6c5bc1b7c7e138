#pragma once
// DelayFilter: lets time pass in the zone of each successor (unless a current
// location is committed or urgent or an urgent synchronisation is enabled),
// through the strategy when one is set, then applies the invariants of the
// current locations. A successor left empty is dropped (its state returned to
// the pool, answer false).

#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

class StrategyInterface;

class DelayFilter : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** "verifier:STRATEGY": refuses a strategy that is not zone stable. */
    void setProperty(const char* key, void* value) override;
    bool put(Successor* item) override;

    StrategyInterface* getStrategy() const noexcept { return strategy; }

private:
    StrategyInterface* strategy = nullptr; ///< not owned; null for none
};
