#include "verifier/checker/reachability_checker.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/network/system_clock_accessor.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/ordering/sorting_filter.h"
#include "pipeline/pooled_state.h"
#include "pipeline/store/passed_waiting_list.h"
#include "verifier/abstract_job.h"
#include "verifier/filter_configuration.h"
#include "verifier/stages/growing_clocks.h"
#include "verifier/stages/path.h"
#include "verifier/trace_store.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

bool dumpingStates()
{
    // Tested at each event: the variable may be set while the engine runs tests.
    return std::getenv("VELTRA_DUMP_STATE") != nullptr;
}

/** A new stage of the name when it is a T; otherwise none. The kept stage goes to the list. */
template <typename T>
T* fetch(FilterConfiguration& configuration, const char* name, pipeline::ChildList& children)
{
    std::unique_ptr<T> stage = configuration.getAs<T>(name);
    T* raw = stage.release();
    if (raw != nullptr)
        children.add(dynamic_cast<pipeline::Connectable*>(raw));
    return raw;
}

} // namespace

// ---------------------------------------------------------------------------
// Supremum and infimum goal stages
// ---------------------------------------------------------------------------

void ReachabilitySup::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SUP_FEEDBACK)
        table = static_cast<SupInfRecord*>(value);
    else if (key == pipeline::key::JOB)
        job = value == nullptr ? nullptr : static_cast<AbstractJob*>(value)->shared_from_this();
}

bool ReachabilitySup::update(SupInfRecord& r, int32_t v) const
{
    if (r.supValue <= v) {
        r.supValue = v;
        r.seen = 1;
    }
    return r.infValue == r.supValue;
}

bool ReachabilityInf::update(SupInfRecord& r, int32_t v) const
{
    if (r.infValue >= v) {
        r.infValue = v;
        r.seen = 1;
    }
    return r.supValue == r.infValue;
}

void ReachabilitySup::prepare()
{
    arguments.clear();
    if (!job)
        return;
    const size_t count = std::max<size_t>(job->argumentCount(), 1);
    for (size_t i = 0; i < count; ++i)
        arguments.push_back(job->getArgument(i));
}

bool ReachabilitySup::put(Successor* item)
{
    assert(next != nullptr && "supremum stage used before it was connected");
    if (item == nullptr)
        return next->put(item);
    // The condition and the values are evaluated on the state, and an evaluation may fail
    // (a clock read as a number, an index out of range): the state is held until it is
    // passed on, and goes back to the pool if it is not.
    pipeline::PooledState state(item->state);
    if (arguments.empty())
        throw Bug("The supremum stage has no job");
    SymbolicEvalContext context(state.get());
    // The condition narrows the state's zone, so the values are taken where it holds.
    if (arguments[0]->evaluate(context) == 0)
        return false;
    bool atBound = true;
    const size_t count = arguments.size();
    if (count > 1 && table == nullptr)
        throw Bug("The supremum stage has no records");
    for (size_t i = 1; i < count; ++i) {
        const int32_t v = arguments[i]->evaluate(context);
        atBound = update(table[i - 1], v) && atBound;
    }
    if (!atBound)
        return false;
    state.release();
    return next->put(item);
}

// ---------------------------------------------------------------------------
// ReachabilityFilter
// ---------------------------------------------------------------------------

ReachabilityFilter::ReachabilityFilter(FilterConfiguration& config): configuration(&config)
{
    // The child list deletes whatever was added should a lookup throw half-way.
    progress = fetch<pipeline::Filter<SymbolicState, SymbolicState>>(config, stage_name::PROGRESS, children);
    transition = fetch<pipeline::Filter<SymbolicState, Successor>>(config, stage_name::TRANSITION, children);
    copy = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::COPY, children);
    successorStage = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::SUCCESSOR, children);
    distance = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::DISTANCE, children);
    sorting = fetch<SortingFilter>(config, stage_name::SORTING, children);
    traceStoreStage = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::TRACESTORE, children);
    delay = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::DELAY, children);
    canonize = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::CANONIZE, children);
    symmetry = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::SYMMETRY, children);
    extrapolation = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::EXTRAPOLATION, children);
    list = fetch<PassedWaitingList>(config, stage_name::PASSED_WAITING_LIST, children);
    query = fetch<pipeline::Filter<Successor, Successor>>(config, stage_name::QUERY, children);
    expansion = fetch<pipeline::Filter<SymbolicState, Successor>>(config, stage_name::EXPANSION, children);
    sup = new ReachabilitySup();
    children.add(sup);
    inf = new ReachabilityInf();
    children.add(inf);
    growing = new GrowingClockFilter();
    children.add(growing);
    observing = new pipeline::ObservableFilter<SymbolicState>();
    children.add(observing);
    if (sorting != nullptr)
        observing->setObserver(sorting);
}

ReachabilityFilter::~ReachabilityFilter() = default;

void ReachabilityFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STOP) {
        stopped = true;
        stopMessage = value != nullptr ? static_cast<const char*>(value) : "";
    } else if (key == pipeline::key::EXPRESSION) {
        goal = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
    } else if (key == pipeline::key::REACHEDSTATE) {
        reached = static_cast<SymbolicState*>(value);
        if (reached != nullptr && dumpingStates()) {
            std::cerr << "Reached:\n";
            if (system) {
                system->printDiscreteState(*reached, std::cerr);
                SystemClockAccessor clocks(*system);
                std::cerr << reached->zone.toString(clocks);
            }
            std::cerr << "\n";
        }
    } else if (key == pipeline::key::MINCOST) {
        if (dumpingStates() && value != nullptr)
            std::cerr << "cost=" << *static_cast<int32_t*>(value) << "\n";
    } else if (key == pipeline::key::SYSTEM) {
        system = value == nullptr ? nullptr : static_cast<System*>(value)->shared_from_this();
    } else if (key == pipeline::key::CHECKTRACE) {
        checkTraceRequested = true;
    } else if (key == pipeline::key::TRACESTORE) {
        traceStore = static_cast<TraceStore*>(value);
        useTraceStore = traceStore != nullptr;
    } else if (key == pipeline::key::TARGET_ORDER) {
        targetOrder = true;
    } else if (key == pipeline::key::JOB) {
        job = value == nullptr ? nullptr : static_cast<AbstractJob*>(value)->shared_from_this();
        supremum = job && job->getKind() == checker_kind::SUP;
        infimum = job && job->getKind() == checker_kind::INF;
    } else if (key == pipeline::key::STRATEGY) {
        auto* next = static_cast<StrategyInterface*>(value);
        if (next != strategy) {
            strategy = next;
            if (list != nullptr)
                list->clear();
        }
    }
    children.setProperty(key, value);
}

void ReachabilityFilter::prepare()
{
    if (list == nullptr || transition == nullptr || delay == nullptr)
        throw Bug(reachability_text::MISSING_STAGE);

    // States taken from the waiting list: [observing] -> [progress] -> transition.
    pipeline::Sink<SymbolicState>* first = transition;
    if (progress != nullptr) {
        progress->connect(transition);
        first = progress;
    }
    if (sorting != nullptr) {
        observing->connect(first);
        first = observing;
    }
    entry = first;

    // Successors: copy -> successor -> distance -> sorting -> trace store -> delay -> canonize
    // -> symmetry -> extrapolation -> list, skipping the absent ones.
    pipeline::Generator<Successor>* out = transition;
    auto chain = [&out](pipeline::Filter<Successor, Successor>* stage) {
        if (stage == nullptr)
            return;
        out->connect(stage);
        out = stage;
    };
    chain(copy);
    chain(successorStage);
    if (targetOrder)
        chain(distance);
    chain(sorting);
    if (useTraceStore)
        chain(traceStoreStage);
    chain(delay);
    chain(canonize);
    chain(symmetry);
    chain(extrapolation);
    if (supremum || infimum) {
        // Renamed states (symmetry) have no ancestors in the sense pumping needs.
        growing->allowPumping(symmetry == nullptr);
        chain(growing);
    }
    out->connect(list);

    pipeline::Filter<Successor, Successor>* goalStage = supremum ? sup : infimum ? inf : query;
    if (goalStage != nullptr && (supremum || infimum)) {
        list->connect(growing->storedSide());
        growing->storedSide()->connect(goalStage);
        goalStage->connect(next);
        if (expansion != nullptr)
            expansion->connect(goalStage);
    } else if (goalStage != nullptr) {
        list->connect(goalStage);
        goalStage->connect(next);
        if (expansion != nullptr)
            expansion->connect(goalStage);
    } else {
        list->connect(next);
        if (expansion != nullptr)
            expansion->connect(next);
    }
    children.prepare();
}

bool ReachabilityFilter::put(Successor* initial)
{
    assert(initial != nullptr && initial->state != nullptr && "the search starts from a state");
    assert(system && "the search needs the System");
    stopped = false;
    stopMessage.clear();
    // The put takes the initial state whether it returns or throws: held here until the
    // delay stage has it. Every state read from a list is held the same way until its put:
    // reading its zone may be refused by the memory budget.
    pipeline::PooledState start(initial->state);
    initial->state = nullptr;

    // States of an earlier search in the same store are re-checked against the new goal.
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> stored(list->enumerate());
    if (stored && expansion == nullptr) {
        // Without an expansion stage stored states cannot be re-checked: start afresh.
        stored.reset();
        list->clear();
    }
    if (stored) {
        SymbolicStateReference* reference = nullptr;
        while (!stopped && stored->get(reference)) {
            pipeline::PooledState state(system->newSymbolicState());
            reference->read(*state);
            reference->write(false);
            expansion->put(state.release());
            if (stopped && checkTraceRequested)
                checkTrace();
        }
    }
    if (stopped)
        return true;

    start->keepFlag = 1;
    initial->state = start.release();
    delay->put(initial);

    SymbolicStateReference* reference = nullptr;
    while (!stopped) {
        if (!list->get(reference))
            break;
        pipeline::PooledState state(system->newSymbolicState());
        reference->read(*state);
        reference->write(state->keepFlag == 0);
        entry->put(state.release());
        if (stopped && checkTraceRequested)
            checkTrace();
    }
    return true;
}

void ReachabilityFilter::checkTrace()
{
    if (reached == nullptr || traceStore == nullptr)
        return;
    const pipeline::PooledState initialState(system->initialSymbolicState());
    std::shared_ptr<Trace> trace = traceStore->getTrace(reached->traceIndex);
    PathList unrealised;
    PathList relaxed;
    std::shared_ptr<Path> path = findTracePath(*configuration, *initialState, trace, goal, &unrealised, &relaxed);
    if (!path && !unrealised.empty()) {
        // The goal exists only in the over-approximation: refine and go on.
        list->discardState(reached);
        for (const auto& node : unrealised)
            list->refineState(node->getState());
        for (const auto& node : relaxed)
            list->discardState(node->getState());
        reached = nullptr;
        stopped = false;
        stopMessage.clear();
        next->put(nullptr);
        return;
    }
    reached = nullptr;
}

pipeline::Connectable* makeReachabilityFilter(FilterConfiguration& configuration)
{
    return new ReachabilityFilter(configuration);
}
