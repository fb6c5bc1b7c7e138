#include "base/text_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>
#include <sys/mman.h>
#include <utility>

namespace base
{
TextBlocks::TextBlocks(TextBlocks&& other) noexcept:
    blocks(std::move(other.blocks)),
    closed_bytes(std::exchange(other.closed_bytes, 0)),
    cursor(std::exchange(other.cursor, nullptr)),
    end(std::exchange(other.end, nullptr))
{
    other.blocks.clear();
}

TextBlocks& TextBlocks::operator=(TextBlocks&& other) noexcept
{
    if (this != &other) {
        clear(0);
        blocks = std::move(other.blocks);
        other.blocks.clear();
        closed_bytes = std::exchange(other.closed_bytes, 0);
        cursor = std::exchange(other.cursor, nullptr);
        end = std::exchange(other.end, nullptr);
    }
    return *this;
}

TextBlocks::~TextBlocks() { clear(0); }

TextBlocks::Block TextBlocks::allocate(size_t capacity)
{
    if (capacity == large_block_bytes) {
        // A mapping of its own, given back whole when released. Its pages stay ordinary
        // 4 kB pages: a huge page is a fresh 2 MB frame that the system must find (compacting
        // memory when it has none free) and clear at the first write, which made building a
        // large reply run at a tenth of the speed of writing its text (or less, on a host
        // short of free memory), where small pages come from those just freed.
        void* raw = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
#ifdef MADV_NOHUGEPAGE
            ::madvise(raw, capacity, MADV_NOHUGEPAGE);  // advice only: where huge pages are the default
#endif
            return {static_cast<char*>(raw), capacity, 0, true};
        }
    }
    auto* data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr)
        throw std::bad_alloc();
    return {data, capacity, 0, false};
}

void TextBlocks::release(const Block& block) noexcept
{
    if (block.mapped)
        ::munmap(block.data, block.capacity);
    else
        std::free(block.data);
}

void TextBlocks::grow(size_t size)
{
    const size_t previous = blocks.empty() ? 0 : blocks.back().capacity;
    size_t capacity = std::clamp(2 * previous, first_block_bytes, large_block_bytes);
    if (size > capacity)
        capacity = size;
    if (blocks.size() == blocks.capacity())
        blocks.reserve(2 * blocks.size() + 4);  // a failure here leaves the text as it was
    Block block = allocate(capacity);
    if (!blocks.empty()) {
        Block& last = blocks.back();
        last.used = static_cast<size_t>(cursor - last.data);
        closed_bytes += last.used;
        if (last.used == 0) {
            // An empty block (a kept one too small for the first append) goes.
            release(last);
            blocks.pop_back();
        }
    }
    blocks.push_back(block);
    cursor = block.data;
    end = block.data + block.capacity;
}

void TextBlocks::appendSlow(const char* data, size_t size)
{
    // Fill the current block, then continue in a new one.
    const size_t fits = static_cast<size_t>(end - cursor);
    if (fits != 0 && !blocks.empty()) {
        std::memcpy(cursor, data, fits);
        cursor += fits;
        data += fits;
        size -= fits;
    }
    grow(size);
    std::memcpy(cursor, data, size);
    cursor += size;
}

size_t TextBlocks::size() const noexcept
{
    return blocks.empty() ? 0 : closed_bytes + static_cast<size_t>(cursor - blocks.back().data);
}

size_t TextBlocks::capacity() const noexcept
{
    size_t total = 0;
    for (const Block& block : blocks)
        total += block.capacity;
    return total;
}

std::string TextBlocks::str() const
{
    std::string text;
    text.reserve(size());
    for (size_t i = 0; i < blocks.size(); ++i)
        text.append(blocks[i].data, i + 1 < blocks.size() ? blocks[i].used : static_cast<size_t>(cursor - blocks[i].data));
    return text;
}

void TextBlocks::write_to(std::ostream& out) const
{
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t used = i + 1 < blocks.size() ? blocks[i].used : static_cast<size_t>(cursor - blocks[i].data);
        if (used != 0)
            out.write(blocks[i].data, static_cast<std::streamsize>(used));
    }
}

void TextBlocks::clear(size_t keep_bytes) noexcept
{
    size_t keep = blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].capacity <= keep_bytes && !blocks[i].mapped &&
            (keep == blocks.size() || blocks[i].capacity > blocks[keep].capacity))
            keep = i;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (i != keep)
            release(blocks[i]);
    if (keep == blocks.size()) {
        blocks.clear();
        cursor = end = nullptr;
    } else {
        const Block kept = blocks[keep];
        blocks.clear();
        blocks.push_back(kept);
        cursor = kept.data;
        end = kept.data + kept.capacity;
    }
    closed_bytes = 0;
}
}  // namespace base
