/*
 * Turns one batch of enabled transitions into the successors that priorities leave possible. put
 * collects the batch; on the marker, flush ranks every buffered transition once in the source
 * state, then flushTotal or flushPartial compares those ranks through above and emits. A total
 * order allows one sorted pass that narrows the source class by class, while otherwise each
 * transition is checked against all the others. Negated clock guards are cached per edge across
 * batches, whereas buffer, ranks and order serve one batch, with ranks[i] belonging to buffer[i].
 */
#include "pipeline/ordering/priority_filter.h"

#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/pooled_state.h"
#include "pipeline/keys.h"

#include <algorithm>
#include <cassert>

namespace {

/** The synchronisation value of an edge (0 for an edge without one). */
int32_t syncValue(const Edge& edge, EvaluationContext& context)
{
    return edge.sync ? edge.sync->evaluate(context) : 0;
}

// Negates in unsigned arithmetic, so that the smallest int32_t gives 2147483648 instead of a
// signed overflow.
uint32_t absolute(int32_t v) noexcept
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

} // namespace

void PriorityFilter::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::SYSTEM) {
        // The cache is keyed by edge address and its entries belong to the old System's edges, so
        // they must not outlive a change of System. Setting the same System again keeps them.
        if (system != value)
            guards.clear();
        system = static_cast<System*>(value);
        totalOrder = system == nullptr || system->totalPriorityOrder;
    }
}

bool PriorityFilter::put(Successor* item)
{
    if (item == nullptr) {
        assert(buffer.empty() && "a null item between a batch's transitions");
        next->put(nullptr);
        return true;
    }
    if (!item->isEndOfBatch()) {
        // Only the interned transition is kept; the item's state and constraint are not, since the
        // state to expand arrives with the marker.
        buffer.push_back(Transition::intern(item->transition.data()));
        return true;
    }
    flush(item->state);
    // Reached only when flush returns normally: after an exception no null item goes downstream.
    next->put(nullptr);
    return true;
}

// An id outside the matrix, or a missing System, counts as no priority in either direction, which
// leaves the decision to the process priorities.
bool PriorityFilter::channelBit(uint32_t a, uint32_t b) const noexcept
{
    if (system == nullptr)
        return false;
    const PriorityMatrix& m = system->channelPriorities;
    return a < m.dimension() && b < m.dimension() && m.test(a, b);
}

PriorityFilter::Rank PriorityFilter::rankOf(SymbolicState* state, Transition t) const
{
    assert(t.size() > 1 && "a transition without edges has no rank");
    SymbolicEvalContext context(state);
    const Edge* first = t[0];
    const int32_t v = syncValue(*first, context);
    Rank rank{absolute(v), 0, false};
    // A positive value marks a send and a negative one a receive. Channel ids run up to and
    // including channelCount, hence the <= that guards each lookup.
    rank.broadcastSend = v > 0 && system != nullptr && rank.channel <= system->channelCount() &&
                         system->channelById(v).broadcast;
    // A broadcast counts its sender's priority; anything else the largest of its processes'.
    const bool broadcast = v != 0 && system != nullptr && rank.channel <= system->channelCount() &&
                           system->channelById(static_cast<int32_t>(rank.channel)).broadcast;
    if (broadcast) {
        rank.priority = static_cast<uint32_t>(first->process->priority);
    } else {
        for (const Edge* e : t)
            rank.priority = std::max(rank.priority, static_cast<uint32_t>(e->process->priority));
    }
    return rank;
}

bool PriorityFilter::above(Transition t1, const Rank& r1, Transition t2, const Rank& r2) const noexcept
{
    if (Transition::equals(t1.data(), t2.data()))
        return false;
    if (channelBit(r1.channel, r2.channel))
        return true;
    // The reverse bit must be tested before the process priorities, or they could overturn the
    // matrix. With bit (2, 1) set, a transition on channel 1 with priority 9 does not rank above
    // one on channel 2 with priority 0.
    if (channelBit(r2.channel, r1.channel))
        return false;
    return r1.priority > r2.priority;
}

bool PriorityFilter::hasPriority(SymbolicState* state, Transition t1, Transition t2) const
{
    if (Transition::equals(t1.data(), t2.data()))
        return false;
    return above(t1, rankOf(state, t1), t2, rankOf(state, t2));
}

const PriorityFilter::GuardInfo& PriorityFilter::guardInfo(const Edge* edge)
{
    auto found = guards.find(edge);
    if (found != guards.end())
        return found->second;
    const Expression& guard = *edge->clockGuard;
    const bool alwaysTrue = guard.isConstant() && edge->clockGuard->evaluate(defaultEvaluationContext()) != 0;
    // References into an unordered_map survive later insertions, so the returned entry stays valid
    // until the cache is cleared.
    return guards.emplace(edge, GuardInfo{edge->clockGuard->negate(), alwaysTrue}).first->second;
}

// size() counts the terminator of the edge list as well, hence the minus one. A broadcast send
// needs no receiver, so only the guard of its first edge, the sender, can disable it.
size_t PriorityFilter::decidingEdges(size_t i) const noexcept
{
    return ranks[i].broadcastSend ? 1 : buffer[i].size() - 1;
}

bool PriorityFilter::alwaysEnabled(size_t i)
{
    const size_t n = decidingEdges(i);
    for (size_t k = 0; k < n; ++k)
        if (!guardInfo(buffer[i][k]).alwaysTrue)
            return false;
    return true;
}

// A transition is disabled as soon as one deciding guard fails: for x >= 8 and y >= 4 the result
// is x < 8 or y < 4. The result is not null, because rankOf requires at least one edge.
std::shared_ptr<Expression> PriorityFilter::negatedGuard(size_t i)
{
    const size_t n = decidingEdges(i);
    std::shared_ptr<Expression> result;
    for (size_t k = 0; k < n; ++k) {
        const std::shared_ptr<Expression>& negated = guardInfo(buffer[i][k]).negation;
        result = result ? std::make_shared<OrExpr>(std::move(result), negated) : negated;
    }
    return result;
}

// The state passes to the stage behind, whose answer is ignored, so a refused successor does not
// stop the rest of the batch.
void PriorityFilter::emit(SymbolicState* state, Transition t, std::shared_ptr<Expression> constraint)
{
    Successor successor(state, t, std::move(constraint));
    next->put(&successor);
}

void PriorityFilter::flush(SymbolicState* state)
{
    assert(next != nullptr && "PriorityFilter used before it was connected");
    // Holds the state while rankOf evaluates synchronisation expressions, which may throw.
    // Ownership then moves through the raw pointer s to the flush variant, which wraps it again at
    // once.
    pipeline::PooledState source(state);
    // Empties the buffer on every way out, including an exception, so that the next batch does not
    // inherit these transitions.
    struct Clear
    {
        PriorityFilter* self;
        ~Clear() { self->buffer.clear(); }
    } clear{this};

    ranks.clear();
    for (Transition t : buffer)
        ranks.push_back(rankOf(state, t));
    // Dimension 1 means that there is only the reference clock, so no guard can depend on time and
    // the ranks alone decide.
    const bool clocks = state->zone.getDimension() > 1;
    SymbolicState* s = source.release();
    if (totalOrder)
        flushTotal(s, clocks);
    else
        flushPartial(s, clocks);
}

void PriorityFilter::flushTotal(SymbolicState* state, bool clocks)
{
    pipeline::PooledState source(state);
    const size_t n = buffer.size();
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    // A transition comes before every transition it has priority over; transitions of equal
    // priority keep their arrival order. Insertion sort: stable, allocates nothing, and stays
    // within bounds even should the relation not be a strict weak order.
    for (size_t k = 1; k < n; ++k) {
        const uint32_t x = order[k];
        size_t j = k;
        for (; j > 0 && above(buffer[x], ranks[x], buffer[order[j - 1]], ranks[order[j - 1]]); --j)
            order[j] = order[j - 1];
        order[j] = x;
    }

    if (!clocks) {
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = order[k];
            // The order is sorted, so the first transition below the top one ends the top class
            // and everything after it is dominated too.
            if (k > 0 && above(buffer[order[0]], ranks[order[0]], buffer[i], ranks[i]))
                break;
            emit(state->clone(), buffer[i], nullptr);
        }
        return;
    }

    // With classes guarded by x >= 8, then x >= 5, then a third, the first is emitted without a
    // constraint, the second with x < 8, and the third with x < 8 and x < 5.
    std::shared_ptr<Expression> accumulated; // no transition of a higher class is enabled
    std::shared_ptr<Expression> classGuard;  // no transition of the current class is enabled
    bool classCoversAll = false;             // a transition of the class is enabled everywhere
    size_t first = 0;                        // first transition of the current class
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = order[k];
        if (k > first && above(buffer[order[first]], ranks[order[first]], buffer[i], ranks[i])) {
            // Class boundary: restrict the source to where no transition of the class is
            // enabled; nothing is left when one of them is enabled everywhere.
            if (classCoversAll)
                return;
            first = k;
            if (classGuard) {
                accumulated = accumulated ? makeAndExpr(accumulated, classGuard) : classGuard;
                SymbolicEvalContext context(state);
                // Evaluated on the source itself, so the copies for all lower classes start from
                // the narrowed state. A result of 0 means that no valuation is left for them, and
                // the source is released on return.
                if (classGuard->evaluate(context) == 0)
                    return;
                classGuard.reset();
            }
        }
        // Once one member is enabled everywhere, the guards of the others no longer matter.
        // Members of the same class are still emitted, and the flag needs no reset because the
        // next boundary returns.
        if (!classCoversAll) {
            if (alwaysEnabled(i)) {
                classCoversAll = true;
                classGuard.reset();
            } else {
                std::shared_ptr<Expression> negated = negatedGuard(i);
                classGuard = classGuard ? makeAndExpr(classGuard, negated) : negated;
            }
        }
        emit(state->clone(), buffer[i], accumulated);
    }
}

// Here the transitions above one need not be above another, so each gets its own constraint,
// evaluated on its own copy, and the source must stay unrestricted until the end.
void PriorityFilter::flushPartial(SymbolicState* state, bool clocks)
{
    pipeline::PooledState source(state);
    const size_t n = buffer.size();
    if (clocks) {
        for (size_t e = 0; e < n; ++e) {
            // A transition above e that is enabled everywhere leaves e no zone: skip it
            // without building the constraint or the copy.
            bool blocked = false;
            // A transition never blocks itself or an equal duplicate, because above answers false
            // for equal transitions; h may therefore run over the whole buffer.
            for (size_t h = 0; h < n && !blocked; ++h)
                blocked = above(buffer[h], ranks[h], buffer[e], ranks[e]) && alwaysEnabled(h);
            if (blocked)
                continue;
            std::shared_ptr<Expression> constraint;
            for (size_t h = 0; h < n; ++h) {
                if (above(buffer[h], ranks[h], buffer[e], ranks[e])) {
                    std::shared_ptr<Expression> negated = negatedGuard(h);
                    constraint = constraint ? makeAndExpr(constraint, negated) : negated;
                }
            }
            pipeline::PooledState copy(state->clone());
            if (constraint) {
                SymbolicEvalContext context(copy.get());
                if (constraint->evaluate(context) == 0)
                    continue; // the owner gives the copy back
            }
            emit(copy.release(), buffer[e], std::move(constraint));
        }
        return;
    }

    // Without clocks a transition survives when nothing buffered has priority over it; the
    // last survivor takes the source state itself.
    size_t last = n;
    for (size_t e = 0; e < n; ++e) {
        bool dominated = false;
        for (size_t h = 0; h < n && !dominated; ++h)
            dominated = above(buffer[h], ranks[h], buffer[e], ranks[e]);
        if (dominated)
            continue;
        if (last != n)
            emit(state->clone(), buffer[last], nullptr);
        last = e;
    }
    // Without a survivor, as for an empty batch, the source stays with its owner and is released
    // there.
    if (last != n)
        emit(source.release(), buffer[last], nullptr);
}

