#pragma once
// The data shared by the stages of the game under partial observability.
//
// The controller sees only which observation predicates hold. Game states (a
// discrete part, one DBM and an observation mask) are hash-consed in the
// state storage (POStoredState records); states that share one mask and that
// the controller reaches without telling them apart are grouped into
// observation sets (POSetNode), linked by edges labelled with the controller's
// choice (an action id, or -1 for the default choice: waiting or any action
// not tracked explicitly). The driver explores sets forward and propagates
// winning and losing marks backward over the set graph.
//
// Action lists. A set of controller actions travels as a list of int32:
//   - non-negative values are action ids of controllable edges;
//   - a list beginning with ALL_EXCEPT (-2) means every action except the ids
//     that follow; [-2] alone means every action;
//   - a list beginning with WITHDRAW (-3) is a request, not a set: the ids
//     that follow lead to a deadlock and are to be withdrawn;
//   - a list beginning with FORCED (-4) is a report, not a set (reachability
//     objectives): the action set that follows (explicit, or all-except when -2
//     comes next) holds the choices under which the controller may reach a
//     point where time cannot pass and an action other than its choice is the
//     only way on, or may stay in the set for ever;
//   - a list beginning with PLAYED (-5) is a report, not a set: the ids that
//     follow are the actions met on controllable successors during the local
//     exploration of the set;
//   - an empty list means no action.

#include "model/state/chained_hash_table.h"

#include <cstdint>
#include <vector>

class SymbolicState;

namespace kolu {

using ActionList = std::vector<int32_t>;

namespace action {
inline constexpr int32_t DEFAULT_CHOICE = -1;  ///< edge label of the default choice
inline constexpr int32_t ALL_EXCEPT = -2;      ///< first value of an all-except list
inline constexpr int32_t WITHDRAW = -3;        ///< first value of a withdraw request
inline constexpr int32_t FORCED = -4;          ///< first value of a forced-choice report
inline constexpr int32_t PLAYED = -5;          ///< first value of a played-actions report
} // namespace action

/** A successor of the local exploration: a state with one observation mask (in its `tag`)
 * and the actions under which it is reached. The receiver of a put owns the state. */
struct POSuccessor
{
    SymbolicState* state = nullptr;
    ActionList actions;
};

/** A record of the state storage. Node::hash is the record's key: the discrete-part hash
 * (POKoluStateStorage::discreteKey). Reference counted by every holder (sets, local entries,
 * the set builder's groups). */
struct POStoredState : ChainedHashTable::Node
{
    int32_t mask = 0;         ///< observation mask of the state
    uint64_t locations = 0;   ///< location-vector id in the discrete storage
    uint64_t integers = 0;    ///< integer-vector id
    uint64_t metas = 0;       ///< meta-vector id (0 = none)
    uint64_t zone = 0;        ///< zone id in the zone storage
    int32_t count = 1;        ///< references
};

struct POSetNode;

/** An edge of the set graph: from source, under the choice `action` (an action id, or -1 for
 * the default choice), the controller may reach target. */
struct POSetEdge
{
    POSetEdge* next = nullptr;  ///< next out-edge of the same source
    POSetNode* source = nullptr;
    POSetNode* target = nullptr;
    int32_t action = action::DEFAULT_CHOICE;
};

/** Flag bits of an observation set. */
namespace setflag {
inline constexpr uint32_t QUEUED_FORWARD = 0x8;    ///< a forward key is waiting
inline constexpr uint32_t QUEUED_BACKWARD = 0x10;  ///< a backward key is waiting
inline constexpr uint32_t WINNING = 0x100;
inline constexpr uint32_t LOSING = 0x200;
} // namespace setflag

/** An observation set: stored states sharing one observation mask. Node::hash is a mix of
 * the mask (so that sets spread over the graph's buckets). Owned by the set graph. */
struct POSetNode : ChainedHashTable::Node
{
    uint32_t flags = 0;
    int32_t mask = 0;
    /** The set's states: one group per discrete part (each record holds one reference per
     * occurrence here). */
    std::vector<std::vector<POStoredState*>> groups;
    POSetEdge* outEdges = nullptr;        ///< owned, newest first
    std::vector<POSetEdge*> inEdges;      ///< edges that end here (owned by their sources)
    ActionList deadlockActions;           ///< actions that may deadlock (an action list)
    ActionList winningActions;
    ActionList nonLosingActions;
    /** Safety objectives: the choices under which every play stays in the set for ever (no
     * successor leaves its observation and no point where time stops forces another action).
     * Such a choice keeps the set's observation, which meets no objective bit, so it wins. */
    ActionList stayingChoices;
    /** Reachability objectives: the choices that a point where time stops may force to give way
     * to another action, and those under which a play may stay in the set for ever (never
     * reaching the goal): they lose. */
    ActionList forcedChoices;
    POSetNode* winningWitness = nullptr;  ///< a winning set that contains this one
    POSetNode* losingWitness = nullptr;   ///< a losing set that this one contains
};

/** Directions of a set key. */
inline constexpr uint32_t PO_BACKWARD = 0;  ///< re-evaluate the set from its successors
inline constexpr uint32_t PO_FORWARD = 1;   ///< explore the set forward

/** The work item of the observation-set search. */
struct setkey_t
{
    POSetNode* set = nullptr;
    uint32_t direction = PO_BACKWARD;
};

} // namespace kolu
