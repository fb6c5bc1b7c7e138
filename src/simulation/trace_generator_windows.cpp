// Placeholder definitions until the simulator's windows land: every operation
// throws Bug, so that the library links while its files are written.
#include "simulation/trace_generator.h"

#include "base/errors.h"

namespace {
[[noreturn]] void notBuilt() { throw Bug("Window operation not built"); }
}  // namespace

std::vector<EdgeWindows> TraceGenerator::edgeWindows(const ConcreteState&, double) { notBuilt(); }
DelayWindows TraceGenerator::strategyWindows(const ConcreteState&, Transition, double) { notBuilt(); }
void TraceGenerator::restrictToStrategy(const ConcreteState&, std::vector<TransitionWindows>&, double) { notBuilt(); }
