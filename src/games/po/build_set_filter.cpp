// The observation-set builder (see the header for the grouping by choice and
// mask and the tracked actions).
//
// A flush works in four steps: the deadlock actions reported during the
// exploration remove the groups of the choices that may deadlock; the -2
// groups are copied into the groups of actions seen only in explicit lists
// (those actions were reached under "any action" too); every group becomes a
// set of the graph (an existing one with exactly its states, or a new one) and
// gets an edge from the current set; finally everything the exploration held
// is released.
//
// Deciding a group: a mask with the winning bit (else the losing bit) makes a
// terminal set, never explored. Otherwise a decided set of the same mask that
// covers the group (winning and containing it, or losing and contained in it)
// decides a new set made from the group; an undecided new set is queued for
// forward exploration. The current set is queued backward (once per flush) when
// one of its choices reaches a decided set, since its own verdict may follow.
//
// Every record merged, viewed or compared ticks the driver's work meter; a stop
// throws out of the put or the flush at such a tick and leaves the groups held
// until the builder is deleted.

#include "games/po/build_set_filter.h"

#include "games/keys.h"
#include "games/po/po_progress.h"
#include "games/po/pw_list.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "verifier/abstract_job.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace kolu {

namespace {

uint32_t mix32(uint64_t value) noexcept
{
    // A 64-bit finaliser (splitmix), folded to 32 bits.
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return static_cast<uint32_t>(value ^ (value >> 32));
}

} // namespace

int32_t POBuildSetFilter::SetView::find(const POKoluStateStorage& store, const POStoredState* record) const
{
    return byKey.find(store.key(record),
                      [&](int32_t i) { return store.sameDiscrete(parts[static_cast<size_t>(i)], record); });
}

POBuildSetFilter::POBuildSetFilter() = default;

POBuildSetFilter::~POBuildSetFilter()
{
    // A closing storage frees its records itself.
    if (storage && !storage->isClosing()) {
        for (auto& group : groups)
            releaseGroup(*group);
    }
}

void POBuildSetFilter::prepare()
{
    const size_t count = actionIds > 0 ? static_cast<size_t>(actionIds) : 0;
    tracked.clear();
    trackedMarks.assign(count, 0);
    playedMarks.assign(count, 0);
    played.clear();
    scratch.assign(count, 0);
}

void POBuildSetFilter::finish()
{
    trackedMarks.clear();
    trackedMarks.shrink_to_fit();
    playedMarks.clear();
    played.clear();
    scratch.clear();
    scratch.shrink_to_fit();
    tracked.clear();
    // The buffers kept between explorations go with the job (groups still held stay).
    spareGroups.clear();
    spareGroups.shrink_to_fit();
    views.clear();
    views.shrink_to_fit();
    viewsUsed = 0;
    viewIndex = base::KeyIndex();
    ownView = SetView();
    candidates = std::vector<POSetNode*>();
    recordParts = std::vector<int32_t>();
}

void POBuildSetFilter::setProperty(const char* name, void* value)
{
    if (name == kolu::key::POSETGRAPH) {
        // shared_from_this throws std::bad_weak_ptr for a graph no shared pointer owns.
        graph = static_cast<POKoluSetGraph*>(value)->shared_from_this();
    } else if (name == kolu::key::POSTATESTORAGE) {
        storage = static_cast<POKoluStateStorage*>(value)->shared_from_this();
    } else if (name == pipeline::key::SYSTEM) {
        auto* system = static_cast<System*>(value);
        if (system != nullptr) {
            clocks = static_cast<int32_t>(system->clocks.size());
            actionIds = system->actionCount;
        }
    } else if (name == pipeline::key::JOB) {
        auto* job = static_cast<AbstractJob*>(value);
        if (job != nullptr) {
            // Fewer than two arguments give negative indices, which match no mask bit.
            const auto n = static_cast<int32_t>(job->argumentCount());
            winIndex = n - 1;
            loseIndex = n - 2;
        }
    }
}

// ---------------------------------------------------------------- collecting

void POBuildSetFilter::ensureAction(int32_t action)
{
    // Ids come from the model's edges and lie below the System's count; the arrays grow
    // rather than be written out of range should one not.
    const auto need = static_cast<size_t>(action) + 1;
    if (trackedMarks.size() < need)
        trackedMarks.resize(need, 0);
    if (playedMarks.size() < need)
        playedMarks.resize(need, 0);
    if (scratch.size() < need)
        scratch.resize(need, 0);
}

int32_t POBuildSetFilter::discretePartOf(const SymbolicState& state)
{
    const uint32_t key = POKoluStateStorage::discreteKey(state);
    if (partCount == 0) {
        locationStride = state.locations.size();
        integerStride = state.intValues.size();
    }
    assert(state.locations.size() == locationStride && state.intValues.size() == integerStride &&
           "every state of one System has as many locations and integers");
    const int32_t found = discreteIndex.find(key, [&](int32_t i) {
        const auto part = static_cast<size_t>(i);
        return std::equal(state.locations.begin(), state.locations.end(),
                          partLocations.begin() + static_cast<std::ptrdiff_t>(part * locationStride)) &&
               std::equal(state.intValues.begin(), state.intValues.end(),
                          partIntegers.begin() + static_cast<std::ptrdiff_t>(part * integerStride));
    });
    if (found >= 0)
        return found;
    const auto index = static_cast<int32_t>(partCount);
    partLocations.insert(partLocations.end(), state.locations.begin(), state.locations.end());
    partIntegers.insert(partIntegers.end(), state.intValues.begin(), state.intValues.end());
    try {
        discreteIndex.insert(key, index);
    } catch (...) {
        partLocations.resize(partCount * locationStride);
        partIntegers.resize(partCount * integerStride);
        throw;
    }
    ++partCount;
    return index;
}

POBuildSetFilter::Group& POBuildSetFilter::groupOf(int32_t action, uint32_t mask)
{
    const uint32_t key = mix32(groupKey(action, mask));
    const int32_t at = groupIndex.find(key, [&](int32_t i) {
        const auto position = static_cast<size_t>(i);
        return position < groups.size() && groups[position]->action == action && groups[position]->mask == mask;
    });
    if (at >= 0)
        return *groups[static_cast<size_t>(at)];
    // An entry for a position that a failed push leaves unfilled matches nothing.
    groupIndex.insert(key, static_cast<int32_t>(groups.size()));
    std::unique_ptr<Group> group;
    if (spareGroups.empty()) {
        group = std::make_unique<Group>();
        group->id = groupIds++;
    } else {
        group = std::move(spareGroups.back());
        spareGroups.pop_back();
    }
    group->action = action;
    group->mask = mask;
    group->used = 0;
    Group* made = group.get();
    groups.push_back(std::move(group));
    if (action == action::ALL_EXCEPT)
        defaultGroups.push_back(made);
    return *made;
}

std::vector<POStoredState*>& POBuildSetFilter::partOf(Group& group, int32_t discrete)
{
    // Entries of earlier uses of a pooled group are rejected: their position is past the parts
    // in use or holds another discrete part (a group has one part per discrete part, so an
    // entry whose position holds this discrete part is right whichever use made it).
    const uint32_t key = mix32((static_cast<uint64_t>(group.id) << 32) | static_cast<uint32_t>(discrete));
    const int32_t at = partIndex.find(key, [&](int32_t i) {
        const auto position = static_cast<size_t>(i);
        return position < group.used && group.discretes[position] == discrete;
    });
    if (at >= 0)
        return group.states[static_cast<size_t>(at)];
    const size_t position = group.used;
    if (group.states.size() <= position)
        group.states.resize(position + 1);
    if (group.discretes.size() <= position)
        group.discretes.resize(position + 1);
    group.discretes[position] = discrete;
    assert(group.states[position].empty() && "a pooled part is handed back empty");
    partIndex.insert(key, static_cast<int32_t>(position));
    ++group.used;
    return group.states[position];
}

template <typename Relation>
bool POBuildSetFilter::admit(std::vector<POStoredState*>& part, Relation relationTo)
{
    for (size_t i = 0; i < part.size();) {
        const dbm::relation_t relation = relationTo(part[i]);
        if (relation == dbm::kSubset || relation == dbm::kEqual)
            return false;
        if (relation == dbm::kSuperset) {
            storage->release(part[i]);
            part.erase(part.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    return true;
}

void POBuildSetFilter::addState(Group& group, int32_t discrete, SymbolicState& state)
{
    std::vector<POStoredState*>& part = partOf(group, discrete);
    const dbm::fed_t original = state.zone;  // the state's zone is narrowed to one DBM to store it
    const bool single = original.size() == 1;
    for (const dbm::dbm_t& zone : original) {
        if (!admit(part, [&](const POStoredState* stored) { return storage->zoneRelation(zone, stored); }))
            continue;
        if (!single)
            state.zone = dbm::fed_t(zone);
        part.push_back(storage->findOrInsert(state));
    }
    if (!single)
        state.zone = original;
}

void POBuildSetFilter::mergeInto(const Group& source, Group& destination)
{
    assert(&source != &destination && "a group merged into itself");
    for (size_t i = 0; i < source.used; ++i) {
        std::vector<POStoredState*>& part = partOf(destination, source.discretes[i]);
        for (POStoredState* record : source.states[i]) {
            step(progress);
            if (admit(part, [&](const POStoredState* stored) { return storage->storedRelation(record, stored); })) {
                storage->addReferenceOnly(record);
                part.push_back(record);
            }
        }
    }
}

void POBuildSetFilter::copyDefaultGroups(const std::vector<int32_t>& actions)
{
    // groupOf may add groups (never -2 ones here), so the -2 list stays as it is.
    sourceScratch.assign(defaultGroups.begin(), defaultGroups.end());
    for (int32_t action : actions) {
        for (const Group* source : sourceScratch)
            mergeInto(*source, groupOf(action, source->mask));
    }
}

void POBuildSetFilter::addAllExcept(SymbolicState& state, const ActionList& actions)
{
    const auto mask = static_cast<uint32_t>(state.tag);
    const int32_t discrete = discretePartOf(state);

    // The exceptions E, without repeats. An exception already tracked is left unmarked (its
    // group does not get the state); a new one becomes tracked.
    std::vector<int32_t>& fresh = freshScratch;
    std::vector<int32_t>& seen = seenScratch;
    fresh.clear();
    seen.clear();
    for (size_t i = 1; i < actions.size(); ++i) {
        const int32_t x = actions[i];
        if (x < 0)
            continue;
        ensureAction(x);
        if (scratch[static_cast<size_t>(x)] != 0)
            continue;
        scratch[static_cast<size_t>(x)] = 1;
        seen.push_back(x);
        auto& mark = trackedMarks[static_cast<size_t>(x)];
        if (mark != 0) {
            mark = 0;
        } else {
            mark = 1;
            fresh.push_back(x);
        }
    }
    for (int32_t x : seen)
        scratch[static_cast<size_t>(x)] = 0;

    // Every tracked action outside E reaches the state; the tracked ones in E get their mark back.
    for (int32_t p : tracked) {
        auto& mark = trackedMarks[static_cast<size_t>(p)];
        if (mark != 0)
            addState(groupOf(p, mask), discrete, state);
        else
            mark = 1;
    }
    // What was reached under "any action" so far was reached under the new exceptions too.
    if (!fresh.empty())
        copyDefaultGroups(fresh);
    addState(groupOf(action::ALL_EXCEPT, mask), discrete, state);
    tracked.insert(tracked.begin(), fresh.begin(), fresh.end());
}

bool POBuildSetFilter::put(POSuccessor* successor)
{
    if (successor == nullptr)
        return flush();
    // The successor's state goes back to its pool when the put ends.
    const pipeline::PooledState held(std::exchange(successor->state, nullptr));
    const ActionList& actions = successor->actions;

    if (!actions.empty() && actions.front() == action::PLAYED) {
        for (size_t i = 1; i < actions.size(); ++i) {
            const int32_t a = actions[i];
            if (a < 0)
                continue;
            ensureAction(a);
            if (playedMarks[static_cast<size_t>(a)] == 0) {
                playedMarks[static_cast<size_t>(a)] = 1;
                played.push_back(a);
            }
        }
        return true;
    }
    if (!actions.empty() && actions.front() == action::FORCED) {
        ActionList& ids = idScratch;
        ids.assign(actions.begin() + 1, actions.end());
        for (int32_t id : ids) {
            if (id >= 0)
                ensureAction(id);
        }
        for (int32_t id : forced) {
            if (id >= 0)
                ensureAction(id);
        }
        if (!ids.empty())
            actions::unite(forced, ids, scratch);
        return true;
    }
    if (actions::isWithdraw(actions)) {
        ActionList& ids = idScratch;
        ids.assign(actions.begin() + 1, actions.end());
        if (ids.empty())
            return true;
        for (int32_t id : ids) {
            if (id >= 0)
                ensureAction(id);
        }
        for (int32_t id : deadlock) {
            if (id >= 0)
                ensureAction(id);
        }
        actions::unite(deadlock, ids, scratch);
        return true;
    }
    SymbolicState* state = held.get();
    if (state == nullptr || state->zone.isEmpty() || actions.empty())
        return true;
    assert(storage && "the builder needs the state storage");

    if (actions::isAllExcept(actions)) {
        addAllExcept(*state, actions);
    } else {
        const auto mask = static_cast<uint32_t>(state->tag);
        const int32_t discrete = discretePartOf(*state);
        for (int32_t a : actions) {
            if (a < 0)
                continue;
            ensureAction(a);
            addState(groupOf(a, mask), discrete, *state);
        }
    }
    return true;
}

// ---------------------------------------------------------------- the flush

void POBuildSetFilter::releaseGroup(Group& group)
{
    // A closing storage frees its records itself.
    const bool release = storage && !storage->isClosing();
    for (size_t i = 0; i < group.used; ++i) {
        if (release) {
            for (POStoredState* record : group.states[i])
                storage->release(record);
        }
        group.states[i].clear();
    }
    group.used = 0;
}

void POBuildSetFilter::recycle(std::unique_ptr<Group> group)
{
    releaseGroup(*group);
    spareGroups.push_back(std::move(group));
}

void POBuildSetFilter::reindexGroups()
{
    groupIndex.clear();
    for (size_t i = 0; i < groups.size(); ++i)
        groupIndex.insert(mix32(groupKey(groups[i]->action, groups[i]->mask)), static_cast<int32_t>(i));
}

template <typename Predicate>
void POBuildSetFilter::dropGroups(Predicate select)
{
    size_t kept = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        Group& group = *groups[i];
        if (select(group)) {
            if (group.action == action::ALL_EXCEPT)
                defaultGroups.erase(std::find(defaultGroups.begin(), defaultGroups.end(), &group));
            recycle(std::move(groups[i]));
        } else {
            if (kept != i)
                groups[kept] = std::move(groups[i]);
            ++kept;
        }
    }
    if (kept == groups.size())
        return;
    groups.resize(kept);
    reindexGroups();
}

void POBuildSetFilter::applyDeadlocks()
{
    if (deadlock.empty())
        return;
    for (int32_t id : deadlock) {
        if (id >= 0)
            ensureAction(id);
    }
    if (actions::isAllExcept(deadlock)) {
        // Every action but E may deadlock: only the choices of E survive. The untracked ones
        // among E take over what the -2 groups hold; the default choice goes.
        for (size_t i = 1; i < deadlock.size(); ++i) {
            if (deadlock[i] >= 0)
                scratch[static_cast<size_t>(deadlock[i])] = 1;
        }
        dropGroups([this](const Group& g) { return g.action >= 0 && scratch[static_cast<size_t>(g.action)] == 0; });
        if (!defaultGroups.empty()) {
            std::vector<int32_t>& untracked = untrackedScratch;
            untracked.clear();
            for (size_t i = 1; i < deadlock.size(); ++i) {
                const int32_t x = deadlock[i];
                if (x >= 0 && scratch[static_cast<size_t>(x)] == 1 && trackedMarks[static_cast<size_t>(x)] == 0) {
                    scratch[static_cast<size_t>(x)] = 2;  // taken once
                    untracked.push_back(x);
                }
            }
            copyDefaultGroups(untracked);
            dropGroups([](const Group& g) { return g.action == action::ALL_EXCEPT; });
        }
        for (size_t i = 1; i < deadlock.size(); ++i) {
            if (deadlock[i] >= 0)
                scratch[static_cast<size_t>(deadlock[i])] = 0;
        }
    } else {
        for (int32_t id : deadlock) {
            if (id >= 0)
                scratch[static_cast<size_t>(id)] = 1;
        }
        dropGroups([this](const Group& g) { return g.action >= 0 && scratch[static_cast<size_t>(g.action)] != 0; });
        for (int32_t id : deadlock) {
            if (id >= 0)
                scratch[static_cast<size_t>(id)] = 0;
        }
    }
}

void POBuildSetFilter::buildView(std::span<const std::vector<POStoredState*>> lists, SetView& view)
{
    view.parts.clear();
    view.records.clear();
    view.zones.clear();
    view.byKey.clear();
    // First the part of every record (parts numbered in the order of their first record),
    // then the records placed part after part, each part keeping the order of its records.
    recordParts.clear();
    for (const auto& list : lists) {
        for (const POStoredState* record : list) {
            smallStep(progress);
            int32_t index = view.find(*storage, record);
            if (index < 0) {
                index = static_cast<int32_t>(view.parts.size());
                view.parts.push_back(record);
                view.byKey.insert(storage->key(record), index);
            }
            recordParts.push_back(index);
        }
    }
    const size_t count = view.parts.size();
    view.offsets.assign(count + 1, 0);
    for (int32_t index : recordParts)
        ++view.offsets[static_cast<size_t>(index) + 1];
    for (size_t i = 1; i <= count; ++i)
        view.offsets[i] += view.offsets[i - 1];
    // offsets[i] is the next free place of part i while the records go in; afterwards it is
    // where part i + 1 begins, and a shift by one gives the beginnings back.
    view.records.resize(recordParts.size());
    size_t next = 0;
    for (const auto& list : lists) {
        for (const POStoredState* record : list)
            view.records[view.offsets[static_cast<size_t>(recordParts[next++])]++] = record;
    }
    for (size_t i = count; i > 0; --i)
        view.offsets[i] = view.offsets[i - 1];
    view.offsets[0] = 0;
    const auto dimension = static_cast<uint32_t>(clocks);
    for (size_t i = 0; i < count; ++i)
        view.zones.emplace_back(dimension);
    view.unpacked.assign(count, 0);
}

const dbm::fed_t& POBuildSetFilter::zonesOf(SetView& view, size_t part)
{
    if (view.unpacked[part] == 0) {
        view.unpacked[part] = 1;
        dbm::dbm_t zone(static_cast<uint32_t>(clocks));
        for (uint32_t i = view.offsets[part]; i < view.offsets[part + 1]; ++i) {
            const POStoredState* record = view.records[i];
            step(progress);
            storage->unpackZone(zone, record);
            view.zones[part].unionWithZone(zone);
        }
    }
    return view.zones[part];
}

POBuildSetFilter::SetView& POBuildSetFilter::candidateView(const POSetNode* set)
{
    const auto key = mix32(reinterpret_cast<uintptr_t>(set));
    const int32_t at = viewIndex.find(key, [&](int32_t i) {
        const auto position = static_cast<size_t>(i);
        return position < viewsUsed && views[position]->set == set;
    });
    if (at >= 0)
        return *views[static_cast<size_t>(at)];
    if (viewsUsed == views.size())
        views.push_back(std::make_unique<SetView>());
    SetView& view = *views[viewsUsed];
    // Counted as made only once it is complete: a stop in the middle leaves nothing half made.
    view.set = nullptr;
    buildView(set->groups, view);
    view.set = set;
    viewIndex.insert(key, static_cast<int32_t>(viewsUsed));
    ++viewsUsed;
    return view;
}

int POBuildSetFilter::compare(SetView& group, SetView& candidate, int mode)
{
    const size_t ng = group.parts.size();
    const size_t nc = candidate.parts.size();
    bool inside = ng <= nc;    // the group lies inside the candidate
    bool contains = ng >= nc;  // the candidate lies inside the group
    const auto failed = [&] { return ((mode & 2) != 0 && !inside) || ((mode & 1) != 0 && !contains); };
    if (failed())
        return 0;
    // Pair each part of the side with fewer parts with the other side's part of the same
    // discrete part; one without a partner rules out both directions.
    const bool fromGroup = ng <= nc;
    const SetView& small = fromGroup ? group : candidate;
    const SetView& large = fromGroup ? candidate : group;
    for (size_t i = 0; i < small.parts.size(); ++i) {
        step(progress);
        const int32_t j = large.find(*storage, small.parts[i]);
        if (j < 0)
            return 0;
        const auto gi = fromGroup ? i : static_cast<size_t>(j);
        const auto ci = fromGroup ? static_cast<size_t>(j) : i;
        const dbm::fed_t& g = zonesOf(group, gi);
        const dbm::fed_t& c = zonesOf(candidate, ci);
        ++comparisonCount;
        const dbm::relation_t relation = g.relationMemberwise(c);
        if (relation != dbm::kSubset && relation != dbm::kEqual)
            inside = false;
        if (relation != dbm::kSuperset && relation != dbm::kEqual)
            contains = false;
        if (failed())
            return 0;
    }
    if (inside && contains)
        return 3;
    if (inside)
        return 2;
    return contains ? 1 : 0;
}

void POBuildSetFilter::scheduleBackward()
{
    POSetNode* current = currentSet != nullptr ? *currentSet : nullptr;
    if (backwardQueued || current == nullptr)
        return;
    backwardQueued = true;
    setkey_t key{current, PO_BACKWARD};
    if (!graph->isQueued(key)) {
        assert(next != nullptr && "the builder is not connected");
        next->put(&key);
        graph->markQueued(key);
    }
}

void POBuildSetFilter::settle(Group& group)
{
    POSetNode* current = currentSet != nullptr ? *currentSet : nullptr;
    const int32_t label = group.action == action::ALL_EXCEPT ? action::DEFAULT_CHOICE : group.action;
    // The group's lists of its parts in use are the lists of the set it may become.
    const std::span<const std::vector<POStoredState*>> lists(group.states.data(), group.used);
    SetView& own = ownView;
    buildView(lists, own);
    candidates.clear();
    graph->findByMask(group.mask, candidates);
    const auto link = [&](POSetNode* target) {
        if (current != nullptr)
            graph->addEdge(current, target, label);
    };

    const bool winning = maskHas(group.mask, winIndex);
    if (winning || maskHas(group.mask, loseIndex)) {
        POSetNode* target = nullptr;
        for (POSetNode* candidate : candidates) {
            smallStep(progress);
            if (compare(own, candidateView(candidate), 3) == 3) {
                target = candidate;
                break;
            }
        }
        if (target == nullptr) {
            target = graph->newSet(lists);
            if (winning)
                graph->markWinning(target);
            else
                graph->markLosing(target);
        }
        link(target);
        scheduleBackward();
        return;
    }

    POSetNode* witness = nullptr;
    bool witnessWins = false;
    POSetNode* exact = nullptr;
    for (POSetNode* candidate : candidates) {
        smallStep(progress);
        SetView& view = candidateView(candidate);
        if (graph->isWinning(candidate)) {
            const int relation = compare(own, view, 2);
            if (relation == 3) {
                exact = candidate;
            } else if (relation == 2) {
                witness = candidate;
                witnessWins = true;
            }
        } else if (graph->isLosing(candidate)) {
            const int relation = compare(own, view, 1);
            if (relation == 3) {
                exact = candidate;
            } else if (relation == 1) {
                witness = candidate;
                witnessWins = false;
            }
        } else if (compare(own, view, 3) == 3) {
            exact = candidate;
        }
        if (exact != nullptr)
            break;
    }

    bool decided = witness != nullptr;
    if (exact != nullptr) {
        link(exact);
        decided = decided || graph->isWinning(exact) || graph->isLosing(exact);
    } else {
        POSetNode* made = graph->newSet(lists);
        if (witness != nullptr && witnessWins) {
            graph->markWinning(made);
            graph->setWinningWitness(made, witness);
        } else if (witness != nullptr) {
            graph->markLosing(made);
            graph->setLosingWitness(made, witness);
        } else {
            setkey_t key{made, PO_FORWARD};
            if (!graph->isQueued(key)) {
                assert(next != nullptr && "the builder is not connected");
                next->put(&key);
                graph->markQueued(key);
            }
        }
        link(made);
    }
    if (decided)
        scheduleBackward();
}

void POBuildSetFilter::clearExploration()
{
    for (int32_t p : tracked)
        trackedMarks[static_cast<size_t>(p)] = 0;
    tracked.clear();
    for (int32_t a : played)
        playedMarks[static_cast<size_t>(a)] = 0;
    played.clear();
    defaultGroups.clear();
    // The groups go back to the pool with their lists emptied (records released) but kept.
    for (auto& group : groups)
        recycle(std::move(group));
    groups.clear();
    groupIndex.clear();
    partIndex.clear();
    partLocations.clear();
    partIntegers.clear();
    partCount = 0;
    discreteIndex.clear();
    viewsUsed = 0;
    viewIndex.clear();
    candidates.clear();
    deadlock.clear();
    forced.clear();
    backwardQueued = false;
}

void POBuildSetFilter::choicesOfSafety(ActionList& staying, ActionList& lost)
{
    staying.clear();
    lost.clear();
    const bool allForced = actions::isAllExcept(forced);
    // The default choice (waiting, or any action not told apart) loses when a report names
    // every choice but some exceptions (waiting is never one), and stays when nothing left
    // the set under "any action".
    if (allForced)
        lost.push_back(action::DEFAULT_CHOICE);
    else if (defaultGroups.empty())
        staying.push_back(action::DEFAULT_CHOICE);
    // The actions with a choice of their own: tracked, played, or with groups. Once tracked, an
    // action's groups hold all it reaches; untracked, it also reaches what the -2 groups hold.
    auto consider = [&](int32_t a) {
        if (a < 0 || scratch[static_cast<size_t>(a)] != 0)
            return;
        scratch[static_cast<size_t>(a)] = 1;
        if (actions::contains(forced, a)) {
            lost.push_back(a);
            return;
        }
        if (trackedMarks[static_cast<size_t>(a)] == 0 && !defaultGroups.empty())
            return;
        for (const auto& group : groups) {
            if (group->action == a)
                return;
        }
        staying.push_back(a);
    };
    for (int32_t a : tracked)
        consider(a);
    for (int32_t a : played)
        consider(a);
    for (const auto& group : groups)
        consider(group->action);
    for (int32_t a : tracked)
        scratch[static_cast<size_t>(a)] = 0;
    for (int32_t a : played)
        scratch[static_cast<size_t>(a)] = 0;
    for (const auto& group : groups)
        if (group->action >= 0)
            scratch[static_cast<size_t>(group->action)] = 0;
}

bool POBuildSetFilter::flush()
{
    applyDeadlocks();
    POSetNode* const exploring = currentSet != nullptr ? *currentSet : nullptr;
    if (exploring != nullptr && graph) {
        choicesOfSafety(exploring->stayingChoices, exploring->forcedChoices);
        // Staying in the set for ever wins only a safety objective; under a reachability
        // objective a forced choice (or one that may loop in the set) loses all the same.
        if (!safety)
            exploring->stayingChoices.clear();
        // A staying or a forced choice may decide the set: let the back-propagation see it.
        if (!exploring->stayingChoices.empty() || !exploring->forcedChoices.empty())
            scheduleBackward();
    }

    if (!defaultGroups.empty()) {
        // Actions met only in explicit lists are not tracked: the -2 groups hold what was reached
        // under them as well.
        std::vector<int32_t>& untracked = untrackedScratch;
        untracked.clear();
        for (const auto& group : groups) {
            const int32_t a = group->action;
            if (a < 0 || trackedMarks[static_cast<size_t>(a)] != 0 || scratch[static_cast<size_t>(a)] != 0)
                continue;
            scratch[static_cast<size_t>(a)] = 1;
            untracked.push_back(a);
        }
        for (int32_t a : untracked)
            scratch[static_cast<size_t>(a)] = 0;
        if (!untracked.empty())
            copyDefaultGroups(untracked);
    }

    if (!groups.empty()) {
        assert(graph && storage && "the builder needs the set graph and the state storage");
        // settle adds no group, so the list is stable.
        for (auto& group : groups) {
            step(progress);
            settle(*group);
        }
    }

    POSetNode* current = currentSet != nullptr ? *currentSet : nullptr;
    if (current != nullptr && graph && !deadlock.empty())
        graph->setDeadlockActions(current, deadlock);
    clearExploration();
    return true;
}

std::vector<std::vector<POStoredState*>> POBuildSetFilter::groupStates(int32_t choice, uint32_t mask) const
{
    std::vector<std::vector<POStoredState*>> out;
    for (const auto& group : groups) {
        if (group->action == choice && group->mask == mask) {
            out.assign(group->states.begin(), group->states.begin() + static_cast<std::ptrdiff_t>(group->used));
            break;
        }
    }
    return out;
}

} // namespace kolu
