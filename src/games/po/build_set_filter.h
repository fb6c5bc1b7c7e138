#pragma once
// The observation-set builder: during the forward exploration of one set (the
// driver's current set) it collects every successor that leaves the set's
// observation, grouped by the controller choice under which it is reached and
// by its mask; at the end (a null put) it turns every group into a set of the
// graph (an existing set with exactly the same states, or a new one), links the
// current set to it under the choice, decides new sets that are terminal or
// covered by a decided set, queues undecided new sets forward and the current
// set backward, and records the current set's deadlock actions.
//
// The objective predicates are the job's last two arguments: the losing one
// (n-2) and the winning one (n-1); their mask bits decide terminal sets (a
// winning bit wins over a losing bit).
//
// Groups. A group is keyed by (choice, mask): the choice is an action id, or
// ALL_EXCEPT (-2) for every action the builder does not track explicitly. The
// tracked actions are those that appeared as exceptions of all-except lists
// during this exploration: from then on a state reached under "all except E"
// goes to the group of every tracked action not in E and to the -2 group, and
// when an action becomes tracked it first receives a copy of the -2 groups
// (whatever was reached under "any action" was reached under it too). A group
// holds one part per discrete part of its states; the zones of a part form an
// antichain of stored single-DBM records (one reference each), so a zone inside
// another of the same part is kept only once, as the larger one.
//
// Staying and forced choices. Safety objectives: a choice under which no
// successor leaves the set keeps the play in the set's observation for ever,
// and that observation meets neither objective: the choice wins. Such choices
// are the default one when no -2 group exists, and every action with a choice
// of its own (tracked, or played with no -2 group to share) without a group.
// Reachability objectives: a choice named by a forced-choice report (a point
// where time stops may force another action on the controller, or a play that
// may stay in the set for ever) loses: the play never reaches the goal. The
// flush records them on the current set, where the back-propagation finds
// them. (Safety objectives get no such reports: where the controller must give
// way, the action stage emits what it may reach instead.)

#include "base/key_index.h"
#include "dbm/fed.h"
#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class Location;

namespace kolu {

class POKoluSetGraph;
class POKoluStateStorage;
class POProgress;

class POBuildSetFilter : public pipeline::AbstractFilter<POSuccessor, setkey_t>
{
public:
    POBuildSetFilter();
    /** Releases the records the groups still hold (an exploration cut short). */
    ~POBuildSetFilter() override;

    void prepare() override;
    void finish() override;
    /** "kolu:POKOLUSETGRAPH", "kolu:POKOLUSTATESTORAGE", "verifier:SYSTEM", "verifier:JOB". */
    void setProperty(const char* key, void* value) override;
    /** A successor (its state released afterwards), a withdraw request, or null: the flush. */
    bool put(POSuccessor* successor) override;
    /** The driver's current-set field. */
    void setCurrent(POSetNode* const* current) noexcept { currentSet = current; }
    /** Safety objectives: record the choices that stay in the set (default: off). */
    void setSafety(bool on) noexcept { safety = on; }
    /** The work meter ticked per record merged, viewed or compared and per group settled;
     * null: none. */
    void setProgress(POProgress* meter) noexcept { progress = meter; }

    /** Measurements: set comparisons (relationMemberwise calls) made so far. */
    uint64_t comparisons() const noexcept { return comparisonCount; }

    // ---- inspection (tests) ---------------------------------------------------

    /** Mask bit indices of the objectives (-1 until "verifier:JOB"). */
    int32_t winningIndex() const noexcept { return winIndex; }
    int32_t losingIndex() const noexcept { return loseIndex; }
    /** Number of groups held (between flushes). */
    size_t groupCount() const noexcept { return groups.size(); }
    /** The records of group (choice, mask), one list per discrete part; empty when there is no
     * such group. */
    std::vector<std::vector<POStoredState*>> groupStates(int32_t choice, uint32_t mask) const;
    /** The actions tracked explicitly (exceptions of all-except lists met so far). */
    const std::vector<int32_t>& trackedActions() const noexcept { return tracked; }
    /** The deadlock actions collected so far (an action list). */
    const ActionList& deadlockList() const noexcept { return deadlock; }
    /** The choices reported as possibly forced so far (an action list). */
    const ActionList& forcedList() const noexcept { return forced; }

private:
    /** The records of a (choice, mask) pair, one antichain per discrete part. Groups are pooled:
     * a flush hands them back with their lists emptied but not freed, so that the next
     * exploration refills the same lists. */
    struct Group
    {
        int32_t action = 0;  ///< action id or ALL_EXCEPT
        uint32_t mask = 0;
        uint32_t id = 0;     ///< fixed for the object's life (keys its parts in partIndex)
        size_t used = 0;     ///< parts in use: entries [0, used) of the two arrays
        std::vector<int32_t> discretes;                    ///< discrete part of each part
        std::vector<std::vector<POStoredState*>> states;   ///< one reference held per entry
    };
    /** A set's (or group's) states by discrete part, in flat arrays kept between flushes. The
     * union of a part's zones is unpacked the first time the part is compared (candidates
     * rejected by their discrete parts cost no unpacking). */
    struct SetView
    {
        const POSetNode* set = nullptr;                 ///< the candidate viewed (null: a group)
        std::vector<const POStoredState*> parts;        ///< a record of each discrete part
        std::vector<uint32_t> offsets;                  ///< part i: records [offsets[i], offsets[i+1])
        std::vector<const POStoredState*> records;      ///< the records, part after part
        std::vector<dbm::fed_t> zones;                  ///< the union, once unpacked
        std::vector<uint8_t> unpacked;                  ///< 1 when zones[i] is made
        base::KeyIndex byKey;                           ///< discrete key -> part
        /** Index of the part with the record's discrete part; -1 when none. */
        int32_t find(const POKoluStateStorage& storage, const POStoredState* record) const;
    };
    static uint64_t groupKey(int32_t action, uint32_t mask) noexcept
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(action)) << 32) | mask;
    }
    void ensureAction(int32_t action);
    int32_t discretePartOf(const SymbolicState& state);
    Group& groupOf(int32_t action, uint32_t mask);
    /** The antichain of the discrete part in the group (a new empty one at first). */
    std::vector<POStoredState*>& partOf(Group& group, int32_t discrete);
    /** Adds every DBM of the state (mask in its tag) to the part, keeping the antichain. */
    void addState(Group& group, int32_t discrete, SymbolicState& state);
    /** Merges the source group's parts into the destination's, keeping the antichains. */
    void mergeInto(const Group& source, Group& destination);
    /** Keeps the part an antichain for a new zone whose relation to each stored zone the
     * function gives: false when a stored zone holds the new one; else the stored zones the
     * new one holds are released and dropped, and true. */
    template <typename Relation>
    bool admit(std::vector<POStoredState*>& part, Relation relationTo);
    /** Copies every -2 group into the groups of the listed actions. */
    void copyDefaultGroups(const std::vector<int32_t>& actions);
    void addAllExcept(SymbolicState& state, const ActionList& actions);
    void releaseGroup(Group& group);
    /** Releases the group's records and puts it back in the pool (its key leaves groupIndex only
     * when the caller rebuilds it). */
    void recycle(std::unique_ptr<Group> group);
    /** Rebuilds groupIndex from the positions in groups. */
    void reindexGroups();
    /** Drops the groups the predicate selects (their records released). */
    template <typename Predicate>
    void dropGroups(Predicate select);
    bool maskHas(uint32_t mask, int32_t index) const noexcept
    {
        return index >= 0 && (mask & (1u << (static_cast<uint32_t>(index) % 32u))) != 0;
    }
    /** Fills the view (emptied first) with the records of the lists, grouped by discrete part
     * in the order of their first record. */
    void buildView(std::span<const std::vector<POStoredState*>> lists, SetView& view);
    SetView& candidateView(const POSetNode* set);
    /** The union of the zones of a part of the view (unpacked on first use). */
    const dbm::fed_t& zonesOf(SetView& view, size_t part);
    /** 3 equal, 2 the group inside the candidate, 1 the candidate inside the group, 0 none;
     * mode 1 and 2 ask for that inclusion (equality is still answered), 3 for equality. */
    int compare(SetView& group, SetView& candidate, int mode);
    void applyDeadlocks();
    /** The choices of the current exploration that stay in the set for ever (safety objectives
     * use them), and those reported forced (edge labels: -1 or action ids). */
    void choicesOfSafety(ActionList& staying, ActionList& lost);
    void settle(Group& group);
    void scheduleBackward();
    void clearExploration();
    bool flush();

    std::shared_ptr<POKoluSetGraph> graph;
    std::shared_ptr<POKoluStateStorage> storage;
    POSetNode* const* currentSet = nullptr;
    POProgress* progress = nullptr;
    int32_t winIndex = -1;
    int32_t loseIndex = -1;
    std::vector<int32_t> tracked;         ///< the tracked list X
    std::vector<uint8_t> trackedMarks;    ///< 1 for the ids of X (between operations)
    ActionList deadlock;                  ///< the deadlock list of this exploration
    ActionList forced;                    ///< the choices reported as possibly forced
    std::vector<int32_t> played;          ///< actions played in the local exploration
    std::vector<uint8_t> playedMarks;     ///< 1 for the ids of played
    bool safety = false;
    std::vector<uint8_t> scratch;         ///< all 0 between operations
    int32_t actionIds = 0;
    int32_t clocks = 1;

    std::vector<std::unique_ptr<Group>> groups;  ///< in creation order (the flush's order)
    std::vector<std::unique_ptr<Group>> spareGroups;  ///< the pool of emptied groups
    uint32_t groupIds = 0;                       ///< ids given to groups so far
    base::KeyIndex groupIndex;                   ///< mix of (choice, mask) -> position in groups
    base::KeyIndex partIndex;                    ///< mix of (group id, discrete part) -> part
    std::vector<Group*> defaultGroups;           ///< the -2 groups
    /** The discrete parts met during this exploration, one after the other (part i: its
     * locations at [i x locationStride, ...) and its integers at [i x integerStride, ...)):
     * a part costs no allocation of its own. Every state of one System has the strides. */
    std::vector<Location*> partLocations;
    std::vector<int32_t> partIntegers;
    size_t partCount = 0;
    size_t locationStride = 0;
    size_t integerStride = 0;
    base::KeyIndex discreteIndex;  ///< discrete key -> part
    /** Comparison scratch of one flush: the views of the candidates met so far ([0, viewsUsed)
     * of the pool, found by set through viewIndex), the group's own view, the candidates of a
     * mask. All are kept between flushes with their capacity. */
    std::vector<std::unique_ptr<SetView>> views;
    size_t viewsUsed = 0;
    base::KeyIndex viewIndex;
    SetView ownView;
    std::vector<POSetNode*> candidates;
    std::vector<int32_t> recordParts;  ///< buildView: the part of each record
    // Scratch lists of the collecting and the flush (empty between operations).
    std::vector<int32_t> freshScratch;
    std::vector<int32_t> seenScratch;
    std::vector<int32_t> untrackedScratch;
    std::vector<Group*> sourceScratch;
    ActionList idScratch;
    bool backwardQueued = false;  ///< the current set was scheduled backward in this flush

    uint64_t comparisonCount = 0;
};

} // namespace kolu
