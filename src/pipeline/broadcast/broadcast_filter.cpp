/*
 * Holds broadcast sends back until the end of a batch, so that combinations of receivers can be
 * compared across proposals of the same send. put passes other successors straight to the base
 * filter; propose splits a send's zone by the receivers' clock guards and stores the result as a
 * Proposal. An empty item triggers flush, and emitAll then trims overlaps, asks the strategy and
 * applies what is left. Combinations belong to store and circulate through freeList, while each
 * waiting proposal owns one pooled state. The system must be set before sends arrive.
 */
#include "pipeline/broadcast/broadcast_filter.h"

#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"
#include "pipeline/stages/successor_filter.h"

#include <algorithm>
#include <cassert>
#include <utility>

// Proposals that were never flushed still hold pooled states, which have to be given back.
SuccessorFilterBroadcast::~SuccessorFilterBroadcast() { discardAll(); }

void SuccessorFilterBroadcast::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        system = static_cast<System*>(value);
        // One edge per process and the terminating null: 4 processes give 5 entries.
        edgeCapacity = system == nullptr ? 0 : static_cast<int64_t>(system->processes.size()) + 1;
    }
    SuccessorFilter::setProperty(key, value);
}

bool SuccessorFilterBroadcast::isBroadcastSend(int32_t value) const noexcept
{
    // A positive value is a send on the channel with that id, while 0 means no synchronisation and
    // a negative value a receive. The range is tested before channelById is called.
    return value > 0 && system != nullptr && static_cast<size_t>(value) <= system->channelCount() &&
           system->channelById(value).broadcast;
}

bool SuccessorFilterBroadcast::put(Successor* item)
{
    if (item == nullptr || item->transition.isEmpty()) {
        // What becomes of an end-of-batch item's state is ours to decide: it is released.
        if (item != nullptr && item->state != nullptr)
            item->state->release();
        return flush();
    }
    // Guards the state while the synchronisation is evaluated: if that throws, the state goes back
    // to its pool.
    pipeline::PooledState state(item->state);
    SymbolicEvalContext context(state.get());
    const Edge* first = item->transition[0];
    const int32_t value = first->sync ? first->sync->evaluate(context) : 0;
    state.release(); // the put that follows holds it
    if (!isBroadcastSend(value))
        return SuccessorFilter::put(item);
    return propose(item, value);
}

// Hands out a cleared combination, a recycled one if there is any. store keeps ownership
// throughout; freeList and the queues hold plain pointers.
SuccessorFilterBroadcast::Combination* SuccessorFilterBroadcast::newCombination()
{
    Combination* c;
    if (!freeList.empty()) {
        c = freeList.back();
        freeList.pop_back();
    } else {
        store.push_back(std::make_unique<Combination>());
        c = store.back().get();
    }
    // Filling with nulls keeps the array terminated whatever it held before. The minimum of 2
    // leaves room for a sender and its null.
    c->edges.assign(static_cast<size_t>(std::max<int64_t>(edgeCapacity, 2)), nullptr);
    c->count = 0;
    c->guard.reset();
    c->zone.setEmptyWithDimension(1);
    return c;
}

// The caller must drop its own pointer and recycle a combination once only, or two users would
// later get the same one.
void SuccessorFilterBroadcast::recycle(Combination* c) noexcept
{
    c->guard.reset();
    c->zone.setEmptyWithDimension(1);
    freeList.push_back(c);
}

void SuccessorFilterBroadcast::append(Combination* c, Edge* e) noexcept
{
    // One entry stays reserved for the null: with 5 entries, the fourth edge is the last that
    // fits.
    assert(c->count + 1 < c->edges.size() && "more edges in a broadcast than processes");
    c->edges[c->count++] = e;
    c->edges[c->count] = nullptr;
}

// Returns false when the sender's guard, the constraint or the strategy leaves nothing. A send
// with receivers returns true and yields its successors only at the next flush. Each receiver can
// at most double the combinations, so three receivers give up to 8.
bool SuccessorFilterBroadcast::propose(Successor* item, int32_t channel)
{
    pipeline::PooledState state(item->state);
    const Transition transition = item->transition;
    SymbolicEvalContext context(state.get());
    scratch.clear();
    Edge* sender = transition[0];
    // The sender's guard narrows the zone first, so the split below covers only valuations in
    // which the send can happen.
    if (!sender->evalClockGuard(context) || (item->constraint && item->constraint->evaluate(context) == 0))
        return false;
    if (transition.size() == 2) { // a send without receivers
        StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, *state);
        if (ruling != nullptr && transition.isControllable() && !ruling->restrictSuccessor(*state, transition))
            return false;
        state.release();
        return applyTransition(item); // holds the state itself
    }
    try {
        Combination* start = newCombination();
        scratch.push_back(start);
        // The zone moves into the first combination. From here on the state's own zone is a work
        // area in which guards are evaluated, while its discrete part stays as it was.
        std::swap(start->zone, state->zone);
        append(start, sender);
        start->guard = item->constraint;

        for (size_t k = 1; k + 1 < transition.size(); ++k) {
            Edge* e = transition[k];
            const int32_t value = e->sync ? e->sync->evaluate(context) : 0;
            nextQueue.clear();
            for (Combination* c : scratch) {
                // Evaluating a guard narrows the state's zone, so each combination's zone is
                // loaded afresh.
                state->zone = c->zone;
                if (value < 1) { // a receiver: takes part where its guard holds
                    // Queued before the guard is tested: a receiver whose guard fails everywhere
                    // is left out, and the combination goes on unchanged.
                    nextQueue.push_back(c);
                    if (!e->evalClockGuard(context))
                        continue;
                    dbm::fed_t rest = c->zone;
                    // What remains is the part in which the receiver cannot take part. For a zone
                    // 0 <= x <= 10 and the guard x >= 4, the state's zone is now 4 <= x <= 10 and
                    // rest is 0 <= x < 4.
                    rest.subtract(state->zone);
                    if (!rest.isEmpty()) {
                        rest.mergeReduce(0, 1);
                        // d gets the part with the receiver and c keeps the part without it, so
                        // the two zones do not overlap.
                        Combination* d = newCombination();
                        nextQueue.push_back(d);
                        std::copy(c->edges.begin(), c->edges.begin() + static_cast<std::ptrdiff_t>(c->count),
                                  d->edges.begin());
                        d->count = c->count;
                        append(d, e);
                        d->guard = c->guard;
                        std::swap(d->zone, state->zone);
                        c->zone = rest;
                        // c stands for the receiver staying out, so its guard must also demand
                        // that the receiver's clock guard fails.
                        std::shared_ptr<Expression> negated = e->clockGuard->negate();
                        c->guard = c->guard ? makeAndExpr(c->guard, negated) : negated;
                    } else {
                        // The guard holds in the whole zone, so the receiver has to take part and
                        // no second combination arises.
                        append(c, e);
                        std::swap(c->zone, state->zone);
                    }
                } else { // a required edge
                    if (e->evalClockGuard(context)) {
                        std::swap(c->zone, state->zone);
                        append(c, e);
                        nextQueue.push_back(c);
                    } else {
                        // A required edge that cannot fire rules the combination out. If this
                        // happens to all of them, the proposal is stored with an empty queue.
                        recycle(c);
                    }
                }
            }
            scratch.swap(nextQueue);
        }

        if (proposalCount == proposals.size())
            proposals.emplace_back();
        // Slots are reused from batch to batch; proposalCount, not the size of the vector, tells
        // how many are in use.
        Proposal& p = proposals[proposalCount++];
        p.queue.swap(scratch);
        p.state = state.release();
        p.channel = channel;
        p.sender = sender;
        scratch.clear();
        return true;
    } catch (...) {
        // The combinations in hand stay owned by the store (they are freed with the filter);
        // they are not recycled, since some may already be in the free list.
        scratch.clear();
        nextQueue.clear();
        throw;
    }
}

bool SuccessorFilterBroadcast::flush()
{
    try {
        emitAll();
    } catch (...) {
        // A throw can come midway through the batch, so whatever is still waiting is given back
        // before the exception goes on.
        discardAll();
        throw;
    }
    return false;
}

bool SuccessorFilterBroadcast::sameSend(const Proposal& a, const Proposal& b) noexcept
{
    return a.channel == b.channel && a.sender == b.sender;
}

void SuccessorFilterBroadcast::emitAll()
{
    const size_t n = proposalCount;
    if (n >= 2) {
        for (size_t b = 0; b < n; ++b) {
            auto& queue = proposals[b].queue;
            for (size_t q = 0; q < queue.size();) {
                Combination* Q = queue[q];
                sources.clear();
                // Participants are told apart by the source locations of their edges.
                for (size_t k = 0; k < Q->count; ++k)
                    sources.push_back(Q->edges[k]->source);
                bool removed = false;
                // A combination of the same send that makes a process take part that Q leaves
                // out takes its zone away from Q. Only proposals of the same sending edge are
                // compared: the broadcasts of another sender are other transitions, and taking
                // their zones away would lose this sender's successors.
                for (size_t j = 0; j < n && !removed; ++j) {
                    if (j == b || !sameSend(proposals[j], proposals[b]))
                        continue;
                    for (Combination* S : proposals[j].queue) {
                        bool wider = false;
                        // With Q = {send} and S = {send, r1}, the source of r1 is missing from Q,
                        // so S takes its zone from Q. The other way round nothing is missing and S
                        // keeps its zone.
                        for (size_t k = 0; k < S->count && !wider; ++k)
                            wider = std::find(sources.begin(), sources.end(), S->edges[k]->source) == sources.end();
                        if (!wider)
                            continue;
                        Q->zone.subtract(S->zone);
                        if (Q->zone.isEmpty()) {
                            removed = true;
                            break;
                        }
                        Q->zone.mergeReduce(0, 1);
                    }
                }
                // The same edges with a zone that includes Q's: Q is a repetition.
                for (size_t i = 0; i < n && !removed; ++i) {
                    if (i == b || !sameSend(proposals[i], proposals[b]))
                        continue;
                    for (Combination* P : proposals[i].queue) {
                        // If two repetitions have equal zones, the first one visited is erased at
                        // once, so the second finds no match and survives.
                        if (Transition::equals(P->edges.data(), Q->edges.data()) && Q->zone.isIncludedIn(P->zone)) {
                            removed = true;
                            break;
                        }
                    }
                }
                if (removed) {
                    recycle(Q);
                    // After the erase, index q names the next combination, so q does not advance.
                    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(q));
                } else {
                    ++q;
                }
            }
        }
    }

    for (size_t j = 0; j < n; ++j) {
        Proposal& p = proposals[j];
        if (p.queue.empty()) {
            // Nothing is left to apply; the temporary owner returns the state to its pool.
            const pipeline::PooledState s(std::exchange(p.state, nullptr));
            continue;
        }
        while (!p.queue.empty()) {
            Combination* c = p.queue.front();
            const bool last = p.queue.size() == 1;
            // The last combination takes the proposal's own state and the earlier ones take
            // clones: three combinations need two clones.
            pipeline::PooledState s(last ? std::exchange(p.state, nullptr) : p.state->cloneDiscrete());
            std::swap(s->zone, c->zone);
            // The edge array is reused once c is recycled, so the successor needs the lasting
            // interned copy.
            const Transition taken = Transition::intern(c->edges.data());
            // A combination is the controller's move only where every edge that takes part is
            // controllable (a receiver of the environment's makes the send the environment's):
            // a strategy rules it as it rules a send that nobody receives.
            StrategyInterface* ruling = pipeline::stages::rulingStrategy(strategy, *s);
            const bool allowed = ruling == nullptr || !taken.isControllable() || ruling->restrictSuccessor(*s, taken);
            Successor successor(s.get(), taken, std::move(c->guard));
            // Taken off the queue before the successor is applied, so that discardAll does not
            // meet this combination again if applyTransition throws.
            p.queue.erase(p.queue.begin());
            recycle(c);
            if (!allowed)
                continue; // s gives the state back
            s.release();
            applyTransition(&successor); // the state is handed on or given back there
        }
    }
    proposalCount = 0;
}

void SuccessorFilterBroadcast::discardAll() noexcept
{
    for (size_t j = 0; j < proposalCount; ++j) {
        Proposal& p = proposals[j];
        for (Combination* c : p.queue)
            recycle(c);
        p.queue.clear();
        // The state is null where emitAll had already passed it on before failing.
        if (p.state != nullptr)
            p.state->release();
        p.state = nullptr;
    }
    proposalCount = 0;
}
