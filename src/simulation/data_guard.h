#pragma once
// The data part of an edge's guard in a concrete state. An edge's guard is
// compiled whole, clock constraints included; the random runs judge its clock
// part by the windows of delay in which it holds, so its data part must be
// judged apart, without regard to where the clocks stand now.

class ConcreteState;
class Edge;

namespace simulation {

/** The guard of the edge holds in the state when every clock constraint in it is taken as
 * met. A clock assignment inside the guard throws CannotEvaluateExpression "Clocks cannot be
 * assigned in a guard". */
bool dataGuardHolds(const Edge& edge, ConcreteState& state);

}  // namespace simulation
