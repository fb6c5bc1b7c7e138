// The game waiting lists: node handling, put, get, purge, finish and the variants.

#include "games/waiting_list.h"

#include "base/errors.h"
#include "games/keys.h"
#include "pipeline/keys.h"

#include <cassert>
#include <utility>

namespace kolu {

// ---- KeyList ---------------------------------------------------------------------------

KeyList::~KeyList()
{
    // Only the nodes are deleted here. The references their keys hold on records go back solely
    // through GeneralWaitingList::release, so finish has to run before the lists are destroyed.
    while (head != nullptr) {
        Node* node = head;
        head = node->next;
        delete node;
    }
}

void KeyList::linkFront(Node* node) noexcept
{
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr)
        head->prev = node;
    else
        tail = node;
    head = node;
    ++count;
}

// Mirror of linkFront. In an empty list the node becomes both head and tail, so the two insertions
// then have the same result.
void KeyList::linkBack(Node* node) noexcept
{
    node->next = nullptr;
    node->prev = tail;
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    tail = node;
    ++count;
}

// The node must belong to this list, and the caller takes it over. The successor is returned so
// that a walk can continue after the node has gone; removing a sole node leaves head and tail both
// null.
KeyList::Node* KeyList::unlink(Node* node) noexcept
{
    assert(count > 0 && "unlink from an empty key list");
    Node* following = node->next;
    if (node->prev != nullptr)
        node->prev->next = following;
    else
        head = following;
    if (following != nullptr)
        following->prev = node->prev;
    else
        tail = node->prev;
    node->prev = node->next = nullptr;
    --count;
    return following;
}

// ---- GeneralWaitingList ----------------------------------------------------------------

GeneralWaitingList::~GeneralWaitingList()
{
    // Linked nodes go with their lists (the regular lists are members of the variants and
    // are destroyed before this); only the free list is ours to delete here.
    while (freeNodes != nullptr) {
        KeyList::Node* node = freeNodes;
        freeNodes = node->next;
        delete node;
    }
}

// Takes a pooled node if there is one, otherwise allocates. The returned node is not yet linked or
// counted.
KeyList::Node* GeneralWaitingList::newNode(const waitingkey_t& key)
{
    KeyList::Node* node = freeNodes;
    if (node != nullptr)
        freeNodes = node->next;
    else
        node = new KeyList::Node;
    try {
        // The payload copy is the step that can throw, so it comes before the other fields. On
        // failure the node joins the free list and the waiting list is unchanged.
        node->key.payload = key.payload; // reuses the capacity a pooled node kept
    } catch (...) {
        freeNode(node);
        throw;
    }
    node->key.state = key.state;
    node->key.direction = key.direction;
    node->prev = node->next = nullptr;
    return node;
}

void GeneralWaitingList::freeNode(KeyList::Node* node) noexcept
{
    node->key.state = nullptr;
    node->key.payload.clear();
    node->prev = nullptr;
    node->next = freeNodes;
    freeNodes = node;
}

// Drops an entry nobody will expand: unlinks it, pools its node and gives its reference back to
// the state set. Record and direction are read first because freeNode clears the state.
KeyList::Node* GeneralWaitingList::release(KeyList& list, KeyList::Node* node)
{
    KeyList::Node* following = list.unlink(node);
    --count;
    KoluStateSet::state_t* record = node->key.state;
    const bool forward = node->key.direction == FORWARD_ENTRY;
    // The node goes back first: the state set may free the record, and it may throw.
    freeNode(node);
    if (stateSet != nullptr) {
        if (forward)
            stateSet->releaseForward(record);
        else
            stateSet->releaseBackward(record);
    }
    return following;
}

void GeneralWaitingList::drain(KeyList& list)
{
    while (!list.empty())
        release(list, list.front());
}

// The entry takes over the caller's reference on the record. The PRIORITY flag is looked at only
// now, so setting it later does not move an entry already queued.
bool GeneralWaitingList::put(waitingkey_t* key)
{
    assert(key != nullptr && key->state != nullptr && "waiting key without a record");
    assert(forwardPut != nullptr && backwardPut != nullptr && "waiting list without regular lists");
    const bool forward = key->direction == FORWARD_ENTRY;
    const bool marked = key->state->has(flag::PRIORITY);
    KeyList& list = forward ? (marked ? priorityForward : *forwardPut) : (marked ? priorityBackward : *backwardPut);
    KeyList::Node* node = newNode(*key);
    // Front insertion with get taking the back gives first-in first-out order.
    if (forward ? forwardFifo : backwardFifo)
        list.linkFront(node);
    else
        list.linkBack(node);
    ++count;
    // Purges once dropped records exceed about a quarter of the entries: with count 8, 8 / 4 = 2,
    // so three dropped records trigger it. The entry just linked may itself be released if its
    // record is no longer stored.
    if (stateSet != nullptr && count / 4 < stateSet->droppedCount)
        purge();
    return true;
}

void GeneralWaitingList::purge()
{
    // In the single-list variant both put pointers name the same list; the null entry keeps it
    // from being walked twice.
    KeyList* lists[] = {&priorityForward, &priorityBackward, forwardPut,
                        backwardPut == forwardPut ? nullptr : backwardPut};
    for (KeyList* list : lists) {
        if (list == nullptr)
            continue;
        for (KeyList::Node* node = list->front(); node != nullptr;) {
            if (node->key.state->has(flag::STORED))
                node = node->next;
            else
                node = release(*list, node);
        }
    }
}

bool GeneralWaitingList::get(waitingkey_t& key)
{
    KeyList* from = nullptr;
    // Marked entries come before all others, forward ones first. The regular lists follow in the
    // order the variant chose.
    for (KeyList* list : {&priorityForward, &priorityBackward, firstGet, secondGet}) {
        if (!list->empty()) {
            from = list;
            break;
        }
    }
    if (from == nullptr)
        return false;
    KeyList::Node* node = from->back();
    from->unlink(node);
    --count;
    key.state = node->key.state;
    key.direction = node->key.direction;
    key.payload.swap(node->key.payload); // the node keeps the caller's old buffer for reuse
    freeNode(node);
    // A backward entry taken in depth-first order: its record's change is being handled now.
    const bool depthFirstBackward = from == &priorityBackward || (from == backwardPut && !backwardFifo);
    // The direction is tested as well because a single list mixes both kinds, and a forward entry
    // must not change its record's flags.
    if (depthFirstBackward && key.direction == BACKWARD_ENTRY) {
        key.state->flags &= ~flag::PRIORITY;
        // A driver such as the test harness looks at POSTPONED after the backward stage: if it is
        // still set, the key goes back on the list and keeps its reference.
        key.state->flags |= flag::POSTPONED;
    }
    // The entry's reference on its record passes to the caller.
    return true;
}

void GeneralWaitingList::finish()
{
    drain(priorityForward);
    drain(priorityBackward);
    drain(*forwardPut);
    drain(*backwardPut); // empty already when it is the forward list
}

// Keeps only forward entries whose records are still stored. The priority forward list is left
// untouched.
void GeneralWaitingList::clearBackwardOf(KeyList& list)
{
    for (KeyList::Node* node = list.front(); node != nullptr;) {
        if (node->key.direction == FORWARD_ENTRY && node->key.state->has(flag::STORED))
            node = node->next;
        else
            node = release(list, node);
    }
    drain(priorityBackward);
}

// Keys are compared by address, so callers must pass the key constants themselves, not equal text.
// Search orders are copied at once, while the state set pointer is kept and must outlive its use
// here.
void GeneralWaitingList::setProperty(const char* key, void* value)
{
    if (key == key::STATESET) {
        stateSet = static_cast<KoluStateSet*>(value);
    } else if (key == pipeline::key::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        if (value != nullptr)
            addStatistic(LOAD_ID, waiting_text::GROUP, waiting_text::LOAD, waiting_text::UNIT);
    } else if (key == key::FORWARDSEARCH) {
        if (value != nullptr)
            forwardFifo = *static_cast<const uint8_t*>(value) != 1;
    } else if (key == key::BACKWARDSEARCH) {
        // The two orders treat other values differently: 2 gives first-in first-out for forward
        // entries but depth first for backward ones.
        if (value != nullptr)
            backwardFifo = *static_cast<const uint8_t*>(value) == 0;
    }
}

int64_t GeneralWaitingList::getStatistic(int32_t id)
{
    if (id != LOAD_ID)
        throw Bug(waiting_text::UNKNOWN_STATISTIC);
    return static_cast<int64_t>(count);
}

GeneralWaitingList::Counts GeneralWaitingList::counts() const noexcept
{
    Counts c;
    c.priorityForward = priorityForward.size();
    c.priorityBackward = priorityBackward.size();
    c.forward = forwardPut->size();
    // A shared list is reported under forward alone, so nothing is counted twice: 2 forward and 3
    // backward entries in a single list give forward 5, backward 0.
    c.backward = backwardPut == forwardPut ? 0 : backwardPut->size();
    return c;
}

// ---- the variants ----------------------------------------------------------------------

SingleWaitingList::SingleWaitingList(bool automatic): automatic(automatic)
{
    // With forward first-in first-out and backward depth first, the two kinds gather at opposite
    // ends. Putting F1, F2, B1, B2 yields the list F2, F1, B1, B2, and get returns B2, B1, F1, F2.
    forwardPut = backwardPut = firstGet = secondGet = &list;
}

void SingleWaitingList::setProperty(const char* key, void* value)
{
    if (automatic) {
        // The default order alone decides: the search kind knows which order suits it.
        if (key == key::FORWARDSEARCH || key == key::BACKWARDSEARCH)
            return;
        // Value 1 makes both directions breadth first; any other value makes backward entries
        // depth first, so they overtake waiting forward ones.
        if (key == key::DEFAULTSEARCH) {
            if (value != nullptr) {
                forwardFifo = true;
                backwardFifo = *static_cast<const int32_t*>(value) == 1;
            }
            return;
        }
    }
    GeneralWaitingList::setProperty(key, value);
}

void SingleWaitingList::clearBackward()
{
    clearBackwardOf(list);
}

DoubleWaitingList::DoubleWaitingList(bool forwardFirst)
{
    forwardPut = &forwardList;
    backwardPut = &backwardList;
    // Only the serving order differs: the second list is reached when the first is empty.
    firstGet = forwardFirst ? &forwardList : &backwardList;
    secondGet = forwardFirst ? &backwardList : &forwardList;
}

void DoubleWaitingList::clearBackward()
{
    clearBackwardOf(backwardList);
}

AlternateWaitingList::AlternateWaitingList(): DoubleWaitingList(false) {}

// Starts with the backward list as firstGet, so with both lists filled the first call swaps and
// serves forward, the next backward. The swap also happens when a priority entry is served
// instead.
bool AlternateWaitingList::get(waitingkey_t& key)
{
    // Whichever list waited last time is served now, as long as it holds entries.
    if (!secondGet->empty())
        std::swap(firstGet, secondGet);
    return GeneralWaitingList::get(key);
}

// ---- factories -------------------------------------------------------------------------

WaitingList* makeWaitingList(int priority)
{
    switch (priority) {
    case 0: return new SingleWaitingList(true);
    case 1: return new SingleWaitingList(false);
    case 2: return new DoubleWaitingList(true);
    case 3: return new DoubleWaitingList(false);
    case 4: return new AlternateWaitingList();
    default: return nullptr;
    }
}

WaitingList* makeAutomaticWaitingList()
{
    return new SingleWaitingList(true);
}

} // namespace kolu
