// Long markup handed to libxml2 rewritten: hand-written cases of what is rewritten and what
// is left as it is, and an oracle over generated documents (in UTF-8 and in single-byte
// encodings): libxml2's own reading of the original text (every node with its kind, depth,
// name, value and attributes and the parser's line and column; every diagnostic with its
// place) must be that of the rewritten text, the values of comments, processing instructions
// and unread attributes aside, which keep their length, and the stand-ins of read attribute
// values read as the values they stand for. Where a CDATA section was cut, the texts of an element are compared
// joined, the parser's read-ahead places are left out, and the columns of diagnostics are
// mapped back through the shifts.

#include "qova/parser/xml_comments.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace xml_comments_test {

struct Case
{
    const char* name;
    std::string text;
    std::size_t minimum;
    const char* expected;  ///< null: left as it is
};

TEST(XmlComments, WhatIsRewrittenAndWhatIsLeft)
{
    const Case cases[] = {
        {"ASCII in turn", "<a><!--ab>c--></a>", 0, "<a><!--<><>--></a>"},
        {"line breaks and other characters kept", "<a><!--\xC3\xA9\n x\r\n--></a>", 0,
         "<a><!--\xC3\xA9\n<>\r\n--></a>"},
        {"tab is a character like others", "<a><!--\t\t--></a>", 0, "<a><!--<>--></a>"},
        {"two comments", "<a><!--x--><b/><!--yz--></a>", 0, "<a><!--<--><b/><!--<>--></a>"},
        {"empty body", "<a><!----></a>", 0, nullptr},
        {"shorter than the minimum", "<a><!--xy--></a>", 3, nullptr},
        {"as long as the minimum", "<a><!--xy--></a>", 2, "<a><!--<>--></a>"},
        {"only the long one", "<a><!--x--><!--xyz--></a>", 3, "<a><!--x--><!--<><--></a>"},
        {"a double hyphen in the body", "<a><!--x--y--></a>", 0, nullptr},
        {"a body ending in a hyphen", "<a><!--x---></a>", 0, nullptr},
        {"no end", "<a><!--xy", 0, nullptr},
        {"a control character", "<a><!--x\x01y--></a>", 0, nullptr},
        {"bytes that are not UTF-8", "<a><!--x\xFFy--></a>", 0, nullptr},
        {"a control character before the comment", "<a>\x02<!--xy--></a>", 0, nullptr},
        {"a control character after the comment", "<a><!--xy-->\x02<!--xy--></a>", 0, "<a><!--<>-->\x02<!--xy--></a>"},
        {"bytes that are not UTF-8 after the comment", "<a><!--xy--><b/>\xFF</a>", 0, "<a><!--<>--><b/>\xFF</a>"},
        {"a control character in ISO-8859-1 after the comment",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--x\xE9y--><b/>\x01</a>", 0,
         "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--<\xE9>--><b/>\x01</a>"},
        {"a value that a control character cuts", "<a><!--xy--><b n='xy\x01'/></a>", 0,
         "<a><!--<>--><b n='xy\x01'/></a>"},
        {"a comment that a control character cuts", "<a><!--xy\x01--></a>", 0, nullptr},
        {"a surrogate", "<a><!--\xED\xA0\x80--></a>", 0, nullptr},
        {"an overlong form", "<a><!--\xC0\xAF--></a>", 0, nullptr},
        {"U+FFFE", "<a><!--\xEF\xBF\xBE--></a>", 0, nullptr},
        {"inside CDATA it is text", "<a><![CDATA[<!--xy-->]]></a>", 0, nullptr},
        {"inside a processing instruction it is data", "<?p <!--xy--> ?><a/>", 10, "<?p <><><><><>?><a/>"},
        {"processing instruction data", "<?p \n x\n y?><a/>", 0, "<?p \n <\n><?><a/>"},
        {"a processing instruction without data", "<?p?><a/>", 0, nullptr},
        {"the declaration is not data", "<?xml version='1.0'?><a/>", 0, nullptr},
        {"nor in capitals", "<?XML version='1.0'?><a/>", 0, nullptr},
        {"after CDATA", "<a><![CDATA[x]]><!--xy--></a>", 0, "<a><![CDATA[x]]><!--<>--></a>"},
        {"a '>' quoted in a tag", "<a id='>'><!--xy--></a>", 0, "<a id='>'><!--<>--></a>"},
        {"a '<' in a tag stops the scan", "<a t='<!--xy-->'/>", 0, nullptr},
        {"document type without subset", "<!DOCTYPE a SYSTEM 'a.dtd'><a><!--xy--></a>", 0,
         "<!DOCTYPE a SYSTEM 'a.dtd'><a><!--<>--></a>"},
        {"after an internal subset", "<!DOCTYPE a [<!ENTITY e 'v'> %p; <!--c--> <?p d?>]><a><!--xy--></a>", 0,
         "<!DOCTYPE a [<!ENTITY e 'v'> %p; <!--c--> <?p d?>]><a><!--<>--></a>"},
        {"nothing inside an internal subset", "<!DOCTYPE a [ <!--xy--> <?p z?> ]><a/>", 0, nullptr},
        {"a '>' quoted in the subset", "<!DOCTYPE a [<!ENTITY e 'v>'>]><a><!--xy--></a>", 0,
         "<!DOCTYPE a [<!ENTITY e 'v>'>]><a><!--<>--></a>"},
        {"markup and brackets quoted in the subset",
         "<!DOCTYPE a [<!ENTITY e \"<!-- ]> '\"><!ENTITY f '\"]]>'>]><a><!--xy--></a>", 0,
         "<!DOCTYPE a [<!ENTITY e \"<!-- ]> '\"><!ENTITY f '\"]]>'>]><a><!--<>--></a>"},
        {"a value without its closing quote in the subset", "<!DOCTYPE a [<!ENTITY e 'v>]><a><!--xy--></a>", 0,
         nullptr},
        {"a quote in a comment of the subset", "<!DOCTYPE a [<!--'-->]><a><!--xy--></a>", 0, nullptr},
        {"a bracket in an instruction of the subset", "<!DOCTYPE a [<?p ]?>]><a><!--xy--></a>", 0, nullptr},
        {"an internal subset without end", "<!DOCTYPE a [ <!--xy--> <a><!--xy--></a>", 0, nullptr},
        {"a malformed tag stops the scan", "<a n=''x='y'><!--xy--></a>", 0, nullptr},
        {"a name that is no name stops the scan", "<a 1='y'><!--xy--></a>", 0, nullptr},
        {"blanks around '='", "<a n = 'v' ><!--xy--></a>", 0, "<a n = 'a' ><!--<>--></a>"},
        {"markup the subset scan does not follow", "<!DOCTYPE a [ x ]><a><!--xy--></a>", 0, nullptr},
        {"an unread attribute filled, a read one stands in", "<a n='x>y' id='p>q'/>", 0, "<a n='aaa' id='0.a'/>"},
        {"read attributes are kept", "<a action='>' controllable='>' id='>' instanceid='>' key='>' kind='>' "
         "outcome='>' ref='>' type='>' unit='>' value='>'><!--x--></a>", 0,
         "<a action='>' controllable='>' id='>' instanceid='>' key='>' kind='>' outcome='>' ref='>' type='>' "
         "unit='>' value='>'><!--<--></a>"},
        {"values with references are kept", "<a n='&lt;>' m=\"\xC3\xA9\t>\n\"/>", 0, "<a n='&lt;>' m=\"\xC3\xA9\ta\n\"/>"},
        {"xml attributes are kept", "<a xml:lang='>' xmlns:p='>' XMLx='>'/>", 0, nullptr},
        {"a value a '<' ends", "<a n='>>\n<!--xy--></a>", 0, "<a n='aa\n<!--xy--></a>"},
        {"an attribute list declared", "<!DOCTYPE a [<!ATTLIST a n ID #IMPLIED>]><a n='x'><!--xy--></a>", 0,
         "<!DOCTYPE a [<!ATTLIST a n ID #IMPLIED>]><a n='x'><!--<>--></a>"},
        {"shorter than the minimum value", "<a n='xy'/>", 3, nullptr},
        {"a short CDATA section", "<a><![CDATA[x>y]]></a>", 0, nullptr},
        {"ISO-8859-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--x\xE9\xFFy--></a>", 0,
         "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--<\xE9\xFF>--></a>"},
        {"ISO-8859-1 under another name", "<?xml version='1.0' encoding='latin1'?><a n='\xE9>'/>", 0,
         "<?xml version='1.0' encoding='latin1'?><a n='\xE9" "a'/>"},
        {"a control character in ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--\x01--></a>", 0,
         nullptr},
        {"UTF-8 declared", "<?xml version='1.0' encoding='UTF-8'?><a><!--xy--></a>", 0,
         "<?xml version='1.0' encoding='UTF-8'?><a><!--<>--></a>"},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a><!--x\x80y--></a>", 0,
         "<?xml version='1.0' encoding='windows-1252'?><a><!--<\x80>--></a>"},
        {"ISO-8859-15", "<?xml version='1.0' encoding='ISO-8859-15'?><a><!--x\xA4y--></a>", 0,
         "<?xml version='1.0' encoding='ISO-8859-15'?><a><!--<\xA4>--></a>"},
        {"a byte windows-1252 leaves undefined", "<?xml version='1.0' encoding='windows-1252'?><a><!--x\x81--></a>",
         0, nullptr},
        {"an encoding of several bytes a character", "<?xml version='1.0' encoding='Shift_JIS'?><a><!--xy--></a>", 0,
         nullptr},
        {"an encoding that shifts", "<?xml version='1.0' encoding='UTF-7'?><a><!--xy--></a>", 0, nullptr},
        {"UTF-16 declared", "<?xml version='1.0' encoding='UTF-16'?><a><!--xy--></a>", 0, nullptr},
        {"an unknown encoding", "<?xml version='1.0' encoding='no-such-code'?><a><!--xy--></a>", 0, nullptr},
        {"a byte-order mark and an encoding of single bytes",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a><!--x\xE9y--></a>", 0,
         "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a><!--<\xE9>--></a>"},
        {"a byte-order mark and an encoding of several bytes",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='Shift_JIS'?><a><!--xy--></a>", 0, nullptr},
        {"before the root", "<!--xy--><a/>", 0, "<!--<>--><a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_comments::Rewritten out;
        out.text = "untouched";
        const bool changed = xml_comments::rewriteLongMarkup(c.text, c.minimum, out);
        if (c.expected == nullptr) {
            EXPECT_FALSE(changed);
            EXPECT_EQ(out.text, "untouched");
        } else {
            EXPECT_TRUE(changed);
            EXPECT_EQ(out.text, c.expected);
            EXPECT_TRUE(out.shifts.empty());
        }
    }
}

// Long values of the attributes the reader reads are handed over as stand-ins of the same
// characters and lines: their number, a '.', then 'a's; the value each stands for is as
// libxml2 gives it (references replaced, line breaks and tabs as spaces), in UTF-8.
TEST(XmlComments, ReadValuesAreHandedOverAsStandIns)
{
    const struct
    {
        const char* name;
        std::string text;
        const char* expected;  ///< null: left as it is
        std::vector<std::string> values;
    } cases[] = {
        {"two values", "<a id='x>y>z' ref=\"p>q\"/>", "<a id='0.aaa' ref=\"1.a\"/>", {"x>y>z", "p>q"}},
        {"too short for its number", "<a id='>>'/>", nullptr, {}},
        {"characters of several bytes are one 'a' each", "<a kind='\xC3\xA9>\xE2\x82\xAC>'/>", "<a kind='0.aa'/>",
         {"\xC3\xA9>\xE2\x82\xAC>"}},
        {"line breaks stay, tabs are spaces", "<a id='x\r\ny\rz\n\tw>'/>", "<a id='0\r\n.\ra\naaa'/>",
         {"x y z  w>"}},
        {"references", "<a id='&lt;&gt;&amp;&quot;&apos;&#233;&#x20AC;&#10;>'/>",
         "<a id='0.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'/>", {"<>&\"'\xC3\xA9\xE2\x82\xAC\n>"}},
        {"an entity of the document", "<a id='&e;>>>>'/>", nullptr, {}},
        {"a reference to no character", "<a id='&#1;>>>>'/>", nullptr, {}},
        {"a value a '<' ends", "<a id='x>>>\n<b/>", nullptr, {}},
        {"an attribute list declared", "<!DOCTYPE a [<!ATTLIST a id ID #IMPLIED>]><a id='x>>>'/>", nullptr, {}},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a ref='\xE9>>'/>",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a ref='0.a'/>", {"\xC3\xA9>>"}},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><a ref='\x80>>'/>",
         "<?xml version='1.0' encoding='windows-1252'?><a ref='0.a'/>", {"\xE2\x82\xAC>>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xml_comments::Rewritten out;
        const bool changed = xml_comments::rewriteLongMarkup(c.text, 0, out);
        if (c.expected == nullptr) {
            EXPECT_FALSE(changed);
            continue;
        }
        ASSERT_TRUE(changed);
        EXPECT_EQ(out.text, c.expected);
        std::vector<std::string> values;
        for (const auto& stand : out.stands) values.push_back(stand.second);
        EXPECT_EQ(values, c.values);
        // What libxml2 gives for each stand-in leads back to its value; other texts do not.
        for (std::size_t k = 0; k < out.stands.size(); ++k) {
            const std::string* value = out.value(out.stands[k].first);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(*value, c.values[k]);
        }
        EXPECT_EQ(out.value("0.ab"), nullptr);
        EXPECT_EQ(out.value("x"), nullptr);
    }
}

/** What libxml2's text reader makes of a text: one line per node and per diagnostic. With
 * a rewriting (of the text read), its columns of diagnostics are mapped back. Joining texts
 * (for a text where CDATA sections were cut), the texts of an element are joined, the
 * parser's places are left out, and the diagnostics after the first error are too, as are the
 * texts after the last element's start or end when reading fails: libxml2 stops after a fatal
 * error at a place that depends on where the chunks it was fed end (the model reader reports
 * the first error only, and never finishes the element those texts are in). */
std::vector<std::string> readingOf(const std::string& text, const xml_comments::Rewritten* rewritten = nullptr,
                                   bool joinTexts = false)
{
    struct Seen
    {
        std::vector<std::string> lines;
        const xml_comments::Rewritten* rewritten;
        bool onlyFirstError;
        bool errorSeen;
    } seen{{}, rewritten, joinTexts, false};
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), "", nullptr,
                                                 XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_HUGE);
    if (reader == nullptr) return {"no reader"};
    xmlTextReaderSetStructuredErrorHandler(
        reader,
        [](void* into, xmlErrorPtr error) {
            auto& s = *static_cast<Seen*>(into);
            if (s.onlyFirstError && s.errorSeen) return;
            s.errorSeen = error->level >= XML_ERR_ERROR;
            const int column = s.rewritten != nullptr ? s.rewritten->originalColumn(error->line, error->int2)
                                                      : error->int2;
            s.lines.push_back("diagnostic " + std::to_string(error->line) + ":" + std::to_string(column) + " " +
                              (error->message != nullptr ? error->message : ""));
        },
        &seen);
    int status;
    bool lastWasText = false;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const xmlChar* name = xmlTextReaderConstName(reader);
        const xmlChar* value = xmlTextReaderConstValue(reader);
        std::string shown = value == nullptr ? "-" : reinterpret_cast<const char*>(value);
        if (type == XML_READER_TYPE_COMMENT || type == XML_READER_TYPE_PROCESSING_INSTRUCTION)
            shown = "text of " + std::to_string(shown.size()) + " bytes";
        // The model reader takes texts and blanks alike as an element's content.
        const bool text = type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
                          type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
        if (joinTexts && text && lastWasText) {
            seen.lines.back().insert(seen.lines.back().rfind(']'), shown);
            continue;
        }
        lastWasText = text;
        const int shownType = joinTexts && text ? XML_READER_TYPE_TEXT : type;
        std::string line = std::to_string(shownType) + " " + std::to_string(xmlTextReaderDepth(reader)) + " " +
                           (joinTexts && text ? "#text" : name == nullptr ? "-" : reinterpret_cast<const char*>(name)) +
                           " [" + shown + "]";
        if (type == XML_READER_TYPE_ELEMENT) {
            // Attributes: the values the model reader reads as they are, the others by length.
            while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                const std::string attribute = reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
                std::string attributeValue = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
                // The model reader reads a stand-in as the value it stands for.
                if (seen.rewritten != nullptr)
                    if (const std::string* stood = seen.rewritten->value(attributeValue)) attributeValue = *stood;
                bool read = attribute.rfind("xml", 0) == 0;
                for (std::string_view r : xml_comments::readAttributes) read = read || attribute == r;
                line += " " + attribute + "=" + (read ? attributeValue : std::to_string(attributeValue.size()));
            }
            xmlTextReaderMoveToElement(reader);
        }
        if (!joinTexts)
            line += " at " + std::to_string(xmlTextReaderGetParserLineNumber(reader)) + ":" +
                    std::to_string(xmlTextReaderGetParserColumnNumber(reader));
        seen.lines.push_back(line);
    }
    if (joinTexts && status != 0) {
        // Reading failed: the texts after the last element's start or end belong to an
        // element the model reader never finishes (it reports the first error and hands that
        // text to nothing), and how much of them libxml2 gave before it stopped depends on
        // where the chunks it was fed end.
        auto last = seen.lines.end();
        for (auto it = seen.lines.begin(); it != seen.lines.end(); ++it)
            if (it->rfind("diagnostic", 0) != 0 && it->rfind("3 ", 0) != 0) last = it;
        if (last != seen.lines.end())
            seen.lines.erase(std::remove_if(last + 1, seen.lines.end(),
                                            [](const std::string& line) { return line.rfind("3 ", 0) == 0; }),
                             seen.lines.end());
    }
    seen.lines.push_back("end " + std::to_string(status));
    xmlFreeTextReader(reader);
    return seen.lines;
}

/** A random document: elements, texts, CDATA, processing instructions and comments whose
 * bodies mix characters of one to four bytes, line breaks of every kind, markup characters,
 * hyphens and now and then a byte XML does not allow; some documents are malformed after
 * their comments, so that diagnostics with places follow them. */
std::string randomDocument(std::mt19937& random)
{
    static const char* const pieces[] = {
        "a", "b", " ", "\t", "\n", "\r\n", "\r", ">", "<", "'", "\"", "&", "-",
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "x > 1", "<!--", "]]>", "\x01", "\xFF",
    };
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto body = [&] {
        std::string b;
        const int length = pick(40);
        for (int i = 0; i < length; ++i) {
            const int k = pick(100);
            // The rare pieces: a byte XML does not allow, a stray hyphen (which may make "--").
            if (k < 2) b += pieces[19 + pick(2)];
            else if (k < 6) b += "-";
            else b += pieces[pick(19)];
        }
        if (!b.empty() && b.back() == '-' && pick(4) != 0) b += "a";
        return b;
    };
    // A value in single quotes: line breaks of every kind, tabs, references, '>' and '"'.
    const auto valueBody = [&] {
        static const char* const parts[] = {"a", " ", "\t", "\n", "\r\n", "\r", ">", "&gt;", "&#233;", "&#x20AC;",
                                            "&amp;", "\"", "\xC3\xA9", "\xE2\x82\xAC", "x > 1"};
        std::string b;
        const int length = pick(30);
        for (int i = 0; i < length; ++i) b += parts[pick(15)];
        return b;
    };
    const int declaration = pick(5);
    std::string doc = declaration == 0   ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      : declaration == 1 ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                      : declaration == 2 ? "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                      : declaration == 3 ? "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n"
                                         : "";
    // A byte-order mark before a declaration of single bytes: libxml2 passes over it and
    // reads the declared encoding.
    if (declaration != 0 && declaration != 4 && pick(4) == 0) doc = "\xEF\xBB\xBF" + doc;
    if (pick(3) == 0) doc += "<!--" + body() + "-->\n";
    if (pick(4) == 0) {
        doc += "<!DOCTYPE nta [ <!ENTITY e 'v>'> <!--" + body() + "--> <?pi " + body() + "?> ]>\n";
    } else if (pick(4) == 0) {
        // Quoted values holding markup, brackets and the other quote; no comment or instruction.
        doc += "<!DOCTYPE nta [ <!ENTITY e \"<!-- ]> ' " + body() + "\"> <!ENTITY f ']]>\"'> ]>\n";
    }
    doc += "<nta>";
    const int children = 1 + pick(6);
    for (int i = 0; i < children; ++i) {
        switch (pick(7)) {
        case 0: doc += "<declaration>int x; " + std::string(pick(2) == 0 ? "\n" : "") + "</declaration>"; break;
        case 1: doc += "<![CDATA[" + std::string(pick(2) == 0 ? "<!--in-->" : "a < b") + "]]>"; break;
        case 2: doc += "<?pi " + body() + "?>"; break;
        case 3:
            doc += "<t a='>' n=\"" + body() + "\" b=\"x\"" + (pick(2) == 0 ? " id='" + valueBody() + "'" : "") + ">text\n</t>";
            break;
        case 4: doc += "<bad a=1>"; break;  // malformed: diagnostics after what came before
        case 5:
            if (pick(3) == 0) {
                // Long enough to be cut, now and then across a line break.
                std::string section = "<![CDATA[";
                const std::size_t length = 4000 + static_cast<std::size_t>(pick(9000));
                while (section.size() < length) section += pick(50) == 0 ? "\r\n" : pieces[pick(18)];  // no "]]>"
                doc += section + "]]>";
                break;
            }
            [[fallthrough]];
        default: doc += "<!--" + body() + "-->"; break;
        }
        if (pick(2) == 0) doc += "\n";
    }
    doc += "</nta>\n";
    return doc;
}

/** Readings (with texts joined) of a text with CDATA sections cut and of the original: the
 * same diagnostics and end, and the same nodes; where reading fails, libxml2 stops at the
 * fatal error after a number of nodes that depends on where the chunks it was fed end: then
 * the nodes of one reading begin those of the other. */
void expectSameReading(const std::vector<std::string>& handed, const std::vector<std::string>& original)
{
    std::vector<std::string> nodes[2], rest[2];
    const std::vector<std::string>* readings[2] = {&handed, &original};
    for (int k = 0; k < 2; ++k)
        for (const std::string& line : *readings[k])
            (line.rfind("diagnostic", 0) == 0 || line.rfind("end", 0) == 0 ? rest[k] : nodes[k]).push_back(line);
    EXPECT_EQ(rest[0], rest[1]);
    if (!rest[1].empty() && rest[1].back() == "end 0") {
        EXPECT_EQ(nodes[0], nodes[1]);
        return;
    }
    const std::size_t common = std::min(nodes[0].size(), nodes[1].size());
    EXPECT_EQ(std::vector<std::string>(nodes[0].begin(), nodes[0].begin() + static_cast<std::ptrdiff_t>(common)),
              std::vector<std::string>(nodes[1].begin(), nodes[1].begin() + static_cast<std::ptrdiff_t>(common)));
}

TEST(XmlComments, LibxmlReadsTheRewrittenTextAsTheOriginal)
{
    std::mt19937 random(20241214);
    int rewritten = 0, cut = 0, stood = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string doc = randomDocument(random);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + doc);
        xml_comments::Rewritten out;
        if (!xml_comments::rewriteLongMarkup(doc, 0, out)) continue;
        ++rewritten;
        if (!out.stands.empty()) ++stood;
        if (out.shifts.empty()) {
            // Stand-ins are one byte a character: only they change the size.
            if (out.stands.empty()) {
                ASSERT_EQ(out.text.size(), doc.size());
            }
            EXPECT_EQ(readingOf(out.text, &out), readingOf(doc));
        } else {
            ++cut;
            expectSameReading(readingOf(out.text, &out, true), readingOf(doc, nullptr, true));
        }
    }
    // The generator makes well-formed comments in a good share of the documents, cuts CDATA
    // sections in some and makes stand-ins of id values in others.
    EXPECT_GT(rewritten, 300);
    EXPECT_GT(cut, 30);
    EXPECT_GT(stood, 15);
}

// The long comments of the reader's own minimum: a document of several long comments reads
// as the original, and what it hands over holds a '<' at least every other byte of a body.
TEST(XmlComments, LongCommentsAtTheReadersMinimum)
{
    std::string doc = "<nta>\n";
    for (int k = 0; k < 3; ++k) {
        doc += "<!--";
        while (doc.size() < (static_cast<std::size_t>(k) + 1) * (xml_comments::LONG_COMMENT + 100))
            doc += "x > 1 && y < \xE2\x82\xAC 'q'\n";
        doc += "-->";
    }
    doc += "<bad a=1></nta>\n";
    xml_comments::Rewritten out;
    ASSERT_TRUE(xml_comments::rewriteLongMarkup(doc, xml_comments::LONG_COMMENT, out));
    EXPECT_EQ(readingOf(out.text), readingOf(doc));
}

/** The longest stretch of the text without a '<'. */
std::size_t longestWithoutOpen(const std::string& text)
{
    std::size_t longest = 0, last = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '<') {
            longest = std::max(longest, i - last);
            last = i;
        }
    }
    return longest;
}

// Markup of each kind made of 256 KB of '>' (four times the reader's minimum): libxml2 tried
// it again from its start (or looked back to its start for a '<') at every chunk of 512 bytes
// holding a '>', which made a load take time in the square of its size. What is handed over
// holds a '<' at least every few kilobytes where the markup stood (comments, instructions and
// CDATA sections, which are cut), or no '>' in the value (attributes, those the reader reads
// as stand-ins); and libxml2 reads it as the original (a stand-in as the value it stands for).
// Before, all but the UTF-8 comment and instruction were handed over unchanged, and later the
// values the reader reads and markup in windows-1252 and ISO-8859-15 still were.
TEST(XmlComments, LongMarkupOfEveryKindIsHandedOverInShortStretches)
{
    const std::string body(xml_comments::LONG_COMMENT * 4, '>');
    const std::string lines = [] {
        std::string l;
        while (l.size() < xml_comments::LONG_COMMENT * 4) l += "x > 1 && \xC3\xA9 < 2 ]] ' \"\r\n";
        return l;
    }();
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n";
    const std::string cp1252 = "<?xml version='1.0' encoding='windows-1252'?>\n";
    const std::string latin9 = "<?xml version='1.0' encoding='ISO-8859-15'?>\n";
    const struct
    {
        const char* name;
        std::string text;
        bool value;  ///< the long markup is an attribute value: no '>' may be left in it
    } cases[] = {
        {"a comment of an ISO-8859-1 document", latin1 + "<nta><!--\xE9" + body + "--><a/></nta>", false},
        {"an instruction of an ISO-8859-1 document", latin1 + "<nta><?p " + body + "?><a/></nta>", false},
        {"a comment after an internal subset",
         "<!DOCTYPE nta [ <!ELEMENT nta ANY> <!ENTITY e 'v'> ]>\n<nta><!--" + body + "--><a/></nta>", false},
        {"a comment after an internal subset with '>' and brackets in quoted values",
         "<!DOCTYPE nta [ <!ENTITY e 'v>w]>'> <!ENTITY f \"<x/>\"> ]>\n<nta><!--" + body + "--><a/></nta>", false},
        {"a comment before the root after such a subset",
         "<!DOCTYPE nta [ <!ENTITY e 'v>w]>'> ]>\n<!-- " + body + "-->\n<nta><a/></nta>", false},
        {"a CDATA section", "<nta><d><![CDATA[" + body + "]]></d><a b='1' b='2'/></nta>", false},
        {"a CDATA section of lines", "<nta><d><![CDATA[" + lines + "]]></d>\n<a b='1' b='2'/></nta>", false},
        {"a CDATA section of an ISO-8859-1 document", latin1 + "<nta><d><![CDATA[\xE9" + body + "]]></d></nta>", false},
        {"an attribute value", "<nta><a note='" + body + "' id='x'/><b/></nta>", true},
        {"an attribute value a '<' ends", "<nta><a note='" + body + "\n<b/></nta>", true},
        {"values the reader reads", "<nta><a id='" + body + "' ref=\"" + body + "\" kind='" + body + "'/><b/></nta>",
         true},
        {"a value the reader reads, then an error on its line", "<nta><a id='" + body + "'/><b c=1/></nta>", true},
        {"an id value of an ISO-8859-1 document", latin1 + "<nta><a id='\xE9" + body + "'/><b c=1/></nta>", true},
        {"a comment of a windows-1252 document", cp1252 + "<nta><!--\x80" + body + "--><a/></nta>", false},
        {"a comment of an ISO-8859-15 document", latin9 + "<nta><!--\xA4" + body + "--><a/></nta>", false},
        {"a CDATA section of a windows-1252 document", cp1252 + "<nta><d><![CDATA[\x80" + body + "]]></d></nta>",
         false},
        {"an instruction of a windows-1252 document", cp1252 + "<nta><?p \x80" + body + "?><a/></nta>", false},
        {"a comment of an ISO-8859-1 document with a byte-order mark",
         "\xEF\xBB\xBF" + latin1 + "<nta><!--\xE9" + body + "--><a/></nta>", false},
        {"a CDATA section on the line of a byte-order mark, then an error on that line",
         "\xEF\xBB\xBF<nta><d><![CDATA[" + body + "]]></d><a b='1' b='2'/></nta>", false},
        {"a CDATA section of an ISO-8859-1 document on the line of a byte-order mark",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><nta><d><![CDATA[\xE9" + body +
             "]]></d><a b='1' b='2'/></nta>",
         false},
        {"a comment, then a control character", "<nta><!--" + body + "--><a/>\x01<b/></nta>", false},
        {"a comment, then bytes that are not UTF-8", "<nta><!--" + body + "--><a>\xFF\xFE</a></nta>", false},
        {"a comment, then a control character in ISO-8859-1",
         latin1 + "<nta><!--\xE9" + body + "--><a/>\x01</nta>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xml_comments::Rewritten out;
        const bool changed = xml_comments::rewriteLongMarkup(c.text, xml_comments::LONG_COMMENT, out);
        EXPECT_TRUE(changed);
        if (!changed) continue;
        if (c.value) {
            EXPECT_LT(std::count(out.text.begin(), out.text.end(), '>'), 10);
        } else {
            EXPECT_LT(longestWithoutOpen(out.text), xml_comments::CDATA_PIECE + 64);
        }
        EXPECT_EQ(readingOf(out.text, &out, true), readingOf(c.text, nullptr, true));
    }
}

// Documents in encodings of several bytes a character come out as the same text in UTF-8, the
// encoding in their declaration replaced by as many blanks. The bytes expected are those of
// the encodings' tables: U+65E5 U+672C ("nihon") is 93 FA 96 7B in Shift_JIS (the second
// character's last byte is '{'), C8 D5 B1 BE in GBK, C6 FC CB DC in EUC-JP, A4 E9 A5 BB in
// Big5, and E6 97 A5 E6 9C AC in UTF-8.
TEST(XmlComments, DocumentsOfSeveralBytesACharacterAreConvertedToUtf8)
{
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
    const struct
    {
        const char* name;
        std::string text;
        bool converted;
        std::string expected;
    } cases[] = {
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<nta id=\"\x93\xFA\x96\x7B>\"/>", true,
         "<?xml version=\"1.0\"                     ?>\n<nta id=\"" + nihon + ">\"/>"},
        {"GBK, single quotes, a name in upper case",
         "<?xml version='1.0' encoding='GBK' standalone='yes'?><nta>\xC8\xD5\xB1\xBE</nta>", true,
         "<?xml version='1.0'                standalone='yes'?><nta>" + nihon + "</nta>"},
        {"EUC-JP", "<?xml version=\"1.0\" encoding=\"euc-jp\"?><!--\xC6\xFC\xCB\xDC-->", true,
         "<?xml version=\"1.0\"                  ?><!--" + nihon + "-->"},
        {"Big5", "<?xml version=\"1.0\" encoding=\"Big5\"?><a>\xA4\xE9\xA5\xBB</a>", true,
         "<?xml version=\"1.0\"                ?><a>" + nihon + "</a>"},
        {"GB18030", "<?xml version=\"1.0\" encoding=\"GB18030\"?><a>\xC8\xD5\xB1\xBE</a>", true,
         "<?xml version=\"1.0\"                   ?><a>" + nihon + "</a>"},
        // Left to libxml2 as they are:
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + nihon + "</a>", false, ""},
        {"no declaration", "<a>x</a>", false, ""},
        {"a declaration without an encoding", "<?xml version=\"1.0\"?><a>x</a>", false, ""},
        {"one byte a character", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", false, ""},
        {"a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", false, ""},
        {"a byte that is no Shift_JIS character", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\xA0</a>", false,
         ""},
        {"a character cut by the end", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>\xC8", false, ""},
        {"an encoding of two bytes every character", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><a/>", false,
         ""},
        {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>", false, ""},
        {"a name with a blank", "<?xml version=\"1.0\" encoding=\"Shift JIS\"?><a/>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        EXPECT_EQ(xml_comments::convertToUtf8(c.text, out), c.converted);
        EXPECT_EQ(out, c.converted ? c.expected : "untouched");
    }
}

// A comment whose body begins with '>' or "->" is handed over with that first character as
// '<', whatever its length; other short comments, and the empty one, are left as they are.
TEST(XmlComments, CommentsBeginningWithGtLoseTheirFalseEnd)
{
    const struct
    {
        std::string text;
        bool rewritten;
        std::string expected;
    } cases[] = {
        {"<a/><!-->-->", true, "<a/><!--<-->"},
        {"<!-->>x-->\n<a/>", true, "<!--<>x-->\n<a/>"},
        {"<!--->x-->\n<a/>", true, "<!--<>x-->\n<a/>"},
        {"<!--x>-->\n<a/>", false, ""},
        {"<!---->\n<a/>", false, ""},
        {"<!-- -> -->\n<a/>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        xml_comments::Rewritten out;
        EXPECT_EQ(xml_comments::rewriteLongMarkup(c.text, xml_comments::LONG_COMMENT, out), c.rewritten);
        if (c.rewritten) {
            EXPECT_EQ(out.text, c.expected);
        }
    }
}

// Bytes that are no character of the declared encoding: where they stand (lines counted by
// line feeds, columns in characters from 1) and which bytes make no character, as counted by
// hand from each encoding's table. Documents whose bytes all make characters, or that declare
// UTF-8 or no encoding at all, have none.
TEST(XmlComments, ForeignBytesAreFoundWhereTheyStand)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"";
    const struct
    {
        const char* name;
        std::string text;
        bool found;
        std::size_t offset;
        int line, column;
        const char* bytes;
        const char* encoding;
    } cases[] = {
        // Line 2 holds "<a>", two characters of two bytes (one in windows-1252) and the bytes.
        {"windows-1252", head + "windows-1252\"?>\n<a>\xE9\xE9\x81</a>", true, 51, 2, 6, "0x81", "windows-1252"},
        {"Shift_JIS", head + "Shift_JIS\"?>\n<a>\x93\xFA\x93\xFA\x82\x20</a>", true, 50, 2, 6, "0x82 0x20",
         "Shift_JIS"},
        {"EUC-JP", head + "EUC-JP\"?>\n<a>\xC6\xFC\xC6\xFC\xB0\x63</a>", true, 47, 2, 6, "0xB0 0x63", "EUC-JP"},
        {"GB18030", head + "GB18030\"?>\n<a>\xC8\xD5\xC8\xD5\x81\x30\x63</a>", true, 48, 2, 6, "0x81 0x30 0x63",
         "GB18030"},
        {"Big5", head + "Big5\"?>\n<a>\xA4\xE9\xA4\xE9\xA4\x20</a>", true, 45, 2, 6, "0xA4 0x20", "Big5"},
        {"a name in quotes of another kind", "<?xml version='1.0' encoding='big5'?>\n\n<a>\xA4\x20</a>", true, 42, 3,
         4, "0xA4 0x20", "big5"},
        {"a character cut by the end", head + "GBK\"?><a/>\xC8", true, 40, 1, 41, "0xC8", "GBK"},
        {"every byte a character", head + "Shift_JIS\"?>\n<a>\x93\xFA</a>", false, 0, 0, 0, "", ""},
        {"ISO-8859-1 has no foreign byte", head + "ISO-8859-1\"?><a>\x81\xFF</a>", false, 0, 0, 0, "", ""},
        {"UTF-8", head + "UTF-8\"?><a>\xFF</a>", false, 0, 0, 0, "", ""},
        {"no declaration", "<a>\xFF</a>", false, 0, 0, 0, "", ""},
        {"an unknown encoding", head + "no-such-encoding\"?><a>\xFF</a>", false, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xml_comments::ForeignBytes found;
        ASSERT_EQ(xml_comments::findForeignBytes(c.text, found), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(found.offset, c.offset);
        EXPECT_EQ(found.line, c.line);
        EXPECT_EQ(found.column, c.column);
        EXPECT_EQ(found.bytes, c.bytes);
        EXPECT_EQ(found.encoding, c.encoding);
    }
}

} // namespace xml_comments_test

