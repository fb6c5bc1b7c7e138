#pragma once
// The passed/waiting list of one local exploration of the partial-observability
// game, and the algebra of action lists (po_types.h).
//
// While one observation set is explored, the states reached without leaving
// its observation are explored further; each carries the set of controller
// actions under which it was reached. POStatePWList keeps one entry per
// (stored state, covered action set): a state reached again is dropped when
// entries that contain it already cover all its actions, merged into an entry
// with an equal zone otherwise, and stored as a new entry else.
// POStateWaitingList is the first-in first-out queue of entries and the stage
// through which successors reach the store. Both are emptied after every local
// exploration.

#include "games/po/po_hash_table.h"
#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

class SymbolicState;

namespace kolu {

class POKoluStateStorage;
class POProgress;

/** Set operations on action lists. `scratch` has one byte per action id, all 0 on entry and
 * on return (it is enlarged when a list holds a larger id). A withdraw request given as the
 * second operand stands for the set that follows its marker (explicit or all-except). */
namespace actions {
inline bool isAllExcept(const ActionList& list) noexcept
{
    return !list.empty() && list.front() == action::ALL_EXCEPT;
}
inline bool isWithdraw(const ActionList& list) noexcept
{
    return !list.empty() && list.front() == action::WITHDRAW;
}
/** Whether the action set contains the action id (an explicit list lists it; an all-except
 * list does not list it as an exception). */
bool contains(std::span<const int32_t> set, int32_t action) noexcept;
inline bool contains(const ActionList& set, int32_t action) noexcept
{
    return contains(std::span<const int32_t>(set.data(), set.size()), action);
}
/** into := into united with other (each explicit or all-except; the result is all-except when
 * either is). Ids of `into` stay in front, in their order. */
void unite(ActionList& into, const ActionList& other, std::vector<uint8_t>& scratch);
/** from := from minus the set `other`. For an explicit `other` (a list of ids), an all-except
 * `from` gains them as exceptions; an all-except `other` keeps of an explicit `from` only its
 * exceptions, and turns an all-except `from` into the explicit list of the exceptions of
 * `other` that `from` does not except. */
void subtract(ActionList& from, const ActionList& other, std::vector<uint8_t>& scratch);
} // namespace actions

/** An entry of the local store. The store makes its entries, and their arrays, in a memory
 * pool of its own, which it frees as a whole: an entry's destructor is never run there. */
struct POPWEntry : ChainedHashTable::Node  // hash: the discrete-part key of the state
{
    /** Arrays in the default resource (an entry made by hand). */
    POPWEntry() = default;
    /** Arrays in the pool. */
    explicit POPWEntry(std::pmr::memory_resource* pool): actionBytes(pool), pending(pool), covered(pool) {}

    uint32_t flags = 0;                      ///< QUEUED when in the waiting queue
    std::pmr::vector<uint8_t> actionBytes;   ///< one per action id
    POStoredState* stored = nullptr;         ///< one reference held
    std::pmr::vector<int32_t> pending;       ///< actions still to explore from the entry (an action list)
    std::pmr::vector<int32_t> covered;       ///< explicit members of the covered set, or its exceptions
    bool allExcept = false;                  ///< covered = ids whose byte is 0 (else ids whose byte is 1)

    static constexpr uint32_t QUEUED = 0x1;
};

class POStatePWList : public pipeline::Connectable, public std::enable_shared_from_this<POStatePWList>
{
public:
    POStatePWList();
    /** Releases the records of its entries (not when the storage is closing) and frees the
     * pool of the entries as a whole. */
    ~POStatePWList() override;
    POStatePWList(const POStatePWList&) = delete;
    POStatePWList& operator=(const POStatePWList&) = delete;

    /** The scratch array, every byte 1. */
    void prepare() override;
    /** "kolu:POKOLUSTATESTORAGE": a shared copy of the storage; "verifier:SYSTEM": the number of
     * action ids. */
    void setProperty(const char* key, void* value) override;

    void clearPending(POPWEntry* entry) { entry->pending.clear(); }
    /** Adds the successor's state (one DBM) with its action list; answers the entry to queue, or
     * null (covered, merged into a queued entry, or a withdraw request). A merge unites the
     * entry's covered set with the new actions and makes its pending actions the new actions
     * united with what was still pending (new ones in front). Releases the state and clears the
     * successor's pointer. */
    POPWEntry* add(POSuccessor& successor);
    std::span<const int32_t> pendingActions(const POPWEntry* entry) const noexcept
    {
        return {entry->pending.data(), entry->pending.size()};
    }
    void clearQueued(POPWEntry* entry) noexcept { entry->flags &= ~POPWEntry::QUEUED; }
    /** Removes every entry, releasing its record, and the local graph. Steps the work meter
     * (a stop leaves the rest to the destructor). */
    void clear();
    /** A new entry of an already stored state (one more reference): covers every action,
     * pending [-2], not queued. */
    POPWEntry* insertInitial(POStoredState* record);
    /** m := m minus the entry's covered set. */
    void removeCovered(const POPWEntry* entry, ActionList& m);
    bool hasAction(const POPWEntry* entry, int32_t action) const noexcept;
    void setAction(POPWEntry* entry, int32_t action, uint8_t value) noexcept;
    /** A pooled state of the entry's record (storage unpack). */
    SymbolicState* stateOf(const POPWEntry* entry);

    size_t size() const noexcept { return table.size(); }
    uint32_t actionCount() const noexcept { return actionIds; }
    POKoluStateStorage& getStorage() const noexcept { return *storage; }

    // ---- the local graph (reachability objectives) ------------------------------------------
    //
    // With recording on, every add of a successor of the source entry links the source to the
    // entries the successor lands in: to each entry that contains its state, labelled with the
    // actions that entry takes over, and to the merged or new entry, labelled with the rest.
    // A cycle of links under one choice, reachable under it from the set's initial entries, is
    // a play that may stay in the set's observation for ever (zones stand for their states, so
    // a cycle may also be one that only inclusion closes: the search errs on the side of the
    // loop).

    /** Records the local graph from now on (cleared by clear). Default: off. */
    void setRecording(bool on) noexcept { recording = on; }
    /** The entry whose successors the following adds bring (null: none, nothing recorded). */
    void setSource(POPWEntry* entry) noexcept { source = entry; }
    /** The choices under which a cycle of the local graph is reachable from the initial entries:
     * -1 (the default choice, which follows the all-except labels) first when it is one, then
     * the action ids below actionCount() in increasing order. */
    void loopingChoices(ActionList& out) const;
    /** Number of links recorded since the last clear. */
    size_t linkCount() const noexcept { return links.size(); }
    /** The label of a recorded link (index below linkCount()), as an action list. */
    ActionList linkLabel(size_t index) const;
    /** The work meter loopingChoices and clear step per link and entry; null: none. */
    void setProgress(POProgress* meter) noexcept { progress = meter; }

private:
    /** A link of the local graph; its label (the actions under which the successor lands in
     * `to`) is labels[first, first + length). */
    struct Link
    {
        POPWEntry* from = nullptr;
        POPWEntry* to = nullptr;
        size_t first = 0;
        uint32_t length = 0;
    };
    /** Whether the link is followed under the choice (-1: the default choice, which follows the
     * all-except labels). */
    bool follows(const Link& link, int32_t choice) const noexcept;
    /** Records a link from the source when recording (an empty label records nothing). */
    void link(POPWEntry* to, const ActionList& label);

    /** Takes every entry out of the table, releasing its record; keeps it as a spare or frees
     * it. Steps the work meter between buckets. */
    void releaseEntries(bool keepSpare);
    /** A cleared entry from the spare list (its arrays keep their capacity) or a new one made
     * in the pool. */
    POPWEntry* newEntry();
    /** covered(entry) := covered(entry) united with m. */
    void uniteCovered(POPWEntry* entry, const ActionList& m);
    /** Sizes the scratch arrays to the number of action ids. */
    void sizeScratch();

    /** The entries and their arrays (first member: it goes last). */
    std::pmr::unsynchronized_pool_resource pool;
    POHashTable table;
    std::shared_ptr<POKoluStateStorage> storage;
    std::vector<uint8_t> scratch;  ///< all 1 between operations
    uint32_t actionIds = 0;
    std::vector<uint8_t> marks;    ///< all 0 between operations (the action-list algebra)
    ActionList work;               ///< the copy of the action list add works on
    ActionList taken;              ///< scratch of add: the actions an entry takes over
    ActionList merged;             ///< scratch of add and of a withdraw: an entry's pending list
    std::vector<POPWEntry*> spare; ///< entries freed by clear, reused by later adds
    bool recording = false;
    POPWEntry* source = nullptr;
    POProgress* progress = nullptr;
    std::deque<Link> links;      ///< a deque: millions of links grow without being moved
    std::deque<int32_t> labels;  ///< the links' labels one after the other (none allocated per link)
    std::vector<POPWEntry*> initial;  ///< the entries of insertInitial since the last clear
};

/** The queue of the local exploration: successors go in through put (and on into the store),
 * entries come out through pop. */
class POStateWaitingList : public pipeline::Buffer<POSuccessor, void const*>
{
public:
    /** "kolu:POKOLUPWLIST": a shared copy of the store (std::bad_weak_ptr without a live owner). */
    void setProperty(const char* key, void* value) override;
    /** False for null or an empty action list; a withdraw request goes to the store's add;
     * otherwise one store add per DBM of the state's zone, queueing every entry it answers.
     * The successor's state is released (also when refused) and its pointer cleared. */
    bool put(POSuccessor* successor) override;
    /** pop, handing the entry out as a pointer. */
    bool get(void const*& entry) override;
    size_t size() const override { return queue.size(); }
    /** Appends; false for null. */
    bool push(POPWEntry* entry);
    /** Takes the front entry and clears its queued flag; false when empty. */
    bool pop(POPWEntry*& entry);
    /** Empties the queue and clears the store. */
    void empty();

private:
    std::shared_ptr<POStatePWList> store;
    std::deque<POPWEntry*> queue;
};

} // namespace kolu
