#pragma once
// The first moment a state predicate begins to hold while time passes in a
// concrete state: where a run under a strategy meets the strategy's goal in
// the middle of a delay. Time changes nothing but the clocks, so the moment
// is read from the delays the predicate's clock constraints admit.

#include <vector>

class ConcreteState;
class Expression;

namespace simulation {

/** The least positive delay after which the predicate holds when every clock runs at its
 * rate from the state (rates: one per clock index); +infinity when it does not begin to hold
 * during the delay (it never does, or it holds already, which a concrete test of the state
 * judges). The answer lies just past the first admissible delay, so that the concrete test
 * of the predicate holds there despite rounding; a single admissible delay (x == 1) is
 * answered as it is. */
double goalMoment(Expression& predicate, ConcreteState& state, const std::vector<double>& rates);

}  // namespace simulation
