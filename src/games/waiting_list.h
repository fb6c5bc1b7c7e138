#pragma once
// The game waiting lists: the work items (waitingkey_t) of the game search
// between the stages that produce them (forward exploration, backward
// propagation) and the loop that consumes them. A key is a forward entry
// (a stored state whose successors are to be explored) or a backward entry
// (a stored state whose winning and losing zones are to be re-evaluated). The
// five lists differ only in the order in which they hand the two kinds out;
// the search priority option chooses one (makeWaitingList).
//
// Every entry holds a reference on its stored state; an entry that leaves a
// list without being handed out gives it back through the state set
// (releaseForward / releaseBackward). Entries whose states the set has dropped
// are purged while dropped records outnumber a quarter of the entries.

#include "games/state_set.h"
#include "pipeline/pipeline.h"
#include "pipeline/statistics.h"

#include <cstdint>

class FilterConfiguration;

namespace kolu {

/** The texts of the "Load" figure and of the Bug of an unknown figure. */
namespace waiting_text {
inline constexpr const char* GROUP = "Waiting set";
inline constexpr const char* LOAD = "Load";
inline constexpr const char* UNIT = "states";
inline constexpr const char* UNKNOWN_STATISTIC = "Unknown statistics ID";
} // namespace waiting_text

class WaitingList : public pipeline::Buffer<waitingkey_t, waitingkey_t>
{
public:
    /** Drops the backward entries (forward entries of stored states stay). */
    virtual void clearBackward() = 0;
};

/** A doubly linked list of key copies. The nodes come from and go back to the free list of
 * the waiting list that owns them, so a list in steady state allocates nothing (a freed node
 * keeps the capacity of its payload for the next copy). */
class KeyList
{
public:
    struct Node
    {
        Node* prev = nullptr;
        Node* next = nullptr;
        waitingkey_t key;
    };

    KeyList() = default;
    KeyList(const KeyList&) = delete;
    KeyList& operator=(const KeyList&) = delete;
    /** Deletes the nodes still linked (without giving their references back). */
    ~KeyList();

    bool empty() const noexcept { return head == nullptr; }
    /** The list's own element count. */
    uint64_t size() const noexcept { return count; }
    Node* front() const noexcept { return head; }
    Node* back() const noexcept { return tail; }
    void linkFront(Node* node) noexcept;
    void linkBack(Node* node) noexcept;
    /** Unlinks the node (which is in this list) and answers the node that followed it. */
    Node* unlink(Node* node) noexcept;

private:
    Node* head = nullptr;
    Node* tail = nullptr;
    uint64_t count = 0;
};

/** Holds all fields of the lists and implements put, get, size, finish, the properties and the
 * statistic "Waiting set" / "Load" (id 2). The variants differ in the regular lists and in the
 * four pointers that say which list receives and which serves first. */
class GeneralWaitingList : public WaitingList, public AbstractStatisticsProvider
{
public:
    /** Id of the "Load" figure. */
    static constexpr int32_t LOAD_ID = 2;

    GeneralWaitingList(const GeneralWaitingList&) = delete;
    GeneralWaitingList& operator=(const GeneralWaitingList&) = delete;
    /** Frees the remaining nodes without calling the state set (after finish none remain). */
    ~GeneralWaitingList() override;

    /** Gives every entry back to the state set; afterwards size is 0. */
    void finish() override;
    /** "kolu:KOLUSTATESET", "verifier:STATISTICS", "kolu:KOLUFORWARDSEARCH" (forward order
     * first-in first-out unless the byte is 1), "kolu:KOLUBACKWARDSEARCH" (backward order
     * first-in first-out only for the byte 0); other keys are ignored. */
    void setProperty(const char* key, void* value) override;
    /** Stores a copy of the key (entries of records with the priority mark in the priority
     * lists), then purges entries of dropped records while they outnumber a quarter of the
     * entries. Always true. */
    bool put(waitingkey_t* key) override;
    /** Removes the next entry into key (priority forward, priority backward, first, second
     * list); false and key unchanged when every list is empty. A backward entry taken in
     * depth-first order loses the priority mark of its record and gets 0x80. */
    bool get(waitingkey_t& key) override;
    size_t size() const override { return static_cast<size_t>(count); }
    /** LOAD_ID: size; Bug "Unknown statistics ID" otherwise. */
    int64_t getStatistic(int32_t id) override;

    /** Element counts of the lists (the regular lists once each; backward is 0 for a single
     * regular list, whose entries count under forward). */
    struct Counts
    {
        uint64_t priorityForward = 0;
        uint64_t priorityBackward = 0;
        uint64_t forward = 0;
        uint64_t backward = 0;
    };
    Counts counts() const noexcept;
    bool isForwardFifo() const noexcept { return forwardFifo; }
    bool isBackwardFifo() const noexcept { return backwardFifo; }
    KoluStateSet* getStateSet() const noexcept { return stateSet; }

protected:
    GeneralWaitingList() = default;
    /** Removes every entry of the list except forward entries of stored records, then every
     * entry of priorityBackward, releasing each removed entry. */
    void clearBackwardOf(KeyList& list);
    /** Unlinks the node, gives its reference back (releaseForward / releaseBackward) and frees
     * it; answers the node that followed it. */
    KeyList::Node* release(KeyList& list, KeyList::Node* node);

    uint64_t count = 0;
    KoluStateSet* stateSet = nullptr;  ///< not owned
    bool forwardFifo = true;
    bool backwardFifo = false;
    KeyList priorityForward;           ///< forward entries of records with the priority mark
    KeyList priorityBackward;          ///< other entries of records with the priority mark
    KeyList* forwardPut = nullptr;     ///< receives unmarked forward entries
    KeyList* backwardPut = nullptr;    ///< receives unmarked backward entries
    KeyList* firstGet = nullptr;       ///< the regular list get serves first
    KeyList* secondGet = nullptr;      ///< the regular list get serves second

private:
    KeyList::Node* newNode(const waitingkey_t& key);
    void freeNode(KeyList::Node* node) noexcept;
    void purge();
    /** Unlinks and releases every entry of the list, front first. */
    void drain(KeyList& list);

    KeyList::Node* freeNodes = nullptr;  ///< free list, linked through next
};

/** One regular list for both directions. automatic (search priority 0) takes its orders from
 * "kolu:KOLUDEFAULTSEARCH" alone: forward first-in first-out, backward first-in first-out
 * only for the value 1, and ignores the forward and backward order keys. */
class SingleWaitingList : public GeneralWaitingList
{
public:
    explicit SingleWaitingList(bool automatic);
    void setProperty(const char* key, void* value) override;
    /** Removes the backward entries and the forward entries of dropped records. */
    void clearBackward() override;
    bool isAutomatic() const noexcept { return automatic; }

private:
    KeyList list;
    bool automatic;
};

/** A regular forward list and a regular backward list; get serves the forward list first
 * (forwardFirst) or the backward list first. */
class DoubleWaitingList : public GeneralWaitingList
{
public:
    explicit DoubleWaitingList(bool forwardFirst);
    /** Removes every backward entry; forward entries stay. */
    void clearBackward() override;

protected:
    KeyList forwardList;
    KeyList backwardList;
};

/** Serves the two regular lists in turn, starting with the forward list; when one runs empty
 * the other is served. */
class AlternateWaitingList : public DoubleWaitingList
{
public:
    AlternateWaitingList();
    bool get(waitingkey_t& key) override;
};

/** The list of a search priority: 0 automatic (one list, orders from "kolu:KOLUDEFAULTSEARCH"),
 * 1 one list, 2 forward first, 3 backward first, 4 alternating; null above 4. */
WaitingList* makeWaitingList(int priority);
/** The list that the time restriction of the state set hands out: one list, automatic. */
WaitingList* makeAutomaticWaitingList();

} // namespace kolu
