#include "qova/parser/xml_comments.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <string>
#include <utility>

namespace xml_comments {

namespace {

constexpr std::size_t none = std::string_view::npos;

/** How the document's bytes are characters: UTF-8 (or ASCII read as UTF-8); one byte each
 * (ISO-8859-1, windows-1252, ISO-8859-15 and every other encoding of single bytes that leaves
 * ASCII as it is), with the length in UTF-8 of each byte's character (0: no character);
 * or otherwise (not rewritten). */
struct Encoding
{
    enum Kind { utf8, single, other } kind = other;
    std::array<uint8_t, 256> utf8Bytes{};
    std::array<std::array<char, 4>, 256> characters{};  ///< of a single-byte encoding: each byte's character
};

/** The single-byte encoding of this name as iconv converts it to UTF-8: each byte alone, the
 * ASCII bytes to themselves. Any other (an encoding of several bytes a character, one that
 * shifts, an unknown name) is kind other. */
Encoding singleByteEncoding(const std::string& name)
{
    Encoding encoding;
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return encoding;
    bool single = true;
    for (unsigned b = 0; b < 256 && single; ++b) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inAt = in;
        char* outAt = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        const bool whole = iconv(converter, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1);
        // A byte that begins a longer character (GBK, EUC-JP, Big5, ...): not an encoding of
        // single bytes.
        if (!whole && errno == EINVAL) single = false;
        const bool converted = whole &&
                               iconv(converter, nullptr, nullptr, &outAt, &outLeft) != static_cast<std::size_t>(-1) &&
                               inLeft == 0;
        const std::size_t length = sizeof out - outLeft;
        if (b < 0x80) {
            single = single && converted && length == 1 && static_cast<uint8_t>(out[0]) == b;
            encoding.utf8Bytes[b] = 1;
        } else if (converted && length >= 2 && length <= 4) {
            encoding.utf8Bytes[b] = static_cast<uint8_t>(length);
        }
        std::copy(out, out + std::min<std::size_t>(length, 4), encoding.characters[b].begin());
    }
    iconv_close(converter);
    if (single) encoding.kind = Encoding::single;
    return encoding;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

/** The length of the UTF-8 byte-order mark the text begins with (0: none). libxml2 passes over
 * it: it is no character of the document, and takes no column. */
std::size_t byteOrderMarkLength(std::string_view text)
{
    return text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
}

/** The encoding name an XML declaration at the text's start gives, and where it stands. */
struct Declaration
{
    enum Kind { none, named, malformed } kind = none;  ///< no name; a name; a name not in quotes
    bool mark = false;  ///< the text begins with a UTF-8 byte-order mark
    std::string name;  ///< in lower case
    std::size_t begin = 0, end = 0;  ///< the text from "encoding" to the closing quote
    std::size_t declarationEnd = 0;  ///< one past the declaration's "?>" (0: it has none)
};

Declaration declaredEncoding(std::string_view text)
{
    Declaration declared;
    std::string_view head = text;
    const std::size_t offset = byteOrderMarkLength(text);
    declared.mark = offset != 0;
    head.remove_prefix(offset);
    if (!head.starts_with("<?xml")) return declared;
    const std::size_t end = head.find("?>");
    if (end != none) declared.declarationEnd = offset + end + 2;
    const std::string_view declaration = head.substr(0, end);
    const std::size_t at = declaration.find("encoding");
    if (at == none) return declared;
    std::size_t i = at + 8;
    while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '=' || declaration[i] == '\t' ||
                                      declaration[i] == '\n' || declaration[i] == '\r'))
        ++i;
    declared.kind = Declaration::malformed;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return declared;
    const char quote = declaration[i];
    const std::size_t close = declaration.find(quote, i + 1);
    if (close == none) return declared;
    declared.kind = Declaration::named;
    declared.name = std::string(declaration.substr(i + 1, close - i - 1));
    for (char& c : declared.name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    declared.begin = offset + at;
    declared.end = offset + close + 1;
    return declared;
}

bool isUtf8Name(const std::string& name)
{
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

/** Whether the name is made of letters, digits, '.', '_' and '-' (lower case), as the names
 * of encodings are. */
bool isEncodingName(const std::string& name)
{
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    return !name.empty();
}

/** The encoding the document declares: none, UTF-8 or ASCII read as UTF-8; an encoding of
 * single bytes; any other is not rewritten. */
Encoding documentEncoding(std::string_view text)
{
    Encoding utf8;
    utf8.kind = Encoding::utf8;
    const Declaration declared = declaredEncoding(text);
    if (declared.kind == Declaration::none) return utf8;
    if (declared.kind == Declaration::malformed) return {};
    if (isUtf8Name(declared.name)) return utf8;
    if (!isEncodingName(declared.name)) return {};
    // libxml2 passes over a UTF-8 byte-order mark and then reads the text in the encoding the
    // declaration names: a document of single bytes is rewritten as one without the mark.
    return singleByteEncoding(declared.name);
}

/** The offset of the first byte that does not begin an XML character of the text's encoding;
 * none when the whole text is a sequence of such characters. libxml2 reads the text before it
 * as it reads any text, and stops at it with its error (a comment or instruction holding it
 * may end early there, what follows be read as markup), so only what ends before it is
 * rewritten. */
std::size_t firstNonCharacter(std::string_view text, const Encoding& encoding)
{
    for (std::size_t i = byteOrderMarkLength(text); i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            ++i;
        } else if (c < 0x20) {
            return i;
        } else if (encoding.kind == Encoding::single) {
            if (encoding.utf8Bytes[c] == 0) return i;
            ++i;
        } else {
            const std::size_t length = base::xmlUtf8Length(text, i);
            if (length == 0) return i;
            i += length;
        }
    }
    return none;
}

/** The first of the stop characters at or after k outside quoted values; none when there is
 * none. */
std::size_t unquoted(std::string_view text, std::size_t k, std::string_view stops)
{
    char quote = 0;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (stops.find(c) != none) {
            return k;
        }
    }
    return none;
}

/** The end (one past its '>') of the end tag or declaration starting at i, its quoted
 * values passed over; none when it has no end or holds a '<' outside quotes. */
std::size_t tagEnd(std::string_view text, std::size_t i)
{
    const std::size_t k = unquoted(text, i + 1, "<>");
    return k != none && text[k] == '>' ? k + 1 : none;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

/** Whether the value of an attribute of this name may be handed over changed: the reader
 * never reads it, and libxml2 gives it no meaning of its own. */
bool unreadAttribute(std::string_view name)
{
    if (name.empty() || startsWithIgnoringCase(name, "xml")) return false;
    for (std::string_view read : readAttributes)
        if (name == read) return false;
    return true;
}

/** One pass over the text, building the handed text. */
class Scan
{
public:
    /** cut: the text is the part of a document before a byte that is no character. */
    Scan(std::string_view text, std::size_t minimum, const Encoding& encoding, bool cut):
        text(text), minimum(minimum), encoding(encoding), cut(cut), placed(byteOrderMarkLength(text))
    {
    }

    bool run(Rewritten& out)
    {
        std::size_t at = text.find('<');
        int depth = 0;  // elements open
        while (at != none) {
            std::size_t next = none;  // where the scan goes on; none: it stops here
            const std::string_view rest = text.substr(at);
            if (rest.starts_with("<!--")) {
                next = comment(at);
            } else if (rest.starts_with("<![CDATA[")) {
                const std::size_t end = text.find("]]>", at + 9);
                if (end != none) {
                    sections.emplace_back(at + 9, end);
                    // Outside the root a section is an error, reported where it stands.
                    if (depth > 0) cdata(at + 9, end);
                    next = end + 3;
                }
            } else if (rest.starts_with("<?")) {
                next = instruction(at);
            } else if (rest.starts_with("<!DOCTYPE")) {
                next = doctype(at);
            } else if (rest.starts_with("</")) {
                next = tagEnd(text, at);
                if (--depth < 0) next = none;
            } else if (!rest.starts_with("<!")) {
                next = startTag(at);
                if (next != none && text[next - 2] != '/') ++depth;
            }
            if (next == none) break;
            at = text.find('<', next);
        }
        if (!changed) return false;
        result.append(text.substr(copied));
        out.text = std::move(result);
        out.shifts = std::move(shifts);
        out.stands = std::move(stands);
        return true;
    }

private:
    /** Copies the text up to (not including) to into the result. */
    void copyTo(std::size_t to)
    {
        if (!changed) {
            // A CDATA section grows by a cut every piece; a little room for them.
            result.reserve(text.size() + text.size() / 256 + 64);
            changed = true;
        }
        result.append(text.substr(copied, to - copied));
        copied = to;
    }

    /** Copies the text up to begin into the result, then makes room for size more bytes
     * after it: where to write them (the bytes of a body rewritten byte for byte, written
     * in place instead of appended one at a time). */
    char* room(std::size_t begin, std::size_t size)
    {
        copyTo(begin);
        const std::size_t at = result.size();
        result.resize(at + size);
        return result.data() + at;
    }

    /** The body (comment, instruction data) from begin to end, '<' and '>' in turn. */
    void alternate(std::size_t begin, std::size_t end)
    {
        char* out = room(begin, end - begin);
        bool open = true;
        for (std::size_t i = begin; i < end; ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c == '\n' || c == '\r' || c >= 0x80) {
                // Bytes of characters beyond ASCII stay: the same characters, the same bytes.
                *out++ = static_cast<char>(c);
            } else {
                *out++ = open ? '<' : '>';
                open = !open;
            }
        }
        copied = end;
    }

    /** The value of an unread attribute from begin to end, its ASCII characters 'a'. */
    void fill(std::size_t begin, std::size_t end)
    {
        char* out = room(begin, end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            *out++ = c == '\n' || c == '\r' || c == '\t' || c >= 0x80 ? static_cast<char>(c) : 'a';
        }
        copied = end;
    }

    /** Appends to value the characters of the text from begin to end, in UTF-8. */
    void appendCharacters(std::string& value, std::size_t begin, std::size_t end) const
    {
        if (encoding.kind == Encoding::utf8) {
            value.append(text.substr(begin, end - begin));
            return;
        }
        // ASCII bytes are themselves in these encodings: each run of them goes in at once.
        for (std::size_t i = begin; i < end;) {
            std::size_t ascii = i;
            while (ascii < end && static_cast<uint8_t>(text[ascii]) < 0x80) ++ascii;
            value.append(text.substr(i, ascii - i));
            if (ascii == end) break;
            const auto c = static_cast<uint8_t>(text[ascii]);
            value.append(encoding.characters[c].data(), encoding.utf8Bytes[c]);
            i = ascii + 1;
        }
    }

    /** The value of the attribute from begin to end as libxml2 gives it (references of
     * characters and of the five predefined entities replaced, line breaks and tabs as
     * spaces); false when it holds another reference or one that is not a character. */
    bool readValue(std::size_t begin, std::size_t end, std::string& value) const
    {
        value.reserve(end - begin);
        std::size_t from = begin;
        for (std::size_t i = begin; i < end; ++i) {
            const char c = text[i];
            if (c != '&' && c != '\n' && c != '\r' && c != '\t') continue;
            appendCharacters(value, from, i);
            if (c != '&') {
                // "\r\n" is one line break, one space.
                if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
                value.push_back(' ');
                from = i + 1;
                continue;
            }
            const std::size_t semicolon = text.find(';', i);
            if (semicolon == none || semicolon >= end) return false;
            const std::string_view name = text.substr(i + 1, semicolon - i - 1);
            static constexpr std::pair<std::string_view, char> predefined[] = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            bool known = false;
            for (const auto& [entity, character] : predefined) {
                if (name == entity) {
                    value.push_back(character);
                    known = true;
                }
            }
            if (!known) {
                if (name.size() < 2 || name[0] != '#') return false;
                const bool hex = name[1] == 'x';
                const std::string_view digits = name.substr(hex ? 2 : 1);
                if (digits.empty() || digits.size() > 8) return false;
                uint32_t code = 0;
                for (char d : digits) {
                    uint32_t v = 0;
                    if (d >= '0' && d <= '9') v = static_cast<uint32_t>(d - '0');
                    else if (hex && d >= 'a' && d <= 'f') v = static_cast<uint32_t>(d - 'a' + 10);
                    else if (hex && d >= 'A' && d <= 'F') v = static_cast<uint32_t>(d - 'A' + 10);
                    else return false;
                    code = code * (hex ? 16 : 10) + v;
                }
                const bool character = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
                if (!character) return false;
                appendUtf8(value, code);
            }
            i = semicolon;
            from = i + 1;
        }
        appendCharacters(value, from, end);
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    /** A long value of a read attribute from begin to end (closed: its quote follows):
     * handed over as a stand-in of the same characters and lines (its number, a '.', then
     * 'a's, one ASCII character a character, line breaks kept) that the reader exchanges
     * for the value (Rewritten::value). A value the scan cannot read as libxml2 does, or
     * one too short to hold its number, stays as it is. */
    void stand(std::size_t begin, std::size_t end, bool closed)
    {
        if (!closed) return;
        const std::string number = std::to_string(stands.size()) + ".";
        std::size_t characters = 0;
        for (std::size_t i = begin; i < end && characters <= number.size(); ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c != '\n' && c != '\r' && (encoding.kind != Encoding::utf8 || (c & 0xC0u) != 0x80u)) ++characters;
        }
        // Too short to hold its number and an 'a': handed over as it is.
        if (characters <= number.size()) return;
        std::string value;
        if (!readValue(begin, end, value)) return;
        // The stand-in as libxml2 gives it, and as it goes into the result: at most a byte
        // for each byte of the value.
        std::string handedValue(end - begin, '\0');
        char* handed = handedValue.data();
        char* out = room(begin, end - begin);
        std::size_t written = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c == '\n' || c == '\r') {
                *out++ = static_cast<char>(c);
                if (!(c == '\r' && i + 1 < end && text[i + 1] == '\n')) *handed++ = ' ';
                continue;
            }
            // A character's continuation bytes (UTF-8) add nothing.
            if (encoding.kind == Encoding::utf8 && (c & 0xC0u) == 0x80u) continue;
            const char shown = written < number.size() ? number[written] : 'a';
            ++written;
            *out++ = shown;
            *handed++ = shown;
        }
        result.resize(static_cast<std::size_t>(out - result.data()));
        handedValue.resize(static_cast<std::size_t>(handed - handedValue.data()));
        stands.push_back({std::move(handedValue), std::move(value)});
        copied = end;
    }

    /** The line and column libxml2 gives the character at offset (offsets asked in order):
     * only '\n' begins a line (a "\r\n" is one line break, a lone '\r' takes a column);
     * columns count from 1, characters outside CDATA sections and the bytes of the text
     * libxml2 holds (in UTF-8) inside them. */
    void placeOf(std::size_t offset, int& line, int& column)
    {
        for (; placed < offset; ++placed) {
            const auto c = static_cast<uint8_t>(text[placed]);
            while (nextSection < sections.size() && sections[nextSection].second <= placed) ++nextSection;
            const bool inSection = nextSection < sections.size() && sections[nextSection].first <= placed;
            if (c == '\n') {
                ++placeLine;
                placeColumn = 1;
            } else if (inSection) {
                placeColumn += encoding.kind == Encoding::single ? encoding.utf8Bytes[c] : 1;
            } else if (encoding.kind == Encoding::single || (c & 0xC0u) != 0x80u) {
                ++placeColumn;
            }
        }
        line = placeLine;
        column = placeColumn;
    }

    /** Puts what into the result before the character at offset, with its shift. */
    void insert(std::size_t offset, std::string_view what)
    {
        copyTo(offset);
        int line = 0, column = 0;
        placeOf(offset, line, column);
        // In the handed text the line's columns are later by what went in before on it.
        if (shiftedLine != line) {
            shiftedLine = line;
            shiftedBy = 0;
        }
        shifts.push_back({line, column + shiftedBy, static_cast<int>(what.size())});
        shiftedBy += static_cast<int>(what.size());
        result.append(what);
    }

    /** A comment at at: its body rewritten when long; where the scan goes on. */
    std::size_t comment(std::size_t at)
    {
        const std::size_t dashes = text.find("--", at + 4);
        if (dashes == none || dashes + 2 >= text.size() || text[dashes + 2] != '>') return none;
        const std::size_t bodySize = dashes - (at + 4);
        if (bodySize > 0 && bodySize >= minimum) {
            alternate(at + 4, dashes);
        } else if (text[at + 4] == '>' || (text[at + 4] == '-' && text[at + 5] == '>')) {
            // A body that begins with '>' or "->" puts a "-->" over the comment's opening
            // "<!--": outside the root element, where such a comment runs past the end of
            // a chunk libxml2 takes it to end there and refuses it. Its first character
            // becomes '<' (comments are passed over; the same lines and columns).
            copyTo(at + 4);
            result.push_back('<');
            copied = at + 5;
        }
        return dashes + 3;
    }

    /** A processing instruction at at: its data rewritten when long. */
    std::size_t instruction(std::size_t at)
    {
        const std::size_t end = text.find("?>", at + 2);
        if (end == none) return none;
        // The data: what follows the blanks after the target (which stay, as the parser
        // drops them from the data). The target "xml" (in any case) is the declaration.
        const std::size_t blank = text.find_first_of(" \t\r\n", at + 2);
        const std::string_view target = text.substr(at + 2, blank == none ? 0 : blank - (at + 2));
        const std::size_t dataStart = blank == none ? none : text.find_first_not_of(" \t\r\n", blank);
        if (blank < end && dataStart < end && !target.empty() && !(target.size() == 3 && startsWithIgnoringCase(target, "xml")) &&
            end - dataStart >= minimum)
            alternate(dataStart, end);
        return end + 2;
    }

    /** The body of a CDATA section from begin to end, cut into pieces when long. */
    void cdata(std::size_t begin, std::size_t end)
    {
        if (end - begin < minimum || end - begin <= CDATA_PIECE) return;
        std::size_t from = begin;
        while (end - from > CDATA_PIECE) {
            std::size_t cut = from + CDATA_PIECE;
            // Just before a line break in the last quarter of the piece, if there is one:
            // nothing follows the cut on its line.
            std::size_t k = cut;
            while (k > from + CDATA_PIECE * 3 / 4 && text[k] != '\n' && text[k] != '\r') --k;
            if (text[k] == '\n' || text[k] == '\r') {
                cut = k > from && text[k] == '\n' && text[k - 1] == '\r' ? k - 1 : k;
            } else if (encoding.kind == Encoding::utf8) {
                while (cut > from + 1 && (static_cast<uint8_t>(text[cut]) & 0xC0u) == 0x80u) --cut;
            }
            insert(cut, CDATA_CUT);
            from = cut;
        }
    }

    /** Whether c may begin a name (ASCII letters, '_' and ':'; any character beyond ASCII). */
    static bool nameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
               static_cast<uint8_t>(c) >= 0x80;
    }

    /** The end of the name starting at k (a name ends at a blank, '=', '/', '>', '<' or quote). */
    std::size_t nameEnd(std::size_t k) const
    {
        while (k < text.size() && !isBlank(text[k]) && text[k] != '=' && text[k] != '/' && text[k] != '>' &&
               text[k] != '<' && text[k] != '"' && text[k] != '\'')
            ++k;
        return k;
    }

    std::size_t skipBlanks(std::size_t k) const
    {
        while (k < text.size() && isBlank(text[k])) ++k;
        return k;
    }

    /** A start tag at at: long unread attribute values rewritten; where the scan goes on.
     * Only a tag written as the grammar has it is followed: at anything else libxml2 recovers
     * in ways this scan does not follow, and the scan stops. */
    std::size_t startTag(std::size_t at)
    {
        if (at + 1 >= text.size() || !nameStart(text[at + 1])) return none;
        std::size_t k = nameEnd(at + 1);
        for (;;) {
            const std::size_t blanks = k;
            k = skipBlanks(k);
            if (k >= text.size()) return none;
            if (text[k] == '>') return k + 1;
            if (text[k] == '/') return k + 1 < text.size() && text[k + 1] == '>' ? k + 2 : none;
            if (k == blanks || !nameStart(text[k])) return none;
            const std::size_t nameBegin = k;
            k = nameEnd(k);
            const std::string_view name = text.substr(nameBegin, k - nameBegin);
            k = skipBlanks(k);
            if (k >= text.size() || text[k] != '=') return none;
            k = skipBlanks(k + 1);
            if (k >= text.size() || (text[k] != '"' && text[k] != '\'')) return none;
            const char quote = text[k];
            const std::size_t valueEnd = text.find_first_of(quote == '"' ? "\"<" : "'<", k + 1);
            const std::size_t stretchEnd = valueEnd == none ? text.size() : valueEnd;
            const std::string_view value = text.substr(k + 1, stretchEnd - (k + 1));
            // A value that runs into the fault that cut the text: libxml2 stops inside it.
            if (cut && valueEnd == none) return none;
            if (value.size() >= minimum && !value.empty() && !subsetDeclaresAttributes) {
                if (std::find(std::begin(readAttributes), std::end(readAttributes), name) != std::end(readAttributes))
                    stand(k + 1, stretchEnd, valueEnd != none && text[valueEnd] == quote);
                else if (unreadAttribute(name) && value.find('&') == none)
                    fill(k + 1, stretchEnd);
            }
            // A value a '<' ends: libxml2 stops there.
            if (valueEnd == none || text[valueEnd] == '<') return none;
            k = valueEnd + 1;
        }
    }

    /** A document type at at, its internal subset read through; where the scan goes on. */
    std::size_t doctype(std::size_t at)
    {
        const std::size_t k = unquoted(text, at + 9, "<>[");
        if (k == none || text[k] == '<') return none;
        return text[k] == '>' ? k + 1 : subset(k + 1);
    }

    /** Whether a stretch of the internal subset (a comment's body, an instruction) holds none
     * of the characters that may end or open markup or a value. */
    static bool plainStretch(std::string_view stretch) { return stretch.find_first_of("'\"<>[]") == none; }

    /** The internal subset from k: declarations, parameter entity references, comments and
     * processing instructions up to "]" and the '>' after it. Nothing in it is rewritten:
     * libxml2 reads it in time that grows linearly. libxml2 finds the end of a subset whose
     * comments or instructions hold quotes, brackets or '<' and '>' in ways that depend on
     * where its chunks end (it may take up its search inside a comment and read a quote there
     * as one that opens a value); after such a subset nothing is rewritten. Quoted values of
     * declarations may hold any of these: libxml2 passes over them whole. */
    std::size_t subset(std::size_t k)
    {
        for (;;) {
            k = skipBlanks(k);
            if (k >= text.size()) return none;
            const std::string_view rest = text.substr(k);
            if (rest[0] == ']') {
                k = skipBlanks(k + 1);
                return k < text.size() && text[k] == '>' ? k + 1 : none;
            }
            std::size_t next = none;
            if (rest[0] == '%') {
                const std::size_t semicolon = text.find_first_of(";<> \t\r\n", k + 1);
                if (semicolon != none && text[semicolon] == ';') next = semicolon + 1;
            } else if (rest.starts_with("<!--")) {
                const std::size_t end = text.find("-->", k + 4);
                if (end != none && plainStretch(text.substr(k + 4, end - (k + 4)))) next = end + 3;
            } else if (rest.starts_with("<?")) {
                const std::size_t end = text.find("?>", k + 2);
                if (end != none && plainStretch(text.substr(k + 2, end - (k + 2)))) next = end + 2;
            } else if (rest.starts_with("<!")) {
                // Attribute declarations may give values types (identifiers among them) and
                // defaults: no value is rewritten in such a document.
                if (rest.starts_with("<!ATTLIST")) subsetDeclaresAttributes = true;
                // A quoted value may hold anything but its quote: libxml2 looks for the subset's
                // end past quoted values whole, and from the subset's start again when its text
                // so far ends inside one.
                next = tagEnd(text, k);
                for (std::size_t q = k; next != none && q < next; ++q) {
                    if (text[q] != '"' && text[q] != '\'') continue;
                    const std::size_t close = text.find(text[q], q + 1);
                    if (close == none || close >= next)
                        next = none;
                    else
                        q = close;
                }
            }
            if (next == none) return none;
            k = next;
        }
    }

    std::string_view text;
    std::size_t minimum;
    const Encoding& encoding;
    bool cut;  ///< see the constructor: a value the text's end cuts off is left as it is
    std::string result;
    bool changed = false;
    std::size_t copied = 0;  // text before this is in result
    std::vector<ColumnShift> shifts;
    std::vector<std::pair<std::string, std::string>> stands;
    int shiftedLine = 0;  // the line of the last shift, and the columns put into it so far
    int shiftedBy = 0;
    std::vector<std::pair<std::size_t, std::size_t>> sections;  // bodies of CDATA sections met
    std::size_t nextSection = 0;  // the first of them that does not end before placed
    std::size_t placed = 0;  // placeLine and placeColumn are those of text[placed]
    int placeLine = 1;
    int placeColumn = 1;
    bool subsetDeclaresAttributes = false;
};

} // namespace

int Rewritten::originalColumn(int line, int column) const
{
    // The shifts of a line are consecutive: the first one at or after it, then the rest.
    auto it = std::lower_bound(shifts.begin(), shifts.end(), line,
                               [](const ColumnShift& shift, int l) { return shift.line < l; });
    int back = 0;
    for (; it != shifts.end() && it->line == line && column > it->column; ++it)
        back += std::min(column - it->column, it->by);
    return column - back;
}

const std::string* Rewritten::value(std::string_view handedValue) const
{
    // A stand-in begins with its number and a '.' (with spaces where line breaks stood).
    std::size_t index = 0, k = 0, digits = 0;
    for (; k < handedValue.size() && digits < 20; ++k) {
        if (handedValue[k] == ' ') continue;
        if (handedValue[k] < '0' || handedValue[k] > '9') break;
        index = index * 10 + static_cast<std::size_t>(handedValue[k] - '0');
        ++digits;
    }
    if (digits == 0 || k >= handedValue.size() || handedValue[k] != '.' || index >= stands.size()) return nullptr;
    return stands[index].first == handedValue ? &stands[index].second : nullptr;
}

bool rewriteLongMarkup(std::string_view text, std::size_t minimumBody, Rewritten& out)
{
    const Encoding encoding = documentEncoding(text);
    if (encoding.kind == Encoding::other) return false;
    // Only the text before a byte that is no character is scanned (markup that runs into the
    // fault is left as it is); from the fault on the text is handed over unchanged.
    const std::size_t fault = firstNonCharacter(text, encoding);
    const std::string_view scanned = text.substr(0, fault);
    if (!Scan(scanned, minimumBody, encoding, fault != none).run(out)) return false;
    if (fault != none) out.text.append(text.substr(fault));
    return true;
}

bool convertToUtf8(std::string_view text, std::string& out)
{
    const Declaration declared = declaredEncoding(text);
    if (declared.kind != Declaration::named || declared.mark || declared.declarationEnd == 0 ||
        isUtf8Name(declared.name) || !isEncodingName(declared.name) ||
        singleByteEncoding(declared.name).kind != Encoding::other)
        return false;
    iconv_t converter = iconv_open("UTF-8", declared.name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string converted;
    // Text in these encodings takes up to 1.5 times its bytes in UTF-8 (a character of two
    // bytes becomes one of three); the buffer grows when that is not enough.
    converted.resize(text.size() + text.size() / 2 + 16);
    char* inAt = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t written = 0;
    bool converts = true;
    // The input, then (with no input left) what a converter that shifts writes to return to
    // its first state.
    for (bool input = true;;) {
        char* outAt = converted.data() + written;
        std::size_t outLeft = converted.size() - written;
        const std::size_t done = input ? iconv(converter, &inAt, &inLeft, &outAt, &outLeft)
                                       : iconv(converter, nullptr, nullptr, &outAt, &outLeft);
        written = static_cast<std::size_t>(outAt - converted.data());
        if (done == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG) {
                converts = false;  // bytes that are no character of the encoding, or a cut one
                break;
            }
            converted.resize(converted.size() * 2);
            continue;
        }
        if (!input) break;
        input = false;  // all of the input is converted
    }
    iconv_close(converter);
    if (!converts) return false;
    converted.resize(written);
    // The declaration must come out as it stands (its ASCII unchanged), and the text hold no
    // zero byte; otherwise libxml2 is left to read the document as it is.
    const std::string_view declaration = text.substr(0, declared.declarationEnd);
    if (!std::string_view(converted).starts_with(declaration) || converted.find('\0') != std::string::npos)
        return false;
    // The encoding named there is no longer the text's: blanks in its place, which keep the
    // columns of the rest of the line.
    std::fill(converted.begin() + static_cast<std::ptrdiff_t>(declared.begin),
              converted.begin() + static_cast<std::ptrdiff_t>(declared.end), ' ');
    out = std::move(converted);
    return true;
}

namespace {

/** How the converter takes the bytes as a whole, from its first state: -1 when they hold
 * bytes that are no character (EILSEQ), 0 when they end in a cut character (EINVAL), 1 when
 * they are whole characters. */
int judge(iconv_t converter, std::string_view bytes)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* inAt = const_cast<char*>(bytes.data());
    char* outAt = out;
    std::size_t inLeft = bytes.size(), outLeft = sizeof out;
    if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1)) return 1;
    return errno == EILSEQ ? -1 : 0;
}

/** How many of the given bytes (that begin with no character) make no character: the
 * shortest start that the converter refuses, or that it takes as a cut character that no
 * byte more could complete. All of them (at most four) when each start could still be one. */
std::size_t foreignLength(iconv_t converter, std::string_view bytes)
{
    const std::size_t most = std::min<std::size_t>(bytes.size(), 4);
    for (std::size_t length = 1; length <= most; ++length) {
        const std::string_view start = bytes.substr(0, length);
        const int judged = judge(converter, start);
        if (judged < 0) return length;
        if (judged > 0) continue;
        std::string longer(start);
        longer.push_back('\0');
        bool completes = false;
        for (unsigned b = 1; b < 256 && !completes; ++b) {
            longer.back() = static_cast<char>(b);
            completes = judge(converter, longer) >= 0;
        }
        if (!completes) return length;
    }
    return most;
}

} // namespace

bool findForeignBytes(std::string_view text, ForeignBytes& out)
{
    const Declaration declared = declaredEncoding(text);
    if (declared.kind != Declaration::named || declared.mark || declared.declarationEnd == 0 ||
        isUtf8Name(declared.name) || !isEncodingName(declared.name))
        return false;
    iconv_t converter = iconv_open("UTF-8", declared.name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Converted a block at a time; the lines and the characters of the last line so far are
    // counted in the UTF-8 that comes out.
    char* inAt = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    int line = 1, column = 1;
    bool foreign = false;
    for (;;) {
        char block[16 * 1024];
        char* outAt = block;
        std::size_t outLeft = sizeof block;
        const std::size_t done = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        for (const char* c = block; c != outAt; ++c) {
            if (*c == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) {
                ++column;  // the first byte of a character
            }
        }
        if (error == E2BIG) continue;
        foreign = error == EILSEQ || error == EINVAL;
        break;
    }
    if (foreign) {
        const std::size_t offset = static_cast<std::size_t>(inAt - text.data());
        const std::size_t length = foreignLength(converter, text.substr(offset));
        static constexpr char digits[] = "0123456789ABCDEF";
        out.bytes.clear();
        for (std::size_t i = 0; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(text[offset + i]);
            if (i != 0) out.bytes += ' ';
            out.bytes += "0x";
            out.bytes += digits[byte >> 4];
            out.bytes += digits[byte & 0xF];
        }
        // The name between the quotes of encoding="...", as written.
        const std::string_view attribute = text.substr(declared.begin, declared.end - declared.begin);
        const std::size_t open = attribute.find_first_of("\"'");
        out.encoding = std::string(attribute.substr(open + 1, attribute.size() - open - 2));
        out.offset = offset;
        out.line = line;
        out.column = column;
    }
    iconv_close(converter);
    return foreign;
}

} // namespace xml_comments
