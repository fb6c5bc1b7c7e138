/*
 * Turns simulation runs into series of points, one trajectory per observed expression and kept
 * run. A run is expected to pass through start, then its delays and transitions, then finish, and
 * endRun either keeps the open slot or empties it for the next run. The latest value of an
 * expression is held as its pending point, which later values and sample rows are drawn from and
 * which endRun commits as the last point. Expressions that depend on time are also evaluated
 * around delays, the others at transitions. Per-expression arrays share their index with the job's
 * expression list, which grows when dynamic processes are spawned.
 */
#include "smc/trajectory_recorder.h"

#include "base/words.h"
#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/delay_context.h"
#include "model/strategy_interface.h"
#include "simulation/run_loop.h"
#include "simulation/trace_generator.h"
#include "smc/observed_value.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace smc {

namespace {
// Marks a pending point that has no value yet in the current run; endRun tests for it with
// std::isnan, as NaN compares unequal even to itself.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// A null stream means that this output is not wanted, and a stream that has failed is simply no
// longer written to.
bool writable(const std::ostream* stream) { return stream != nullptr && !stream->fail(); }

} // namespace

TrajectoryObserver::TrajectoryObserver(std::shared_ptr<System> system, std::shared_ptr<SimulationJob> simulation,
                                       std::ostream* samplingStream, std::ostream* tailStream,
                                       std::shared_ptr<Expression> predicate, double resolution,
                                       double samplingStep,
                                       const std::shared_ptr<Expression>& boundClockExpression, int32_t timeBound,
                                       uint64_t stepBound):
    RunObserver(std::move(system), boundClockExpression, std::move(predicate), timeBound, stepBound),
    simulation(std::move(simulation)),
    resolution(resolution),
    samplingStep(samplingStep),
    samplingStream(samplingStream),
    tailStream(tailStream)
{
    // The parameter of the same name has been moved from by now, so the member has to be named
    // through this.
    assert(this->simulation && "TrajectoryObserver needs a SimulationJob");
    // A negative step would never end the sampling loop.
    if (!(samplingStep >= 0))
        throw std::invalid_argument("Invalid sampling time");
    slotLimit = TrajectoryObserver::slotCount(*this->simulation);
    dynamic = !this->system->dynamicTemplates.empty();
    const size_t count = this->simulation->expressions.size();
    for (size_t k = 0; k < count; ++k) {
        ObservedExpression& e = this->simulation->expressions[k];
        sizeSlots(e);
        // Set before addExpression, which reads process to decide whether the expression depends
        // on time. The value -1 means bound to no process.
        e.process = -1;
        addExpression(k);
    }
}

// With 100 runs and 10 wanted there are 10 slots; with 10 runs and 100 wanted, or with wanted at
// 0, the number of runs decides.
uint64_t TrajectoryObserver::slotCount(const SimulationJob& simulation) noexcept
{
    // At most N runs are tried, so no more than N can be kept: slots beyond N would stay
    // empty and still cost their place and their series in the reply.
    if (simulation.wanted != 0 && simulation.wanted < simulation.runs)
        return simulation.wanted;
    return simulation.runs;
}

// With runSlot at 2 an expression gets three trajectories: two for the kept runs and one for the
// run in progress.
void TrajectoryObserver::sizeSlots(ObservedExpression& e) const
{
    // The kept runs' slots and the open one; an expression made during a later run has
    // empty trajectories for the runs before it.
    e.trajectories.resize(static_cast<size_t>(runSlot + 1));
}

// Drops the open slot that no kept run has filled. With two kept runs out of five slots, three
// trajectories shrink to two; once every slot is filled there is no open one and nothing is
// removed.
void TrajectoryObserver::closeSlots()
{
    for (ObservedExpression& e : simulation->expressions)
        if (e.trajectories.size() > runSlot)
            e.trajectories.resize(static_cast<size_t>(runSlot));
}

// Appends one entry to each per-expression array, so it must be called exactly once per expression
// and in index order; otherwise regions[k], pending[k] and the others would belong to different
// expressions.
void TrajectoryObserver::addExpression(size_t k)
{
    const ObservedExpression& e = simulation->expressions[k];
    regions.push_back(collectReadRegions(*system, e.expression.get()));
    pending.push_back(PendingPoint{true, 0, -1});
    sampledValues.push_back(0);
    jumping.push_back(false);
    // In a model with dynamic templates, an expression bound to no process counts as time
    // dependent even if its read regions hold no clock.
    const bool timed = regions.back().readsClocks || (dynamic && e.process == -1);
    timeDependentFlag.push_back(timed ? 1 : 0);
    if (timed)
        timeDependent.push_back(static_cast<uint32_t>(k));
}

// A foreach expression has a value only while it is bound to a process that has not ended. The
// unbound original serves just as the pattern for its instances.
bool TrajectoryObserver::evaluable(size_t k) const
{
    const ObservedExpression& e = simulation->expressions[k];
    if (!e.expression)
        return false;
    if (e.expression->isForeach() && (e.process < 0 || e.ended))
        return false;
    return true;
}

// Returns false and leaves value and integral untouched if the expression has no value now. The
// instances of one foreach share a single expression object, so the process is set again before
// each evaluation.
bool TrajectoryObserver::evaluate(size_t k, const ConcreteState& state, const std::vector<double>* rates,
                                  double& value, bool& integral)
{
    if (!evaluable(k))
        return false;
    ObservedExpression& e = simulation->expressions[k];
    if (e.expression->isForeach())
        e.expression->setVal(e.process);
    if (rates == nullptr) {
        // Every clock standing still: clock constraints give their truth value now.
        if (zeroRates.size() < state.getValueCount())
            zeroRates.assign(state.getValueCount(), 0.0);
        rates = &zeroRates;
    }
    // Observed expressions do not write the state; the context wants a mutable one.
    DynamicEvalContext context(const_cast<ConcreteState*>(&state), rates);
    // The result field is marked beforehand; if the mark is still there afterwards, the expression
    // gave an integer through its return value, otherwise the double result counts.
    markDoubleResultUnwritten(context);
    const int32_t r = e.expression->evaluate(context);
    integral = !doubleResultWritten(context);
    value = integral ? static_cast<double>(r) : context.doubleResult;
    return true;
}

// The x coordinate is the bound clock's value for a run bounded by time, and the number of steps
// otherwise.
double TrajectoryObserver::abscissa(const ConcreteState& state) const
{
    if (timeBound > 0)
        return state.clockValues()[boundClock];
    return static_cast<double>(steps);
}

// The pending point is replaced whether or not anything was stored, so it is always the newest
// value offered and its flag tells whether the trajectory already has it.
bool TrajectoryObserver::offer(size_t k, double x, double y, double res)
{
    assert(runSlot < slotLimit && "TrajectoryObserver: more kept runs than trajectory slots");
    const ObservedExpression& e = simulation->expressions[k];
    const bool stored = appendTrajectoryPoint(current(k), pending[k], e.text, e.expression->position, x, y, res);
    pending[k] = PendingPoint{stored, x, y};
    return stored;
}

void TrajectoryObserver::start(const ConcreteState& state)
{
    reached = false;
    steps = 0;
    writeLog = nullptr;
    // Rebuilt for each run because instances spawned in earlier runs stay in the expression list.
    // The recording below marks those whose process is not live as ended.
    all.resize(simulation->expressions.size());
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = static_cast<uint32_t>(k);
    recordObservedValues(state, all);
    recordAllValues(state);
}

// Gives each newly seen process of a foreach template its own expression. The live set is replaced
// by what this scan finds, so the indices must include every unbound foreach expression, or live
// instances would be taken for ended.
void TrajectoryObserver::addDynamicInstances(const ConcreteState& state, const std::vector<uint32_t>& indices)
{
    const size_t before = simulation->expressions.size();
    IntervalSet found;
    const size_t staticCount = system->processes.size();
    const size_t processCount = std::min(system->processCount(), state.locations.size());
    for (uint32_t k : indices) {
        if (k >= before)
            continue;
        if (simulation->expressions[k].process != -1 || !simulation->expressions[k].expression ||
            !simulation->expressions[k].expression->isForeach())
            continue;
        const int32_t id = simulation->expressions[k].expression->getIteratorId();
        for (size_t w = staticCount; w < processCount; ++w) {
            if (state.getLocation(w) == nullptr || system->processAt(w)->templateId != id)
                continue;
            found.insert(static_cast<int32_t>(w));
            // Tests the set of the previous scan, not the one being built, so two foreach
            // expressions over the same template each get an instance for a new process.
            if (liveInstances.contains(static_cast<int32_t>(w)))
                continue;
            ObservedExpression instance;
            instance.expression = simulation->expressions[k].expression;
            instance.text = instance.expression->toString();
            instance.process = static_cast<int32_t>(w);
            instance.clock = simulation->expressions[k].clock;
            // This may reallocate the list, which is why the loop indexes it afresh each time and
            // holds no reference into it.
            simulation->expressions.push_back(std::move(instance));
        }
    }
    liveInstances = std::move(found);

    const double x = abscissa(state);
    for (size_t k = before; k < simulation->expressions.size(); ++k) {
        sizeSlots(simulation->expressions[k]);
        addExpression(k);
        all.push_back(static_cast<uint32_t>(k));
        double y;
        bool integral;
        if (!evaluate(k, state, nullptr, y, integral))
            continue;
        Trajectory& t = current(k);
        const TrajectoryPoint point{x, y};
        if (t.empty() || !(t.back() == point))
            t.push_back(point);
        pending[k] = PendingPoint{true, x, y};
    }
}

void TrajectoryObserver::recordObservedValues(const ConcreteState& state, const std::vector<uint32_t>& indices)
{
    const double x = abscissa(state);
    if (dynamic)
        addDynamicInstances(state, indices);
    // When indices is the list of all expressions, the call above may have extended it, so the
    // loop must start only now.
    for (uint32_t k : indices) {
        ObservedExpression& e = simulation->expressions[k];
        if (dynamic && e.expression && e.expression->isForeach() && e.process >= 0 && !e.ended &&
            !liveInstances.contains(e.process)) {
            // From here on evaluable refuses the instance. Its pending point stays at the last
            // value seen, and endRun commits that one.
            e.ended = true;
            continue;
        }
        double y;
        bool integral;
        if (!evaluate(k, state, nullptr, y, integral))
            continue;
        Trajectory& t = current(k);
        if (timeDependentFlag[k] != 0 || t.empty()) {
            offer(k, x, y, resolution);
        } else {
            // A discrete value changes only at transitions: draw a vertical step.
            pending[k].stored = appendTrajectoryPoint(t, pending[k], e.text, e.expression->position, x,
                                                      pending[k].value, resolution);
            // If a value was 0 and becomes 1 at x = 7, the call above offers (7, 0) and this one
            // (7, 1), so the change is not drawn as a slope.
            offer(k, x, y, 0);
        }
    }
    // Comes after the loop because the sample rows are interpolated towards the pending values
    // just updated.
    if (samplingStep != 0)
        writeSamples(x);
}

void TrajectoryObserver::recordAllValues(const ConcreteState& state)
{
    const double x = abscissa(state);
    const size_t count = simulation->expressions.size();
    for (size_t k = 0; k < count; ++k) {
        double y;
        bool integral;
        if (!evaluate(k, state, nullptr, y, integral))
            continue;
        if (jumping[k]) {
            // The previous value is drawn up to x before the new one.
            pending[k].stored = false;
            pending[k].time = x;
        }
        // An integer value holds until it changes. With 0 pending from time 2 and 1 found at 3,
        // the pending point moves to (3, 0), so no slope is drawn from (2, 0) to (3, 1).
        if (integral)
            pending[k].time = x;
        offer(k, x, y, resolution);
    }
    if (samplingStep != 0)
        writeSamples(x);
}

// Records the values at the start of the delay, lets the base class choose the delay, then
// shortens it to the earliest jump of a time-dependent expression. The jumps noted here are used
// by recordAllValues once the delay has passed.
std::pair<bool, double> TrajectoryObserver::beforeDelay(const ConcreteState& state, const std::vector<double>& rates,
                                                        double delay)
{
    if (timeDependent.empty())
        return RunObserver::beforeDelay(state, rates, delay);
    const double x = abscissa(state);
    for (uint32_t k : timeDependent) {
        double y;
        bool integral;
        if (!evaluate(k, state, nullptr, y, integral))
            continue;
        if (runStart)
            pending[k].stored = true;
        if (integral)
            pending[k].time = x;
        offer(k, x, y, resolution);
    }
    if (samplingStep != 0)
        writeSamples(x);
    runStart = false;

    auto [cont, d] = RunObserver::beforeDelay(state, rates, delay);
    // jumping names the expressions that jump at the end of this delay only.
    std::fill(jumping.begin(), jumping.end(), false);
    for (uint32_t k : timeDependent) {
        if (!evaluable(k))
            continue;
        ObservedExpression& e = simulation->expressions[k];
        double j;
        if (Expression* formula = clockFormula(*e.expression)) {
            // A Boolean formula over clocks: where a run sees its truth change (a point
            // x == 3 at 3 itself, an open start just past it), as the stop predicate.
            j = delays.nextChange(*formula, const_cast<ConcreteState&>(state), rates, d);
            if (!std::isfinite(j))
                continue;
        } else {
            // Needed again because evaluating another instance of the same foreach has left the
            // shared expression set to that instance's process.
            if (e.expression->isForeach())
                e.expression->setVal(e.process);
            DynamicEvalContext context(const_cast<ConcreteState*>(&state), &rates);
            context.doubleResult = nan_value;
            e.expression->evaluate(context);
            if (!context.hasDelay().first)
                continue;
            j = base::stepUp(context.getDelay(), minimal_bound_delay);
        }
        // With a delay of 5 and jumps at 4, 3 and 3, the first cuts it to 4, the second cuts it to
        // 3 and clears the earlier mark, and the third ties, so both expressions jumping at 3 stay
        // marked.
        if (j < d) {
            std::fill(jumping.begin(), jumping.end(), false);
            cont = true;
            d = j;
            jumping[k] = true;
        } else if (j == d) {
            jumping[k] = true;
        }
    }
    return {cont, d};
}

// Without time-dependent expressions a delay changes no observed value, so recording waits for the
// next transition.
bool TrajectoryObserver::afterDelay(const ConcreteState& state, int64_t process, double delay)
{
    const bool answer = RunObserver::afterDelay(state, process, delay);
    if (!timeDependent.empty())
        recordAllValues(state);
    return answer;
}

// The returned context logs what the transition writes, and afterTransition uses that log to pick
// the expressions to evaluate. If this was not called first, all of them are evaluated.
EvaluationContext& TrajectoryObserver::transitionContext(ConcreteState& state) noexcept
{
    log.restart(&state);
    writeLog = &log;
    return log;
}

bool TrajectoryObserver::afterTransition(const ConcreteState& state, Edge* const* edges)
{
    const bool answer = RunObserver::afterTransition(state, edges);
    const size_t count = simulation->expressions.size();
    affected.clear();
    // A dynamic model takes every expression, which addDynamicInstances relies on to find all live
    // instances.
    for (size_t k = 0; k < count; ++k)
        if (dynamic || writeLog == nullptr || mayChange(regions[k], *system, *writeLog, edges))
            affected.push_back(static_cast<uint32_t>(k));
    writeLog = nullptr;
    recordObservedValues(state, affected);
    return answer;
}

void TrajectoryObserver::finish(const ConcreteState& state)
{
    BoundedRunObserver::finish(state);
    recordObservedValues(state, all);
    recordAllValues(state);
}

void TrajectoryObserver::endRun(bool keep)
{
    const size_t count = simulation->expressions.size();
    // One line of time and value pairs per run, kept or not; it has to be written before the
    // pending points are reset below.
    if (writable(tailStream)) {
        for (size_t k = 0; k < count; ++k)
            *tailStream << ' ' << pending[k].time << ' ' << pending[k].value;
        *tailStream << '\n';
    }
    if (keep) {
        assert(runSlot < slotLimit && "TrajectoryObserver: more kept runs than trajectory slots");
        for (size_t k = 0; k < count; ++k) {
            // A NaN pending value was never offered in this run (an expression of an ended
            // process): there is no last point to commit. A foreach expression bound to no
            // process is never evaluated; its pending point is only the initial placeholder.
            if (std::isnan(pending[k].value))
                continue;
            const ObservedExpression& e = simulation->expressions[k];
            if (e.expression && e.expression->isForeach() && e.process < 0)
                continue;
            Trajectory& t = current(k);
            const TrajectoryPoint point{pending[k].time, pending[k].value};
            if (t.empty() || !(t.back() == point))
                t.push_back(point);
        }
        for (size_t k = 0; k < count; ++k)
            keptTotal += keptTrajectoryBytes(current(k).size());
        ++runSlot;
        // After the last slot is filled no new one is opened: with a limit of 2, the second kept
        // run leaves runSlot at 2 and two trajectories per expression.
        if (runSlot < slotLimit)
            for (size_t k = 0; k < count; ++k)
                sizeSlots(simulation->expressions[k]);
    } else {
        for (size_t k = 0; k < count; ++k)
            current(k).clear();
    }
    for (PendingPoint& p : pending)
        p = PendingPoint{true, 0, nan_value};
    runStart = true;
}

// A bound of 100 with a step of 0.5 fits if at least 200 samples are allowed. A step of zero never
// fits.
bool TrajectoryObserver::samplingStepFits(double bound, double samplingStep) noexcept
{
    // A product rather than bound / step, which a step of 1e-320 would carry to infinity.
    return samplingStep > 0 && bound <= samplingStep * static_cast<double>(MAX_SAMPLES_PER_RUN);
}

void TrajectoryObserver::writeSamples(double x)
{
    if (samplingStopped || !writable(samplingStream))
        return;
    // Instances added during a run count too, so later rows can have more columns than earlier
    // ones.
    const size_t count = pending.size();
    if (samplingFresh || x == 0) {
        // Every run starts at x = 0 and restarts the sampling grid.
        lastSampleTime = x;
        for (size_t k = 0; k < count; ++k)
            sampledValues[k] = pending[k].value;
        nextSampleTime = samplingStep;
        samplingFresh = false;
        return;
    }
    std::ostream& out = *samplingStream;
    if (!firstRowWritten) {
        out << lastSampleTime;
        for (size_t k = 0; k < count; ++k)
            out << ' ' << sampledValues[k];
        out << '\n';
        firstRowWritten = true;
    }
    // Each row is interpolated linearly between the last recorded values and the pending ones.
    // With a step of 1.5, a value going from 0 at time 2 to 6 at time 5 gives 2 at 3 and 5 at 4.5.
    // Rows up to lastSampleTime are already out, so a repeated x writes nothing and does not
    // divide by zero.
    while (nextSampleTime <= x) {
        const double t = nextSampleTime;
        out << t;
        for (size_t k = 0; k < count; ++k)
            out << ' '
                << sampledValues[k] + (t - lastSampleTime) * (pending[k].value - sampledValues[k]) /
                                          (x - lastSampleTime);
        out << '\n';
        const double next = nextSampleTime + samplingStep;
        if (next == nextSampleTime) {
            // The step is lost in the rounding of the time: no further row could be told
            // apart from this one.
            samplingStopped = true;
            return;
        }
        nextSampleTime = next;
        if (++samplesSinceTick == SAMPLES_PER_TICK) {
            // A long stretch of rows reports progress and hears an interrupt.
            samplesSinceTick = 0;
            tick();
            if (stopFlag != nullptr && *stopFlag) {
                samplingStopped = true;
                return;
            }
        }
    }
    lastSampleTime = x;
    for (size_t k = 0; k < count; ++k)
        sampledValues[k] = pending[k].value;
}

bool generateTrajectoryRun(TraceGenerator& generator, const ConcreteState& initial, TrajectoryObserver& observer)
{
    return simulation::generateRun(generator, initial, observer);
}

} // namespace smc
