#pragma once
// Long markup made cheap for libxml2's text reader.
//
// The reader feeds libxml2's push parser in chunks of 512 bytes. While a comment, a
// processing instruction, a CDATA section or a start tag is open, every chunk that holds a
// '>' (and, past 10 MB of buffered text, every chunk) makes the parser try the whole
// construct again from its start (for a comment, a processing instruction and a tag it first
// looks back for the last '<' from the end of all it holds). A construct of n bytes with a
// '>' in most chunks then costs time in n squared (4 MB: 8 s, 24 s for an attribute value)
// where the same text in an element loads in a few milliseconds.
//
// The text is therefore handed over rewritten, with the same lines and, but where a CDATA
// section is cut, the same columns:
//   - the body of a long comment, and the data of a long processing instruction (both passed
//     over by our reader), have every ASCII character other than line breaks replaced by '<'
//     and '>' in turn: the same bytes, characters and line breaks, and a '<' is never far
//     behind the end of what the parser holds. Nothing inside a document type's internal
//     subset is rewritten (libxml2 reads it in linear time); after a subset whose comments or
//     instructions hold quotes, brackets, '<' or '>' nothing is rewritten (where libxml2 takes
//     such a subset to end depends on where its chunks end). Quoted values of the subset's
//     declarations may hold them: libxml2 passes over a quoted value whole.
//   - a comment of any length whose body begins with '>' or "->" has that first character
//     handed over as '<': libxml2 reads the "-->" such a body makes with the comment's "<!--"
//     as the comment's end when the comment, outside the root element, runs past the end of a
//     chunk, and refuses the document ("Comment not terminated").
//   - a long CDATA section is cut into sections of a few kilobytes ("]]><![CDATA[" between
//     them, where possible just before a line break): the same characters reach the reader
//     as text, and libxml2's columns after a cut on the same line are mapped back through
//     the shifts kept with the text.
//   - a long value of an attribute our reader never reads (none of readAttributes, not an
//     "xml..." attribute, holding no reference) has its ASCII characters other than line
//     breaks and tabs replaced by 'a': the same length, and no '>'. A value that a '<' ends
//     (the document is malformed there) is handed over the same way up to that '<', after
//     which nothing more is rewritten.
//   - a long value of an attribute our reader reads (one of readAttributes) is handed over as
//     a stand-in: its number, a '.', then 'a's, one ASCII character for each of its
//     characters, its line breaks kept (the same lines and columns, and no '>'). The reader
//     exchanges a stand-in libxml2 gives for the value it stands for (Rewritten::value), which
//     the scan reads as libxml2 would: references of characters and of the five predefined
//     entities replaced, line breaks and tabs as spaces, in UTF-8. A value holding another
//     reference, or one a '<' ends, is handed over as it is.
// What libxml2 would report (a "--" in a comment's body, no end) is left as it is, as is
// everything after the first markup this scan does not follow (a tag not written as the
// grammar has it, a declaration other than a document type). In a document holding a
// character XML does not allow, or bytes that are not characters of its encoding, only the
// markup that ends before the first of them is rewritten (libxml2 stops there with its error,
// and what holds the fault may end early); the text from there on is handed over as it is.
// Nothing is rewritten in a document in an encoding other than UTF-8 (or ASCII) and those of
// one byte a character that leave ASCII as it is (ISO-8859-1, windows-1252, ISO-8859-15 and
// the like, each byte's character as iconv converts it; libxml2 reads such a document in its
// declared encoding also after a UTF-8 byte-order mark, which it passes over). A document in
// an encoding of several bytes a character is first converted to UTF-8 (convertToUtf8) and
// then rewritten as a UTF-8 one.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xml_comments {

/** Bodies, values and sections shorter than this are left as they are: their cost is small. */
inline constexpr std::size_t LONG_COMMENT = 64 * 1024;

/** The longest CDATA section handed over in one piece. */
inline constexpr std::size_t CDATA_PIECE = 4096;

/** The text closing a CDATA section and opening the next, put where one is cut. */
inline constexpr std::string_view CDATA_CUT = "]]><![CDATA[";

/** The attributes the model reader reads (by qualified name): their values are never rewritten. */
inline constexpr std::string_view readAttributes[] = {"action", "controllable", "id",   "instanceid",
                                                      "key",    "kind",         "outcome", "ref",
                                                      "type",   "unit",         "value"};

/** Text put into the handed text at a place of it: libxml2's columns on that line after the
 * inserted text are `by` columns later than in the original. */
struct ColumnShift
{
    int line;
    int column;  ///< where the inserted text begins, in the handed text's columns
    int by;
};

struct Rewritten
{
    std::string text;
    std::vector<ColumnShift> shifts;  ///< in the order of the text

    /** Long values of read attributes handed over as stand-ins: the stand-in as libxml2
     * gives it, and the value it stands for (as libxml2 would have given it). */
    std::vector<std::pair<std::string, std::string>> stands;

    /** The value a stand-in libxml2 gives stands for; null when it is no stand-in. */
    const std::string* value(std::string_view handedValue) const;

    /** The column of the original text of a place (line, column) libxml2 gives in the
     * handed text; a place within inserted text is the place it was inserted at. */
    int originalColumn(int line, int column) const;
};

/** Writes into out the text with every long comment body, processing instruction data,
 * CDATA section and unread attribute value (of at least minimumBody bytes) rewritten as the
 * file comment says; answers false (out untouched) when nothing was rewritten. */
bool rewriteLongMarkup(std::string_view text, std::size_t minimumBody, Rewritten& out);

/** A document that declares an encoding of several bytes a character (Shift_JIS, GBK, EUC-JP,
 * Big5, GB18030, and any other iconv converts that leaves the declaration as it is), converted
 * to UTF-8 as iconv converts it, its declaration's encoding replaced by blanks: the same characters,
 * lines and columns, read as UTF-8 (and so rewritten by rewriteLongMarkup as UTF-8 is).
 * Answers false (out untouched) for UTF-8, ASCII and the encodings of one byte a character,
 * and for a text that does not convert (bytes that are no characters of its encoding). */
bool convertToUtf8(std::string_view text, std::string& out);

/** Bytes of a document that are no character of the encoding it declares. */
struct ForeignBytes
{
    std::string encoding;  ///< the name as the declaration writes it
    std::size_t offset = 0;  ///< of the first of the bytes in the text
    int line = 1;  ///< counted from 1
    int column = 1;  ///< counted in characters from 1, as for a document in UTF-8
    std::string bytes;  ///< the bytes that make no character: the first, and those that follow it
                        ///< until the encoding can tell that they make none
};

/** The first bytes that are no character of the encoding the document declares, when that is
 * an encoding other than UTF-8 (or ASCII) that iconv converts; false (out untouched) when
 * every byte is part of a character, or the document declares no such encoding. */
bool findForeignBytes(std::string_view text, ForeignBytes& out);

} // namespace xml_comments
