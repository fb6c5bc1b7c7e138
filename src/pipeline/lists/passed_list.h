#pragma once
// Passed lists: filter stages that remember finished symbolic states and stop
// the states they already cover. put only tests: a covered state is stopped
// (its state goes back to the pool, answer false); any other state is passed on
// with the zones that are already covered taken out of its federation (answer
// true, whatever the next stage answers). add remembers a state; the state
// stays the caller's. The depth-first searches add a state when they leave it.
//
// BitStatePassedList remembers each zone as one bit of a BitStateTable
// (bit-state hashing: a state may be stopped by an unrelated one whose bit it
// shares, never passed on after it was added). The CSS lists are in
// css_passed_list.h.

#include "pipeline/lists/bit_state_table.h"
#include "pipeline/pipeline.h"
#include "pipeline/successor.h"

#include "dbm/fed.h"

class SymbolicState;

class PassedList : public pipeline::AbstractFilter<Successor, Successor>
{
public:
    /** Forgets every remembered state. */
    virtual void clear() = 0;
    /** Remembers the state (it stays the caller's). */
    virtual void add(SymbolicState* state) = 0;
};

class BitStatePassedList : public PassedList
{
public:
    BitStatePassedList() = default;

    /** "verifier:PASSEDSIZE" (int*): a new size frees the table until the next prepare. */
    void setProperty(const char* key, void* value) override;
    /** Makes the zeroed table when there is none (put and add make it too when a new size
     * arrived after prepare). */
    void prepare() override;
    /** Removes the zones whose bit is set; stops the state when none is left. */
    bool put(Successor* successor) override;
    /** Sets the bit of every zone of the state. */
    void add(SymbolicState* state) override;
    /** Zeroes the table. */
    void clear() override;

    const BitStateTable& getTable() const noexcept { return table; }

private:
    BitStateTable table;
};

/** Removes in place (making the federation private first) every member of the
 * federation for which drop answers true; answers whether members are left.
 * Allocates nothing once the federation is private. */
template <typename Drop>
bool removeMembers(dbm::fed_t& zone, Drop&& drop)
{
    dbm::ifed_t* block = zone.getMutableBlock();
    for (dbm::fdbm_t** link = &block->head; *link != nullptr;) {
        if (drop((*link)->zone)) {
            dbm::fdbm_t* node = *link;
            *link = node->next;
            dbm::fdbm_t::release(node);
            --block->count;
        } else {
            link = &(*link)->next;
        }
    }
    return block->count != 0;
}
