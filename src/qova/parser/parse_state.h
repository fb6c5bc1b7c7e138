#pragma once
// Process-wide state shared by the parse entries, the lexer and the grammar.
// One parse runs at a time; every entry resets this state before its parse and
// a guard restores it afterwards, also when an exception passes.

#include "qova/parser/grammar_value.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QOVA {

class ParserBuilder;

/** Counts of index types of the array declarators being read, one per open
 * declarator (array suffixes nest through struct types used as index
 * types). */
class IndexTypeCounts
{
public:
    static constexpr std::size_t capacity = 256;

    void clear() { depth = 0; }
    /** A declarator's array suffix begins. */
    void open()
    {
        if (depth < capacity) counts[depth] = 0;
        ++depth;
    }
    /** The suffix is complete (or discarded by error recovery). */
    void close()
    {
        if (depth > 0) --depth;
    }
    /** One more index type of the innermost suffix lies on the type stack. */
    void increment()
    {
        if (depth > 0 && depth <= capacity) ++counts[depth - 1];
    }
    /** One index type of the innermost suffix was consumed. */
    void decrement()
    {
        if (depth > 0 && depth <= capacity && counts[depth - 1] > 0) --counts[depth - 1];
    }
    /** Index types of the innermost suffix on the type stack. */
    uint32_t current() const { return depth > 0 && depth <= capacity ? counts[depth - 1] : 0; }
    std::size_t size() const { return depth; }

private:
    uint32_t counts[capacity]{};
    std::size_t depth{0};
};

struct ParseState
{
    ParserBuilder* builder{nullptr};  ///< receives every call of the lexer and the grammar
    int32_t syntaxMask{0};            ///< 10 new model syntax, 9 old, 4 queries
    int32_t pendingStartToken{0};     ///< delivered once before the text, 0 when none
    IndexTypeCounts indexTypes;
    void* messageBuffer{nullptr};     ///< enlarged syntax-error buffer of the running parse
    /** Source location of the last complete transition; the continuation
     * forms of a transition list («-> C { ... }») take it as their source. */
    char savedSource[GrammarValue::maxText + 1]{};
    bool inModelQuery{false};         ///< inside a query block of a model text
    bool modelQueryReported{false};   ///< that block was already reported as refused

    void beginModelQuery()
    {
        inModelQuery = true;
        modelQueryReported = false;
    }
    void endModelQuery()
    {
        inModelQuery = false;
        modelQueryReported = false;
    }

    void saveSource(const char* name)
    {
        std::size_t length = 0;
        while (length < GrammarValue::maxText && name[length] != '\0') {
            savedSource[length] = name[length];
            ++length;
        }
        savedSource[length] = '\0';
    }
};

inline ParseState& parseState()
{
    static ParseState state;
    return state;
}

/** Allocation of the grammar's enlarged message buffer, remembered so that a
 * parse left by an exception releases it. */
void* allocateMessageBuffer(std::size_t size);
void releaseMessageBuffer(void* buffer);

// Lexer input (defined with the lexer).
/** With releasePages, the text lies in mapped pages of its own (see
 * parseXTAReleasing) that are given back to the system once read. */
void lexerUseText(const char* text, bool releasePages = false);
void lexerUseStream(FILE* stream);
/** Releases the input and returns the lexer to its normal state. */
void lexerRelease();

/** One token as the lexer delivered it (for tests of the lexer alone). */
struct ScannedToken
{
    int code;
    std::string text;  ///< the text view, for identifiers, type names and strings
    int32_t number;    ///< the integer view, for natural numbers
    double floating;   ///< the floating view, for floating literals
    GrammarLocation location;
};

/** Runs the lexer alone over a text in the given syntax (10, 9 or 4) up to
 * the end of input, with the builder receiving the lexer's calls. */
std::vector<ScannedToken> scanTokens(const char* text, ParserBuilder* builder, int32_t syntaxMask);
/** The same over a stream read in blocks. */
std::vector<ScannedToken> scanTokens(FILE* stream, ParserBuilder* builder, int32_t syntaxMask);

}  // namespace QOVA

// The generated parse function, the lexer and the lookahead's value and
// location.
int xta_parse();
int xta_lex();
extern QOVA::GrammarValue xta_lval;
extern QOVA::GrammarLocation xta_lloc;
