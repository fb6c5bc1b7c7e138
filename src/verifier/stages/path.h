#pragma once
// Diagnostic trace generation: a stored Trace (the transitions that led to a
// state) is replayed from the initial state through a private chain of stages
// of the registry, and the symbolic states along it are rebuilt as a chain of
// Path nodes, one node per zone.
//
// Replay, step by step: the frontier holds the nodes of the last step; each is
// expanded by the trace's next transition, and every zone of every successor
// becomes a new node whose predecessor is the node it came from. The new
// frontier is then reduced: a node whose state another node of the same step
// includes is dropped (of equal states the earlier one stays).
//
// Modes, chosen by the initial state's System:
//   transition mode (priorities or clock-guarded broadcast receivers):
//     transition-filter -> copy-filter -> successor-filter -> matcher -> delay-filter -> collector
//     (every enabled transition is regenerated, the matcher keeps the stored one);
//   direct mode (otherwise):
//     successor-filter -> delay-filter -> collector (the stored transition is applied).
//
// With the optional lists (the convex-hull search's check of a goal), a step
// that the stored zones cannot take is restarted once from the universal zone
// of the nodes that could not take it (the "unrealised" nodes); the end nodes
// of such a replay go to the "relaxed" list and the answer is empty.
//
// Ownership: a node owns its state (given back to the pool with the node) and
// shares its predecessor, so holding the last node keeps the whole path.
// Successor links are plain pointers set by linkForward. Releasing a long path
// takes constant stack depth. A node holds a lease on the interned transitions,
// so a path kept in a query result stays valid when the transitions are cleared.

#include "model/state/transition.h"
#include "pipeline/pooled_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Expression;
class FilterConfiguration;
class SymbolicState;
class Trace;

class Path : public std::enable_shared_from_this<Path>
{
public:
    /** A node holding the state (taken over; it must have exactly one zone). */
    Path(std::shared_ptr<Path> predecessor, Transition transition, pipeline::PooledState state) noexcept
        : predecessor(std::move(predecessor)), transition(transition), state(std::move(state))
    {}
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    /** Gives the state back to its pool and releases the predecessor chain (iteratively). */
    ~Path();

    const std::shared_ptr<Path>& getPredecessor() const noexcept { return predecessor; }
    Path* getSuccessor() const noexcept { return successor; }
    /** The transition taken into this node; the empty transition for the first node. */
    Transition getTransition() const noexcept { return transition; }
    SymbolicState* getState() const noexcept { return state.get(); }

private:
    friend Path* linkForward(Path* node);

    std::shared_ptr<Path> predecessor; ///< empty for the first node
    Path* successor = nullptr;         ///< set by linkForward; not owned
    Transition transition;             ///< interned
    pipeline::PooledState state;       ///< one zone
    Transition::Lease lease;           ///< keeps the interned transition alive with the node
};

using PathList = std::vector<std::shared_ptr<Path>>;

namespace path_text {
inline constexpr const char* CANNOT_GENERATE = "Cannot generate the trace";
inline constexpr const char* MISSING_STAGES = "Trace generation needs the stages successor-filter and delay-filter";
inline constexpr const char* BAD_LISTS = "Trace generation needs both optional lists or neither";
} // namespace path_text

/** What a replay did (for tests and statistics). */
struct TraceReplayStats
{
    uint64_t comparisons = 0; ///< state relations computed while reducing frontiers
    size_t widestFrontier = 0; ///< most nodes of one step before reduction
};

/** The replay: fills frontier with the end nodes of the trace (empty when a restarted replay
 * failed or its end nodes went to relaxed), and unrealised / relaxed when given (both or
 * neither). The initial state is not changed. Bug "Cannot generate the trace" when a step
 * cannot be taken and no lists are given. Evaluation errors pass out unchanged. */
void deriveTraceSteps(FilterConfiguration& configuration, const SymbolicState& initial, Trace& trace,
                      PathList& frontier, PathList* unrealised, PathList* relaxed,
                      TraceReplayStats* stats = nullptr);

/** Replays the trace and answers the first end node on which the goal (may be empty: any
 * node) holds, or empty. A replay that had to be restarted answers empty. */
std::shared_ptr<Path> findTracePath(FilterConfiguration& configuration, const SymbolicState& initial,
                                    const std::shared_ptr<Trace>& trace, const std::shared_ptr<Expression>& goal,
                                    PathList* unrealised = nullptr, PathList* relaxed = nullptr);

/** Drops every node whose state another node of the list includes (of equal states the
 * earliest stays; the survivors keep their order). Each node must hold one zone. Equal
 * states cost linear time; only distinct states of one discrete part are compared pairwise. */
void reduceFrontier(PathList& nodes, TraceReplayStats* stats = nullptr);

/** Sets the successor link of every predecessor along the path and answers its first node. */
Path* linkForward(Path* node);
