/*
 * Rebuilds the symbolic states along a stored trace by pushing each stored transition through a
 * private chain of filter stages and collecting the results as linked nodes. Replay owns that
 * chain: start and expand feed it, and collect, at its end, appends nodes to the list they set as
 * target. deriveTraceSteps runs the step loop, thins each step's nodes with FrontierReducer and,
 * when given the optional lists, restarts once from universal zones; findTracePath then picks an
 * end node by goal. Nodes share their predecessors, so paths that branch late have a common
 * beginning, which both the destructor and linkForward have to respect.
 */
#include "verifier/stages/path.h"

#include "base/errors.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pipeline.h"
#include "model/network/edge.h"
#include "model/network/process.h"
#include "model/state/discrete_guard_context.h"
#include "pipeline/stages/successor_filter.h"
#include "pipeline/successor.h"
#include "verifier/filter_configuration.h"
#include "verifier/trace_store.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <utility>

// ---- Path ----------------------------------------------------------------------------------

Path::~Path()
{
    // Unlink the chain node by node: releasing the predecessors recursively would take
    // stack depth proportional to the length of the path.
    std::shared_ptr<Path> p = std::move(predecessor);
    // A use count above 1 means another path or list still needs this node, so the walk stops
    // there and p merely drops its own reference.
    while (p && p.use_count() == 1) {
        // The predecessor is moved out before the node is released, so the nested ~Path finds an
        // empty link and returns at once instead of recursing.
        std::shared_ptr<Path> before = std::move(p->predecessor);
        p.reset();
        p = std::move(before);
    }
}

// Walks back from the given node and points each predecessor at the node it was reached from. A
// node shared by several paths has room for one successor, so the latest call wins: link a path
// again before walking it forwards if another path was linked in between. The given node's own
// successor is left as it was.
Path* linkForward(Path* node)
{
    assert(node != nullptr && "linkForward needs a node");
    while (node->predecessor) {
        node->predecessor->successor = node;
        node = node->predecessor.get();
    }
    return node;
}

// ---- the replay ----------------------------------------------------------------------------

namespace {

/** Hash of a node's discrete part (locations and integers): nodes that differ in it are
 * never compared. */
uint64_t discreteHash(const SymbolicState& s)
{
    // Locations are hashed by pointer value, so the hash means something only within this process.
    // It then seeds the hash of the integers, which ties both parts into one value.
    const uint64_t h = XXH3_64bits(s.locations.data(), s.locations.size() * sizeof(Location*));
    return XXH3_64bits_withSeed(s.intValues.data(), s.intValues.size() * sizeof(int32_t), h);
}

/** Hash of a node's discrete part and its one zone. */
uint64_t stateHash(const SymbolicState& s, uint64_t discrete)
{
    if (s.zone.isEmpty())
        return discrete;
    const dbm::dbm_t& zone = *s.zone.begin();
    // The matrix is square: a zone of dimension 3 has 9 cells. Widening before the multiplication
    // keeps the product in size_t.
    const size_t cells = static_cast<size_t>(zone.getDimension()) * zone.getDimension();
    return XXH3_64bits_withSeed(zone.getMatrix(), cells * sizeof(dbm::packed_bound_t), discrete);
}

/** Drops every node whose state another node of the list includes; of equal states the
 * earliest stays; the survivors keep their order. Equal states are found through hashes (a
 * step that regenerates one state many times costs linear time); only distinct states of
 * the same discrete part are compared pairwise. */
class FrontierReducer
{
public:
    // Works in two passes that only mark losers in alive; the list itself is compacted at the end,
    // so positions stored in keys and group stay valid throughout.
    void reduce(PathList& nodes, TraceReplayStats* stats)
    {
        const size_t n = nodes.size();
        if (n < 2)
            return;
        keys.clear();
        for (size_t i = 0; i < n; ++i) {
            const SymbolicState& s = *nodes[i]->getState();
            const uint64_t d = discreteHash(s);
            keys.push_back({d, stateHash(s, d), static_cast<uint32_t>(i)});
        }
        alive.assign(n, 1);
        // 1. Equal states: sort by (discrete, state hash, position); a node equal to an
        //    earlier one of the same hash goes.
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            // Position is the last criterion, so within a run of equal hashes the earliest node of
            // the list comes first and is the one that survives.
            return a.discrete != b.discrete ? a.discrete < b.discrete
                 : a.state != b.state       ? a.state < b.state
                                            : a.position < b.position;
        });
        for (size_t g = 0; g < n;) {
            size_t end = g + 1;
            while (end < n && keys[end].discrete == keys[g].discrete && keys[end].state == keys[g].state)
                ++end;
            // Equal hashes only suggest equal states; relation confirms it, with 3 meaning equal.
            // When a run of k nodes really is one state, the first removes the others in k - 1
            // comparisons and the rest are skipped.
            for (size_t a = g; a < end; ++a) {
                if (!alive[keys[a].position])
                    continue;
                for (size_t b = a + 1; b < end; ++b) {
                    if (!alive[keys[b].position])
                        continue;
                    count(stats);
                    if (nodes[keys[a].position]->getState()->relation(*nodes[keys[b].position]->getState()) == 3)
                        alive[keys[b].position] = 0;
                }
            }
            g = end;
        }
        // 2. Inclusion among the distinct states of one discrete part, in list order.
        for (size_t g = 0; g < n;) {
            size_t end = g + 1;
            // The keys are still sorted by discrete hash first, so this run spans all state hashes
            // of one discrete part.
            while (end < n && keys[end].discrete == keys[g].discrete)
                ++end;
            if (end - g > 1) {
                group.clear();
                for (size_t k = g; k < end; ++k)
                    if (alive[keys[k].position])
                        group.push_back(keys[k].position);
                // The keys were ordered by state hash; sorting the positions restores list order,
                // so the earlier node is always the left operand below.
                std::sort(group.begin(), group.end());
                for (size_t a = 0; a < group.size(); ++a) {
                    if (!alive[group[a]])
                        continue;
                    // Stops as soon as the left node is dropped. Nothing is missed: inclusion is
                    // transitive, and the node that included it gets its own turn later.
                    for (size_t b = a + 1; b < group.size() && alive[group[a]]; ++b) {
                        if (!alive[group[b]])
                            continue;
                        count(stats);
                        // 1 means the left state includes the right, 2 the reverse. With x in
                        // [2,3], [0,5], [4,9] and [1,2], the first falls to the second (2), the
                        // second then removes the last (1), and [4,9] stays because it only
                        // overlaps.
                        const int32_t r = nodes[group[a]]->getState()->relation(*nodes[group[b]]->getState());
                        if (r == 1 || r == 3)
                            alive[group[b]] = 0;
                        else if (r == 2)
                            alive[group[a]] = 0;
                    }
                }
            }
            g = end;
        }
        size_t kept = 0;
        // kept never exceeds i, so no unread slot is overwritten; moving a shared_ptr onto itself
        // leaves it intact.
        for (size_t i = 0; i < n; ++i)
            if (alive[i])
                nodes[kept++] = std::move(nodes[i]);
        nodes.resize(kept);
    }

private:
    struct Key
    {
        uint64_t discrete;
        uint64_t state;
        uint32_t position;
    };
    static void count(TraceReplayStats* stats)
    {
        if (stats != nullptr)
            ++stats->comparisons;
    }
    // The three buffers are members so that one reducer reuses their capacity from step to step.
    std::vector<Key> keys;
    std::vector<uint8_t> alive;
    std::vector<uint32_t> group;
};

/** The private chain of one replay and the collector that turns successors into nodes. */
class Replay
{
public:
    // Builds and wires the chain once for the whole replay. The collector captures this, so the
    // object must stay at its address while the chain is in use.
    Replay(FilterConfiguration& configuration, System& system)
        : transitionMode(system.hasPriorities || system.guardedBroadcastReceivers)
    {
        delay = take<pipeline::Filter<Successor, Successor>>(configuration, stage_name::DELAY);
        successor = take<pipeline::Filter<Successor, Successor>>(configuration, stage_name::SUCCESSOR);
        if (transitionMode) {
            copy = take<pipeline::Filter<Successor, Successor>>(configuration, stage_name::COPY);
            transitions = take<pipeline::Filter<SymbolicState, Successor>>(configuration, stage_name::TRANSITION);
            matcher = new FilterSuccessorByTransition();
            chain.add(matcher);
        }
        // Checked before any connect call goes through these pointers. The copy and transition
        // stages are fetched only in transition mode and stay null otherwise.
        if (delay == nullptr || successor == nullptr || (transitionMode && (copy == nullptr || transitions == nullptr)))
            throw Bug(path_text::MISSING_STAGES);
        auto* collector = pipeline::makeSinkAdapter<Successor>([this](Successor* item) { return collect(item); });
        chain.add(collector);
        chain.setProperty(pipeline::key::SYSTEM, &system);
        chain.prepare();
        if (transitionMode) {
            transitions->connect(copy);
            copy->connect(successor);
            successor->connect(matcher);
            matcher->connect(delay);
        } else {
            successor->connect(delay);
        }
        delay->connect(collector);
    }

    /** The nodes of the first step: the delayed initial state, one node per zone. */
    void start(const SymbolicState& initial, PathList& out)
    {
        target = &out;
        from = nullptr;
        // Works on a clone, because collect takes over the state of the item it receives.
        Successor item(initial.clone(), Transition::empty());
        delay->put(&item);
    }

    /** Appends to out the nodes reached from the state (taken over) through the transition,
     * each with `predecessor` as its predecessor. */
    void expand(pipeline::PooledState state, Transition transition, const std::shared_ptr<Path>& predecessor,
                PathList& out)
    {
        target = &out;
        // Only the address is kept, so the shared_ptr must stay put during the calls below. The
        // output list must therefore not be the one holding the predecessor, since appending could
        // reallocate it.
        from = &predecessor;
        if (transitionMode) {
            matcher->wanted = transition;
            transitions->put(state.release());
        } else if (applicable(*state, transition)) {
            // The successor stage applies any transition it is given; a step whose edges do
            // not leave the node's locations, or whose data guards fail there, is no step of
            // this node (it would make up a state that the model never reaches).
            Successor item(state.release(), transition);
            successor->put(&item);
            successor->put(nullptr);
        }
        from = nullptr;
    }

private:
    // Looks at locations and discrete guards, not at the zone, so a step refused here is refused
    // again on the restart with a universal zone. All locations are compared first; no guard is
    // evaluated in a state its edge does not leave.
    static bool applicable(SymbolicState& state, Transition transition)
    {
        for (Edge* edge : transition)
            if (state.getLocation(static_cast<size_t>(edge->process->index)) != edge->source)
                return false;
        DiscreteGuardContext context(&state);
        for (Edge* edge : transition)
            if (!edge->evalGuard(context))
                return false;
        return true;
    }

    // Fetches a stage by its registry name and hands the raw pointer to the chain. The result may
    // be null, which the constructor tests for.
    template <typename T>
    T* take(FilterConfiguration& configuration, const char* name)
    {
        std::unique_ptr<T> stage = configuration.getAs<T>(name);
        T* raw = stage.release();
        chain.add(raw);
        return raw;
    }

    bool collect(Successor* item)
    {
        if (item == nullptr)
            return true;
        // Wrapped before anything else, so the early return for an empty zone also gives the state
        // back.
        pipeline::PooledState state(item->state);
        const Transition transition =
            item->transition ? Transition::intern(item->transition.data()) : Transition::empty();
        std::shared_ptr<Path> predecessor = from != nullptr ? *from : nullptr;
        const uint64_t zones = state->zone.size();
        if (zones == 0)
            return true;
        auto it = state->zone.begin();
        // Every zone but the last gets a discrete clone; the last reuses the incoming state. Three
        // zones thus cost two clones, and a single zone none.
        for (uint64_t k = 0; k + 1 < zones; ++k, ++it) {
            pipeline::PooledState single(state->cloneDiscrete());
            single->zone.assignZone(*it);
            target->push_back(std::make_shared<Path>(predecessor, transition, std::move(single)));
        }
        const dbm::dbm_t last = *it; // shares the block; the federation may then drop it
        state->zone.assignZone(last);
        target->push_back(std::make_shared<Path>(std::move(predecessor), transition, std::move(state)));
        return true;
    }

    pipeline::ChildList chain;
    const bool transitionMode;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    pipeline::Filter<Successor, Successor>* successor = nullptr;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    FilterSuccessorByTransition* matcher = nullptr;
    PathList* target = nullptr;                      ///< where collect appends
    const std::shared_ptr<Path>* from = nullptr;     ///< the node being expanded; null in the first step
};

} // namespace

void reduceFrontier(PathList& nodes, TraceReplayStats* stats)
{
    FrontierReducer reducer;
    reducer.reduce(nodes, stats);
}

// Advances the trace's own cursor, so one Trace cannot serve two replays at the same time. End
// nodes are appended to frontier, whose earlier contents stay.
void deriveTraceSteps(FilterConfiguration& configuration, const SymbolicState& initial, Trace& trace,
                      PathList& frontier, PathList* unrealised, PathList* relaxed, TraceReplayStats* stats)
{
    if ((unrealised == nullptr) != (relaxed == nullptr))
        throw Bug(path_text::BAD_LISTS);
    Replay replay(configuration, *initial.getSystem());
    FrontierReducer reducer;

    PathList current;
    PathList next;
    replay.start(initial, current);
    if (stats != nullptr)
        stats->widestFrontier = std::max(stats->widestFrontier, current.size());

    if (relaxed != nullptr)
        relaxed->clear();
    trace.rewind();
    bool restarted = false;
    while (!trace.atEnd()) {
        const Transition transition = traceTransition(trace.current());
        // Refilled at each step until a restart, then frozen. After a replay without restart it
        // therefore holds the nodes expanded by the last transition, not failed ones.
        if (unrealised != nullptr && !restarted)
            unrealised->clear();
        next.clear();
        for (const std::shared_ptr<Path>& node : current) {
            replay.expand(pipeline::PooledState(node->getState()->clone()), transition, node, next);
            if (unrealised != nullptr && !restarted)
                unrealised->push_back(node);
        }
        current.clear();
        // No node could take the step. The first time this happens with lists given, the step is
        // retried below; a second failure leaves current empty, so both frontier and relaxed
        // receive nothing.
        if (next.empty()) {
            if (unrealised == nullptr)
                throw Bug(path_text::CANNOT_GENERATE);
            if (restarted)
                break;
            for (const std::shared_ptr<Path>& node : *unrealised) {
                pipeline::PooledState universal(node->getState()->cloneDiscrete());
                // The zone is widened on a copy; the node keeps its stored zone and still becomes
                // the predecessor of whatever the retry yields.
                universal->zone = node->getState()->zone;
                universal->zone.setUniversal();
                replay.expand(std::move(universal), transition, node, next);
            }
            restarted = true;
            if (next.empty())
                break;
        }
        if (stats != nullptr)
            stats->widestFrontier = std::max(stats->widestFrontier, next.size());
        reducer.reduce(next, stats);
        current.swap(next);
        trace.next();
    }
    // End nodes reached after a restart rest on a widened zone, so they go to relaxed and are
    // withheld from frontier.
    if (restarted && !current.empty()) {
        relaxed->insert(relaxed->begin(), current.begin(), current.end());
        current.clear();
    }
    frontier.insert(frontier.end(), current.begin(), current.end());
}

// After a restart the frontier is empty, so the answer is null with or without a goal. The
// returned node keeps its predecessors alive; the other end nodes are released with the local
// list.
std::shared_ptr<Path> findTracePath(FilterConfiguration& configuration, const SymbolicState& initial,
                                    const std::shared_ptr<Trace>& trace, const std::shared_ptr<Expression>& goal,
                                    PathList* unrealised, PathList* relaxed)
{
    assert(trace && "findTracePath needs a trace");
    PathList frontier;
    deriveTraceSteps(configuration, initial, *trace, frontier, unrealised, relaxed);
    if (!goal)
        return frontier.empty() ? nullptr : frontier.front();
    for (const std::shared_ptr<Path>& node : frontier) {
        // The goal is evaluated on a clone, so the state held by the returned node is untouched by
        // the evaluation.
        pipeline::PooledState probe(node->getState()->clone());
        SymbolicEvalContext context(probe.get());
        if (goal->evaluate(context) != 0)
            return node;
    }
    return nullptr;
}
