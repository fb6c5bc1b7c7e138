// KoluStorageStateSet: the queries of code that reads a solved game (actions,
// lookups for symbolic and concrete states), the merging of records after a
// search and the restarts of the cooperative, Büchi and time-optimal searches.
//
// Zones of records are decoded into states from the system's pool; every
// operation gives its state back on the way out, exceptions included.

#include "games/state_set.h"

#include "dbm/dbm.h"
#include "games/keys.h"
#include "games/waiting_list.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"
#include "pipeline/storage/discrete_storage.h"
#include "pipeline/storage/zone_storage.h"

#include <cassert>
#include <cstdint>
#include <vector>

namespace kolu {

namespace {

/** Every record in the table, in table order: for walks that remove records. */
std::vector<KoluStateSet::state_t*> recordsOf(const ChainedHashTable& table)
{
    std::vector<KoluStateSet::state_t*> records;
    records.reserve(table.size());
    ChainedHashTable::Iterator it(table);
    ChainedHashTable::Node* node;
    while (it.next(node))
        records.push_back(static_cast<KoluStateSet::state_t*>(node));
    return records;
}

} // namespace

// ---- helpers ------------------------------------------------------------------------------

bool KoluStorageStateSet::lookUp(const DiscreteState& state, Hashes& hashes, uint64_t& locations,
                                 uint64_t& integers)
{
    // A miss on either vector ends the lookup with false. By then hashes is already filled, but
    // locations and integers keep the caller's values, so read them only after true.
    hashes = hashesOf(state);
    const storage::StoreResult ints = discreteStorage->storeIntegers(state, hashes.integers, true);
    if (!ints.found)
        return false;
    const storage::StoreResult locs = discreteStorage->storeLocations(state, hashes.locations, true);
    if (!locs.found)
        return false;
    locations = locs.id;
    integers = ints.id;
    return true;
}

// Evaluating the predicate narrows state.zone in place, so the zone is loaded first and the
// narrowed result is read back from the state. On false, part keeps its old value: callers empty
// the federation beforehand. They also pass a copy of the zone, since the state's own is
// overwritten.
bool KoluStorageStateSet::partWhere(Expression* predicate, SymbolicState& state, const dbm::fed_t& zone,
                                    dbm::fed_t& part)
{
    if (predicate == nullptr)
        return false;
    state.zone = zone;
    SymbolicEvalContext context(&state);
    if (predicate->evaluate(context) == 0 || state.zone.isEmpty())
        return false;
    part = state.zone;
    return true;
}

// The BACKWARD flag keeps a record from being queued twice: a second call returns before it
// touches the sink. Unlike requestBackward, this does not test for null or STORED, so callers
// check STORED first.
void KoluStorageStateSet::queueBackward(state_t* record, pipeline::Sink<waitingkey_t>& sink)
{
    if (record->has(flag::BACKWARD))
        return;
    record->flags |= flag::REFERENCED | flag::BACKWARD;
    waitingkey_t key;
    key.state = record;
    key.direction = BACKWARD_ENTRY;
    sink.put(&key);
}

// ---- queries ------------------------------------------------------------------------------

std::shared_ptr<KoluStateSet::actionlist_t> KoluStorageStateSet::actions(state_t* record, bool winningSide,
                                                                         bool allEdges, bool exclusive)
{
    const pipeline::PooledState state(system->newSymbolicState());
    decode(record, *state);
    // The part still open to the asking side: the zone minus winning for the opponent (winningSide
    // true), minus losing for the controller. With zone [0,5] and winning [0,1] the opponent keeps
    // (1,5]. If nothing remains, the caller gets a null pointer, not an empty list.
    dbm::fed_t remaining = state->zone;
    remaining.subtract(winningSide ? record->winning : record->losing);
    if (remaining.isEmpty())
        return {};

    auto list = std::make_shared<actionlist_t>();
    list->locations = record->locations;
    list->integers = record->integers;
    list->keyHash = record->hash;
    // allEdges drops the controllability test: the controller's side then takes every edge, the
    // opponent's side none.
    if (!(allEdges && winningSide)) {
        for (const edge_t* e : record->outgoing) {
            if (!allEdges && e->transition.isControllable() == winningSide)
                continue;
            const state_t* target = e->target;
            // Only the target's part outside the same side's federation is worth reaching. With
            // target zone [3,5] and losing [4,5], the controller aims at [3,4); a target that is
            // losing throughout gives no entry.
            dbm::fed_t part = zoneOf(target);
            part.subtract(winningSide ? target->winning : target->losing);
            if (part.isEmpty())
                continue;
            state->stepBack(e->transition, part);
            // The predecessor knows the guard but not what this record has already lost, so it is
            // cut to the part still open.
            part.intersect(remaining);
            if (part.isEmpty())
                continue;
            // Exclusive entries are disjoint: each edge takes its part away from the later edges
            // and from waiting. The result therefore depends on list order, which starts with the
            // edge added last.
            if (exclusive)
                remaining.subtract(part);
            list->entries.emplace_back(e->transition, part);
        }
    }
    // The entry with an empty transition means waiting. Without exclusive it covers the whole open
    // part and overlaps the edges; with exclusive it gets only the rest, e.g. (1,5] when an edge
    // took [0,1] of [0,5], and is missing when the edges took everything.
    if (!remaining.isEmpty())
        list->entries.emplace_back(Transition(), remaining);
    return list;
}

// Every zone of the state must fit into the zone of one single record. With records [0,2] and
// [3,5], a state on [1,4] gives null, and pieces are never put together from several records. A
// state without any zone matches the first record of its discrete state.
KoluStateSet::state_t* KoluStorageStateSet::findIncluding(const SymbolicState& state)
{
    Hashes hashes;
    uint64_t locations = 0, integers = 0;
    if (!lookUp(state, hashes, locations, integers))
        return nullptr;
    for (ChainedHashTable::Node* n = table.chain(hashes.key); n != nullptr; n = n->next) {
        auto* r = static_cast<state_t*>(n);
        // A chain can mix discrete states, and equal hashes do not prove equal vectors, so the
        // stored ids have the last word.
        if (r->hash != hashes.key || r->locations != locations || r->integers != integers)
            continue;
        bool included = true;
        for (const dbm::dbm_t& z : state.zone) {
            const dbm::relation_t rel = zoneStorage->relation(z, r->zone);
            if (rel != dbm::kSubset && rel != dbm::kEqual) {
                included = false;
                break;
            }
        }
        if (included)
            return r;
    }
    return nullptr;
}

KoluStateSet::state_t* KoluStorageStateSet::findConcrete(const ConcreteState& state)
{
    Hashes hashes;
    uint64_t locations = 0, integers = 0;
    if (!lookUp(state, hashes, locations, integers))
        return nullptr;
    const double* point = state.clockValues();
    // The first candidate of each kind, best kind first.
    state_t* decidedWithEdges = nullptr;
    state_t* decided = nullptr;
    state_t* withEdges = nullptr;
    state_t* first = nullptr;
    dbm::dbm_t zone;
    for (ChainedHashTable::Node* n = table.chain(hashes.key); n != nullptr; n = n->next) {
        auto* r = static_cast<state_t*>(n);
        if (r->hash != hashes.key || r->locations != locations || r->integers != integers)
            continue;
        zoneStorage->unpack(zone, r->zone);
        if (!zone.containsPoint(point, dimension))
            continue;
        // What counts is whether the point itself is decided, not whether the record has some
        // decided part: at x = 1.5, losing [0,1] does not help.
        const bool known = r->winning.containsPoint(point, dimension) || r->losing.containsPoint(point, dimension);
        const bool edges = !r->outgoing.empty();
        if (known && edges && decidedWithEdges == nullptr)
            decidedWithEdges = r;
        if (known && decided == nullptr)
            decided = r;
        if (edges && withEdges == nullptr)
            withEdges = r;
        if (first == nullptr)
            first = r;
    }
    // The choice waits for the end of the chain because a later record may be of a better kind. At
    // x = 1.5, a record with edges but no verdict loses to a later one whose winning part is
    // [1,2]. The result is null when no zone holds the point.
    if (decidedWithEdges != nullptr)
        return decidedWithEdges;
    if (decided != nullptr)
        return decided;
    return withEdges != nullptr ? withEdges : first;
}

// ---- merging after a search ------------------------------------------------------------------

void KoluStorageStateSet::mergeDuplicates(bool /*silent*/)
{
    dbm::dbm_t zone;
    // Records of one discrete state share their hash and so their bucket, which is why partners
    // are sought only further along the same chain.
    for (size_t b = 0; b < table.getBucketCount(); ++b) {
        ChainedHashTable::Node* head = table.bucket(b);
        for (ChainedHashTable::Node* n = head; n != nullptr; n = n->next) {
            auto* p = static_cast<state_t*>(n);
            // MARK says that an earlier record of this bucket has already united this one with its
            // partners.
            if (p->has(flag::MARK))
                continue;
            bool any = false;
            for (ChainedHashTable::Node* m = p->next; m != nullptr; m = m->next) {
                auto* q = static_cast<state_t*>(m);
                if (q->locations != p->locations || q->integers != p->integers)
                    continue;
                any = true;
                // p collects the unions first and may for now reach beyond its own zone; the last
                // pass over the chain cuts it back.
                p->winning.unionWith(q->winning);
                p->losing.unionWith(q->losing);
                p->accepting.unionWith(q->accepting);
            }
            if (!any)
                continue;
            // Every record of the discrete state keeps the united federations within its own zone.
            for (ChainedHashTable::Node* m = p; m != nullptr; m = m->next) {
                auto* q = static_cast<state_t*>(m);
                if (q->locations != p->locations || q->integers != p->integers)
                    continue;
                if (q != p) {
                    q->winning = p->winning;
                    q->losing = p->losing;
                    q->accepting = p->accepting;
                }
                q->flags |= flag::MARK;
            }
            // Cutting needs a pass of its own, as p is the source of the copies: cut earlier, it
            // would lose parts that others need. For zones [0,2] and [1,5] with winning [0,1] and
            // [4,5], the first keeps [0,1] and the second gets [1,1] and [4,5].
            for (ChainedHashTable::Node* m = p; m != nullptr; m = m->next) {
                auto* q = static_cast<state_t*>(m);
                if (q->locations != p->locations || q->integers != p->integers)
                    continue;
                zoneStorage->unpack(zone, q->zone);
                q->winning.intersectZone(zone);
                q->losing.intersectZone(zone);
                q->accepting.intersectZone(zone);
            }
        }
        // Marks are cleared per bucket, so none is left to make a later merge skip a record.
        for (ChainedHashTable::Node* n = head; n != nullptr; n = n->next)
            static_cast<state_t*>(n)->flags &= ~flag::MARK;
    }
}

// ---- restarts ---------------------------------------------------------------------------------

void KoluStorageStateSet::reseedCooperative(pipeline::Sink<waitingkey_t>& sink, bool markGoal, Expression* goal,
                                            bool markAvoid, Expression* avoid)
{
    const std::vector<state_t*> records = recordsOf(table);
    // All records are reset before any is queued. In a single loop, the reset of a later record
    // would wipe the BACKWARD and PRIORITY flags it had just received as a source.
    for (state_t* r : records) {
        r->winning.setEmptyWithDimension(dimension);
        r->losing.setEmptyWithDimension(dimension);
        r->accepting.setEmptyWithDimension(dimension);
        r->flags = (r->flags & (flag::GOAL | flag::AVOID)) | flag::STORED;
    }
    const pipeline::PooledState state(system->newSymbolicState());
    for (state_t* r : records) {
        // Either flag is enough here; records with neither stay empty and are queued only as
        // sources of others.
        if (!r->has(flag::GOAL | flag::AVOID))
            continue;
        decode(r, *state);
        const dbm::fed_t z = state->zone;
        bool changed = false;
        if (r->has(flag::AVOID)) {
            // Avoid is evaluated before goal so that losing can be taken out of winning. For zone
            // [0,5], goal x <= 2 and avoid x >= 2, losing is [2,5] and winning [0,2).
            partWhere(avoid, *state, z, r->losing);
            changed = markAvoid;
        }
        if (r->has(flag::GOAL)) {
            if (partWhere(goal, *state, z, r->winning))
                r->winning.subtract(r->losing);
            if (buchi)
                r->accepting = r->winning;
            changed |= markGoal;
        }
        // A record covered by both federations, like [0,2) and [2,5] over [0,5], has nothing left
        // to propagate into and is not queued itself. Its sources still are if it changed.
        dbm::fed_t rest = z;
        rest.subtract(r->winning).subtract(r->losing);
        if (rest.isEmpty()) {
            r->flags |= flag::DECIDED;
        } else if (changed && r->has(flag::STORED)) {
            r->flags |= flag::PRIORITY;
            queueBackward(r, sink);
        }
        if (!changed)
            continue;
        for (const edge_t* e : r->incoming) {
            state_t* source = e->source;
            // Sources decided so far are skipped. One that the walk decides only later may already
            // be queued, so the set of queued records can depend on table order.
            if (!source->has(flag::STORED) || source->has(flag::DECIDED))
                continue;
            source->flags |= flag::PRIORITY;
            queueBackward(source, sink);
        }
    }
}

// Cuts each goal's accepting part to what was won, queues the sources of the goals that remain,
// and answers whether another round is needed. When it is, winning starts empty again.
bool KoluStorageStateSet::buchiIteration(bool queueAvoid, WaitingList& waiting)
{
    bool changed = false;
    ChainedHashTable::Iterator it(table);
    ChainedHashTable::Node* node;
    while (it.next(node)) {
        auto* r = static_cast<state_t*>(node);
        if (r->has(flag::GOAL)) {
            const dbm::fed_t before = r->accepting;
            r->accepting.intersect(r->winning);
            // A goal whose accepting part vanished, such as [2,3] cut by winning [0,1], stops
            // being a goal. Its sources are not queued on its account.
            if (r->accepting.isEmpty()) {
                r->flags &= ~flag::GOAL;
                if (goalCounter != nullptr)
                    goalCounter->erase(r);
                changed = true;
                continue;
            }
            bool queued = false;
            for (const edge_t* e : r->incoming) {
                state_t* source = e->source;
                if (source->has(flag::STORED) && !source->has(flag::BACKWARD)) {
                    queueBackward(source, waiting);
                    queued = true;
                }
            }
            // The exact comparison runs only until a first change is known, and only if this goal
            // newly queued a source.
            if (queued && !changed)
                changed = before.relationExact(r->accepting) == dbm::kSuperset;
        } else if (queueAvoid && r->has(flag::STORED) && r->has(flag::AVOID)) {
            queueBackward(r, waiting);
        }
    }
    // No change means the iteration has settled, so the backward entries queued above are dropped
    // again. Forward entries stay in the list.
    if (!changed) {
        waiting.clearBackward();
        return false;
    }
    // Something changed, but with no entry of either direction there is nothing to run another
    // round on.
    if (waiting.size() == 0)
        return false;
    if (winCounter != nullptr)
        winCounter->clear();
    // Winning is emptied in a second walk because the first still needs it for the cuts. Accepting
    // is left alone, as it carries the result into the next round.
    ChainedHashTable::Iterator again(table);
    while (again.next(node)) {
        auto* r = static_cast<state_t*>(node);
        r->winning.setEmptyWithDimension(dimension);
        // FORWARD and BACKWARD must survive because they stand for entries still in the list;
        // without them a record could be queued twice. DECIDED, PRIORITY and the rest go.
        r->flags = (r->flags & (flag::REFERENCED | flag::FORWARD | flag::BACKWARD | flag::GOAL | flag::AVOID)) |
                   flag::STORED;
    }
    return true;
}

// Cuts every zone to the time bound, evaluates goal and avoid anew on the cut zones, and returns a
// new list holding the backward entries to start from. The caller owns that list.
std::unique_ptr<WaitingList> KoluStorageStateSet::restrictTime(uint32_t clock, int32_t bound, Expression* offset,
                                                               Expression* goal, Expression* avoid)
{
    std::unique_ptr<WaitingList> list(makeAutomaticWaitingList());
    list->setProperty(key::STATESET, static_cast<KoluStateSet*>(this));

    const pipeline::PooledState state(system->newSymbolicState());
    dbm::dbm_t stored;
    // The walk runs over a snapshot and removes at most the record at hand, so the pointers still
    // ahead stay valid.
    for (state_t* r : recordsOf(table)) {
        decode(r, *state);
        int64_t c = 0;
        if (offset != nullptr) {
            SymbolicEvalContext context(state.get());
            c = offset->evaluate(context);
            state->zone = zoneOf(r);  // the evaluation may have narrowed it
        }
        dbm::fed_t z = state->zone;
        // x_clock - x_0 <= bound - c; a limit beyond the largest bound leaves the zone as it is.
        const int64_t limit = int64_t{bound} - c;
        bool empty = false;
        if (limit < -int64_t{dbm::kInfinityValue} + 1)
            empty = true;
        else if (limit < dbm::kInfinityValue)
            empty = !z.constrain(clock, 0, dbm::boundLe(static_cast<int32_t>(limit)));

        if (empty) {
            // The edges go first, so no neighbour keeps one to a removed record. The initial
            // record survives without edges and keeps its old zone.
            deleteEdges(r);
            if (r != initial)
                removeRecord(r);
            continue;
        }
        // Store the constrained zone before letting the old one go: they may be the same.
        assert(z.size() == 1 && "a constrained zone stays one zone");
        const dbm::dbm_t& member = z.front();
        const uint64_t id = zoneStorage->store(member, zoneHash(member));
        zoneStorage->release(r->zone);
        r->zone = id;
        r->flags &= ~flag::DECIDED;

        // Both federations are made anew from the cut zone: what the last bound's propagation
        // left may reach beyond the new bound (a winning federation kept there reads as spare
        // time to the next tightening), and a predicate that no longer holds anywhere in the
        // cut zone leaves its federation empty.
        r->winning.setEmptyWithDimension(dimension);
        r->losing.setEmptyWithDimension(dimension);
        if (!r->has(flag::GOAL | flag::AVOID))
            continue;
        // Both flags must be earned again, since a predicate may hold only in the part that was
        // cut off.
        r->flags &= ~(flag::GOAL | flag::AVOID);
        const bool goalHolds = partWhere(goal, *state, z, r->winning);
        if (goalHolds)
            r->flags |= flag::GOAL;
        const bool avoidHolds = partWhere(avoid, *state, z, r->losing);
        if (avoidHolds)
            r->flags |= flag::AVOID;
        // Where both predicates hold, avoid wins: on [0,3] with goal x <= 1 and avoid x >= 1,
        // winning is [0,1) and losing [1,3].
        r->winning.subtract(r->losing);
        if (!goalHolds && !avoidHolds)
            continue;
        if (r->has(flag::STORED)) {
            r->flags |= flag::PRIORITY;
            queueBackward(r, *list);
        }
        // Sources are queued too, but without PRIORITY, which here only the goal or avoid record
        // itself receives.
        for (const edge_t* e : r->incoming) {
            state_t* source = e->source;
            if (source->has(flag::STORED))
                queueBackward(source, *list);
        }
    }

    // Records cut off from the graph are gone for good, except the initial one.
    for (state_t* r : recordsOf(table)) {
        // This needs a fresh snapshot after the whole walk: deleting the edges of an emptied
        // record can strand a neighbour that was visited before it.
        if (r != initial && r->incoming.empty() && r->outgoing.empty())
            removeRecord(r);
    }
    return list;
}

} // namespace kolu
