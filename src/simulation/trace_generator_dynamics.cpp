// Placeholder definitions until numerical integration lands: every operation
// throws Bug, so that the library links while its files are written.
#include "simulation/trace_generator.h"

#include "base/errors.h"

namespace {
[[noreturn]] void notBuilt() { throw Bug("Integration operation not built"); }
}  // namespace

std::pair<double, double> TraceGenerator::integrate(ConcreteState&, double, double) { notBuilt(); }
void TraceGenerator::snapshotRates(ConcreteState&) { notBuilt(); }
double TraceGenerator::integrateOver(ConcreteState&, double) { notBuilt(); }
void TraceGenerator::checkIntegration(ConcreteState&) { notBuilt(); }
void TraceGenerator::plainDelay(ConcreteState&, double) { notBuilt(); }
void TraceGenerator::delayBy(ConcreteState&, double) { notBuilt(); }
void TraceGenerator::step(ConcreteState&, Transition, double) { notBuilt(); }
double TraceGenerator::recordIntegrationStep(ConcreteState&, double) { notBuilt(); }
