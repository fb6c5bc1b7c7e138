#pragma once
// The process-wide position space: every character read by the lexer or the
// XML reader gets a number, and source ranges are pairs of such numbers. The
// tracker numbers the characters of the current text and tells the builder
// the range of every lexeme and where every line begins.

#include <cstdint>
#include <string>

namespace QOVA {

class ParserBuilder;

class PositionTracker
{
public:
    int32_t line{0};      ///< line within the current text, 1 for its first line
    int32_t offset{0};    ///< characters read so far in the current text
    int32_t position{0};  ///< the position counter; grows within one document
    std::string path;     ///< path of the current text (its XPath, or empty)

    /** Starts a new document: its positions are numbered from the start
     * again, so that a long-lived process never runs the counter out and no
     * range of one document can be read as a place in another. The texts of
     * one document (its declarations, labels and later queries) still get
     * increasing positions. */
    void beginDocument() { position = 0; }

    /** Starts a text: line 1, offset 0, the counter advanced by one, and the
     * entry (position, 0, 1, path) handed to the builder. */
    void beginText(ParserBuilder& builder, const std::string& textPath);

    /** Covers the next n characters: the builder receives their range, then
     * the counter and the offset grow by n. */
    void advance(ParserBuilder& builder, int32_t n);

    /** k line breaks end at the current position: the line grows by k and the
     * builder receives the entry of the character after them. */
    void newLines(ParserBuilder& builder, int32_t k);

    /** A line break inside the lexeme just covered by advance: the character
     * at textOffset (an offset of the current text, not beyond the current
     * offset) begins the next line. Used for line feeds inside string
     * literals, whose line entries lie before the lexeme's end. */
    void newLineAt(ParserBuilder& builder, int32_t textOffset);

    /** The one tracker of the process. */
    static PositionTracker& instance();

private:
    int32_t grow(int32_t n);
};

}  // namespace QOVA
