// Placeholder definitions until the run generator core lands: every operation
// throws Bug, so that the library links while its files are written.
#include "simulation/trace_generator.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/strategy_interface.h"

namespace {
[[noreturn]] void notBuilt() { throw Bug("Run generator operation not built"); }
}  // namespace

void mergeWindow(DelayWindows&, DelayWindow) { notBuilt(); }
TraceGenerator::TraceGenerator(System& system, const StatisticalParameters& params):
    system(&system), params(&params), lastStep(params.discretization), nextStep(params.discretization)
{}
TraceGenerator::~TraceGenerator() = default;
void TraceGenerator::computeRates(ConcreteState&, std::vector<double>&) { notBuilt(); }
void TraceGenerator::delay(ConcreteState&, double) { notBuilt(); }
TraceGenerator::Step TraceGenerator::nextDelay(ConcreteState&) { notBuilt(); }
bool TraceGenerator::needsIntegration(ConcreteState&) { notBuilt(); }
bool TraceGenerator::hasHybridDynamics(ConcreteState&) { notBuilt(); }
double TraceGenerator::invariantBound(ConcreteState&) { notBuilt(); }
DelayWindow TraceGenerator::enabledWindow(Edge&, DelayEvalContext&, double) { notBuilt(); }
bool TraceGenerator::sampleDelay(ConcreteState&, size_t, bool) { notBuilt(); }
int64_t TraceGenerator::selectProcess(ConcreteState&, bool) { notBuilt(); }
StrategyMove TraceGenerator::strategyChoice(ConcreteState&, double) { notBuilt(); }
Edge* TraceGenerator::chooseEdge(ConcreteState&) { notBuilt(); }
Edge* const* TraceGenerator::collectTransition(ConcreteState&, Edge*) { notBuilt(); }
void TraceGenerator::fire(ConcreteState&, EvaluationContext&, Edge* const*) { notBuilt(); }
void TraceGenerator::checkGuards(ConcreteState&, Transition) { notBuilt(); }
void TraceGenerator::takeTransition(ConcreteState&, Transition) { notBuilt(); }
ConcreteState& TraceGenerator::resetRunState(const ConcreteState&) { notBuilt(); }
void TraceGenerator::resetRun() { notBuilt(); }
