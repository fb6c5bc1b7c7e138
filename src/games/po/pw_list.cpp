// The action-list algebra, the local passed/waiting store and its waiting queue.

#include "games/po/pw_list.h"

#include "games/keys.h"
#include "games/po/po_progress.h"
#include "games/po/state_storage.h"
#include "model/network/system.h"
#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <unordered_map>
#include <utility>

namespace kolu {

// ---- the action-list algebra --------------------------------------------------------------

namespace actions {
namespace {

/** The ids of a list: what follows its marker, if any. Negative values after the marker are
 * not ids and are skipped by every walk below. */
struct Body
{
    const int32_t* first;
    const int32_t* last;
    bool allExcept;
};

/** The set a list stands for; a withdraw request stands for the list after its marker. */
Body bodyOf(const ActionList& list) noexcept
{
    const int32_t* first = list.data();
    const int32_t* last = list.data() + list.size();
    if (first != last && *first == action::WITHDRAW)
        ++first;
    bool allExcept = first != last && *first == action::ALL_EXCEPT;
    if (allExcept)
        ++first;
    return {first, last, allExcept};
}

/** Makes room in the marks for every id of the body. */
void fit(std::vector<uint8_t>& marks, const Body& body)
{
    int32_t largest = -1;
    for (const int32_t* p = body.first; p != body.last; ++p)
        largest = std::max(largest, *p);
    if (largest >= 0 && static_cast<size_t>(largest) >= marks.size())
        marks.resize(static_cast<size_t>(largest) + 1, 0);
}

void mark(std::vector<uint8_t>& marks, const Body& body, uint8_t value) noexcept
{
    for (const int32_t* p = body.first; p != body.last; ++p)
        if (*p >= 0)
            marks[*p] = value;
}

/** The result of an operation is written behind the old contents of its target list, in the
 * same buffer (room is reserved first, so the walks over the old contents stay valid), and then
 * moved to the front: no temporary list is made. */
class Rewrite
{
public:
    Rewrite(ActionList& target, const ActionList& other, std::vector<uint8_t>& marks)
        : target(target), old(target.size())
    {
        target.reserve(2 * old + 1 + other.size());  // old contents, then the result
        a = bodyOf(target);
        b = bodyOf(other);
        fit(marks, a);
        fit(marks, b);
    }
    void push(int32_t value) noexcept { target.push_back(value); }
    /** Drops the old contents. */
    void done() { target.erase(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(old)); }

    Body a;  ///< the target's old set
    Body b;  ///< the other operand

private:
    ActionList& target;
    size_t old;
};

} // namespace

bool contains(std::span<const int32_t> set, int32_t action) noexcept
{
    const int32_t* first = set.data();
    const int32_t* last = set.data() + set.size();
    if (first != last && *first == action::WITHDRAW)
        return false;
    const bool allExcept = first != last && *first == action::ALL_EXCEPT;
    if (action == action::ALL_EXCEPT)
        return allExcept;
    if (action < 0)
        return false;
    bool listed = std::find(first + (allExcept ? 1 : 0), last, action) != last;
    return listed != allExcept;
}

void unite(ActionList& into, const ActionList& other, std::vector<uint8_t>& scratch)
{
    if (&into == &other) {
        if (isWithdraw(into))
            into.erase(into.begin());
        return;
    }
    Rewrite r(into, other, scratch);
    const Body& a = r.a;
    const Body& b = r.b;
    if (!a.allExcept && !b.allExcept) {
        // A united with B: the ids of A, then those of B not met yet.
        for (const int32_t* p = a.first; p != a.last; ++p)
            r.push(*p);
        mark(scratch, a, 1);
        for (const int32_t* p = b.first; p != b.last; ++p)
            if (*p >= 0 && scratch[*p] == 0) {
                scratch[*p] = 1;
                r.push(*p);
            }
    } else if (!a.allExcept) {
        // A united with all-but-X: all but the ids of X outside A.
        r.push(action::ALL_EXCEPT);
        mark(scratch, a, 1);
        for (const int32_t* p = b.first; p != b.last; ++p)
            if (*p >= 0 && scratch[*p] == 0) {
                scratch[*p] = 2;
                r.push(*p);
            }
    } else if (!b.allExcept) {
        // All-but-E united with B: all but the ids of E outside B.
        r.push(action::ALL_EXCEPT);
        mark(scratch, b, 1);
        for (const int32_t* p = a.first; p != a.last; ++p)
            if (*p >= 0 && scratch[*p] == 0)
                r.push(*p);
    } else {
        // All-but-E united with all-but-X: all but the ids both except.
        r.push(action::ALL_EXCEPT);
        mark(scratch, b, 1);
        for (const int32_t* p = a.first; p != a.last; ++p)
            if (*p >= 0 && scratch[*p] == 1)
                r.push(*p);
    }
    mark(scratch, a, 0);
    mark(scratch, b, 0);
    r.done();
}

void subtract(ActionList& from, const ActionList& other, std::vector<uint8_t>& scratch)
{
    if (&from == &other) {
        from.clear();
        return;
    }
    Rewrite r(from, other, scratch);
    const Body& a = r.a;
    const Body& b = r.b;
    if (!a.allExcept && !b.allExcept) {
        // A minus B: the ids of A not in B.
        mark(scratch, b, 1);
        for (const int32_t* p = a.first; p != a.last; ++p)
            if (*p >= 0 && scratch[*p] == 0)
                r.push(*p);
    } else if (a.allExcept && !b.allExcept) {
        // All-but-E minus B: all but E and the ids of B.
        r.push(action::ALL_EXCEPT);
        for (const int32_t* p = a.first; p != a.last; ++p)
            r.push(*p);
        mark(scratch, a, 1);
        for (const int32_t* p = b.first; p != b.last; ++p)
            if (*p >= 0 && scratch[*p] == 0) {
                scratch[*p] = 1;
                r.push(*p);
            }
    } else if (!a.allExcept) {
        // A minus all-but-X: the ids of A that X excepts.
        mark(scratch, b, 1);
        for (const int32_t* p = a.first; p != a.last; ++p)
            if (*p >= 0 && scratch[*p] == 1)
                r.push(*p);
    } else {
        // All-but-E minus all-but-X: the ids X excepts and E does not.
        mark(scratch, a, 1);
        for (const int32_t* p = b.first; p != b.last; ++p)
            if (*p >= 0 && scratch[*p] == 0) {
                scratch[*p] = 2;
                r.push(*p);
            }
    }
    mark(scratch, a, 0);
    mark(scratch, b, 0);
    r.done();
}

} // namespace actions

// ---- POStatePWList ------------------------------------------------------------------------

POStatePWList::POStatePWList() = default;

POStatePWList::~POStatePWList()
{
    // No step (and no stop) in a destructor. The store of a stopped large set holds millions of
    // entries: they and their arrays go with the pool as a whole (their destructors are not run;
    // they hold nothing else), and their records are walked only when the storage outlives the
    // store as an open storage.
    progress = nullptr;
    if (storage && !storage->isClosing())
        releaseEntries(false);
}

void POStatePWList::sizeScratch()
{
    scratch.assign(actionIds, 1);
    marks.assign(actionIds, 0);
}

void POStatePWList::prepare()
{
    sizeScratch();
}

void POStatePWList::setProperty(const char* key, void* value)
{
    if (key == key::POSTATESTORAGE) {
        // shared_from_this throws std::bad_weak_ptr for a storage no shared pointer holds.
        storage = value != nullptr ? static_cast<POKoluStateStorage*>(value)->shared_from_this() : nullptr;
    } else if (key == pipeline::key::SYSTEM) {
        auto* system = static_cast<System*>(value);
        actionIds = system != nullptr ? static_cast<uint32_t>(std::max(system->actionCount, 0)) : 0;
        sizeScratch();
    }
}

POPWEntry* POStatePWList::newEntry()
{
    POPWEntry* entry;
    if (!spare.empty()) {
        entry = spare.back();
        spare.pop_back();
    } else {
        entry = new (pool.allocate(sizeof(POPWEntry), alignof(POPWEntry))) POPWEntry(&pool);
    }
    entry->next = nullptr;
    entry->hash = 0;
    entry->flags = 0;
    entry->actionBytes.assign(actionIds, 0);
    entry->stored = nullptr;
    entry->pending.clear();
    entry->covered.clear();
    entry->allExcept = false;
    return entry;
}

void POStatePWList::releaseEntries(bool keepSpare)
{
    // A large set leaves millions of entries: the work meter is stepped between two buckets,
    // and a stop there leaves the rest to the destructor.
    for (size_t b = 0; b < table.getBucketCount(); ++b) {
        smallStep(progress);
        ChainedHashTable::Node* node = table.takeBucket(b);
        while (node != nullptr) {
            auto* entry = static_cast<POPWEntry*>(node);
            node = node->next;
            if (entry->stored != nullptr && storage)
                storage->release(entry->stored);
            if (!keepSpare)
                continue;  // freed with the pool
            entry->stored = nullptr;
            entry->pending.clear();
            entry->covered.clear();
            spare.push_back(entry);
        }
    }
    table.clear();
}

void POStatePWList::clear()
{
    releaseEntries(true);
    // The links as well, with a step between two.
    while (!links.empty()) {
        smallStep(progress);
        links.pop_back();
    }
    labels.clear();
    initial.clear();
    source = nullptr;
}

POPWEntry* POStatePWList::insertInitial(POStoredState* record)
{
    POPWEntry* entry = newEntry();
    entry->hash = storage->addReference(record);
    entry->stored = record;
    entry->allExcept = true;  // every byte 0: every action covered
    entry->pending.push_back(action::ALL_EXCEPT);
    table.insert(entry);
    if (recording)
        initial.push_back(entry);
    return entry;
}

void POStatePWList::link(POPWEntry* to, const ActionList& label)
{
    if (!recording || source == nullptr || label.empty())
        return;
    const size_t first = labels.size();
    labels.insert(labels.end(), label.begin(), label.end());
    try {
        links.push_back(Link{source, to, first, static_cast<uint32_t>(label.size())});
    } catch (...) {
        labels.resize(first);
        throw;
    }
}

bool POStatePWList::follows(const Link& link, int32_t choice) const noexcept
{
    const size_t end = link.first + link.length;
    const bool allExcept = link.length > 0 && labels[link.first] == action::ALL_EXCEPT;
    if (choice == action::DEFAULT_CHOICE)
        return allExcept;
    bool listed = false;
    for (size_t k = link.first + (allExcept ? 1 : 0); k < end && !listed; ++k)
        listed = labels[k] == choice;
    return listed != allExcept;
}

ActionList POStatePWList::linkLabel(size_t index) const
{
    const Link& link = links.at(index);
    return ActionList(labels.begin() + static_cast<std::ptrdiff_t>(link.first),
                      labels.begin() + static_cast<std::ptrdiff_t>(link.first + link.length));
}

void POStatePWList::loopingChoices(ActionList& out) const
{
    out.clear();
    if (links.empty())
        return;
    // Dense indices of the entries met, and the links leaving each.
    std::unordered_map<const POPWEntry*, uint32_t> index;
    auto indexOf = [&index](const POPWEntry* entry) {
        return index.try_emplace(entry, static_cast<uint32_t>(index.size())).first->second;
    };
    for (const POPWEntry* entry : initial)
        (void)indexOf(entry);
    std::vector<std::vector<uint32_t>> leaving;
    for (uint32_t i = 0; i < links.size(); ++i) {
        smallStep(progress);
        const uint32_t from = indexOf(links[i].from);
        (void)indexOf(links[i].to);
        if (leaving.size() < index.size())
            leaving.resize(index.size());
        leaving[from].push_back(i);
    }
    leaving.resize(index.size());

    // Depth-first from the initial entries along the links of one choice: a link back to an
    // entry on the path closes a cycle.
    std::vector<uint8_t> colour;  // 0 unvisited, 1 on the path, 2 done
    std::vector<std::pair<uint32_t, size_t>> path;
    auto loops = [&](int32_t choice) {
        colour.assign(index.size(), 0);
        for (const POPWEntry* start : initial) {
            const uint32_t root = index.at(start);
            if (colour[root] != 0)
                continue;
            colour[root] = 1;
            path.assign(1, {root, 0});
            while (!path.empty()) {
                auto& [node, next] = path.back();
                if (next == leaving[node].size()) {
                    colour[node] = 2;
                    path.pop_back();
                    continue;
                }
                smallStep(progress);
                const Link& l = links[leaving[node][next++]];
                if (!follows(l, choice))
                    continue;
                const uint32_t to = index.at(l.to);
                if (colour[to] == 1)
                    return true;
                if (colour[to] == 0) {
                    colour[to] = 1;
                    path.emplace_back(to, 0);
                }
            }
        }
        return false;
    };
    if (loops(action::DEFAULT_CHOICE))
        out.push_back(action::DEFAULT_CHOICE);
    for (int32_t a = 0; a < static_cast<int32_t>(actionIds); ++a)
        if (loops(a))
            out.push_back(a);
}

bool POStatePWList::hasAction(const POPWEntry* entry, int32_t action) const noexcept
{
    if (action == action::ALL_EXCEPT)
        return entry->allExcept;
    assert(action >= 0 && static_cast<size_t>(action) < entry->actionBytes.size() && "action id out of range");
    return (entry->actionBytes[action] != 0) != entry->allExcept;
}

void POStatePWList::setAction(POPWEntry* entry, int32_t action, uint8_t value) noexcept
{
    if (action == action::ALL_EXCEPT) {
        entry->allExcept = value != 0;
        return;
    }
    assert(action >= 0 && static_cast<size_t>(action) < entry->actionBytes.size() && "action id out of range");
    entry->actionBytes[action] = value;
}

SymbolicState* POStatePWList::stateOf(const POPWEntry* entry)
{
    return storage->unpack(entry->stored);
}

void POStatePWList::removeCovered(const POPWEntry* entry, ActionList& m)
{
    if (m.empty() || actions::isWithdraw(m))
        return;
    if (scratch.size() != actionIds)
        sizeScratch();
    const auto& bytes = entry->actionBytes;
    if (!actions::isAllExcept(m)) {
        // M explicit: keep the ids the entry does not cover (a set byte means covered for an
        // explicit entry, excepted for an all-except one).
        const bool allExcept = entry->allExcept;
        m.erase(std::remove_if(m.begin(), m.end(),
                               [&](int32_t a) { return a < 0 || (bytes[a] != 0) != allExcept; }),
                m.end());
        return;
    }
    // M = all except X: the scratch marks X with 0 while the result is formed behind M's old
    // contents (room reserved first), which are dropped at the end.
    const size_t old = m.size();
    m.reserve(old + 1 + entry->covered.size() + old);
    for (size_t i = 1; i < old; ++i)
        if (m[i] >= 0)
            scratch[m[i]] = 0;
    if (!entry->allExcept) {
        // Entry covers C: all except X and C. The ids of C not in X go in front of X.
        m.push_back(action::ALL_EXCEPT);
        for (int32_t c : entry->covered)
            if (scratch[c] != 0)
                m.push_back(c);
        for (size_t i = 1; i < old; ++i)
            m.push_back(m[i]);
    } else {
        // Entry covers all but E: left are the ids of E that X does not except.
        for (int32_t e : entry->covered)
            if (scratch[e] != 0)
                m.push_back(e);
    }
    for (size_t i = 1; i < old; ++i)
        if (m[i] >= 0)
            scratch[m[i]] = 1;
    m.erase(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(old));
}

void POStatePWList::uniteCovered(POPWEntry* entry, const ActionList& m)
{
    auto& bytes = entry->actionBytes;
    auto& list = entry->covered;
    bool mAllExcept = actions::isAllExcept(m);
    size_t start = mAllExcept ? 1 : 0;
    if (!entry->allExcept && !mAllExcept) {
        // C united with M: the new ids gain their byte and join the covered list.
        for (int32_t a : m)
            if (a >= 0 && bytes[a] == 0) {
                bytes[a] = 1;
                list.push_back(a);
            }
    } else if (!entry->allExcept) {
        // C united with all-but-X: all but the ids of X outside C. The exceptions get byte 1,
        // everything else (C included) byte 0.
        ActionList& exceptions = merged;  // scratch: add uses it only after this
        exceptions.clear();
        for (size_t i = start; i < m.size(); ++i) {
            int32_t x = m[i];
            if (x >= 0 && bytes[x] == 0) {
                bytes[x] = 2;  // met: not twice in the exceptions
                exceptions.push_back(x);
            }
        }
        for (int32_t c : list)
            bytes[c] = 0;
        for (int32_t x : exceptions)
            bytes[x] = 1;
        list.assign(exceptions.begin(), exceptions.end());
        entry->allExcept = true;
    } else if (!mAllExcept) {
        // All-but-E united with M: the ids of M leave the exceptions (byte 0 = covered).
        bool changed = false;
        for (int32_t a : m)
            if (a >= 0 && bytes[a] != 0) {
                bytes[a] = 0;
                changed = true;
            }
        if (changed)
            list.erase(std::remove_if(list.begin(), list.end(), [&](int32_t e) { return bytes[e] == 0; }),
                       list.end());
    } else {
        // All-but-E united with all-but-X: only the ids both except stay exceptions.
        for (size_t i = start; i < m.size(); ++i)
            if (m[i] >= 0)
                marks[m[i]] = 1;
        for (int32_t e : list)
            if (marks[e] == 0)
                bytes[e] = 0;
        for (size_t i = start; i < m.size(); ++i)
            if (m[i] >= 0)
                marks[m[i]] = 0;
        list.erase(std::remove_if(list.begin(), list.end(), [&](int32_t e) { return bytes[e] == 0; }),
                   list.end());
    }
}

POPWEntry* POStatePWList::add(POSuccessor& successor)
{
    const pipeline::PooledState held(std::exchange(successor.state, nullptr));
    SymbolicState* state = held.get();

    if (scratch.size() != actionIds)
        sizeScratch();
    work = successor.actions;
    if (work.empty())
        return nullptr;

    if (actions::isWithdraw(work)) {
        // The ids after the marker lead to a deadlock: no entry explores them any more.
        work.erase(work.begin());
        for (size_t b = 0; b < table.getBucketCount(); ++b)
            for (ChainedHashTable::Node* node = table.bucket(b); node != nullptr; node = node->next) {
                auto* entry = static_cast<POPWEntry*>(node);
                if (!entry->pending.empty()) {
                    merged.assign(entry->pending.begin(), entry->pending.end());
                    actions::subtract(merged, work, marks);
                    entry->pending.assign(merged.begin(), merged.end());
                }
            }
        return nullptr;
    }
    if (state == nullptr)
        return nullptr;

    uint32_t key = POKoluStateStorage::discreteKey(*state);
    POPWEntry* candidate = nullptr;
    for (ChainedHashTable::Node* node = table.chain(key); node != nullptr; node = node->next) {
        if (node->hash != key)
            continue;
        auto* entry = static_cast<POPWEntry*>(node);
        dbm::relation_t relation = storage->relation(*state, entry->stored);
        if (relation != dbm::kSubset && relation != dbm::kEqual)
            continue;
        if (recording && source != nullptr) {
            // The actions this entry takes over: the list before minus the list after.
            taken = work;
            removeCovered(entry, work);
            actions::subtract(taken, work, marks);
            link(entry, taken);
        } else {
            removeCovered(entry, work);
        }
        if (relation == dbm::kEqual)
            candidate = entry;
        if (work.empty())
            return nullptr;
    }

    if (candidate != nullptr) {
        link(candidate, work);
        uniteCovered(candidate, work);
        // The new actions go in front of what is still pending: pending := M united with it.
        merged.assign(candidate->pending.begin(), candidate->pending.end());
        actions::unite(work, merged, marks);
        candidate->pending.assign(work.begin(), work.end());
        if ((candidate->flags & POPWEntry::QUEUED) != 0)
            return nullptr;
        candidate->flags |= POPWEntry::QUEUED;
        return candidate;
    }

    POPWEntry* entry = newEntry();
    entry->hash = key;
    entry->stored = storage->findOrInsert(*state);
    entry->flags = POPWEntry::QUEUED;
    entry->allExcept = actions::isAllExcept(work);
    for (size_t i = entry->allExcept ? 1 : 0; i < work.size(); ++i) {
        int32_t a = work[i];
        if (a >= 0 && entry->actionBytes[a] == 0) {
            entry->actionBytes[a] = 1;
            entry->covered.push_back(a);
        }
    }
    entry->pending.assign(work.begin(), work.end());
    table.insert(entry);
    link(entry, work);
    return entry;
}

// ---- POStateWaitingList -------------------------------------------------------------------

void POStateWaitingList::setProperty(const char* key, void* value)
{
    if (key == key::POPWLIST)
        store = value != nullptr ? static_cast<POStatePWList*>(value)->shared_from_this() : nullptr;
}

bool POStateWaitingList::put(POSuccessor* successor)
{
    if (successor == nullptr)
        return false;
    if (successor->actions.empty()) {
        if (successor->state != nullptr)
            successor->state->release();
        successor->state = nullptr;
        return false;
    }
    if (actions::isWithdraw(successor->actions)) {
        store->add(*successor);  // withdraws; releases the state
        return true;
    }
    const pipeline::PooledState arrived(std::exchange(successor->state, nullptr));
    if (!arrived)
        return true;
    // One single-DBM state per member of the zone, each through the store (which takes it).
    for (const dbm::dbm_t& member : arrived->zone) {
        pipeline::PooledState single(arrived->cloneDiscrete());
        single->zone = member;
        successor->state = single.release();
        if (POPWEntry* entry = store->add(*successor))
            push(entry);
    }
    return true;
}

bool POStateWaitingList::get(void const*& entry)
{
    POPWEntry* popped = nullptr;
    if (!pop(popped))
        return false;
    entry = popped;
    return true;
}

bool POStateWaitingList::push(POPWEntry* entry)
{
    if (entry == nullptr)
        return false;
    queue.push_back(entry);
    return true;
}

bool POStateWaitingList::pop(POPWEntry*& entry)
{
    if (queue.empty())
        return false;
    entry = queue.front();
    queue.pop_front();
    entry->flags &= ~POPWEntry::QUEUED;
    return true;
}

void POStateWaitingList::empty()
{
    queue.clear();
    if (store)
        store->clear();
}

} // namespace kolu
