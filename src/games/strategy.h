#pragma once
// kolu::Strategy: the game strategy under construction. The forward and
// backward stages of the game search write its rules through addZones: per
// discrete state (the state set's locations id, integers id and key hash) and
// per action, the zones in which the controller takes that action. The action
// key is the address of the interned transition divided by 4; 0 means waiting
// (or, when forward exploration writes it, a goal zone). Rule set 1 is the
// main (winning) set, 0 the second (the opponent's) set.
//
// Only the recording side lives here; the strategies that answer the
// simulators and print the result derive from this class.

#include "dbm/fed.h"
#include "model/strategy_interface.h"

#include <cstdint>

namespace kolu {

class Strategy : public StrategyInterface
{
public:
    /** Unites the zones into the rules of the discrete state for the action in rule set 1 (main)
     * or 0 (second). */
    virtual void addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones,
                          uintptr_t action, int ruleSet) = 0;
};

/** The action key of a transition in the rules: its interned address divided by 4 (0: waiting). */
uintptr_t actionKey(Transition transition);

} // namespace kolu
