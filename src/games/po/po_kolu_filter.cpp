// The driver of the game under partial observability: the set-search loop over
// the observation-set waiting list, and the verdict read from the initial set.
//
//   local exploration -> set builder -> waiting list
//   back-propagation  -> waiting list
//
// Forward keys go to the local exploration (which ends in the builder's flush),
// backward keys to the back-propagation. Every stage ticks the driver's work
// meter; a stop throws POStopped out of the stage that notices it, and the put
// ends there without a verdict. The state storage and the set graph
// are shared objects, not children: they hear every key and the prepare first
// and live as long as their last owner (the POStrategy keeps the graph).

#include "games/po/po_kolu_filter.h"

#include "base/errors.h"
#include "games/keys.h"
#include "games/po/back_propagate.h"
#include "games/po/build_set_filter.h"
#include "games/po/local_reachability.h"
#include "games/po/set_waiting_list.h"
#include "games/po/state_storage.h"
#include "games/scope_guards.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/abstract_job.h"
#include "verifier/filter_configuration.h"

namespace kolu {

namespace {

/** Whether the mask holds the bit of the job argument at the index (none below 0). */
bool hasBit(int32_t mask, int64_t index)
{
    return index >= 0 && (static_cast<uint32_t>(mask) & (uint32_t{1} << (index % 32))) != 0;
}

} // namespace

POStrategy::POStrategy(System* system, std::shared_ptr<AbstractJob> job): system(system), job(std::move(job)) {}

POKoluFilter::POKoluFilter(FilterConfiguration& registry, POStrategy* strategy, bool safety): safety(safety)
{
    waiting = registry.getAs<SetWaitingList>(stage_name::PO_KOLU_WAITING_LIST).release();
    if (waiting == nullptr)
        throw Bug("the registry has no PO-kolu-waiting-list stage");
    // Every stage is a child as soon as it exists, so that a later failure deletes it.
    children.add(waiting);
    builder = new POBuildSetFilter();
    children.add(builder);
    builder->setSafety(safety);
    backward = new POBackPropagateFilter();
    children.add(backward);
    local = new POLocalReachabilityFilter(registry, safety);
    children.add(local);
    graph = std::make_shared<POKoluSetGraph>();
    storage = std::make_shared<POKoluStateStorage>();
    if (strategy != nullptr)
        strategy->setGraph(graph);
}

POKoluFilter::~POKoluFilter()
{
    // The stages go after this body and the storage with the last of its owners: from here on
    // its records are freed only with it, so that the stages' stores (millions of entries in a
    // stopped game) are dropped without a walk over their records.
    storage->close();
}

void POKoluFilter::setAllocator(std::shared_ptr<base::DataAllocator> allocator)
{
    storage->setAllocator(std::move(allocator));
}

void POKoluFilter::setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> shared)
{
    storage->setDiscreteStorage(std::move(shared));
}

void POKoluFilter::prepare()
{
    local->connect(builder);
    builder->connect(waiting);
    backward->connect(waiting);
    builder->setCurrent(&current);
    local->setProgress(&progress);
    builder->setProgress(&progress);
    backward->setProgress(&progress);
    setProperty(key::POSTATESTORAGE, static_cast<POKoluStateStorage*>(storage.get()));
    setProperty(key::POSETGRAPH, static_cast<POKoluSetGraph*>(graph.get()));
    storage->prepare();
    graph->prepare();
    children.prepare();
}

void POKoluFilter::finish()
{
    storage->finish();
    graph->finish();
    children.finish();
}

void POKoluFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STOP) {
        stopped = true;
        progress.stop();
    } else if (key == pipeline::key::JOB) {
        job = static_cast<AbstractJob*>(value);
        progress.setJob(job);
    }
    storage->setProperty(key, value);
    graph->setProperty(key, value);
    children.setProperty(key, value);
}

bool POKoluFilter::initialDecided()
{
    POSetNode* initial = graph->initialSet();
    if (initial != nullptr && (graph->isWinning(initial) || graph->isLosing(initial)))
        decided = true;
    return decided;
}

void POKoluFilter::markTerminalInitial(POSetNode* initial)
{
    // The set builder decides the sets it makes by their objective bits; the initial set is made
    // here, so its bits are read here: a winning bit wins over a losing bit.
    if (job == nullptr)
        return;
    const int64_t count = static_cast<int64_t>(job->argumentCount());
    if (hasBit(initial->mask, count - 1))
        graph->markWinning(initial);
    else if (hasBit(initial->mask, count - 2))
        graph->markLosing(initial);
}

bool POKoluFilter::put(SymbolicState* initial)
{
    forwardCount = 0;
    backwardCount = 0;
    System* system = initial->getSystem();

    // The check leaves the state carrying the zone and mask of its observation part: work on a
    // copy, the caller keeps its state.
    pipeline::PooledState start(initial->clone());
    if (!local->checkInitial(*start.get()))
        return false;
    POSetNode* initialSet = graph->makeInitialSet(*start.get());
    markTerminalInitial(initialSet);
    if (!initialDecided()) {
        setkey_t first{initialSet, PO_FORWARD};
        graph->markQueued(first);
        waiting->put(&first);
    }
    system->checkNoStopwatches();

    setkey_t key;
    try {
        while (!stopped && !decided && waiting->get(key)) {
            graph->clearQueued(key);
            progress.step();  // a stop here drops the key just taken
            if (key.direction == PO_FORWARD) {
                ++forwardCount;
                current = key.set;
                local->put(&key);
                system->checkNoStopwatches();
            } else {
                ++backwardCount;
                backward->put(&key);
            }
            initialDecided();
        }
    } catch (const POStopped&) {
        // Stopped in the middle of a key: what its stage had made stays with the stages (the
        // graph is undecided and no result) until the driver is deleted.
    }

    if (decided) {
        const bool won = graph->isWinning(initialSet);
        const bool lost = graph->isLosing(initialSet);
        return safety ? !lost : won;
    }
    // Undecided: a reachability game is lost. A safety game whose work ran out is won; one that
    // was stopped has not shown that, so it is not won either.
    return safety && !stopped;
}

} // namespace kolu
