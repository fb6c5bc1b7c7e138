// The forward step of one observation set: the set's stored states enter the
// local passed/waiting list with every action pending; each entry taken from
// the queue is played by the action stage, whose successors come back through
// the fork: same mask into the queue (and on into the local store), another
// mask to the set builder. When the queue runs dry the choices under which a
// play may stay in the set for ever are reported to the builder as forced
// (reachability objectives), the local store is emptied and the set builder's
// flush turns what it collected into sets. A stop (POStopped from the work
// meter) leaves the store and the queue as they are: the stopped driver gives
// them back when it is deleted.

#include "games/po/local_reachability.h"

#include "games/keys.h"
#include "games/po/action_filter.h"
#include "games/po/po_progress.h"
#include "games/po/pw_list.h"
#include "games/po/state_storage.h"
#include "model/state/symbolic_state.h"

namespace kolu {

bool POPidCheck::put(POSuccessor* successor)
{
    return current != nullptr && successor != nullptr && successor->state != nullptr &&
           successor->state->tag == *current;
}

POLocalReachabilityFilter::POLocalReachabilityFilter(FilterConfiguration& registry, bool safety)
    : store(std::make_shared<POStatePWList>())
{
    // Children as soon as they exist, so that a failing constructor deletes them.
    queue = new POStateWaitingList();
    children.add(queue);
    action = safety ? new POActionFilter(registry, true) : new POActionFilterD(registry, true);
    // A play that stays in the set for ever loses a reachability objective: the store records
    // the local graph in which such plays are looked for.
    store->setRecording(!safety);
    children.add(action);
    fork = new POPidFork();
    children.add(fork);
    check = new POPidCheck();
    children.add(check);
}

POLocalReachabilityFilter::~POLocalReachabilityFilter() = default;

void POLocalReachabilityFilter::prepare()
{
    action->connect(fork);
    fork->connect(check);
    fork->setThen(queue);
    fork->setOtherwise(next);
    check->setMask(&currentMask);
    children.setProperty(key::POPWLIST, static_cast<POStatePWList*>(store.get()));
    // The local store is shared, not a child: it hears every key and the prepare first.
    store->prepare();
    children.prepare();
}

void POLocalReachabilityFilter::finish()
{
    store->finish();
    children.finish();
}

void POLocalReachabilityFilter::setProperty(const char* key, void* value)
{
    if (key == key::POSETGRAPH)
        graph = value == nullptr ? nullptr : static_cast<POKoluSetGraph*>(value)->shared_from_this();
    store->setProperty(key, value);
    children.setProperty(key, value);
}

bool POLocalReachabilityFilter::put(setkey_t* key)
{
    POSetNode* set = key->set;
    currentMask = graph->mask(set);
    groups.clear();
    graph->groupsOf(set, groups);
    try {
        for (const std::vector<POStoredState*>& group : groups) {
            for (POStoredState* record : group) {
                smallStep(progress);
                queue->push(store->insertInitial(record));
            }
        }
        groups.clear();
        POPWEntry* entry = nullptr;
        while (queue->pop(entry)) {
            step(progress);
            const void* item = entry;
            store->setSource(entry);
            action->put(&item);
        }
        store->setSource(nullptr);
        reportLoops();
    } catch (const POStopped&) {
        throw;
    } catch (...) {
        // The entries hold references on stored records and the next set must start from an
        // empty store: give them back before the error leaves.
        groups.clear();
        queue->empty();
        ActionList dropped;
        action->takePlayed(dropped);
        throw;
    }
    queue->empty();
    // The actions played in the set: the builder tells which choices keep every play inside.
    POSuccessor played;
    action->takePlayed(played.actions);
    if (!played.actions.empty()) {
        played.actions.insert(played.actions.begin(), action::PLAYED);
        next->put(&played);
    }
    return next->put(nullptr);
}

void POLocalReachabilityFilter::reportLoops()
{
    ActionList looping;
    store->loopingChoices(looping);
    if (looping.empty())
        return;
    // As a forced-choice report: the choices listed, or, when the default choice loops, every
    // choice except the actions that do not.
    POSuccessor report;
    report.actions.push_back(action::FORCED);
    if (looping.front() == action::DEFAULT_CHOICE) {
        report.actions.push_back(action::ALL_EXCEPT);
        size_t k = 1;
        for (int32_t a = 0; a < static_cast<int32_t>(store->actionCount()); ++a) {
            if (k < looping.size() && looping[k] == a)
                ++k;
            else
                report.actions.push_back(a);
        }
    } else {
        report.actions.insert(report.actions.end(), looping.begin(), looping.end());
    }
    next->put(&report);
}

bool POLocalReachabilityFilter::checkInitial(SymbolicState& initial)
{
    return action->checkInitial(initial);
}

void POLocalReachabilityFilter::setProgress(POProgress* meter) noexcept
{
    progress = meter;
    store->setProgress(meter);
    action->setProgress(meter);
}

} // namespace kolu
