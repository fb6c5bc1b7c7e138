#include "smc/proba_mitl.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/variable.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "pipeline/keys.h"
#include "smc/run_observer.h"
#include "stats/histogram.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>

namespace smc {

namespace {
constexpr const char* kInvalidRunCount = "Invalid MITL precision: alpha = %g, epsilon = %g";
constexpr const char* kNoFormula = "An MITL check was run without its formula";
/** The acceptance time recorded for a run accepted at an infinite time. */
constexpr double kLargestTime = std::numeric_limits<double>::max();
} // namespace

uint64_t mitlRunCount(double alpha, double epsilon)
{
    if (!(alpha > 0 && alpha < 1 && epsilon > 0 && epsilon < 1))
        throw RuntimeException(kInvalidRunCount, alpha, epsilon);
    return static_cast<uint64_t>(std::ceil(std::log(2 / alpha) / ((epsilon + epsilon) * epsilon)));
}

// ---- monitor ----------------------------------------------------------------------------

MitlMonitor::MitlMonitor(std::shared_ptr<System> system, MitlPtr formula):
    system(std::move(system)), formula(formula), initialFormula(std::move(formula))
{
    assert(this->system && initialFormula && "a monitor needs its System and formula");
}

void MitlMonitor::reset()
{
    formula = initialFormula;
    satisfied = false;
}

double MitlMonitor::now(const ConcreteState& state) const
{
    return state.clockValues()[system->timeClock];
}

void MitlMonitor::scan(MitlExpr& node, ConcreteState& state, const std::vector<double>& rates,
                       EvaluationContext& context, double time, double& cut)
{
    // Nodes under a next operator speak about the next step, not this one.
    const double threshold = mitlTimeTolerance(time);
    if (auto* atom = dynamic_cast<MitlAtom*>(&node)) {
        // Every atom is asked: one that reads no clock holds at every delay or at none.
        cut = std::min(cut, nextTruthBoundary(*atom->expression, state, rates, cut, threshold));
    } else if (auto* interval = dynamic_cast<MitlInterval*>(&node)) {
        // The window's ends, where it opens or closes: anchored ones as run times, the
        // others as bounds from now (the node is met at the next point).
        const double lower = interval->anchored ? interval->start - time : interval->lower;
        const double upper = interval->anchored ? interval->end - time : interval->upper;
        if (lower > threshold)
            cut = std::min(cut, lower);
        if (upper > threshold)
            cut = std::min(cut, upper);
        scan(*interval->left, state, rates, context, time, cut);
        scan(*interval->right, state, rates, context, time, cut);
    } else if (auto* binary = dynamic_cast<MitlBinary*>(&node)) {
        scan(*binary->left, state, rates, context, time, cut);
        scan(*binary->right, state, rates, context, time, cut);
    } else if (auto* quantifier = dynamic_cast<MitlQuantifier*>(&node)) {
        for (size_t k = 0; k < quantifier->instances.size(); ++k) {
            quantifier->variable->setValue(context, static_cast<int32_t>(quantifier->values[k]));
            scan(*quantifier->instances[k], state, rates, context, time, cut);
        }
    }
}

double MitlMonitor::cutDelay(const ConcreteState& state, const std::vector<double>& rates, double delay)
{
    if (!(delay > 0))
        return delay;
    auto& at = const_cast<ConcreteState&>(state);
    ConcreteEvalContext context(&at);
    double cut = delay;
    scan(*formula, at, rates, context, now(state), cut);
    return cut;
}

std::pair<bool, double> MitlMonitor::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                 double delay)
{
    if (recorder != nullptr)
        recorder->beforeDelay(state, rates, delay);
    auto& at = const_cast<ConcreteState&>(state);
    const double time = now(state);
    formula = alterator.atPoint(formula, at, time, true);
    if (!(delay > 0) || formula->isTrue() || formula->isFalse())
        return {true, delay};
    const double d = cutDelay(state, rates, delay);
    formula = alterator.overStretch(formula, at, rates, time, d);
    return {true, d};
}

bool MitlMonitor::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    if (recorder != nullptr)
        recorder->afterDelay(state, process, delay);
    // The state at the end of the delay is a point of the run even when a transition leaves
    // it at this very instant.
    if (delay > 0)
        formula = alterator.atPoint(formula, const_cast<ConcreteState&>(state), now(state), false);
    return decide();
}

void MitlMonitor::onTransition(Edge* const* edges, const ConcreteState& state)
{
    if (recorder != nullptr)
        recorder->onTransition(edges, state);
}

bool MitlMonitor::afterTransition(const ConcreteState& state, Edge* const*)
{
    formula = alterator.atPoint(formula, const_cast<ConcreteState&>(state), now(state), true);
    return decide();
}

void MitlMonitor::finish(const ConcreteState& state)
{
    if (recorder != nullptr) {
        AbstractTraceRecorder* r = recorder;
        recorder = nullptr;
        r->onEnd(state);
    }
}

bool MitlMonitor::decide()
{
    if (formula->isTrue()) {
        satisfied = true;
        return false;
    }
    if (formula->isFalse()) {
        satisfied = false;
        return false;
    }
    if (job && !silent)
        job->tick();
    return true;
}

// ---- checker ----------------------------------------------------------------------------

ProbaMitl::ProbaMitl(FilterConfiguration*) {}

ProbaMitl::~ProbaMitl() = default;

pipeline::Connectable* makeProbaMitl(FilterConfiguration& registry) { return new ProbaMitl(&registry); }

void ProbaMitl::prepare() { children.prepare(); }

void ProbaMitl::setProperty(const char* key, void* value)
{
    namespace k = pipeline::key;
    if (key == k::EXPRESSION) {
        formula = value == nullptr
                      ? nullptr
                      : std::dynamic_pointer_cast<MitlExpr>(static_cast<Expression*>(value)->shared_from_this());
    }
    // "verifier:STATISTICS" is ignored: no statistics are registered.
    StatisticalChecker::setProperty(key, value);
    // Run durations are read on the global time clock, whatever the job's bound says.
    clock = nullptr;
}

int64_t ProbaMitl::getStatistic(int32_t id)
{
    return id == 3 ? static_cast<int32_t>(plannedRuns - runs) : 0;
}

bool ProbaMitl::put(ConcreteState* initial)
{
    assert(initial != nullptr && "ProbaMitl::put needs an initial state");
    requireComplete();
    if (!formula)
        throw Bug(kNoFormula);
    const StatisticalParameters& o = *options;
    runs = 0;
    successes = 0;
    plannedRuns = mitlRunCount(o.alpha, o.epsilon);

    makeGenerator();
    MitlMonitor monitor(system->shared_from_this(), formula);
    monitor.job = job;
    monitor.silent = silent;

    std::vector<double> acceptance;
    const uint64_t budget = keptMemoryBudget();
    TracePointer witness;
    double witnessTime = 0;
    while (runs < plannedRuns && !stop) {
        TracePointer trace;
        if (traceOption != 0 && (!witness || traceOption == 2))
            trace = std::make_unique<ConcreteTrace>(*initial);
        const bool normal = runRecorded(*initial, monitor, trace);
        if (!normal)
            refuseUnmadeRun(runs);
        const double t = BoundClock::value(*generator->runState);
        ++runs;
        if (!monitor.satisfied)
            continue;
        ++successes;
        keepValue(acceptance, std::min(t, kLargestTime), budget);
        if (trace && (!witness || (traceOption == 2 && witnessTime > t))) {
            witness = std::move(trace);
            witnessTime = t;
        }
    }

    {
        job->runs = runs;
        job->successes = successes;
        job->estimate = clopperPearsonInterval(runs, successes, o.alpha);
        const uint32_t barCount = o.histogramBarCount > 0 ? static_cast<uint32_t>(o.histogramBarCount) : 0;
        const double barWidth = o.histogramBarWidth > 0 ? o.histogramBarWidth : 0;
        job->histogram.build(true, barCount, acceptance, plannedRuns, checker_text::TIME_LABEL, barWidth);
    }
    writeFeedback("(" + std::to_string(runs) + " runs) ");
    handOverWitness(witness.release());
    return deliver(true);
}

} // namespace smc
