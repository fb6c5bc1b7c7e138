#include "pipeline/store/entry_pool.h"

#include <cassert>
#include <cstdlib>
#include <new>

namespace pdalloc {

state_t::~state_t()
{
    for (char* block : blocks)
        std::free(block);
}

void state_t::pushFree(void* record, size_t rounded) noexcept
{
    void*& head = freeLists[rounded / 8];
    *static_cast<void**>(record) = head;
    head = record;
}

void* state_t::allocate(size_t bytes)
{
    assert(bytes > 0 && bytes <= kMaxRecordBytes && "record size outside the pool's sizes");
    const size_t rounded = roundUp(bytes);
    void*& head = freeLists[rounded / 8];
    if (head != nullptr) {
        void* record = head;
        head = *static_cast<void**>(record);
        inUse += rounded;
        return record;
    }
    if (blocks.empty() || kBlockBytes - cursor < rounded) {
        // Reserve the vector slot first so that a failure leaves the pool as it was.
        blocks.reserve(blocks.size() + 1);
        char* block = static_cast<char*>(std::malloc(kBlockBytes));
        if (block == nullptr)
            throw std::bad_alloc();
        if (!blocks.empty() && kBlockBytes - cursor >= 8)
            pushFree(blocks.back() + cursor, kBlockBytes - cursor);
        blocks.push_back(block);
        cursor = 0;
    }
    void* record = blocks.back() + cursor;
    cursor += rounded;
    inUse += rounded;
    return record;
}

void state_t::deallocate(void* record, size_t bytes) noexcept
{
    const size_t rounded = roundUp(bytes);
    inUse -= rounded;
    pushFree(record, rounded);
}

} // namespace pdalloc
