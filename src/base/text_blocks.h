#pragma once
// TextBlocks: an append-only text kept in blocks that never move.
//
// One string grown to hundreds of megabytes is copied again at every doubling, and
// the system hands out every page of every copy (a fault per 4 kB page, each far
// dearer than the bytes it holds). Here each byte is written once and each page is
// handed out once: blocks double from first_block_bytes up to large_block_bytes, and
// blocks of that size are mappings of their own in ordinary pages (not huge pages: a
// fresh 2 MB frame cleared at its first write cost more than the text written into it).
// A single append larger than a block gets a block of its own size.
//
// clear() empties the text and keeps one block (the largest of at most a given size)
// for the next text, so that a stream of small texts allocates nothing.

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace base
{
class TextBlocks
{
public:
    static constexpr size_t first_block_bytes = size_t{4} << 10;
    static constexpr size_t large_block_bytes = size_t{2} << 20;

    TextBlocks() noexcept = default;
    TextBlocks(TextBlocks&& other) noexcept;
    TextBlocks& operator=(TextBlocks&& other) noexcept;
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;
    ~TextBlocks();

    /** Appends the bytes (std::bad_alloc when no block can be had). */
    void append(const char* data, size_t size)
    {
        if (size <= static_cast<size_t>(end - cursor)) {
            if (size != 0)
                std::memcpy(cursor, data, size);
            cursor += size;
            return;
        }
        appendSlow(data, size);
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push_back(char c)
    {
        if (cursor == end)
            grow(1);
        *cursor++ = c;
    }
    /** Room for at least size bytes at the end of the text: write them there and pass the
     * end of what was written to commit. */
    char* room(size_t size)
    {
        if (static_cast<size_t>(end - cursor) < size)
            grow(size);
        return cursor;
    }
    void commit(char* written_end) noexcept { cursor = written_end; }

    size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    /** The blocks' bytes taken, the kept block included (0 before the first append). */
    size_t capacity() const noexcept;
    /** The whole text as one string. */
    std::string str() const;
    /** Hands the text to the stream, block by block (no flush). */
    void write_to(std::ostream& out) const;
    /** Empties the text; keeps the largest block of at most keep_bytes, if any. */
    void clear(size_t keep_bytes) noexcept;

private:
    struct Block
    {
        char* data;
        size_t capacity;
        size_t used;  ///< for every block but the last; the last one's end is the cursor
        bool mapped;  ///< a mapping of its own, not a heap block
    };

    void appendSlow(const char* data, size_t size);
    /** Closes the last block and opens one with room for at least size bytes. */
    void grow(size_t size);
    static Block allocate(size_t capacity);
    static void release(const Block& block) noexcept;

    std::vector<Block> blocks;
    size_t closed_bytes = 0;  ///< text in the blocks before the last
    char* cursor = nullptr;
    char* end = nullptr;
};
}  // namespace base
