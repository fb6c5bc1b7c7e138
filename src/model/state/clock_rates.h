#pragma once
// The clock rates of a concrete state, as its current locations set them.

#include <vector>

class ConcreteState;

/** Sets `rates` to the clock rates of the state, one entry per clock value: 1 for every
 * clock unless a current location sets its rate (a double or an integer expression).
 * Throws Bug when a location names a clock outside the state. */
void readClockRates(ConcreteState& state, std::vector<double>& rates);
