/*
 * Looks up the parser's fixed error texts and answers with the key text shown in their place; a
 * text not in the table comes back unchanged. The entries still contain their %s, so the lookup
 * has to be done before the arguments are filled in.
 */
#include "qova/parser/parse_messages.h"

#include <cstring>

namespace QOVA {

namespace {

struct MessagePair
{
    const char* english;
    const char* key;
};

// Sorted by the length of the English text; a lookup compares only the
// entries of equal length.
constexpr MessagePair messageTable[] = {
    {"syntax error", "$syntax_error"},
    {"memory exhausted", "$memory_exhausted"},
    {"syntax error, unexpected %s", "$syntax_error: $unexpected %s"},
    {"syntax error: cannot back up", "$syntax_error: $cannot_back_up"},
    {"syntax error, unexpected %s, expecting %s", "$syntax_error: $unexpected %s, $expecting %s"},
    {"syntax error, unexpected %s, expecting %s or %s", "$syntax_error: $unexpected %s, $expecting %s $or %s"},
    {"syntax error, unexpected %s, expecting %s or %s or %s",
     "$syntax_error: $unexpected %s, $expecting %s $or %s $or %s"},
    {"syntax error, unexpected %s, expecting %s or %s or %s or %s",
     "$syntax_error: $unexpected %s, $expecting %s $or %s $or %s $or %s"},
};

}  // namespace

const char* translateParseMessage(const char* english)
{
    if (english == nullptr) return english;
    const std::size_t length = std::strlen(english);
    for (const auto& pair : messageTable) {
        const std::size_t pairLength = std::strlen(pair.english);
        // Lengths do not shrink from here on, so no later entry can match: a text of 20 characters
        // passes the entries of 12 and 16 and stops at 27.
        if (pairLength > length) break;
        if (pairLength == length && std::strcmp(pair.english, english) == 0) return pair.key;
    }
    return english;
}

}  // namespace QOVA
