#pragma once
// A game strategy for the stage tests (header only): it answers the symbolic
// operations as a strategy without rules and records every rule the stages
// write, so that tests can check each one (discrete ids, key hash, zones,
// action key, rule set).

#include "dbm/fed.h"
#include "games/strategy.h"

#include <cstdint>
#include <vector>

namespace kolu::testing {

class RecordingStrategy : public kolu::Strategy
{
public:
    struct Rule
    {
        uint32_t locations;
        uint32_t integers;
        uint32_t keyHash;
        dbm::fed_t zones;
        uintptr_t action;
        int ruleSet;
    };
    void delay(SymbolicState&) override {}
    bool restrictSuccessor(SymbolicState&, Transition) override { return true; }
    bool isZoneStable() const override { return true; }
    void addZones(uint32_t locations, uint32_t integers, uint32_t keyHash, const dbm::fed_t& zones,
                  uintptr_t action, int ruleSet) override
    {
        rules.push_back({locations, integers, keyHash, zones, action, ruleSet});
    }
    std::vector<Rule> rules;
};

} // namespace kolu::testing
