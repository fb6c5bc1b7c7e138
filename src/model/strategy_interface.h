#pragma once
// StrategyInterface: the root of every strategy (game strategies, learned and
// imported strategies). The symbolic stages consult a strategy handed to them
// under "verifier:STRATEGY" through the operations below; the strategy
// families add the concrete-simulation operations they need.

#include "model/state/transition.h"

class SymbolicState;

class StrategyInterface
{
public:
    virtual ~StrategyInterface() = default;
    /** Lets time pass in the state's zone only as far as the strategy allows. */
    virtual void delay(SymbolicState& state) = 0;
    /** Cuts the successor of a controllable transition down to the zone in which the strategy
     * takes it; false when nothing remains. */
    virtual bool restrictSuccessor(SymbolicState& state, Transition transition) = 0;
    /** Whether symbolic model checking can use the strategy (stages refuse it otherwise). */
    virtual bool isZoneStable() const = 0;
};
