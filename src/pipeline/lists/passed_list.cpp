/*
 * Remembers zones as bits of a hash table: put drops the zones whose bit is set and passes on a
 * state with the rest, add sets the bits, and both must derive a bit from the same seed and hash
 * for a repeat to be recognised.
 */
#include "pipeline/lists/passed_list.h"

#include "model/state/symbolic_state.h"
#include "pipeline/keys.h"
#include "pipeline/pooled_state.h"

void BitStatePassedList::setProperty(const char* key, void* value)
{
    if (key == pipeline::key::PASSEDSIZE)
        table.setBits(*static_cast<const uint32_t*>(value)); // read unsigned: a negative size caps at 32
}

void BitStatePassedList::prepare()
{
    table.allocate();
}

bool BitStatePassedList::put(Successor* successor)
{
    pipeline::PooledState state(successor->state);
    if (!table.isAllocated())
        table.allocate(); // a new size arrived after prepare
    const uint32_t seed = BitStateTable::discreteSeed(*state);
    const bool left = removeMembers(state->zone, [&](const dbm::dbm_t& z) {
        // At the default 27 bits, hash 1088 gives index 1088 >> 5 = 34, which is bit 2 of word 1.
        return table.test(table.indexOf(BitStateTable::zoneHash(z, seed)));
    });
    if (!left)
        return false;
    state.release();
    next->put(successor);
    return true;
}

void BitStatePassedList::add(SymbolicState* state)
{
    table.allocate(); // no effect when the table exists
    const uint32_t seed = BitStateTable::discreteSeed(*state);
    for (const dbm::dbm_t& z : state->zone)
        table.set(table.indexOf(BitStateTable::zoneHash(z, seed)));
}

void BitStatePassedList::clear()
{
    table.clear();
}
