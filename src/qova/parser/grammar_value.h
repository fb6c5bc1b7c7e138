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
 * a double. The views overlap. A copy carries every view that can be read
 * afterwards: the first eight bytes (the number views) and the text up to
 * its terminator; the unused tail of the text buffer is not copied, which
 * keeps the copy of the parser's default action cheap. */
struct GrammarValue
{
    static constexpr std::size_t maxText = 4000;

    union {
        char text[maxText + 1];
        int32_t number;
        double floating;
    };

    GrammarValue() { text[0] = '\0'; }
    GrammarValue(const GrammarValue& other) { copyFrom(other); }
    GrammarValue& operator=(const GrammarValue& other)
    {
        if (this != &other) copyFrom(other);
        return *this;
    }

    /** Sets the text view, cut to 4000 characters. */
    void setText(const char* source, std::size_t length)
    {
        length = std::min(length, maxText);
        std::memcpy(text, source, length);
        text[length] = '\0';
    }
    void setText(const char* source) { setText(source, std::strlen(source)); }

private:
    void copyFrom(const GrammarValue& other)
    {
        const std::size_t used = std::max(::strnlen(other.text, maxText) + 1, sizeof(double));
        std::memcpy(text, other.text, std::min(used, sizeof(text)));
    }
};

/** A symbol's range in the position space; both ends at the largest 32-bit
 * signed value when it was never set. */
struct GrammarLocation
{
    int32_t start{std::numeric_limits<int32_t>::max()};
    int32_t end{std::numeric_limits<int32_t>::max()};
};

}  // namespace QOVA
