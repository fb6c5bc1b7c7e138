#include "smc/proba_mitl.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/integer_from_double.h"
#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "pipeline/keys.h"
#include "simulation/tolerances.h"
#include "smc/mitl_judging_beat.h"
#include "smc/run_observer.h"
#include "stats/histogram.h"
#include "stats/statistics.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace smc {

namespace {
constexpr const char* kInvalidRunCount = "Invalid MITL precision: alpha = %g, epsilon = %g";
constexpr const char* kRunCountTooLarge =
    "Too many runs for the MITL precision: --alpha %g and --epsilon %g ask for ln(2/alpha)/(2 epsilon^2) = %g runs, "
    "more than can be counted (%llu); raise --epsilon";
constexpr const char* kNoFormula = "An MITL check was run without its formula";
/** The acceptance time recorded for a run accepted at an infinite time. */
constexpr double kLargestTime = std::numeric_limits<double>::max();

/** The windows' upper bounds and one unit per next operator, summed along the deepest nesting. */
double nextReachOf(const MitlExpr& node, bool& next)
{
    if (const auto* x = dynamic_cast<const MitlNext*>(&node)) {
        next = true;
        return 1 + nextReachOf(*x->operand, next);
    }
    if (const auto* interval = dynamic_cast<const MitlInterval*>(&node))
        return interval->upper + std::max(nextReachOf(*interval->left, next), nextReachOf(*interval->right, next));
    if (const auto* binary = dynamic_cast<const MitlBinary*>(&node))
        return std::max(nextReachOf(*binary->left, next), nextReachOf(*binary->right, next));
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(&node))
        return nextReachOf(*quantifier->body, next);
    return 0;
}

} // namespace

double mitlNextReach(const MitlExpr& formula)
{
    bool next = false;
    const double reach = nextReachOf(formula, next);
    return next ? reach + 1 : 0;
}

uint64_t mitlRunCount(double alpha, double epsilon)
{
    if (!(alpha > 0 && alpha < 1 && epsilon > 0 && epsilon < 1))
        throw RuntimeException(kInvalidRunCount, alpha, epsilon);
    const double planned = std::ceil(std::log(2 / alpha) / ((epsilon + epsilon) * epsilon));
    if (const std::optional<uint64_t> runs = base::integerFrom<uint64_t>(planned))
        return *runs;
    throw RuntimeException(kRunCountTooLarge, alpha, epsilon, planned,
                           static_cast<unsigned long long>(std::numeric_limits<uint64_t>::max()));
}

// ---- monitor ----------------------------------------------------------------------------

MitlMonitor::MitlMonitor(std::shared_ptr<System> system, MitlPtr formula):
    system(std::move(system)), formula(formula), initialFormula(std::move(formula))
{
    assert(this->system && initialFormula && "a monitor needs its System and formula");
    // A formula the query checks refuse (one built by hand, or by a caller that skipped them)
    // is refused here with their message rather than judged wrongly.
    if (const auto unjudged = mitlUnjudged(*initialFormula); unjudged.why != mitl_judgement::reason::none)
        throw QueryError(mitl_judgement::message(unjudged.why));
    nested = mitlNestedNodes(*initialFormula);
    nextReach = mitlNextReach(*initialFormula);
    reset();
    for (const MitlExpr* node : nested)
        nestedHorizon = std::max(nestedHorizon, mitlHorizonOf(*node));
}

void MitlMonitor::reset()
{
    formula = initialFormula;
    satisfied = false;
    recorded.clear();
    alterator.given.clear();
    justTransitioned = false;
    lastCut = false;
    endlessStart = std::numeric_limits<double>::quiet_NaN();
    endlessUntil = std::numeric_limits<double>::quiet_NaN();
    endlessUnit = 1.0;
}

namespace {

/** The first end of an anchored window of the formula (outside next operators) that lies
 * inside (from, to) by more than rounding; to when there is none. */
double firstWindowEnd(const MitlExpr& node, double from, double to)
{
    MitlJudgingBeat::step();
    double first = to;
    if (const auto* interval = dynamic_cast<const MitlInterval*>(&node)) {
        if (interval->anchored) {
            for (double t : {interval->start, interval->end})
                if (t > from + mitlTimeTolerance(t) && t < first - mitlTimeTolerance(first))
                    first = t;
        }
    }
    if (const auto* binary = dynamic_cast<const MitlBinary*>(&node)) {
        first = firstWindowEnd(*binary->left, from, first);
        first = firstWindowEnd(*binary->right, from, first);
    } else if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(&node)) {
        for (const MitlPtr& instance : quantifier->instances)
            first = firstWindowEnd(*instance, from, first);
    }
    return first;
}

/** The state of a stretch element at a moment of it (clocks run at the element's rates). */
ConcreteState stateAt(const MitlRunElement& e, double moment)
{
    ConcreteState at(*e.state);
    double* values = at.clockValues();
    const double d = moment - e.start;
    const size_t n = std::min(e.rates.size(), at.getValueCount());
    for (size_t i = 1; i < n; ++i)
        values[i] += d * e.rates[i];
    return at;
}

/** The first cut of a signal over a stretch element after from (by more than rounding); to
 * when there is none. */
double firstCut(const MitlElementSignal& signal, double from, double to)
{
    for (double c : signal.cuts)
        if (c > from + mitlTimeTolerance(c))
            return std::min(c, to);
    return to;
}

} // namespace

void MitlMonitor::record(const ConcreteState& state, double start, double length, const std::vector<double>* rates,
                         MitlStep step)
{
    MitlRunElement e;
    e.start = start;
    e.length = length;
    e.state = std::make_unique<ConcreteState>(state);
    if (rates != nullptr)
        e.rates = *rates;
    e.step = step;
    recorded.push_back(std::move(e));
    drain();
}

void MitlMonitor::drain()
{
    if (formula->isTrue() || formula->isFalse() || recorded.empty()) {
        recorded.clear();
        return;
    }
    // Every moment before the end of the last element is known, with all its states.
    const double known = recorded.back().end();
    size_t ready = 0;
    while (ready < recorded.size()) {
        const double needed = recorded[ready].end() + nestedHorizon;
        if (std::isfinite(known) && !(needed < known - mitlTimeTolerance(known)))
            break;
        ++ready;
    }
    if (ready == 0)
        return;
    std::vector<MitlSignal> signals;
    signals.reserve(nested.size());
    for (const MitlExpr* node : nested)
        signals.push_back(mitlSignalOf(*node, recorded));
    size_t k = 0;
    for (; k < ready && !formula->isTrue() && !formula->isFalse(); ++k)
        progressElement(k, signals);
    recorded.erase(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(k));
    alterator.given.clear();
    if (formula->isTrue() || formula->isFalse())
        recorded.clear();
}

void MitlMonitor::giveAtPoint(size_t k, double moment, const std::vector<MitlSignal>& signals)
{
    alterator.given.clear();
    for (size_t n = 0; n < nested.size(); ++n)
        alterator.given.emplace_back(nested[n], signals[n][k].at(moment));
}

void MitlMonitor::giveInside(size_t k, double moment, const std::vector<MitlSignal>& signals)
{
    alterator.given.clear();
    for (size_t n = 0; n < nested.size(); ++n)
        alterator.given.emplace_back(nested[n], signals[n][k].inside(moment));
}

void MitlMonitor::progressPoint(size_t k, const std::vector<MitlSignal>& signals)
{
    MitlRunElement& e = recorded[k];
    giveAtPoint(k, e.start, signals);
    formula = alterator.atPoint(formula, *e.state, e.start, e.step);
}

void MitlMonitor::progressElement(size_t k, const std::vector<MitlSignal>& signals)
{
    MitlRunElement& e = recorded[k];
    if (e.point()) {
        progressPoint(k, signals);
        return;
    }
    // The stretch is cut where a nested node's truth changes or a window opens or closes; such
    // a cut is a moment inside the run's delay, no step of the run.
    const double end = e.end();
    double from = e.start;
    std::optional<ConcreteState> moved;  // the state at from once from lies inside the stretch
    ConcreteState* here = e.state.get();
    while (!formula->isTrue() && !formula->isFalse()) {
        double to = firstWindowEnd(*formula, from, end);
        for (const MitlSignal& signal : signals)
            to = firstCut(signal[k], from, to);
        // The formula's own atoms (those of an operand a next operator read at a step start
        // among them, which the recording did not see yet) change only at cuts.
        to = formulaCutFrom(*here, e.rates, from, to);
        giveInside(k, std::isfinite(to) ? from + (to - from) / 2 : from + 1.0, signals);
        formula = alterator.overStretch(formula, *here, e.rates, from, to - from);
        if (!(to < end - mitlTimeTolerance(end)) || formula->isTrue() || formula->isFalse())
            break;
        here = &moved.emplace(stateAt(e, to));
        giveAtPoint(k, to, signals);
        formula = alterator.atPoint(formula, *here, to, MitlStep::within);
        from = to;
    }
}

double MitlMonitor::formulaCutFrom(ConcreteState& state, const std::vector<double>& rates, double time, double to)
{
    ConcreteEvalContext context(&state);
    double cut = to - time;
    scan(*formula, state, rates, context, time, cut);
    return time + cut;
}

double MitlMonitor::now(const ConcreteState& state) const
{
    return state.clockValues()[system->timeClock];
}

void MitlMonitor::scan(MitlExpr& node, ConcreteState& state, const std::vector<double>& rates,
                       EvaluationContext& context, double time, double& cut)
{
    // The scan of a quantifier asks its body of every live instance, level under level: a
    // judging of its own.
    MitlJudgingBeat::step();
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
        // One that is never expanded (its value comes from its signal, smc/mitl_signals.h):
        // its body's atoms, for every instance live now (instances come and go with
        // transitions, after which the next delay is scanned anew).
        if (!quantifier->expanded) {
            const System& system = *state.getSystem();
            for (size_t i = system.processes.size(); i < state.locations.size(); ++i) {
                const Location* location = state.locations[i];
                if (location == nullptr || system.processAt(location->processIndex)->templateId != quantifier->templateId)
                    continue;
                quantifier->variable->setValue(context, static_cast<int32_t>(i));
                scan(*quantifier->body, state, rates, context, time, cut);
            }
        }
    }
}

double MitlMonitor::cutEndlessDelay(double time, double cut, bool& step)
{
    step = false;
    if (!(nextReach > 0) || !std::isfinite(time))
        return cut;
    // The run stays where it is for ever: its steps are one time unit each from the moment
    // this delay began, whatever the formula, for as long as a next operator of the formula
    // may still wait for one. By then nothing is left waiting.
    if (std::isnan(endlessStart)) {
        endlessStart = time;
        endlessUntil = time + nextReach;
        endlessUnit = 1.0;
        while (!(time + endlessUnit > time + mitlTimeTolerance(time + endlessUnit)))
            endlessUnit += endlessUnit;
    }
    if (!(time < endlessUntil - mitlTimeTolerance(endlessUntil)))
        return cut;
    const double done = std::floor((time - endlessStart + mitlTimeTolerance(time)) / endlessUnit);
    const double next = endlessStart + (done + 1) * endlessUnit - time;
    if (cut < next - mitlTimeTolerance(time + next))
        return cut;
    step = true;
    return next;
}

double MitlMonitor::cutDelay(const ConcreteState& state, const std::vector<double>& rates, double delay)
{
    if (!(delay > 0))
        return delay;
    auto& at = const_cast<ConcreteState&>(state);
    ConcreteEvalContext context(&at);
    double cut = delay;
    scan(*formula, at, rates, context, now(state), cut);
    // A cut within rounding of the delay's end (an atom that changes where the transition ending
    // the delay is taken, reached by a different sum of delays) is that end: cutting there would
    // make a step of its own a rounding before the transition, where X would read the state the
    // transition leaves.
    if (cut < delay &&
        simulation::sameMoment(cut, delay, simulation::momentScale(state.clockValues(), state.getValueCount())))
        return delay;
    return cut;
}

std::pair<bool, double> MitlMonitor::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                 double delay)
{
    if (recorder != nullptr)
        recorder->beforeDelay(state, rates, delay);
    auto& at = const_cast<ConcreteState&>(state);
    const double time = now(state);
    // Right after a transition this is the state the transition reached, at the same moment;
    // after a delay the monitor cut short, a moment inside the run's delay.
    const MitlStep step = justTransitioned ? MitlStep::same : lastCut ? MitlStep::within : MitlStep::start;
    justTransitioned = false;
    lastCut = false;
    if (!nested.empty()) {
        if (formula->isTrue() || formula->isFalse())
            return {true, delay};
        record(state, time, 0.0, nullptr, step);
    } else {
        formula = alterator.atPoint(formula, at, time, step);
    }
    if (!(delay > 0) || formula->isTrue() || formula->isFalse())
        return {true, delay};
    bool unitStep = false;
    double d = cutDelay(state, rates, delay);
    if (std::isinf(delay))
        d = cutEndlessDelay(time, d, unitStep);
    lastCut = d < delay && !unitStep;
    if (!nested.empty())
        record(state, time, d, &rates, MitlStep::same);
    else
        formula = alterator.overStretch(formula, at, rates, time, d);
    return {true, d};
}

bool MitlMonitor::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    if (recorder != nullptr)
        recorder->afterDelay(state, process, delay);
    // The state at the end of the delay is a point of the run even when a transition leaves
    // it at this very instant; where the monitor cut the delay short, a moment inside it.
    if (delay > 0) {
        justTransitioned = false;
        const MitlStep step = lastCut ? MitlStep::within : MitlStep::delayEnd;
        if (!nested.empty())
            record(state, now(state), 0.0, nullptr, step);
        else
            formula = alterator.atPoint(formula, const_cast<ConcreteState&>(state), now(state), step);
    }
    return decide();
}

void MitlMonitor::onTransition(Edge* const* edges, const ConcreteState& state)
{
    if (recorder != nullptr)
        recorder->onTransition(edges, state);
}

bool MitlMonitor::afterTransition(const ConcreteState& state, Edge* const*)
{
    justTransitioned = true;
    lastCut = false;
    if (!nested.empty())
        record(state, now(state), 0.0, nullptr, MitlStep::afterTransition);
    else
        formula = alterator.atPoint(formula, const_cast<ConcreteState&>(state), now(state),
                                    MitlStep::afterTransition);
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
    // The judging of a run's formula ticks the job and reads the stop flag as it goes: a stop
    // met there ends the check at once, without the run being judged.
    MitlJudgingBeat beat(silent ? nullptr : job.get(), &stop);
    while (runs < plannedRuns && !stop) {
        TracePointer trace;
        if (traceOption != 0 && (!witness || traceOption == 2))
            trace = std::make_unique<ConcreteTrace>(*initial);
        bool normal = false;
        try {
            normal = runRecorded(*initial, monitor, trace);
        } catch (const MitlJudgingStopped&) {
            monitor.recorder = nullptr;
            break;
        }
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
