#include "qova/parser/xml_comments.h"

#include <cstdint>

namespace xml_comments {

namespace {

constexpr std::size_t none = std::string_view::npos;

/** Whether the document declares no encoding, or UTF-8 (or its subset ASCII). */
bool utf8Document(std::string_view text)
{
    std::string_view head = text;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (!head.starts_with("<?xml")) return true;
    const std::size_t end = head.find("?>");
    const std::string_view declaration = head.substr(0, end);
    const std::size_t at = declaration.find("encoding");
    if (at == none) return true;
    std::size_t i = at + 8;
    while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '=' || declaration[i] == '\t' ||
                                      declaration[i] == '\n' || declaration[i] == '\r'))
        ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return false;
    const char quote = declaration[i];
    const std::size_t close = declaration.find(quote, i + 1);
    if (close == none) return false;
    std::string name(declaration.substr(i + 1, close - i - 1));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

/** The length of the UTF-8 sequence of an XML character at text[i] (a character other than
 * ASCII), or 0 when the bytes are not one. */
std::size_t xmlCharacterLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    std::size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates, the two non-characters XML leaves out, beyond Unicode.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return 0;
    return length;
}

/** Writes the body rewritten into out; false (out as it was) when the body holds a byte
 * sequence that is not an XML character. */
bool rewriteBody(std::string_view body, std::string& out)
{
    const std::size_t start = out.size();
    bool open = true;
    for (std::size_t i = 0; i < body.size();) {
        const auto c = static_cast<uint8_t>(body[i]);
        if (c == '\n' || c == '\r') {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\t' || (c >= 0x20 && c < 0x80)) {
            out.push_back(open ? '<' : '>');
            open = !open;
            ++i;
        } else {
            const std::size_t length = c < 0x20 ? 0 : xmlCharacterLength(body, i);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            out.append(body.substr(i, length));
            i += length;
        }
    }
    return true;
}

/** The end (one past its '>') of the tag or declaration starting at i, its quoted values
 * passed over; none when it has no end, holds a '<' outside quotes or, with subsetEnds,
 * opens an internal subset ('['). */
std::size_t tagEnd(std::string_view text, std::size_t i, bool subsetEnds)
{
    char quote = 0;
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        const char c = text[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return k + 1;
        } else if (c == '<' || (subsetEnds && c == '[')) {
            return none;
        }
    }
    return none;
}

/** Whether the whole text is a sequence of XML characters. Where it is not, libxml2 goes on
 * past the fault in ways this scan does not follow (a comment or instruction may end early,
 * and what was in it be read as markup), so nothing is rewritten. */
bool allXmlCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            ++i;
        } else {
            const std::size_t length = c < 0x20 ? 0 : xmlCharacterLength(text, i);
            if (length == 0) return false;
            i += length;
        }
    }
    return true;
}

} // namespace

bool shortenLongComments(std::string_view text, std::size_t minimumBody, std::string& out)
{
    if (!utf8Document(text) || !allXmlCharacters(text)) return false;
    std::string result;
    bool changed = false;
    std::size_t copied = 0;  // text before this is in result
    std::size_t at = text.find('<');
    while (at != none) {
        std::size_t next = none;  // where the scan goes on; none: it stops here
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            const std::size_t dashes = text.find("--", at + 4);
            if (dashes != none && dashes + 2 < text.size() && text[dashes + 2] == '>') {
                const std::size_t bodySize = dashes - (at + 4);
                next = dashes + 3;
                if (bodySize > 0 && bodySize >= minimumBody) {
                    if (!changed) result.reserve(text.size());
                    result.append(text.substr(copied, at + 4 - copied));
                    if (rewriteBody(text.substr(at + 4, bodySize), result)) {
                        changed = true;
                        copied = at + 4 + bodySize;
                    } else {
                        result.resize(result.size() - (at + 4 - copied));
                    }
                }
            }
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = text.find("]]>", at + 9);
            if (end != none) next = end + 3;
        } else if (rest.starts_with("<?")) {
            const std::size_t end = text.find("?>", at + 2);
            if (end != none) {
                next = end + 2;
                // The data of a processing instruction: what follows the blanks after its
                // target (which stay, as the parser drops them from the data). The target
                // "xml" (in any case) is the document's declaration.
                const std::size_t blank = text.find_first_of(" \t\r\n", at + 2);
                std::string target(text.substr(at + 2, blank == none ? 0 : blank - (at + 2)));
                for (char& c : target)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                const std::size_t dataStart = blank == none ? none : text.find_first_not_of(" \t\r\n", blank);
                if (blank < end && dataStart < end && !target.empty() && target != "xml" &&
                    end - dataStart >= minimumBody) {
                    if (!changed) result.reserve(text.size());
                    result.append(text.substr(copied, dataStart - copied));
                    if (rewriteBody(text.substr(dataStart, end - dataStart), result)) {
                        changed = true;
                        copied = end;
                    } else {
                        result.resize(result.size() - (dataStart - copied));
                    }
                }
            }
        } else if (rest.starts_with("<!DOCTYPE")) {
            next = tagEnd(text, at, true);
        } else if (!rest.starts_with("<!")) {
            next = tagEnd(text, at, false);
        }
        if (next == none) break;
        at = text.find('<', next);
    }
    if (!changed) return false;
    result.append(text.substr(copied));
    out = std::move(result);
    return true;
}

} // namespace xml_comments
