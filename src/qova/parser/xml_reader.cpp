#include "qova/parser/xml_reader.h"

#include "qova/parser/xml_comments.h"

#include "qova/builders/parser_builder.h"
#include "qova/document/node_pool.h"
#include "qova/document/type_exception.h"
#include "qova/parser/keywords.h"
#include "qova/parser/position_tracker.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace QOVA {

namespace {

using namespace xml_reader_text;

// Node kinds of the streaming reader.
constexpr int NODE_ELEMENT = XML_READER_TYPE_ELEMENT;
constexpr int NODE_TEXT = XML_READER_TYPE_TEXT;
constexpr int NODE_CDATA = XML_READER_TYPE_CDATA;
constexpr int NODE_WHITESPACE = XML_READER_TYPE_WHITESPACE;
constexpr int NODE_SIGNIFICANT_WHITESPACE = XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
constexpr int NODE_END_ELEMENT = XML_READER_TYPE_END_ELEMENT;

// recover, no CDATA nodes, huge documents; files and descriptors also drop
// texts made of blanks.
constexpr int BUFFER_OPTIONS = XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_HUGE;
constexpr int FILE_OPTIONS = BUFFER_OPTIONS | XML_PARSE_NOBLANKS;
static_assert(BUFFER_OPTIONS == 540673 && FILE_OPTIONS == 540929);

// libxml2 diagnostics kept per document; a document of binary garbage would
// otherwise produce one per byte.
constexpr std::size_t MAX_DIAGNOSTICS = 16;

// Longest start tag read: libxml2's limit for texts of documents that are
// not read as huge.
constexpr std::size_t MAX_TAG_LENGTH = 10'000'000;
constexpr const char* TAG_TOO_LONG = "start tag longer than 10000000 characters";
// Longest internal subset of a document type read: libxml2 finds the end of a subset by
// looking through it again from its start whenever more of it arrives in a chunk holding a
// '>', so that a subset whose declarations hold many (an entity value, an attribute default
// made of '>', or many small declarations) costs time in the square of its length (1 MB: 1 s,
// 4 MB: 16 s). A model has no use for a long one.
constexpr std::size_t MAX_INTERNAL_SUBSET = 64 * 1024;
constexpr const char* SUBSET_TOO_LONG = "internal subset of the document type longer than 65536 bytes";
// A text handed over in memory ends at its first zero byte, and a document in UTF-16 (or
// UTF-32) holds one in every ASCII character: what is left of it cannot be read.
constexpr const char* WIDE_DOCUMENT =
    "the document is in UTF-16 or UTF-32 (it begins with a byte-order mark of one): a model is read in UTF-8 "
    "or in an encoding whose XML declaration reads as ASCII (such as ISO-8859-1, windows-1252 or Shift_JIS)";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlank(std::string_view text)
{
    for (char c : text) {
        if (!isBlank(c)) return false;
    }
    return true;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

/** The part of the model that a label of a transition or chart element is,
 * by its kind; false for kinds that are not read. */
bool labelPart(std::string_view kind, xta_part_t& part)
{
    struct Entry
    {
        std::string_view kind;
        xta_part_t part;
    };
    static constexpr Entry table[] = {
        {"invariant", PART_INVARIANT},   {"select", PART_SELECT},     {"guard", PART_GUARD},
        {"synchronisation", PART_SYNC},  {"assignment", PART_ASSIGN}, {"probability", PART_PROBABILITY},
        {"message", PART_MESSAGE},       {"update", PART_UPDATE},     {"condition", PART_CONDITION},
    };
    for (const auto& entry : table) {
        if (entry.kind == kind) {
            part = entry.part;
            return true;
        }
    }
    return false;
}

/** Elements of the format that no step reads; passed over without a word
 * wherever they stand. */
bool isPassedOver(tag_t code)
{
    switch (code) {
    case TAG_IMPORTS:
    case TAG_NAIL:
    case TAG_YLOCCOORD:
    case TAG_RESULT:
    case TAG_DETAILS:
    case TAG_SAMPLES:
    case TAG_PLOT:
    case TAG_SERIES:
    case TAG_UNKNOWN: return true;
    default: return false;
    }
}

/** An attribute value owned for the duration of one builder call; null when
 * the attribute is absent. A stand-in of the handed text is given as the value
 * it stands for. */
class XmlText
{
public:
    XmlText(xmlChar* text, const xml_comments::Rewritten* handed): text(text)
    {
        if (text != nullptr && handed != nullptr && !handed->stands.empty())
            restored = handed->value(reinterpret_cast<const char*>(text));
    }
    ~XmlText()
    {
        if (text != nullptr) xmlFree(text);
    }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    const char* get() const { return restored != nullptr ? restored->c_str() : reinterpret_cast<const char*>(text); }

private:
    xmlChar* text;
    const std::string* restored = nullptr;
};

/** The value of the current node's attribute; null when it is absent. */
XmlText rawAttribute(xmlTextReaderPtr reader, const xml_comments::Rewritten* handed, const char* name)
{
    return XmlText(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name)), handed);
}

void freeReader(_xmlTextReader* reader)
{
    if (reader != nullptr) xmlFreeTextReader(reader);
}

int runReader(xmlTextReaderPtr libxmlReader, ParserBuilder* builder, bool newSyntax, const char* text = nullptr,
              std::size_t length = 0, const xml_comments::Rewritten* handed = nullptr,
              const xml_comments::ForeignBytes* foreign = nullptr)
{
    if (libxmlReader == nullptr) return -1;
    // Every document numbers its positions from the start again, so that a
    // long-lived server never runs the counter out and no range of one
    // document can be read as a place in another.
    PositionTracker::instance().beginDocument();
    XMLReader reader(libxmlReader, builder, newSyntax, text, length, handed);
    if (foreign != nullptr)
        reader.refuse(*foreign);
    else
        reader.read();
    return 0;
}

}  // namespace

int parseXMLBuffer(const char* xml, ParserBuilder* builder, bool newSyntax)
{
    if (xml == nullptr) return -1;
    std::size_t length = std::strlen(xml);
    if (length > static_cast<std::size_t>(INT_MAX)) return -1;
    // A document in an encoding of several bytes a character is read as the same text in
    // UTF-8, which the rewriting below makes linear to load (as it does not for the document
    // as it is): the same characters, lines and columns.
    std::string converted;
    if (xml_comments::convertToUtf8(std::string_view(xml, length), converted)) {
        if (converted.size() > static_cast<std::size_t>(INT_MAX)) return -1;
        xml = converted.c_str();
        length = converted.size();
    } else if (xml_comments::ForeignBytes foreign; xml_comments::findForeignBytes(std::string_view(xml, length), foreign)) {
        return runReader(xmlReaderForMemory(xml, static_cast<int>(length), "", nullptr, BUFFER_OPTIONS), builder,
                         newSyntax, xml, length, nullptr, &foreign);
    }
    // Long comments, instructions, CDATA sections and attribute values would cost libxml2
    // time in the square of their length: they are handed over rewritten, with the same
    // lines and (mapped back where a section is cut) the same columns for all that follows.
    xml_comments::Rewritten handed;
    const bool rewritten =
        xml_comments::rewriteLongMarkup(std::string_view(xml, length), xml_comments::LONG_COMMENT, handed);
    if (rewritten && handed.text.size() > static_cast<std::size_t>(INT_MAX)) return -1;
    const char* read = rewritten ? handed.text.c_str() : xml;
    const std::size_t readLength = rewritten ? handed.text.size() : length;
    // No encoding name: libxml2 then takes the one the document declares.
    return runReader(xmlReaderForMemory(read, static_cast<int>(readLength), "", nullptr, BUFFER_OPTIONS), builder,
                     newSyntax, xml, length, rewritten ? &handed : nullptr);
}

int parseXMLFile(const char* fileName, ParserBuilder* builder, bool newSyntax)
{
    if (fileName == nullptr) return -1;
    return runReader(xmlReaderForFile(fileName, nullptr, FILE_OPTIONS), builder, newSyntax);
}

int parseXMLFd(int fd, ParserBuilder* builder, bool newSyntax)
{
    return runReader(xmlReaderForFd(fd, "", nullptr, FILE_OPTIONS), builder, newSyntax);
}

// ---------------------------------------------------------------------------
// Reader core

XMLReader::XMLReader(_xmlTextReader* reader, ParserBuilder* builder, bool newSyntax, const char* text,
                     std::size_t length, const xml_comments::Rewritten* handed):
    reader(reader, &freeReader), text(text), length(length), handed(handed), builder(builder), newSyntax(newSyntax)
{
    xmlTextReaderSetStructuredErrorHandler(reader, &XMLReader::onXmlError, this);
}

XMLReader::~XMLReader() = default;

void XMLReader::onXmlError(void* self, _xmlError* error)
{
    auto* me = static_cast<XMLReader*>(self);
    if (error == nullptr || error->level == XML_ERR_NONE || me->diagnostics.size() >= MAX_DIAGNOSTICS) return;
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && isBlank(message.back())) message.pop_back();
    // libxml2 parses ahead of the node being read, so the element open now is
    // not where the diagnostic arose; its line and column are.
    me->diagnostics.push_back(
        {std::move(message), error->line, me->originalColumn(error->line, error->int2), error->level != XML_ERR_WARNING});
}

void XMLReader::advance()
{
    if (nodeType == NODE_END_ELEMENT || (nodeType == NODE_ELEMENT && emptyElement)) {
        if (!path.leave(code)) throw XMLDocError(INVALID_NESTING);
    }
    nodeType = 0;
    if (xmlTextReaderRead(reader.get()) != 1) throw XMLReaderError(UNEXPECTED_END);
    nodeType = xmlTextReaderNodeType(reader.get());
    emptyElement = false;
    if (nodeType == NODE_ELEMENT || nodeType == NODE_END_ELEMENT) {
        const xmlChar* name = xmlTextReaderConstLocalName(reader.get());
        code = name != nullptr ? elementCode(reinterpret_cast<const char*>(name)) : TAG_UNKNOWN;
        if (nodeType == NODE_ELEMENT) {
            emptyElement = xmlTextReaderIsEmptyElement(reader.get()) == 1;
            path.enter(code);
        }
    } else {
        code = TAG_UNKNOWN;
    }
}

void XMLReader::finishElement(std::size_t depth)
{
    // The last node of the element open at that depth is its end tag, or its
    // start tag when it is written as an empty tag.
    for (;;) {
        if (path.depth() == depth &&
            (nodeType == NODE_END_ELEMENT || (nodeType == NODE_ELEMENT && emptyElement))) {
            return;
        }
        if (path.depth() < depth) return;
        advance();
    }
}

void XMLReader::skipElement()
{
    finishElement(path.depth());
}

template <typename OnChild>
void XMLReader::readChildren(OnChild&& onChild)
{
    // On an element: calls onChild on each of its child elements in document
    // order, positioned on the child's start tag; texts and comments between
    // them are passed over. Ends on the element's end tag (at once for an
    // empty tag).
    if (emptyElement) return;
    const std::size_t depth = path.depth();
    advance();
    while (!(nodeType == NODE_END_ELEMENT && path.depth() == depth)) {
        if (nodeType == NODE_ELEMENT) onChild();
        advance();
    }
}

bool XMLReader::readContent(std::string& out)
{
    // The characters of the current element, also when comments or elements
    // split them; nested elements are passed over.
    out.clear();
    if (emptyElement) return false;
    const std::size_t depth = path.depth();
    bool any = false;
    advance();
    while (!(nodeType == NODE_END_ELEMENT && path.depth() == depth)) {
        if (nodeType == NODE_TEXT || nodeType == NODE_CDATA || nodeType == NODE_WHITESPACE ||
            nodeType == NODE_SIGNIFICANT_WHITESPACE) {
            const xmlChar* value = xmlTextReaderConstValue(reader.get());
            if (value != nullptr) out += reinterpret_cast<const char*>(value);
            any = true;
        } else if (nodeType == NODE_ELEMENT) {
            skipElement();
        }
        advance();
    }
    return any;
}

std::string XMLReader::attribute(const char* name, bool* present)
{
    const XmlText value = rawAttribute(reader.get(), handed, name);
    if (present != nullptr) *present = value.get() != nullptr;
    return value.get() != nullptr ? std::string(value.get()) : std::string();
}

// ---------------------------------------------------------------------------
// Positions and reports

void XMLReader::markElement(const std::string& elementPath)
{
    PositionTracker& tracker = PositionTracker::instance();
    tracker.beginText(*builder, elementPath);
    tracker.advance(*builder, 1);
}

void XMLReader::markText(const std::string& textPath, std::size_t length)
{
    PositionTracker& tracker = PositionTracker::instance();
    tracker.beginText(*builder, textPath);
    tracker.advance(*builder, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length));
}

void XMLReader::markXmlPlace(const std::string& elementPath, int line, int column)
{
    // A place of the XML text itself: the entry of the element's path carries
    // the XML line, and the range starts at the XML column (counted from 0
    // like the columns of every other text).
    PositionTracker& tracker = PositionTracker::instance();
    tracker.beginText(*builder, elementPath);
    if (line > 1) tracker.newLines(*builder, line - 1);
    if (column > 1) tracker.advance(*builder, column - 1);
    tracker.advance(*builder, 1);
}

int XMLReader::originalColumn(int line, int column) const
{
    return handed != nullptr ? handed->originalColumn(line, column) : column;
}

void XMLReader::report(const std::string& message)
{
    builder->handleError(TypeException(message));
}

void XMLReader::reportAt(const std::string& elementPath, const std::string& message)
{
    markElement(elementPath);
    report(message);
}

void XMLReader::warnAt(const std::string& elementPath, const std::string& message)
{
    markElement(elementPath);
    builder->handleWarning(TypeException(message));
}

void XMLReader::flushDiagnostics()
{
    // What libxml2 let pass is worth a warning: the document may not be what
    // it was meant to be. Warnings are placed by their line and column in the
    // XML text.
    for (const auto& diagnostic : diagnostics) {
        if (diagnostic.error) continue;
        markXmlPlace(std::string(), diagnostic.line, diagnostic.column);
        builder->handleWarning(TypeException(MALFORMED_XML + diagnostic.message));
    }
    diagnostics.clear();
}

void XMLReader::reportFailure(const std::string& message)
{
    // Reading cannot go on. The error names the first error libxml2 gave (the
    // cause; what follows it is its consequence) or, when it gave none, the
    // given message, and points at the line and column of the XML text. It
    // carries the document's empty path: libxml2 parses ahead of the node
    // being read, so the element open at that moment need not be where the
    // fault is.
    for (const auto& diagnostic : diagnostics) {
        if (!diagnostic.error) continue;
        const XmlDiagnostic cause = diagnostic;
        flushDiagnostics();
        markXmlPlace(std::string(), cause.line, cause.column);
        report(MALFORMED_XML + cause.message);
        return;
    }
    flushDiagnostics();
    const int line = xmlTextReaderGetParserLineNumber(reader.get());
    const int column = originalColumn(line, xmlTextReaderGetParserColumnNumber(reader.get()));
    markXmlPlace(std::string(), line, column);
    report(message);
}

void XMLReader::ignoreElement(tag_t elementCode)
{
    // A known element where it has no meaning is said to be ignored, so that
    // no part of the model disappears without a word.
    if (!isPassedOver(elementCode)) {
        warnAt(path.text(), UNEXPECTED_ELEMENT + std::string(elementName(elementCode)));
    }
    skipElement();
}

// ---------------------------------------------------------------------------
// Shared steps

std::string XMLReader::readName(bool raw)
{
    // On a name-like element: its text as one identifier (or, raw, as it
    // stands). A text of blanks only, or none, is the empty name without a
    // report.
    readContent(content);
    if (isBlank(content)) return {};
    markText(path.text(), content.size());
    std::string candidate;
    if (raw) {
        candidate = content;
    } else {
        std::size_t i = 0;
        while (i < content.size() && isBlank(content[i])) ++i;
        if (i == content.size() || !(content[i] == '_' || isLetter(content[i]))) {
            report(IDENTIFIER_EXPECTED);
            return {};
        }
        const std::size_t begin = i;
        while (i < content.size() &&
               (isLetter(content[i]) || isDigit(content[i]) || content[i] == '_' || content[i] == '#' ||
                content[i] == '$')) {
            ++i;
        }
        candidate = content.substr(begin, i - begin);
        while (i < content.size() && isBlank(content[i])) ++i;
        if (i != content.size()) {
            report(INVALID_IDENTIFIER);
            return {};
        }
    }
    // Words reserved in the old syntax or in queries are no names; words
    // reserved in the new syntax only are.
    if (isKeyword(candidate, syntax::OLD | syntax::PROPERTY)) {
        report(KEYWORD_AS_NAME);
        return {};
    }
    return candidate;
}

int XMLReader::readCoordinate(int32_t& y)
{
    // On an lsclocation element: 1 with the value, 0 when it has no text, -1
    // when its text is not a number (reported at the text). Blanks around
    // the number are allowed; what follows its digits is not looked at.
    readContent(content);
    if (isBlank(content)) return 0;
    markText(path.text(), content.size());
    std::size_t i = 0;
    while (i < content.size() && isBlank(content[i])) ++i;
    bool negative = false;
    if (i < content.size() && content[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == content.size() || !isDigit(content[i])) {
        report(INVALID_LSC_LOCATION);
        return -1;
    }
    int64_t value = 0;
    while (i < content.size() && isDigit(content[i])) {
        value = value * 10 + (content[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) break;
        ++i;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) {
        report(INVALID_LSC_LOCATION);
        return -1;
    }
    y = static_cast<int32_t>(value);
    return 1;
}

int XMLReader::parseText(const std::string& text, xta_part_t part, const std::string& textPath)
{
    return parseXTA(text.c_str(), builder, newSyntax, part, textPath);
}

void XMLReader::readTextElement(xta_part_t part, bool evenWhenBlank)
{
    const std::string elementPath = path.text();
    readContent(content);
    if (evenWhenBlank || !isBlank(content)) parseContent(part, elementPath);
}

int XMLReader::parseContent(xta_part_t part, const std::string& textPath)
{
    const std::size_t bytes = content.size() + 1;
    if (!NodePool::mapsBuffer(bytes)) return parseText(content, part, textPath);
    // A text of megabytes (a large declaration block or system) is parsed
    // from pages of its own, which the lexer gives back as it reads them,
    // and the text read from the document goes first: the text does not
    // stay whole beside what is built from it.
    struct MappedText
    {
        char* text;
        std::size_t bytes;
        ~MappedText() { NodePool::releaseBuffer(text, bytes); }
    } mapped{static_cast<char*>(NodePool::allocateBuffer(bytes)), bytes};
    std::memcpy(mapped.text, content.c_str(), bytes);
    std::string().swap(content);
    return parseXTAReleasing(mapped.text, builder, newSyntax, part, textPath);
}

void XMLReader::collectLabel()
{
    // On a label element: keep its kind, text and path for the element that
    // holds it, which parses it once it exists.
    if (labelCount == labels.size()) labels.emplace_back();
    PendingLabel& label = labels[labelCount++];
    label.path = path.text();
    label.kind = attribute("kind", &label.hasKind);
    label.hasText = readContent(label.text) && !isBlank(label.text);
}

void XMLReader::parseLabels(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const PendingLabel& label = labels[i];
        if (!label.hasKind) {
            reportAt(label.path, LABEL_WITHOUT_KIND);
            continue;
        }
        xta_part_t part;
        if (label.hasText && labelPart(label.kind, part)) parseText(label.text, part, label.path);
    }
}

void XMLReader::collectReference(Reference& reference, const char* attributeName)
{
    if (reference.seen) {
        ignoreElement(code);
        return;
    }
    reference.seen = true;
    reference.path = path.text();
    reference.ref = attribute(attributeName, &reference.hasRef);
    skipElement();
}

bool XMLReader::resolve(const Reference& reference, std::string& name)
{
    // A reference names an id read earlier in the document; one that does
    // not is reported at the referring element.
    if (reference.hasRef) {
        if (const char* found = idNames.find(reference.ref)) {
            name = found;
            return true;
        }
    }
    reportAt(reference.path, MISSING_REFERENCE);
    return false;
}

void XMLReader::registerId(const std::string& id, const std::string& name)
{
    // A repeated id is warned about at the current range and then names the
    // newer element.
    if (!idNames.assign(id, name)) {
        builder->handleWarning(TypeException(NON_UNIQUE_ID + id));
    }
}

// ---------------------------------------------------------------------------
// Document

bool XMLReader::checkTagLengths()
{
    // libxml2 reads a start tag longer than its limit for texts (an attribute
    // value of more than ten million characters) only in time that grows
    // with the square of its length. Such a tag is reported before reading
    // begins. Attribute values hold no '<', so only a stretch without '<'
    // longer than the limit can hold one; texts are such stretches too, but
    // they begin after the '>' of a tag.
    if (text == nullptr) return true;
    const char* const end = text + length;
    const char* at = static_cast<const char*>(std::memchr(text, '<', length));
    while (at != nullptr) {
        const char* next = static_cast<const char*>(std::memchr(at + 1, '<', static_cast<std::size_t>(end - at - 1)));
        const char* stretchEnd = next != nullptr ? next : end;
        const bool markup = std::string_view(at, static_cast<std::size_t>(stretchEnd - at)).starts_with("<!") ||
                            std::string_view(at, static_cast<std::size_t>(stretchEnd - at)).starts_with("<?");
        if (!markup && static_cast<std::size_t>(stretchEnd - at) > MAX_TAG_LENGTH) {
            char quote = 0;
            const char* c = at + 1;
            for (; c < stretchEnd; ++c) {
                if (quote != 0) {
                    if (*c == quote) quote = 0;
                } else if (*c == '"' || *c == '\'') {
                    quote = *c;
                } else if (*c == '>') {
                    break;
                }
            }
            if (static_cast<std::size_t>(c - at) > MAX_TAG_LENGTH) {
                int line = 1;
                const char* lineStart = text;
                for (const char* p = text; p < at; ++p) {
                    if (*p == '\n') {
                        ++line;
                        lineStart = p + 1;
                    }
                }
                markXmlPlace(std::string(), line, static_cast<int>(at - lineStart) + 1);
                report(std::string(MALFORMED_XML) + TAG_TOO_LONG);
                return false;
            }
        }
        at = next;
    }
    return true;
}

bool XMLReader::checkInternalSubset()
{
    if (text == nullptr) return true;
    const std::string_view doc(text, length);
    constexpr std::size_t none = std::string_view::npos;
    // The end of the comment or processing instruction at k (past its closing text); none
    // when it has none. Other markup: k itself.
    auto passOver = [&](std::size_t k) {
        const std::string_view rest = doc.substr(k);
        if (rest.starts_with("<!--")) {
            const std::size_t end = doc.find("-->", k + 4);
            return end == none ? none : end + 3;
        }
        if (rest.starts_with("<?")) {
            const std::size_t end = doc.find("?>", k + 2);
            return end == none ? none : end + 2;
        }
        return k;
    };
    // The document type stands before the root element, after the XML declaration, comments,
    // processing instructions and blanks.
    std::size_t at = doc.find('<');
    while (at != none && !doc.substr(at).starts_with("<!DOCTYPE")) {
        const std::size_t end = passOver(at);
        if (end == none || end == at) return true;
        at = doc.find('<', end);
    }
    if (at == none) return true;
    // The '[' that opens the subset, after the name and the external identifier (whose quoted
    // literals may hold one); a '>' first: no subset.
    std::size_t k = at + 9;
    for (char quote = 0; k < length; ++k) {
        const char c = doc[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>' || c == '<') {
            return true;
        } else if (c == '[') {
            break;
        }
    }
    if (k >= length) return true;
    // The ']' that closes it, outside comments, processing instructions and the quoted values
    // of declarations. Only the declarations count towards the limit: the reader passes over
    // comments and processing instructions in time in proportion to their length, wherever
    // they stand.
    std::size_t declarationBytes = 0;
    bool inDeclaration = false;
    char quote = 0;
    for (++k; k < length; ++k) {
        const char c = doc[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (inDeclaration) {
            if (c == '"' || c == '\'') quote = c;
            else if (c == '>') inDeclaration = false;
        } else if (c == ']') {
            return true;
        } else if (c == '<') {
            const std::size_t end = passOver(k);
            // A comment or instruction that runs to the document's end is the reader's own error.
            if (end == none) return true;
            if (end == k) {
                inDeclaration = true;
            } else {
                k = end - 1;
                continue;
            }
        }
        if (++declarationBytes > MAX_INTERNAL_SUBSET) break;
    }
    // A subset that the document's end cuts off within the limit is left to the reader's own
    // error.
    if (k >= length) return true;
    // Reported at the document type, its column counted in characters (a byte-order mark is
    // none).
    int line = 1;
    std::size_t lineStart = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t p = 0; p < at; ++p) {
        if (doc[p] == '\n') {
            ++line;
            lineStart = p + 1;
        }
    }
    int column = 1;
    for (std::size_t p = lineStart; p < at; ++p)
        if ((static_cast<unsigned char>(doc[p]) & 0xC0) != 0x80) ++column;
    markXmlPlace(std::string(), line, column);
    report(std::string(MALFORMED_XML) + SUBSET_TOO_LONG);
    return false;
}

void XMLReader::read()
{
    if (text != nullptr && length >= 2 &&
        (std::string_view(text, 2) == "\xFF\xFE" || std::string_view(text, 2) == "\xFE\xFF")) {
        markXmlPlace(std::string(), 1, 1);
        report(std::string(MALFORMED_XML) + WIDE_DOCUMENT);
        return;
    }
    if (!checkTagLengths() || !checkInternalSubset()) return;
    try {
        advance();
        readDocument();
        flushDiagnostics();
    } catch (const XMLReaderError& failure) {
        reportFailure(failure.what());
    } catch (const XMLDocError& failure) {
        reportFailure(failure.what());
    }
}

void XMLReader::refuse(const xml_comments::ForeignBytes& foreign)
{
    const bool one = foreign.bytes.find(' ') == std::string::npos;
    markXmlPlace(std::string(), foreign.line, foreign.column);
    report(std::string(MALFORMED_XML) + "Input is not proper " + foreign.encoding +
           " (the encoding the document declares): " + (one ? "the byte " : "the bytes ") + foreign.bytes +
           (one ? " is" : " are") + " no character of it");
}

void XMLReader::readDocument()
{
    while (nodeType != NODE_ELEMENT) advance();
    if (code != TAG_NTA && code != TAG_PROJECT) {
        // Nothing of a document of another kind is read.
        markXmlPlace("", xmlTextReaderGetParserLineNumber(reader.get()), 1);
        report(MISSING_ROOT);
        return;
    }
    rootIsNta = code == TAG_NTA;
    const std::string rootPath = path.text();
    if (newSyntax) parseText(builtinDeclarations(), PART_DECLARATION, rootPath);

    // The children are read in document order, whatever that order is. The
    // format writes declaration, templates, charts, instantiation, system and
    // queries; a text that refers to what comes later in the document gets
    // the errors the grammar and the builder give it.
    bool systemRead = false;
    readChildren([&] {
        switch (code) {
        case TAG_DECLARATION: readTextElement(PART_DECLARATION, false); break;
        case TAG_TEMPLATE: readTemplate(); break;
        case TAG_LSC: readChart(); break;
        case TAG_INSTANTIATION: readTextElement(PART_INST, true); break;
        case TAG_SYSTEM:
            readSystem();
            systemRead = true;
            break;
        case TAG_QUERIES: readQueries(); break;
        default: ignoreElement(code); break;
        }
    });
    if (!systemRead) reportAt(rootPath, MISSING_SYSTEM);
    builder->done();
}

void XMLReader::readSystem()
{
    const std::string systemPath = path.text();
    readContent(content);
    if (isBlank(content)) {
        reportAt(systemPath, SYSTEM_WITHOUT_TEXT);
    } else {
        parseContent(PART_SYSTEM, systemPath);
    }
}

// ---------------------------------------------------------------------------
// Templates

void XMLReader::readTemplate()
{
    // A template written as an empty tag holds nothing and is passed over.
    if (emptyElement) return;
    const std::string templatePath = path.text();
    const std::size_t depth = path.depth();
    Reference pendingInit;
    bool initRead = false;
    try {
        std::string name;
        bool opened = false;
        bool nameRead = false;
        auto open = [&] {
            if (opened) return;
            markElement(templatePath);
            builder->lscProcBegin(name.c_str(), true, std::string(), std::string());
            opened = true;
        };
        readChildren([&] {
            switch (code) {
            case TAG_NAME:
            case TAG_PARAMETER:
                // The name and the parameters belong before the
                // template is opened; later ones are ignored.
                if (opened || (code == TAG_NAME && nameRead)) {
                    ignoreElement(code);
                } else if (code == TAG_NAME) {
                    name = readName(false);
                    nameRead = true;
                } else {
                    readTextElement(PART_PARAMETERS, false);
                }
                break;
            case TAG_DECLARATION:
                open();
                readTextElement(PART_DECLARATION, false);
                break;
            case TAG_LOCATION:
                open();
                readLocation();
                break;
            case TAG_BRANCHPOINT:
                open();
                readBranchpoint();
                break;
            case TAG_INIT: {
                open();
                Reference init;
                init.seen = true;
                init.path = path.text();
                init.ref = attribute("ref", &init.hasRef);
                skipElement();
                initRead = true;
                if (!init.hasRef) {
                    reportAt(templatePath, MISSING_INITIAL_LOCATION);
                } else if (const char* initName = idNames.find(init.ref)) {
                    markElement(templatePath);
                    try {
                        builder->procStateInit(initName);
                    } catch (const TypeException& error) {
                        builder->handleError(error);
                    }
                } else {
                    // Written before its location: resolved at the
                    // end of the template.
                    pendingInit = std::move(init);
                }
                break;
            }
            case TAG_TRANSITION:
                open();
                readTransition();
                break;
            default: ignoreElement(code); break;
            }
        });
        open();
        if (pendingInit.seen) {
            std::string initName;
            if (resolve(pendingInit, initName)) {
                markElement(templatePath);
                try {
                    builder->procStateInit(initName.c_str());
                } catch (const TypeException& error) {
                    builder->handleError(error);
                }
            }
        } else if (!initRead) {
            reportAt(templatePath, MISSING_INITIAL_LOCATION);
        }
        markElement(templatePath);
        builder->procEnd();
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readLocation()
{
    const std::string locationPath = path.text();
    const std::size_t depth = path.depth();
    try {
        const std::string id = attribute("id");
        if (isBlank(id)) {
            // Without an id the location cannot be referred to; it is not
            // declared, and its children are not read.
            skipElement();
            reportAt(locationPath, LOCATION_WITHOUT_ID);
            return;
        }
        std::string name;
        bool nameRead = false, urgent = false, committed = false;
        const PendingLabel* invariant = nullptr;
        const PendingLabel* rate = nullptr;
        labelCount = 0;
        readChildren([&] {
            switch (code) {
            case TAG_NAME:
                if (nameRead) {
                    ignoreElement(code);
                } else {
                    name = readName(false);
                    nameRead = true;
                }
                break;
            case TAG_LABEL: collectLabel(); break;
            case TAG_URGENT:
                urgent = true;
                skipElement();
                break;
            case TAG_COMMITTED:
                committed = true;
                skipElement();
                break;
            default: ignoreElement(code); break;
            }
        });
        // Labels are taken by their kind: the invariant is parsed before the
        // exponential rate whatever their order in the document, which is
        // the order in which procState expects them on the stack.
        for (std::size_t i = 0; i < labelCount; ++i) {
            const PendingLabel& label = labels[i];
            if (!label.hasKind) {
                reportAt(label.path, LABEL_WITHOUT_KIND);
                continue;
            }
            const PendingLabel** slot = label.kind == "invariant"         ? &invariant
                                        : label.kind == "exponentialrate" ? &rate
                                                                          : nullptr;
            if (slot == nullptr || !label.hasText) continue;
            if (*slot != nullptr) {
                warnAt(label.path, DUPLICATE_LABEL + label.kind);
                continue;
            }
            *slot = &label;
        }
        const bool hasInvariant = invariant != nullptr &&
                                  parseText(invariant->text, PART_INVARIANT, invariant->path) == 0;
        const bool hasRate = rate != nullptr && parseText(rate->text, PART_EXPONENTIALRATE, rate->path) == 0;
        if (name.empty()) name = "_" + id;
        markElement(locationPath);
        registerId(id, name);
        builder->procState(name.c_str(), hasInvariant, hasRate);
        if (committed) builder->procStateCommit(name.c_str());
        if (urgent) builder->procStateUrgent(name.c_str());
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readBranchpoint()
{
    const std::string branchpointPath = path.text();
    const std::size_t depth = path.depth();
    try {
        const std::string id = attribute("id");
        skipElement();
        if (isBlank(id)) {
            reportAt(branchpointPath, BRANCHPOINT_WITHOUT_ID);
            return;
        }
        const std::string name = "_" + id;
        markElement(branchpointPath);
        registerId(id, name);
        builder->procBranchpoint(name.c_str());
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readTransition()
{
    // A transition written as an empty tag has neither source nor target
    // and is passed over, as are empty messages, conditions and updates.
    if (emptyElement) return;
    const std::string transitionPath = path.text();
    const std::size_t depth = path.depth();
    try {
        bool hasControllable = false;
        const std::string controllableText = attribute("controllable", &hasControllable);
        const bool controllable = !hasControllable || controllableText == "true";
        bool hasAction = false;
        std::string action = attribute("action", &hasAction);
        if (!hasAction) action = "SKIP";

        Reference source, target;
        labelCount = 0;
        readChildren([&] {
            switch (code) {
            case TAG_SOURCE: collectReference(source, "ref"); break;
            case TAG_TARGET: collectReference(target, "ref"); break;
            case TAG_LABEL: collectLabel(); break;
            default: ignoreElement(code); break;
            }
        });
        // The edge is made only from a source and a target that name
        // locations; the labels of an edge that could not be made are not
        // parsed, so none of them reaches another edge.
        if (!source.seen) {
            reportAt(transitionPath, MISSING_SOURCE);
            return;
        }
        if (!target.seen) {
            reportAt(transitionPath, MISSING_TARGET);
            return;
        }
        std::string sourceName, targetName;
        if (!resolve(source, sourceName) || !resolve(target, targetName)) return;
        const std::size_t count = labelCount;
        markElement(transitionPath);
        builder->procEdgeBegin(sourceName.c_str(), targetName.c_str(), controllable, action.c_str());
        parseLabels(count);
        builder->procEdgeEnd(sourceName.c_str(), targetName.c_str());
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

// ---------------------------------------------------------------------------
// Live sequence charts

void XMLReader::ensurePrechart()
{
    if (prechartDone) return;
    prechartDone = true;
    prechartY = -1;
    builder->hasPrechart(false);
}

void XMLReader::readChart()
{
    if (emptyElement) return;
    const std::string chartPath = path.text();
    const std::size_t depth = path.depth();
    chartType.clear();
    chartMode.clear();
    prechartY = -1;
    prechartDone = false;
    try {
        std::string name;
        bool opened = false, nameRead = false;
        auto open = [&] {
            if (opened) return;
            if (!nameRead) builder->lscTemplateNames.emplace_back();
            nameRead = true;
            markElement(chartPath);
            builder->lscProcBegin(name.c_str(), false, chartType, chartMode);
            opened = true;
        };
        readChildren([&] {
            switch (code) {
            case TAG_NAME:
                if (opened || nameRead) {
                    ignoreElement(code);
                } else {
                    // Entered before the chart is opened, and kept
                    // when the chart fails afterwards.
                    name = readName(false);
                    nameRead = true;
                    builder->lscTemplateNames.push_back(name);
                }
                break;
            case TAG_PARAMETER:
                if (opened) {
                    ignoreElement(code);
                } else {
                    readTextElement(PART_PARAMETERS, false);
                }
                break;
            case TAG_TYPE:
                if (opened) {
                    ignoreElement(code);
                } else {
                    chartType = readName(false);
                }
                break;
            case TAG_MODE:
                if (opened) {
                    ignoreElement(code);
                } else {
                    chartMode = readName(false);
                }
                break;
            case TAG_DECLARATION:
                open();
                readTextElement(PART_DECLARATION, false);
                break;
            case TAG_INSTANCE:
                open();
                readInstanceLine();
                break;
            case TAG_PRECHART:
                open();
                readPrechart();
                break;
            case TAG_MESSAGE:
                open();
                ensurePrechart();
                readMessage();
                break;
            case TAG_CONDITION:
                open();
                ensurePrechart();
                readCondition();
                break;
            case TAG_UPDATE:
                open();
                ensurePrechart();
                readUpdate();
                break;
            default: ignoreElement(code); break;
            }
        });
        open();
        ensurePrechart();
        markElement(chartPath);
        builder->procEnd();
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readInstanceLine()
{
    const std::string instancePath = path.text();
    const std::size_t depth = path.depth();
    try {
        const std::string id = attribute("id");
        std::string name, namePath = instancePath;
        bool nameRead = false;
        readChildren([&] {
            if (code == TAG_NAME && !nameRead) {
                namePath = path.text();
                name = readName(true);
                nameRead = true;
            } else {
                ignoreElement(code);
            }
        });
        if (isBlank(id)) {
            reportAt(instancePath, INSTANCE_WITHOUT_ID);
            return;
        }
        if (name.empty()) reportAt(instancePath, INSTANCE_NAME_REQUIRED);
        markElement(instancePath);
        registerId(id, name);
        builder->procInstanceLine();
        parseText(name, PART_INSTANCELINE, namePath);
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readPrechart()
{
    const std::string prechartPath = path.text();
    const std::size_t depth = path.depth();
    try {
        ChartElement element;
        readChildren([&] {
            if (code == TAG_LSCLOCATION) {
                readChartCoordinate(element);
            } else {
                ignoreElement(code);
            }
        });
        if (!placeChartElement(element, prechartPath)) return;
        prechartY = element.y;
        if (equalsIgnoringCase(chartType, "existential")) reportAt(prechartPath, EXISTENTIAL_PRECHART);
        prechartDone = true;
        builder->hasPrechart(true);
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readChartCoordinate(ChartElement& element)
{
    // Only the first lsclocation of an element counts.
    if (element.coordinateRead) {
        ignoreElement(code);
    } else {
        element.coordinate = readCoordinate(element.y);
        element.coordinateRead = true;
    }
}

void XMLReader::readChartChild(ChartElement& element)
{
    switch (code) {
    case TAG_LSCLOCATION: readChartCoordinate(element); break;
    case TAG_LABEL:
        element.labelFound = element.labelFound || !emptyElement;
        collectLabel();
        break;
    default: ignoreElement(code); break;
    }
}

bool XMLReader::placeChartElement(const ChartElement& element, const std::string& elementPath)
{
    // A coordinate that is no number was reported where it was read.
    if (element.coordinate < 0) return false;
    if (element.coordinate == 0 || element.y == -1) {
        reportAt(elementPath, MISSING_LSC_LOCATION);
        return false;
    }
    return true;
}

void XMLReader::parseChartLabels(const ChartElement& element, std::size_t count, const std::string& elementPath,
                                 const char* labelRequired)
{
    if (!element.labelFound) {
        reportAt(elementPath, labelRequired);
    } else {
        parseLabels(count);
    }
}

void XMLReader::readMessage()
{
    if (emptyElement) return;
    const std::string messagePath = path.text();
    const std::size_t depth = path.depth();
    try {
        Reference source, target;
        ChartElement element;
        labelCount = 0;
        readChildren([&] {
            switch (code) {
            case TAG_SOURCE: collectReference(source, "ref"); break;
            case TAG_TARGET: collectReference(target, "ref"); break;
            default: readChartChild(element); break;
            }
        });
        if (!source.seen) {
            reportAt(messagePath, MISSING_SOURCE);
            return;
        }
        if (!target.seen) {
            reportAt(messagePath, MISSING_TARGET);
            return;
        }
        std::string sourceName, targetName;
        if (!resolve(source, sourceName) || !resolve(target, targetName)) return;
        if (!placeChartElement(element, messagePath)) return;
        const std::size_t count = labelCount;
        markElement(messagePath);
        builder->procMessage(sourceName.c_str(), targetName.c_str(), element.y, element.y < prechartY);
        parseChartLabels(element, count, messagePath, MESSAGE_LABEL_REQUIRED);
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readCondition()
{
    if (emptyElement) return;
    const std::string conditionPath = path.text();
    const std::size_t depth = path.depth();
    try {
        std::vector<Reference> anchorRefs;
        ChartElement element;
        bool temperatureRead = false, hot = false;
        labelCount = 0;
        readChildren([&] {
            switch (code) {
            case TAG_ANCHOR:
                anchorRefs.emplace_back();
                collectReference(anchorRefs.back(), "instanceid");
                break;
            case TAG_TEMPERATURE:
                if (temperatureRead) {
                    ignoreElement(code);
                } else {
                    hot = readName(false) == "hot";
                    temperatureRead = true;
                }
                break;
            default: readChartChild(element); break;
            }
        });
        if (anchorRefs.empty()) {
            reportAt(conditionPath, MISSING_ANCHOR);
            return;
        }
        std::vector<std::string> anchors(anchorRefs.size());
        for (std::size_t i = 0; i < anchorRefs.size(); ++i) {
            if (!resolve(anchorRefs[i], anchors[i])) return;
        }
        if (!placeChartElement(element, conditionPath)) return;
        if (!temperatureRead) {
            reportAt(conditionPath, MISSING_TEMPERATURE);
            return;
        }
        const std::size_t count = labelCount;
        markElement(conditionPath);
        builder->procCondition(anchors, element.y, element.y < prechartY, hot);
        parseChartLabels(element, count, conditionPath, CONDITION_LABEL_REQUIRED);
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readUpdate()
{
    if (emptyElement) return;
    const std::string updatePath = path.text();
    const std::size_t depth = path.depth();
    try {
        Reference anchor;
        ChartElement element;
        labelCount = 0;
        readChildren([&] {
            switch (code) {
            case TAG_ANCHOR: collectReference(anchor, "instanceid"); break;
            default: readChartChild(element); break;
            }
        });
        if (!anchor.seen) {
            reportAt(updatePath, MISSING_ANCHOR);
            return;
        }
        std::string anchorName;
        if (!resolve(anchor, anchorName)) return;
        if (!placeChartElement(element, updatePath)) return;
        const std::size_t count = labelCount;
        markElement(updatePath);
        builder->procLscUpdate(anchorName.c_str(), element.y, element.y < prechartY);
        parseChartLabels(element, count, updatePath, UPDATE_LABEL_REQUIRED);
    } catch (const TypeException& error) {
        builder->handleError(error);
        finishElement(depth);
    }
}

// ---------------------------------------------------------------------------
// Queries and model options

void XMLReader::readQueries()
{
    // Options and queries in any order: an option directly under queries is
    // an option of the model wherever it stands.
    readChildren([&] {
        switch (code) {
        case TAG_OPTION: readModelOption(); break;
        case TAG_QUERY: readQuery(); break;
        default: ignoreElement(code); break;
        }
    });
}

void XMLReader::readModelOption()
{
    const std::string optionPath = path.text();
    try {
        const XmlText key = rawAttribute(reader.get(), handed, "key");
        const XmlText value = rawAttribute(reader.get(), handed, "value");
        markElement(optionPath);
        builder->modelOption(key.get(), value.get());
    } catch (const TypeException& error) {
        builder->handleError(error);
    }
    skipElement();
}

void XMLReader::readQuery()
{
    // A query written as an empty tag holds nothing to record.
    if (emptyElement) return;
    const std::string queryPath = path.text();
    const std::size_t depth = path.depth();
    try {
        markElement(queryPath);
        builder->queryBegin();
        readChildren([&] {
            switch (code) {
            case TAG_FORMULA:
                if (!emptyElement) {
                    const std::string formulaPath = path.text();
                    const bool hasText = readContent(content);
                    builder->queryFormula(hasText ? content.c_str() : nullptr, formulaPath.c_str());
                }
                break;
            case TAG_COMMENT:
                if (!emptyElement) {
                    const bool hasText = readContent(content);
                    builder->queryComment(hasText ? content.c_str() : nullptr);
                }
                break;
            case TAG_OPTION: {
                const XmlText key = rawAttribute(reader.get(), handed, "key");
                const XmlText value = rawAttribute(reader.get(), handed, "value");
                markElement(path.text());
                builder->queryOption(key.get(), value.get());
                skipElement();
                break;
            }
            case TAG_EXPECT: readExpectation(); break;
            case TAG_RESULT: skipElement(); break;
            default: ignoreElement(code); break;
            }
        });
        builder->queryEnd();
    } catch (const TypeException& error) {
        markElement(queryPath);
        builder->handleError(error);
        finishElement(depth);
    }
}

void XMLReader::readExpectation()
{
    // An expect element written as an empty tag is an expectation without
    // resources.
    {
        const XmlText outcome = rawAttribute(reader.get(), handed, "outcome");
        const XmlText type = rawAttribute(reader.get(), handed, "type");
        const XmlText value = rawAttribute(reader.get(), handed, "value");
        markElement(path.text());
        builder->expectationBegin();
        builder->expectationValue(outcome.get(), type.get(), value.get());
    }
    readChildren([&] {
        if (code == TAG_RESOURCE) {
            const XmlText type = rawAttribute(reader.get(), handed, "type");
            const XmlText value = rawAttribute(reader.get(), handed, "value");
            const XmlText unit = rawAttribute(reader.get(), handed, "unit");
            markElement(path.text());
            builder->expectResource(type.get(), value.get(), unit.get());
            skipElement();
        } else {
            ignoreElement(code);
        }
    });
    builder->expectationEnd();
}

}  // namespace QOVA
