// Back-propagation over observation sets: one set re-evaluated from the marks
// of its successors, and its undecided predecessors queued when it becomes
// decided.

#include "games/po/back_propagate.h"

#include "base/errors.h"
#include "games/keys.h"
#include "games/po/po_progress.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "pipeline/keys.h"

#include <string>

namespace kolu {

namespace {

/** Restores the neutral arrays when a put ends, also by an exception. */
template <typename F>
struct OnExit
{
    F f;
    ~OnExit() { f(); }
};
template <typename F>
OnExit(F) -> OnExit<F>;

} // namespace

void POBackPropagateFilter::prepare()
{
    const size_t slots = static_cast<size_t>(actionIds) + 1;
    allWinning.assign(slots, 1);
    someLosing.assign(slots, 0);
    touched.assign(slots, 0);
    touchedList.clear();
}

void POBackPropagateFilter::setProperty(const char* key, void* value)
{
    if (key == key::POSETGRAPH) {
        if (value == nullptr)
            graph.reset();
        else
            graph = static_cast<POKoluSetGraph*>(value)->shared_from_this();
    } else if (key == pipeline::key::SYSTEM) {
        const auto* system = static_cast<const System*>(value);
        actionIds = system != nullptr && system->actionCount > 0 ? static_cast<uint32_t>(system->actionCount) : 0;
    }
}

bool POBackPropagateFilter::isNeutral() const noexcept
{
    if (!touchedList.empty())
        return false;
    for (size_t i = 0; i < allWinning.size(); ++i)
        if (allWinning[i] != 1 || someLosing[i] != 0 || touched[i] != 0)
            return false;
    return true;
}

size_t POBackPropagateFilter::slotOf(int32_t choice)
{
    if (choice < action::DEFAULT_CHOICE)
        throw Bug("Invalid choice on an observation-set edge: " + std::to_string(choice));
    const size_t slot = static_cast<size_t>(static_cast<int64_t>(choice) + 1);
    if (slot >= allWinning.size()) {
        // An id the System did not announce (or no prepare yet): room for it, neutral.
        allWinning.resize(slot + 1, 1);
        someLosing.resize(slot + 1, 0);
        touched.resize(slot + 1, 0);
    }
    return slot;
}

void POBackPropagateFilter::reset() noexcept
{
    for (size_t slot : touchedList) {
        allWinning[slot] = 1;
        someLosing[slot] = 0;
        touched[slot] = 0;
    }
    touchedList.clear();
}

bool POBackPropagateFilter::put(setkey_t* key)
{
    POSetNode* set = key->set;
    if (set == nullptr)
        return true;
    if (graph == nullptr)
        throw Bug("Back-propagation without a set graph");

    // 1. Per choice: are all its targets winning, is some target losing.
    bool allLost = true;
    {
        OnExit restore{[this]() noexcept { reset(); }};
        for (const POSetEdge* edge = graph->outEdges(set); edge != nullptr; edge = edge->next) {
            smallStep(progress);
            const size_t slot = slotOf(edge->action);
            if (touched[slot] == 0) {
                touched[slot] = 1;
                touchedList.push_back(slot);
            }
            if (!graph->isWinning(edge->target))
                allWinning[slot] = 0;
            if (graph->isLosing(edge->target))
                someLosing[slot] = 1;
        }
        // A choice that keeps every play in the set (safety objectives) has no edge and wins.
        // A choice that a point where time stops may force to give way loses.
        auto touch = [this](int32_t choice) {
            const size_t slot = slotOf(choice);
            if (touched[slot] == 0) {
                touched[slot] = 1;
                touchedList.push_back(slot);
            }
            return slot;
        };
        for (int32_t choice : set->stayingChoices)
            touch(choice);
        for (int32_t choice : set->forcedChoices) {
            const size_t slot = touch(choice);
            allWinning[slot] = 0;
            someLosing[slot] = 1;
        }

        // 2. The winning and the non-losing choices, most recently met first. Other choices that
        // no edge carries take no part.
        winning.clear();
        nonLosing.clear();
        for (auto it = touchedList.rbegin(); it != touchedList.rend(); ++it) {
            const auto choice = static_cast<int32_t>(static_cast<int64_t>(*it) - 1);
            if (allWinning[*it] != 0)
                winning.push_back(choice);
            if (someLosing[*it] == 0)
                nonLosing.push_back(choice);
            allLost = allLost && someLosing[*it] != 0;
        }
        // A set without explored choices has nothing to lose by: it stays undecided.
        allLost = allLost && !touchedList.empty();
    } // the arrays are neutral again

    // 3. The decision.
    if (!winning.empty()) {
        graph->markWinning(set);
        graph->setWinningActions(set, winning);
        if (!nonLosing.empty())
            graph->setNonLosingActions(set, nonLosing);
    } else if (allLost) {
        graph->markLosing(set);
    } else {
        return true;
    }

    // 4. Undecided predecessors not already waiting backward are re-evaluated. The queued mark
    // is the driver's: a predecessor may be queued once per decided successor.
    if (graph->inEdges(set).empty())
        return true;
    if (next == nullptr)
        throw Bug("Back-propagation without a waiting list");
    for (const POSetEdge* edge : graph->inEdges(set)) {
        smallStep(progress);
        POSetNode* source = edge->source;
        setkey_t predecessor{source, PO_BACKWARD};
        if (graph->isWinning(source) || graph->isLosing(source) || graph->isQueued(predecessor))
            continue;
        next->put(&predecessor);
    }
    return true;
}

} // namespace kolu
