#pragma once
// The semantic value and the location of every grammar symbol.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace QOVA {

/** One value per grammar symbol holding one of three views at a time: a
 * NUL-terminated text of at most 4000 characters, a signed 32-bit integer or
 * a double. The number views overlap the start of the text buffer, so the
 * text view of a value that holds a number reads its bytes.
 *
 * The parser keeps a stack of 200 values and makes it afresh for every text
 * it parses (every label of a model), and copies values on most reductions:
 * a short text (most names) lives in the value itself, a longer one on the
 * heap, so that the stack stays small and a copy stays cheap. */
struct GrammarValue
{
    static constexpr std::size_t maxText = 4000;
    /** Texts shorter than this live in the value. */
    static constexpr std::size_t inlineText = 48;

    union {
        char buffer[inlineText];
        int32_t number;
        double floating;
    };
    /** The text view: buffer, or the heap copy of a long text. */
    const char* text;

    GrammarValue(): text(buffer) { buffer[0] = '\0'; }
    GrammarValue(const GrammarValue& other): text(buffer) { copyFrom(other); }
    GrammarValue& operator=(const GrammarValue& other)
    {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~GrammarValue() { delete[] heap; }

    /** Sets the text view, cut to 4000 characters. */
    void setText(const char* source, std::size_t length)
    {
        length = std::min(length, maxText);
        char* target = buffer;
        if (length >= inlineText) {
            if (heapSize <= length) {
                delete[] heap;
                heap = nullptr;
                heapSize = 0;
                heap = new char[length + 1];
                heapSize = length + 1;
            }
            target = heap;
        }
        std::memmove(target, source, length);
        target[length] = '\0';
        text = target;
    }
    void setText(const char* source) { setText(source, std::strlen(source)); }

private:
    void copyFrom(const GrammarValue& other)
    {
        std::memcpy(buffer, other.buffer, sizeof(buffer));
        if (other.text == other.buffer)
            text = buffer;
        else
            setText(other.text, std::strlen(other.text));
    }

    char* heap{nullptr};         ///< storage of a long text
    std::size_t heapSize{0};     ///< bytes of heap
};

/** A symbol's range in the position space; both ends at the largest 32-bit
 * signed value when it was never set. */
struct GrammarLocation
{
    int32_t start{std::numeric_limits<int32_t>::max()};
    int32_t end{std::numeric_limits<int32_t>::max()};
};

}  // namespace QOVA
