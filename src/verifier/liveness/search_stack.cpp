/*
 * Keeps the current path of a depth-first search and detects when a new successor closes a cycle
 * with a state on it. put finds path entries with the same discrete part and lets closesCycle
 * propagate zones backwards around the loop. A proven cycle goes downstream as a pair of trace
 * indices; otherwise the successor becomes the new top, until pop moves its state to the passed
 * list. An entry is linked in the stack and the hash table at once, so both must change together.
 */
#include "verifier/liveness/search_stack.h"

#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/lists/passed_list.h"
#include "pipeline/stages/successor_filter.h"

#include <xxhash.h>

#include <cassert>

namespace {

uint32_t fold(uint64_t h) noexcept
{
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

DFSStack::Entry* entryOf(ChainedHashTable::Node* node) noexcept
{
    // The link is the first member of an entry.
    return reinterpret_cast<DFSStack::Entry*>(node);
}

} // namespace

DFSStack::DFSStack(PassedList& passed): passed(passed) {}

DFSStack::~DFSStack()
{
    // Moves the live entries to the spare list, so the loop below frees them too.
    clear();
    while (spare != nullptr) {
        Entry* e = spare;
        spare = e->below;
        delete e;
    }
}

DFSStack::Entry* DFSStack::newEntry()
{
    if (spare == nullptr)
        return new Entry();
    Entry* e = spare;
    spare = e->below;
    return e;
}

// Only forgets the state pointer: the caller must have released the state or taken it over first.
void DFSStack::freeEntry(Entry* e) noexcept
{
    e->state = nullptr;
    e->transition = Transition();
    e->guard.reset();
    e->below = spare;
    spare = e;
}

// The location hash seeds the integer hash. Zone and tag are left out, so put compares them
// itself.
uint32_t DFSStack::discreteHash(const SymbolicState& state) noexcept
{
    const uint32_t s = fold(XXH3_64bits_withSeed(state.locations.data(), state.locations.size() * sizeof(state.locations[0]), 0));
    return fold(XXH3_64bits_withSeed(state.intValues.data(), state.intValues.size() * sizeof(int32_t), s));
}

SymbolicState* DFSStack::topState() const noexcept
{
    return top == nullptr ? nullptr : top->state;
}

// Takes over the item's state and answers true whether it was pushed or closed a cycle. A closing
// state is not pushed but held in closing until the next put or clear.
bool DFSStack::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && "DFSStack expects a successor with a state");
    pipeline::PooledState s(item->state);
    closing.reset();
    const uint32_t hash = discreteHash(*s);
    for (ChainedHashTable::Node* node = table.chain(hash); node != nullptr; node = node->next) {
        if (node->hash != hash)
            continue;
        Entry* e = entryOf(node);
        // A free play's state (see model/strategy_interface.h) is not a bound one's.
        if (s->tag != e->state->tag || !s->equalsDiscrete(*e->state) || !s->zone.intersects(e->state->zone))
            continue;
        if (closesCycle(*e, *item)) {
            trace_t lasso{e->state->traceIndex, s->traceIndex};
            closing = std::move(s);
            if (next != nullptr)
                next->put(&lasso);
            return true;
        }
    }
    // Fetched while s still owns the state, so a failed allocation does not leak it.
    Entry* e = newEntry();
    e->link.hash = hash;
    e->state = s.release();
    e->transition = item->transition;
    e->guard = item->constraint;
    e->below = top;
    top = e;
    table.insert(&e->link);
    return true;
}

void DFSStack::pop()
{
    assert(top != nullptr && "DFSStack::pop on an empty stack");
    Entry* e = top;
    top = e->below;
    table.remove(&e->link);
    const pipeline::PooledState state(e->state);
    freeEntry(e);
    passed.add(state.get());
}

// Unlike pop, releases the states without adding them to the passed list.
void DFSStack::clear() noexcept
{
    while (top != nullptr) {
        Entry* e = top;
        top = e->below;
        table.remove(&e->link);
        e->state->release();
        freeEntry(e);
    }
    closing.reset();
}

void DFSStack::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::STRATEGY)
        pipeline::stages::setCheckedStrategy(strategy, value);
}

// Cuts x to the points of state where the strategy permits the transition, using a clone because
// restrictSuccessor edits a whole state. A refusal empties x.
void DFSStack::keepStrategyMoves(const SymbolicState& state, Transition transition, dbm::fed_t& x)
{
    StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, state);
    if (ruling == nullptr || !transition.isControllable() || x.isEmpty())
        return;
    const pipeline::PooledState scratch(state.clone());
    scratch->zone = x;
    if (ruling->restrictSuccessor(*scratch, transition))
        x = scratch->zone;
    else
        x.setEmptyWithDimension(x.getDimension());
}

void DFSStack::past(SymbolicState& state, dbm::fed_t& x)
{
    if (state.forbidsDelay())
        return;
    System* system = state.getSystem();
    bool stopped = false;
    if (system->hasStopWatches) {
        // Two elements per started block of 32 clocks: 33 clocks give 2 * (64 / 32) = 4. assign
        // also wipes the previous state's bits.
        stoppedClocks.assign(2 * ((system->clocks.size() + 31) / 32), 0);
        SymbolicEvalContext context(&state);
        stopped = system->computeStoppedClocks(context, stoppedClocks.data());
    }
    if (stopped)
        x.downWithStopped(stoppedClocks.data());
    else
        x.down();
}

bool DFSStack::closesCycle(const Entry& entry, const Successor& successor)
{
    fixpointRounds = 0;
    SymbolicState* s = successor.state;
    if (entry.state->zone.isIncludedIn(s->zone))
        return true;
    dbm::fed_t w = s->zone;
    w &= entry.state->zone;
    if (w.isEmpty())
        return false;

    struct Release // empties the scratch list on every way out, errors included
    {
        std::vector<Link>& links;
        ~Release() { links.clear(); }
    } release{links};

    links.clear();
    links.push_back(Link{successor.transition, s, std::move(w), successor.constraint.get()});
    // Link 0 is the successor and also stands for the entry, so the walk stops above it. With
    // entry, A, B on the stack, links holds successor, B, A.
    for (const Entry* t = top; t != nullptr && t != &entry; t = t->below) {
        const Link& l = links.back();
        dbm::fed_t x = l.federation;
        past(*l.state, x);
        t->state->stepBack(l.transition, x, l.guard);
        x &= t->state->zone;
        keepStrategyMoves(*t->state, l.transition, x);
        links.push_back(Link{t->transition, t->state, std::move(x), t->guard.get()});
    }

    // Every step either proves the cycle (the narrowed set is stable) or strictly shrinks a
    // federation; the number of steps is bounded by roundLimit full turns of the cycle.
    const size_t n = links.size();
    size_t prev = n - 1;
    size_t cur = 0;
    dbm::fed_t x;
    for (;;) {
        x = links[prev].federation;
        past(*links[prev].state, x);
        links[cur].state->stepBack(links[prev].transition, x, links[prev].guard);
        keepStrategyMoves(*links[cur].state, links[prev].transition, x);
        // Each other link already lies within what can step into its predecessor in links, so this
        // one inclusion makes the whole cycle stable.
        if (links[cur].federation.isIncludedIn(x))
            return true;
        links[cur].federation &= x;
        // Must stop here, since an empty set would pass the inclusion test on a later step.
        if (links[cur].federation.isEmpty())
            return false;
        prev = cur;
        cur = cur + 1 == n ? 0 : cur + 1;
        // A turn ends when cur wraps to 0. Reaching the limit answers false, so put pushes the
        // state as if no cycle closed.
        if (cur == 0 && ++fixpointRounds >= roundLimit)
            return false;
    }
}
