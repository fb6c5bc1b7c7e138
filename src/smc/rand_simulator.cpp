/*
 * Looks for a concrete run that reaches the predicate by repeating random walks from one initial
 * state. Properties arrive first through setProperty; put then builds one walker and one observer
 * and reuses both for the whole search, while each pass of the loop gets its own trace. A reaching
 * pass moves its trace into the witness, which is handed over just before the answer is delivered.
 * An evaluation or invalid-state error leaves put early, with the failing run handed over in place
 * of a witness and no answer delivered.
 */
#include "smc/rand_simulator.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "pipeline/keys.h"
#include "simulation/errors.h"
#include "simulation/simulation_job.h"
#include "smc/run_observer.h"
#include "verifier/abstract_job.h"

#include <cassert>
#include <chrono>

namespace smc {

namespace {

constexpr const char* incomplete_search = "The randomized search was run without its system, job, options or sink";

/** Detaches the recorder of a walk that threw, handing it the state the walk stopped in. */
void closeFailedWalk(RunObserver& observer, const RandomWalker* walker) noexcept
{
    if (observer.recorder == nullptr)
        return;
    // The callers are about to rethrow the walk's error, and an exception leaving this noexcept
    // function would end the program instead.
    try {
        if (walker != nullptr)
            observer.finish(walker->state());
    } catch (...) {
        // The trace stays as recorded so far; the walk's own error is the one that matters.
    }
    // The recorder is a raw pointer to a trace that the caller gives away right after this call,
    // so it must not stay behind.
    observer.recorder = nullptr;
}

/** The simulation's accepting predicate holds in the state. */
bool filterHolds(const std::shared_ptr<Expression>& filter, ConcreteState& state)
{
    ConcreteEvalContext context(&state);
    return filter->evaluate(context) != 0;
}

} // namespace

RandSimulator::RandSimulator(FilterConfiguration*) {}

RandSimulator::~RandSimulator() = default;

pipeline::Connectable* makeRandSimulator(FilterConfiguration& registry)
{
    return new RandSimulator(&registry);
}

int64_t RandSimulator::getStatistic(int32_t)
{
    throw Bug(checker_text::UNKNOWN_STATISTIC);
}

void RandSimulator::setProperty(const char* key, void* value)
{
    namespace k = pipeline::key;
    if (key == k::EXPRESSION) {
        // shared_from_this needs an expression already held by a shared_ptr. Null clears the
        // predicate, and put then skips its check of the start state.
        predicate = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
    } else if (key == k::JOB && value != nullptr) {
        // A job without a simulation clears both fields, so no filter of an earlier job survives.
        const auto& simulation = static_cast<AbstractJob*>(value)->simulation;
        filtered = simulation && simulation->filtered;
        filter = simulation ? simulation->predicate : nullptr;
    } else if (key == k::OPTIMALITY) {
        optimality = *static_cast<uint8_t*>(value);
    } else if (key == k::LIVENESS) {
        liveness = *static_cast<bool*>(value);
    } else if (key == k::RANDOPTIONS) {
        // Only the pointer is kept, so the options must outlive every put that reads them.
        randOptions = static_cast<const RandomizedSearchOptions*>(value);
    } else if (key == k::STOP) {
        if (walker)
            walker->stopRequested = true;
    }
    // "verifier:STATISTICS" is ignored: no statistics are registered.
    StatisticalChecker::setProperty(key, value);
}

bool RandSimulator::put(ConcreteState* initial)
{
    assert(initial != nullptr && "RandSimulator::put needs an initial state");
    if (system == nullptr || !job || randOptions == nullptr || next == nullptr)
        throw Bug(incomplete_search);
    const RandomizedSearchOptions& o = *randOptions;

    walker.reset();
    walker = std::make_unique<RandomWalker>(*system, liveness, o);
    // A stop that came before this walker existed could not reach it through setProperty, so the
    // flag is copied here.
    walker->stopRequested = stop;
    walker->addStartState(*initial);

    RunObserver observer = RunObserver::exploration(system->shared_from_this(), predicate);
    observer.job = job;
    observer.silent = silent;

    bool answer = false;
    walks = 0;
    TracePointer witness;
    const auto start = std::chrono::steady_clock::now();
    int32_t depth = initialDepth(o.maxDepth);

    while (!stop) {
        TracePointer trace;
        if (traceOption != 0) {
            trace = std::make_unique<ConcreteTrace>(*initial);
            observer.recorder = trace.get();
        }
        bool reaching = false;
        // Every walk starts from the model's initial system-held values; the start is judged
        // beyond rounding, as every state a walk claims.
        if (observer.system)
            observer.system->resetSystemHeldValues();
        const bool atStart = predicate && holdsRobustly(*predicate, *initial);
        if (atStart || (filtered && filter && filterHolds(filter, *initial))) {
            // Reached where every run starts: no walk is needed.
            ++walks;
            reaching = true;
            // No walk runs in this pass, so the trace is closed directly and holds just the start
            // state.
            observer.recorder = nullptr;
            if (trace)
                trace->onEnd(*initial);
        } else {
            bool normal;
            try {
                normal = walker->walk(observer, observer, depth);
            } catch (const InvalidStateReachedError&) {
                closeFailedWalk(observer, walker.get());
                // Ownership leaves with release; the pointer is null when nothing was recorded. A
                // witness from an earlier walk is dropped as the exception unwinds.
                handOverFailingRun(trace.release());
                throw;
            } catch (const CannotEvaluateExpression&) {
                closeFailedWalk(observer, walker.get());
                handOverFailingRun(trace.release());
                throw;
            }
            if (observer.recorder != nullptr)
                observer.finish(walker->state());
            // An interrupted walk is not counted and its trace is dropped, but an answer and
            // witness found earlier are still handed over below.
            if (!normal) {
                stop = true;
                break;
            }
            ++walks;
            reaching = walker->reached();
            if (afterWalk)
                afterWalk(walks, depth, observer.steps, reaching);
            if (!reaching)
                walker->rotateDelayWeights();
        }
        if (reaching) {
            if (trace)
                witness = std::move(trace);
            answer = true;
            // No later walk finds a shorter witness than the initial state itself.
            if (traceOption != 2 || atStart)
                break;
        }
        // Limits: neither takes a found answer back.
        if (walks > walkLimit)
            break;
        // Elapsed time is cut to whole seconds: with a timeout of 5, 4.9 s counts as 4 and another
        // walk starts. A timeout of 0 ends the search after one pass.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= o.timeout)
            break;
        // With a maximum depth of 100 the depth goes from 16 to 32, 64 and 100 after walks 11, 22
        // and 33. Comparing with half the maximum first caps the last step and keeps the doubling
        // from overflowing.
        if (depth < o.maxDepth && walks % 11 == 0) {
            if (!witness || optimality == 1)
                depth = depth > o.maxDepth / 2 ? o.maxDepth : 2 * depth;
            depth = std::min(depth, o.maxDepth);
        }
    }

    handOverWitness(witness.release());
    return deliver(answer);
}

} // namespace smc
