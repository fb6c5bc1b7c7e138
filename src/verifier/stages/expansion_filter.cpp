/*
 * Regenerates, from a stored state, the states that the space level kept out of the store, then
 * passes the stored state itself downstream. put drives the work: it feeds a clone into the inner
 * pipeline, then drains the inner list, sending each waiting state back in at the same entry until
 * none is left. The inner stages are made on the first put above level 0, so setProperty and
 * prepare only record what they are told until makeStages replays it. prepareStages wires the
 * chain and routes it through filterTransient by way of an adapter.
 */
#include "verifier/stages/expansion_filter.h"

#include "base/errors.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/store/passed_waiting_list.h"
#include "verifier/filter_configuration.h"

#include <algorithm>
#include <cassert>

namespace {

template <typename T>
T* adopt(pipeline::ChildList& children, FilterConfiguration& configuration, const char* name)
{
    T* stage = configuration.getAs<T>(name).release();
    children.add(stage);
    return stage;
}

} // namespace

ExpansionFilter::ExpansionFilter(FilterConfiguration& configuration): configuration(&configuration) {}

ExpansionFilter::~ExpansionFilter() = default;

void ExpansionFilter::makeStages()
{
    if (stagesMade)
        return;
    stagesMade = true;  // also when a factory throws: the child list deletes what was made
    FilterConfiguration& c = *configuration;
    transitionStage = adopt<pipeline::Filter<SymbolicState, Successor>>(children, c, stage_name::TRANSITION);
    copyStage = adopt<pipeline::Filter<Successor, Successor>>(children, c, stage_name::COPY);
    successorStage = adopt<pipeline::Filter<Successor, Successor>>(children, c, stage_name::SUCCESSOR);
    delayStage = adopt<pipeline::Filter<Successor, Successor>>(children, c, stage_name::DELAY);
    traceStoreStage = adopt<pipeline::Filter<Successor, Successor>>(children, c, stage_name::TRACESTORE);
    // Made last, so a factory that throws leaves the list null: a later put above level 0 skips
    // the making and ends in Bug.
    list = adopt<PassedWaitingList>(children, c, stage_name::PASSED_WAITING_LIST);
    std::vector<std::pair<const char*, void*>> kept;
    kept.swap(given);
    for (const auto& [key, value] : kept)
        children.setProperty(key, value);
    if (prepared)
        prepareStages();
}

void ExpansionFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STATISTICS)
        return;
    if (stagesMade) {
        children.setProperty(key, value);
    } else {
        // Keys match by address, not by text. Only the value pointer is kept, so what it points to
        // must still be alive when the stages are made.
        auto same = std::find_if(given.begin(), given.end(), [key](const auto& p) { return p.first == key; });
        if (same != given.end())
            same->second = value;
        else
            given.emplace_back(key, value);
    }
    if (key == pipeline::key::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == pipeline::key::TRACESTORE)
        useTraceStore = value != nullptr;
    else if (key == pipeline::key::SPACEOPT)
        spaceOptimisation = value == nullptr ? 0 : *static_cast<const uint8_t*>(value);
}

void ExpansionFilter::prepare()
{
    prepared = true;
    if (stagesMade)
        prepareStages();
}

void ExpansionFilter::prepareStages()
{
    children.prepare();
    // Level 0 never feeds the chain and tolerates gaps, hence the null tests below.
    if (spaceOptimisation != 0 && (transitionStage == nullptr || successorStage == nullptr || list == nullptr))
        throw Bug(expansion_text::MISSING_STAGES);
    if (!adapter)
        adapter.reset(pipeline::makeSinkAdapter<Successor>([this](Successor* item) { return filterTransient(item); }));
    if (transitionStage != nullptr) {
        if (copyStage != nullptr) {
            transitionStage->connect(copyStage);
            copyStage->connect(adapter.get());
        } else {
            transitionStage->connect(adapter.get());
        }
    }
    if (successorStage != nullptr) {
        // The open end of the chain: an absent optional stage is skipped, so without a trace store
        // the successor stage feeds the delay stage directly.
        pipeline::Generator<Successor>* last = successorStage;
        if (useTraceStore && traceStoreStage != nullptr) {
            last->connect(traceStoreStage);
            last = traceStoreStage;
        }
        if (delayStage != nullptr) {
            last->connect(delayStage);
            last = delayStage;
        }
        if (list != nullptr)
            last->connect(list);
    }
    // Reads next as it is now, so the downstream stage must be connected before this runs.
    if (list != nullptr)
        list->connect(next);
}

bool ExpansionFilter::filterTransient(Successor* item)
{
    if (item == nullptr)
        return false;
    pipeline::PooledState state(item->state);
    // The tests below judge the target locations, so these are entered first; a process without an
    // edge keeps its location.
    for (Edge* edge : item->transition)
        state->setLocation(static_cast<size_t>(edge->process->index), edge->target);
    // Level 1 applies both tests, level 2 only the loop-head one, level 3 only this one: a
    // committed loop head passes at level 3 alone.
    if (spaceOptimisation != 2 && !state->hasCommittedLocation())
        return false;
    if (spaceOptimisation != 3 && !state->avoidsLoopHeads(item->transition))
        return false;
    // Ownership moves on with the item; without the release, the state would also be given back
    // here.
    state.release();
    return successorStage->put(item);
}

bool ExpansionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && "ExpansionFilter needs a state");
    assert(next != nullptr && "ExpansionFilter used before it was connected");
    pipeline::PooledState held(state);
    if (spaceOptimisation != 0) {
        makeStages();
        if (transitionStage == nullptr || successorStage == nullptr || list == nullptr)
            throw Bug(expansion_text::MISSING_STAGES);
        // The chain consumes what it is given, and the original is still needed for the final
        // hand-over.
        transitionStage->put(held->clone());
        SymbolicStateReference* reference = nullptr;
        while (list->get(reference)) {
            pipeline::PooledState waiting(held->getSystem()->newSymbolicState());
            reference->read(*waiting);
            reference->write(true); // a transient state leaves the own store once expanded
            // May add further waiting states to the list, which the loop then picks up.
            transitionStage->put(waiting.release());
        }
    }
    Successor self(held.release(), Transition());
    return next->put(&self);
}

pipeline::Connectable* makeExpansionFilter(FilterConfiguration& configuration)
{
    return new ExpansionFilter(configuration);
}
