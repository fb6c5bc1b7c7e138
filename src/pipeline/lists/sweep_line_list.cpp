/*
 * Stores symbolic states in buckets by progress vector and hands the waiting ones out bucket by
 * bucket, deleting what the sweep has passed. put finds or makes the state's bucket, compares the
 * state with that bucket's entries in the shared store, then inserts the remaining zones and
 * queues their references. get pops from the current bucket, sweeps it once its queue is empty and
 * moves on; read and write then act on the entry that get handed out last. The store, the order
 * and the measures arrive through setProperty, and prepare or clear must follow to make the
 * initial bucket, since put throws a Bug without one. Removed entries keep their memory until
 * their bucket is swept or drained, so queued references stay valid.
 */
#include "pipeline/lists/sweep_line_list.h"

#include "base/errors.h"
#include "dbm/fed.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/store/list_texts.h"

#include <iterator>
#include <typeinfo>

namespace {
// Equals the initial costBound of the class and means that no bound is set; pruned depends on the
// two staying equal.
constexpr int32_t noBound = (int32_t{1} << 30) - 1;

StateOrder<CSS::Reference>* makeOrder(int kind)
{
    switch (kind) {
    case 0: return new QueueOrder<CSS::Reference>();
    case 1: return new StackOrder<CSS::Reference>();
    case 2: return new PriorityOrder<CSS::Reference>();
    default: return nullptr;
    }
}
} // namespace

CSSSweepLinePassedWaitingList::CSSSweepLinePassedWaitingList()
    : current(buckets.end())
{}

CSSSweepLinePassedWaitingList::~CSSSweepLinePassedWaitingList()
{
    // The store is shared and may outlive this list, so the held entries must be let go here
    // explicitly.
    dropBuckets();
}

// ---- configuration ------------------------------------------------------------------

void CSSSweepLinePassedWaitingList::setProperty(const char* key, void* value)
{
    // Live orders get the setting here, but spares do not; makeBucket configures a spare again
    // when it reuses it.
    if (prototype)
        prototype->setProperty(key, value);
    for (Bucket& b : buckets)
        b.order->setProperty(key, value);

    using namespace pipeline;
    if (key == key::SYSTEM) {
        // Existing buckets keep vectors of the old measures, whose length may differ, so a prepare
        // or clear has to come before the next put.
        measures = progress::measuresOf(*static_cast<System*>(value));
    } else if (key == key::COLOR_STATE_SET) {
        // Entries of the old store cannot outlive it: drop them before switching.
        dropBuckets();
        css = static_cast<CSS*>(value)->shared_from_this();
    } else if (key == key::STATE_ORDER) {
        // Live buckets keep their old order; the new kind applies to buckets made from now on. A
        // kind outside 0 to 2 leaves no prototype, and clear then makes no bucket.
        prototype.reset(makeOrder(*static_cast<const int*>(value)));
        if (prototype) {
            // The priority function and randomise setting may have arrived before the order, so
            // the remembered values are replayed on the new prototype.
            if (priorityFunction != nullptr)
                prototype->setProperty(key::PRIORITYFUNCTION, fromStateFunction(priorityFunction));
            if (randomise != nullptr)
                prototype->setProperty(key::RANDOMISE, randomise);
        }
    } else if (key == key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        // The ids 1 and 2 must match the ones that getStatistic answers.
        addStatistic(1, list_texts::group, list_texts::size, list_texts::states);
        addStatistic(2, list_texts::group, list_texts::load, list_texts::states);
    } else if (key == key::MINCOST) {
        // clear resets this bound, so a value set before prepare is lost.
        costBound = *static_cast<const int*>(value);
    } else if (key == key::PRUNING) {
        costFunction = toStateFunction(value);
    } else if (key == key::PRIORITYFUNCTION) {
        priorityFunction = toStateFunction(value);
    } else if (key == key::RANDOMISE) {
        randomise = value;
    }
}

void CSSSweepLinePassedWaitingList::prepare()
{
    // Has to run first: it replaces all buckets, so the loop below reaches just the new initial
    // bucket.
    clear();
    for (Bucket& b : buckets)
        b.order->prepare();
}

void CSSSweepLinePassedWaitingList::finish()
{
    clear();
    for (Bucket& b : buckets)
        b.order->finish();
}

void CSSSweepLinePassedWaitingList::clear()
{
    dropBuckets();
    costBound = noBound;
    if (!css || !prototype)
        return; // not configured yet: the initial bucket is made once store and order exist
    // The minimum vector comes first, so that states with greater progress get their buckets
    // behind it.
    current = makeBucket(buckets.end(), progress::minimum(measures.size()));
}

// ---- buckets ------------------------------------------------------------------------

CSSSweepLinePassedWaitingList::Buckets::iterator
CSSSweepLinePassedWaitingList::makeBucket(Buckets::iterator pos, const progress::Vector& vector)
{
    // A deleted bucket of the same order kind is reused with its colours (it holds no entry of
    // them any more) and its buffers, so that passing through many progress values neither
    // allocates nor uses up colours of the store.
    if (!spares.empty() && typeid(*spares.front().order) == typeid(*prototype)) {
        buckets.splice(pos, spares, spares.begin());
        Buckets::iterator made = std::prev(pos);
        made->vector = vector;
        // Settings may have changed while the bucket lay among the spares, where setProperty does
        // not reach.
        configureOrder(*made->order);
        return made;
    }
    // The front spare has another order kind than the prototype, or there is none, so the spares
    // are given up and a new bucket takes two new colours.
    spares.clear();
    Bucket bucket;
    bucket.vector = vector;
    bucket.order.reset(prototype->clone());
    configureOrder(*bucket.order);
    bucket.ordinary = css->newColour();
    bucket.persistent = css->newColour();
    bucket.colours = ColourSet{bucket.ordinary, bucket.persistent};
    auto made = buckets.insert(pos, std::move(bucket));
    made->order->prepare();
    return made;
}

void CSSSweepLinePassedWaitingList::configureOrder(Order& order) const
{
    if (priorityFunction != nullptr)
        order.setProperty(pipeline::key::PRIORITYFUNCTION, pipeline::fromStateFunction(priorityFunction));
    order.setProperty(pipeline::key::RANDOMISE, randomise);
}

CSSSweepLinePassedWaitingList::Buckets::iterator CSSSweepLinePassedWaitingList::bucketOf(SymbolicState& state)
{
    progress::evaluate(measures, state, scratch);
    Buckets::iterator from, to;
    // The current bucket splits the search: progress at or above it is looked up from there on,
    // anything else before it. With one measure, buckets 1, 4, 7 and current 4, progress 5 stops
    // at 7 and gets a new bucket before it; progress 2 reaches the end of its range and gets one
    // before 4.
    if (progress::greaterOrEqual(scratch, current->vector)) {
        from = current;
        to = buckets.end();
    } else {
        from = buckets.begin();
        to = current;
    }
    Buckets::iterator b = from;
    while (b != to && !progress::greaterOrEqual(b->vector, scratch))
        ++b;
    if (b != to && b->vector == scratch)
        return b;
    return makeBucket(b, scratch);
}

void CSSSweepLinePassedWaitingList::sweep(Bucket& bucket)
{
    // Compacts in place: kept never runs ahead of the read position, so no unread entry is
    // overwritten. The bucket's order must already be empty, since the entries freed here could
    // otherwise still be queued.
    size_t kept = 0;
    for (CSS::Reference r : bucket.entries) {
        const uint32_t colour = CSS::colourOf(r);
        if (colour == bucket.persistent) {
            bucket.entries[kept++] = r;
            continue;
        }
        if (colour != 0)
            css->setColour(r, 0); // held: stays allocated with colour 0
        css->letGo(r);            // colour 0: freed
    }
    bucket.entries.resize(kept);
}

void CSSSweepLinePassedWaitingList::drain(Bucket& bucket)
{
    // The queue is emptied before the entries are freed, so that it never holds a dangling
    // reference. Unlike sweep, drain frees persistent entries too.
    CSS::Reference r;
    while (bucket.order->pop(r)) {
        // Every popped entry is also in the bucket's entry list, which frees it below.
    }
    for (CSS::Reference e : bucket.entries) {
        if (CSS::colourOf(e) != 0)
            css->setColour(e, 0);
        css->letGo(e);
    }
    bucket.entries.clear();
}

void CSSSweepLinePassedWaitingList::dropBuckets()
{
    for (Bucket& b : buckets)
        drain(b);
    buckets.clear();
    spares.clear(); // their colours may belong to a store that is being replaced
    current = buckets.end();
    currentEntry = nullptr;
}

// ---- put ----------------------------------------------------------------------------

bool CSSSweepLinePassedWaitingList::pruned(const SymbolicState& state) const
{
    // The bound itself is already pruned: with a bound of 10, cost 10 is dropped and cost 9 is
    // kept.
    return costFunction != nullptr && costBound <= noBound - 1 && costFunction(state) >= costBound;
}

void CSSSweepLinePassedWaitingList::store(Bucket& bucket, const CSS::Key& key, const dbm::dbm_t& zone,
                                          SymbolicState& state, uint32_t colour, const SymbolicState& pushed)
{
    // If the insert throws, the bucket is unchanged; once it succeeds, the push_back below cannot
    // fail, so no held entry goes unlisted.
    bucket.entries.reserve(bucket.entries.size() + 1); // no throw after the insert
    CSS::Reference r = css->insert(key, zone, colour, true);
    r->traceIndex = state.traceIndex;
    r->storeFlag = state.storeFlag;
    bucket.entries.push_back(r);
    try {
        bucket.order->push(pushed, r);
    } catch (...) {
        css->setColour(r, 0); // not queued: it must not cover states; freed with the bucket
        throw;
    }
}

bool CSSSweepLinePassedWaitingList::put(Successor* successor)
{
    return guardedPut(successor, false);
}

bool CHSweepLinePassedWaitingList::put(Successor* successor)
{
    return guardedPut(successor, true);
}

bool CSSSweepLinePassedWaitingList::guardedPut(Successor* successor, bool hull)
{
    // The guard gives the state back on each early return or exception, until release hands it
    // over to the next stage.
    pipeline::PooledState s(successor->state);
    if (!css || current == buckets.end())
        throw Bug(list_texts::notReady);
    if (!(hull ? storeHull(*s) : storeExact(*s)))
        return false;
    if (next != nullptr) {
        s.release();
        next->put(successor);
    }
    return true;
}

bool CSSSweepLinePassedWaitingList::storeExact(SymbolicState& state)
{
    SymbolicState* s = &state;
    if (pruned(*s) || s->zone.isEmpty())
        return false;
    Buckets::iterator b = bucketOf(*s);
    // A bucket that is not at or above the current one lies behind the sweep. With current 4, a
    // state of progress 2 is stored as persistent, one of progress 4 or 5 as ordinary.
    bool persistent = !progress::greaterOrEqual(b->vector, current->vector);

    const CSS::Key key = CSS::makeKey(*s);
    const int32_t value = s->getOptimalityValue();
    for (CSS::Iterator it = css->find(key, b->colours); it;) {
        CSS::Reference r = it.reference();
        // The iterator moves on before r can be recoloured, so that it does not step from an entry
        // that has just left the searched colours.
        css->findNext(it);
        switch (css->relateAndEliminate(s->zone, value, r)) {
        case 1:
            // The new state replaces r, so it must inherit r's persistence; otherwise a state kept
            // for good would vanish with the next sweep. The colour has to be read before it is
            // set to 0.
            persistent = persistent || CSS::colourOf(r) == b->persistent;
            css->setColour(r, 0);
            break;
        case 2:
            return false;
        default:
            break;
        }
    }

    const uint32_t colour = persistent ? b->persistent : b->ordinary;
    s->zone.setMutable();
    const bool needsState = b->order->needsState();
    for (const dbm::dbm_t& z : s->zone) {
        if (!needsState) {
            store(*b, key, z, *s, colour, *s);
            continue;
        }
        // The order looks at the pushed state itself, so each zone is queued with a copy that
        // holds this zone alone.
        pipeline::PooledState copy(s->copy());
        copy->zone.assignZone(z);
        store(*b, key, z, *s, colour, *copy);
    }
    return true;
}

bool CSSSweepLinePassedWaitingList::storeHull(SymbolicState& state)
{
    SymbolicState* s = &state;
    if (pruned(*s) || s->zone.isEmpty())
        return false;
    // Reduces the federation to one zone, which is why storing only front() at the end is enough.
    s->zone.convexHull();
    Buckets::iterator b = bucketOf(*s);
    bool persistent = !progress::greaterOrEqual(b->vector, current->vector);

    const CSS::Key key = CSS::makeKey(*s);
    const int32_t value = s->getOptimalityValue();
    for (CSS::Iterator it = css->find(key, b->colours); it;) {
        CSS::Reference r = it.reference();
        css->findNext(it);
        const int relation = css->relateAndEliminate(s->zone, value, r);
        if (relation == 2)
            return false;
        // Whether r is merged or already covered by the new hull, it is removed below, which
        // leaves one entry per discrete state and bucket. A stored x in [0,1] and a new [3,4]
        // become a single [0,4].
        if (relation == 0)
            css->joinZone(s->zone, r);
        persistent = persistent || CSS::colourOf(r) == b->persistent;
        css->setColour(r, 0);
    }

    store(*b, key, s->zone.front(), *s, persistent ? b->persistent : b->ordinary, *s);
    return true;
}

// ---- get, read, write ---------------------------------------------------------------

bool CSSSweepLinePassedWaitingList::get(SymbolicStateReference*& out)
{
    if (current == buckets.end())
        return false;
    // The first pass runs from the current bucket to the end, the second from the first bucket on.
    // No state is added in between, so two passes reach every waiting state.
    for (int pass = 0; pass < 2; ++pass) {
        while (current != buckets.end()) {
            Bucket& b = *current;
            CSS::Reference r;
            while (b.order->pop(r)) {
                if (CSS::colourOf(r) != 0) {
                    currentEntry = r;
                    out = this;
                    return true;
                }
                // Removed while it waited: freed when the bucket is swept.
            }
            sweep(b);
            // The first bucket stays as the anchor of the list, and a bucket with persistent
            // entries stays because new states must still be compared with them.
            if (current == buckets.begin() || css->count(b.persistent) != 0) {
                ++current;
            } else {
                assert(b.entries.empty() && "a bucket without persistent entries holds none after its sweep");
                // current steps on before the splice, because the passed node moves to the other
                // list. It goes to the front, where makeBucket looks for a spare.
                Buckets::iterator passed = current++;
                spares.splice(spares.begin(), buckets, passed);
            }
        }
        current = buckets.begin(); // regressive states may wait in buckets already passed
    }
    currentEntry = nullptr;
    return false;
}

int32_t CSSSweepLinePassedWaitingList::read(SymbolicState& state)
{
    assert(currentEntry != nullptr && "read without a waiting state");
    css->read(currentEntry, state);
    state.traceIndex = currentEntry->traceIndex;
    state.storeFlag = currentEntry->storeFlag;
    return state.traceIndex;
}

void CSSSweepLinePassedWaitingList::write(bool remove)
{
    assert(currentEntry != nullptr && "write without a waiting state");
    // A put between get and write may have removed this entry already. Its colour is then 0, so
    // the test fails and nothing is done; persistent entries are also left stored.
    if (remove && CSS::colourOf(currentEntry) == current->ordinary)
        css->setColour(currentEntry, 0); // held until the bucket is swept
}

// ---- figures ------------------------------------------------------------------------

size_t CSSSweepLinePassedWaitingList::size() const
{
    size_t n = 0;
    // Counts queued references, including entries removed while they waited. If a new state
    // replaces one waiting entry, this gives 2, while statistic 1 counts 1 stored state.
    for (const Bucket& b : buckets)
        n += b.order->size();
    return n;
}

int64_t CSSSweepLinePassedWaitingList::getStatistic(int32_t id)
{
    if (id == 1) {
        uint64_t n = 0;
        for (const Bucket& b : buckets)
            n += css->count(b.ordinary) + css->count(b.persistent);
        return static_cast<int64_t>(n);
    }
    if (id == 2)
        return static_cast<int64_t>(size());
    throw Bug(list_texts::unknownStatistic);
}

std::vector<progress::Vector> CSSSweepLinePassedWaitingList::bucketVectors() const
{
    std::vector<progress::Vector> out;
    for (const Bucket& b : buckets)
        out.push_back(b.vector);
    return out;
}

uint64_t CSSSweepLinePassedWaitingList::storedIn(const progress::Vector& vector) const
{
    for (const Bucket& b : buckets)
        if (b.vector == vector)
            return css->count(b.ordinary) + css->count(b.persistent);
    // Also the answer for a bucket that was deleted after its sweep, so 0 does not show that the
    // bucket exists.
    return 0;
}

uint64_t CSSSweepLinePassedWaitingList::persistentIn(const progress::Vector& vector) const
{
    for (const Bucket& b : buckets)
        if (b.vector == vector)
            return css->count(b.persistent);
    return 0;
}
