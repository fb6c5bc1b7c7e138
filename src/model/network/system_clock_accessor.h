#pragma once
// SystemClockAccessor: the clock names of a System for the zone and valuation
// printers. The table maps clock list positions (normal, hybrid, dynamic
// clocks) to clock indices; since that numbering is an involution (identity
// for normal and dynamic clocks, reversal of the hybrid block), reading the
// table at a clock index gives the list position of that clock.

#include <cstdint>
#include <string>
#include <vector>

#include "dbm/dbm_text.h"

class DiscreteState;
class System;

class SystemClockAccessor : public dbm::ClockAccessor
{
public:
    /** Builds the table for the System's clocks (state: the one used for the lookups, may be null). */
    SystemClockAccessor(const System& system, const DiscreteState* state = nullptr);
    ~SystemClockAccessor() override;

    /** Name of the clock with that clock index. */
    const std::string& getClockName(uint32_t clock) const override;

private:
    const System* system;            ///< not owned
    std::vector<uint32_t> positions; ///< per list position: the clock index
};
