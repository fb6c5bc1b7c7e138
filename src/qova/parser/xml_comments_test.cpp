// Long comments handed to libxml2 rewritten: hand-written cases of what is rewritten and
// what is left as it is, and an oracle over generated documents: libxml2's own reading of
// the original text (every node with its kind, depth, name, value and the parser's line and
// column; every diagnostic with its place) must be that of the rewritten text, the values of
// comments and processing instructions aside, which keep their length in bytes.

#include "qova/parser/xml_comments.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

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
        {"a control character elsewhere", "<a>\x02<!--xy--></a>", 0, nullptr},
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
        {"a '>' quoted in a tag", "<a t='>'><!--xy--></a>", 0, "<a t='>'><!--<>--></a>"},
        {"a '<' in a tag stops the scan", "<a t='<!--xy-->'/>", 0, nullptr},
        {"document type without subset", "<!DOCTYPE a SYSTEM 'a.dtd'><a><!--xy--></a>", 0,
         "<!DOCTYPE a SYSTEM 'a.dtd'><a><!--<>--></a>"},
        {"an internal subset stops the scan", "<!DOCTYPE a [<!ENTITY e 'v'>]><a><!--xy--></a>", 0, nullptr},
        {"UTF-8 declared", "<?xml version='1.0' encoding='UTF-8'?><a><!--xy--></a>", 0,
         "<?xml version='1.0' encoding='UTF-8'?><a><!--<>--></a>"},
        {"another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a><!--xy--></a>", 0, nullptr},
        {"before the root", "<!--xy--><a/>", 0, "<!--<>--><a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        const bool changed = xml_comments::shortenLongComments(c.text, c.minimum, out);
        if (c.expected == nullptr) {
            EXPECT_FALSE(changed);
            EXPECT_EQ(out, "untouched");
        } else {
            EXPECT_TRUE(changed);
            EXPECT_EQ(out, c.expected);
        }
    }
}

/** What libxml2's text reader makes of a text: one line per node and per diagnostic. */
std::vector<std::string> readingOf(const std::string& text)
{
    std::vector<std::string> seen;
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), "", nullptr,
                                                 XML_PARSE_RECOVER | XML_PARSE_NOCDATA | XML_PARSE_HUGE);
    if (reader == nullptr) return {"no reader"};
    xmlTextReaderSetStructuredErrorHandler(
        reader,
        [](void* into, xmlErrorPtr error) {
            auto& list = *static_cast<std::vector<std::string>*>(into);
            list.push_back("diagnostic " + std::to_string(error->line) + ":" + std::to_string(error->int2) + " " +
                           (error->message != nullptr ? error->message : ""));
        },
        &seen);
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const xmlChar* name = xmlTextReaderConstName(reader);
        const xmlChar* value = xmlTextReaderConstValue(reader);
        std::string shown = value == nullptr ? "-" : reinterpret_cast<const char*>(value);
        if (type == XML_READER_TYPE_COMMENT || type == XML_READER_TYPE_PROCESSING_INSTRUCTION)
            shown = "text of " + std::to_string(shown.size()) + " bytes";
        seen.push_back(std::to_string(type) + " " + std::to_string(xmlTextReaderDepth(reader)) + " " +
                       (name == nullptr ? "-" : reinterpret_cast<const char*>(name)) + " [" + shown + "] at " +
                       std::to_string(xmlTextReaderGetParserLineNumber(reader)) + ":" +
                       std::to_string(xmlTextReaderGetParserColumnNumber(reader)));
    }
    seen.push_back("end " + std::to_string(status));
    xmlFreeTextReader(reader);
    return seen;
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
    std::string doc = pick(2) == 0 ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" : "";
    if (pick(3) == 0) doc += "<!--" + body() + "-->\n";
    doc += "<nta>";
    const int children = 1 + pick(6);
    for (int i = 0; i < children; ++i) {
        switch (pick(7)) {
        case 0: doc += "<declaration>int x; " + std::string(pick(2) == 0 ? "\n" : "") + "</declaration>"; break;
        case 1: doc += "<![CDATA[" + std::string(pick(2) == 0 ? "<!--in-->" : "a < b") + "]]>"; break;
        case 2: doc += "<?pi " + body() + "?>"; break;
        case 3: doc += "<t a='>' b=\"x\">text\n</t>"; break;
        case 4: doc += "<bad a=1>"; break;  // malformed: diagnostics after what came before
        default: doc += "<!--" + body() + "-->"; break;
        }
        if (pick(2) == 0) doc += "\n";
    }
    doc += "</nta>\n";
    return doc;
}

TEST(XmlComments, LibxmlReadsTheRewrittenTextAsTheOriginal)
{
    std::mt19937 random(20241214);
    int rewritten = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string doc = randomDocument(random);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + doc);
        std::string out;
        if (!xml_comments::shortenLongComments(doc, 0, out)) continue;
        ++rewritten;
        ASSERT_EQ(out.size(), doc.size());
        EXPECT_EQ(readingOf(out), readingOf(doc));
    }
    // The generator makes well-formed comments in a good share of the documents.
    EXPECT_GT(rewritten, 300);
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
    std::string out;
    ASSERT_TRUE(xml_comments::shortenLongComments(doc, xml_comments::LONG_COMMENT, out));
    EXPECT_EQ(readingOf(out), readingOf(doc));
}

} // namespace xml_comments_test
