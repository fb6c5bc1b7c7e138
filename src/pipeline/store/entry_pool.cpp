/*
 * Serves small records from free lists or by cutting them off the newest block. Sizes are rounded
 * to multiples of 8, so size / 8 picks the list; deallocate needs a size that rounds as it did in
 * allocate, or the record joins the wrong list. Handles are found through the address-sorted list
 * that allocate extends with each block.
 */
#include "pipeline/store/entry_pool.h"

#include <algorithm>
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
    // Before the first block both are 0, so the first request comes here too.
    if (limit - cursor < rounded) {
        if (blocks.size() >= kMaxBlocks)
            throw std::bad_alloc();  // past the handles' range
        // Reserve the vectors' slots first so that a failure leaves the pool as it was.
        blocks.reserve(blocks.size() + 1);
        byAddress.reserve(blocks.size() + 1);
        const size_t bytes = blockBytes(blocks.size());
        char* block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr)
            throw std::bad_alloc();
        // The tail is shorter than the request, so its list index is in range. This must precede
        // push_back, while back() is still the old block.
        if (limit - cursor >= 8)
            pushFree(blocks.back() + cursor, limit - cursor);
        blocks.push_back(block);
        const std::pair<const char*, uint32_t> named{block, static_cast<uint32_t>(blocks.size() - 1)};
        byAddress.insert(std::upper_bound(byAddress.begin(), byAddress.end(), named), named);
        cursor = 0;
        limit = bytes;
    }
    void* record = blocks.back() + cursor;
    cursor += rounded;
    inUse += rounded;
    return record;
}

uint32_t state_t::handleOf(const void* record) const noexcept
{
    const char* at = static_cast<const char*>(record);
    // The block before the first one starting past the record is the one holding it.
    auto after = std::upper_bound(byAddress.begin(), byAddress.end(), at,
                                  [](const char* p, const std::pair<const char*, uint32_t>& b) { return p < b.first; });
    assert(after != byAddress.begin() && "record not from this pool");
    const auto& block = *(after - 1);
    assert(at < block.first + blockBytes(block.second) && "record not from this pool");
    // Offset 24 in block 1 gives (131072 | 3) + 1 = 131076.
    return ((block.second << kOffsetBits) | static_cast<uint32_t>((at - block.first) >> 3)) + 1;
}

void state_t::deallocate(void* record, size_t bytes) noexcept
{
    const size_t rounded = roundUp(bytes);
    // Counted here rather than in pushFree, which also takes block tails that were never in use.
    inUse -= rounded;
    pushFree(record, rounded);
}

} // namespace pdalloc
