// Documents of every encoding and shape of markup through the real server:
//   - a comment whose body begins with '>' or "->", before or after the root element, loads
//     whatever its length (around the 512-byte chunks the XML reader is fed in and the
//     length past which long markup is handed over rewritten);
//   - documents in encodings of several bytes a character (Shift_JIS, GBK, EUC-JP, Big5,
//     GB18030) load with megabytes of '>' in comments, read attribute values, CDATA sections
//     and processing instructions, answer as the same model in UTF-8, and keep the lines and
//     columns of their errors;
//   - bytes that are no character of the declared encoding are refused where they stand, named;
//   - documents in UTF-16 or UTF-32 with a byte-order mark are refused with a text that says why.
// Model: tests/models/server/simple.xml (A -> B after x >= 2, B -> C once n reaches 2: P.C is
// reachable, and n == 2 there).

#include "hardening_util.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace encodings_e2e
{
using hardening_e2e::simple_with;
using session_e2e::Client;
using session_e2e::string_request;

const std::string no_warnings = "{\"res\":\"ok\",\"info\":{\"warnings\":[]";
const std::string reachable = "E<> P.C && n == 2";

bool is_true(const std::string& reply) { return reply.find("\"status\":\"T\"") != std::string::npos; }


const std::string utf8_head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::string simple_declaration = "clock x;\nint[0,3] n = 0;";

// ---- comments that begin with '>' ---------------------------------------------------------

// A comment whose body begins with '>' (or "->") is valid XML. Before, one of 511 to 65535
// bytes before the root element (and one of about 100 bytes and more after it) was refused
// with "Comment not terminated": the "-->" its body makes with the "<!--" was taken for its
// end once the comment ran past the first 512-byte chunk of the document. From 65536 bytes on
// the body was handed over rewritten and loaded. Each model is simple.xml with the comment
// added; it loads without warnings and answers as simple.xml does.
TEST(CommentsBeginningWithGt, LoadAtEveryLength)
{
    const size_t lengths[] = {1, 2, 100, 511, 512, 513, 4095, 4096, 65535, 65536};
    Client client;
    client.limit = std::chrono::seconds(120);
    EXPECT_EQ(client.greeting(), "json");
    for (const std::string body_start : {">", "->"}) {
        for (size_t length : lengths) {
            const std::string comment =
                "<!--" + body_start + std::string(length - std::min(length, body_start.size()), 'x') + "-->";
            const std::string before_root = simple_with(utf8_head + comment, simple_declaration, "");
            const std::string after_root = simple_with(utf8_head, simple_declaration, "") + comment + "\n";
            const std::string latin1_before_root =
                simple_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + comment, simple_declaration, "");
            for (const auto& [where, model] : {std::pair{"before the root", before_root},
                                               std::pair{"after the root", after_root},
                                               std::pair{"before the root, ISO-8859-1", latin1_before_root}}) {
                SCOPED_TRACE(std::string(where) + ", body '" + body_start + "...' of " + std::to_string(length) +
                             " bytes");
                const std::string loaded = client.ask(string_request("newXMLSystem3", model));
                EXPECT_EQ(loaded.rfind(no_warnings, 0), 0u) << loaded.substr(0, 300);
                EXPECT_TRUE(is_true(client.ask(string_request("modelCheck", reachable))));
            }
        }
    }
    EXPECT_EQ(client.finish(), 0);
}

// ---- encodings of several bytes a character ------------------------------------------------

struct MultiByte
{
    const char* name;
    std::string nihon;  // U+65E5 U+672C in the encoding, from its table
};

const MultiByte multi_byte[] = {
    {"Shift_JIS", "\x93\xFA\x96\x7B"}, {"GBK", "\xC8\xD5\xB1\xBE"},     {"EUC-JP", "\xC6\xFC\xCB\xDC"},
    {"Big5", "\xA4\xE9\xA5\xBB"},      {"GB18030", "\xC8\xD5\xB1\xBE"},
};

std::string head_of(const MultiByte& encoding)
{
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding.name + "\"?>";
}

// Each model is simple.xml in the encoding with long markup of '>' after two characters of it:
// it loads without warnings and answers as simple.xml does. Before, libxml2 tried such markup
// again at every 512-byte chunk holding a '>' (it was not handed over rewritten in these
// encodings), and 4 MB of ids and refs gave no reply in two minutes; 1 MB took seconds. The
// loads are timed in bench_parser (BM_XmlLongMarkupOfEncoding).
TEST(SeveralBytesACharacter, LongMarkupLoadsAndAnswers)
{
    const std::string megabyte(1 << 20, '>');
    for (const MultiByte& encoding : multi_byte) {
        const std::string marked = encoding.nihon + megabyte;
        const struct
        {
            const char* name;
            std::string model;
        } cases[] = {
            {"a comment before the root",
             simple_with(head_of(encoding) + "\n<!--" + marked + "-->", simple_declaration, "")},
            {"ids and refs", simple_with(head_of(encoding), simple_declaration, marked)},
            {"a CDATA section",
             simple_with(head_of(encoding), "<![CDATA[// " + marked + "\n" + simple_declaration + "]]>", "")},
            {"a processing instruction",
             simple_with(head_of(encoding), simple_declaration + "<?note " + marked + "?>", "")},
            {"a comment in the declaration",
             simple_with(head_of(encoding), simple_declaration + "<!--" + marked + "-->", "")},
        };
        Client client;
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(encoding.name) + ": " + c.name);
            const std::string loaded = client.ask(string_request("newXMLSystem3", c.model));
            EXPECT_EQ(loaded.rfind(no_warnings, 0), 0u) << loaded.substr(0, 300);
            EXPECT_TRUE(is_true(client.ask(string_request("modelCheck", reachable))));
        }
        EXPECT_EQ(client.finish(), 0);
    }
}

// Four megabytes of '>' in the ids and refs of a Shift_JIS and a GBK document load within the
// client's two minutes (the same in UTF-8 takes a few seconds of this build); before, neither
// answered in that time.
TEST(SeveralBytesACharacter, MegabytesOfIdsLoad)
{
    const std::string four_megabytes(4 << 20, '>');
    for (const MultiByte& encoding : {multi_byte[0], multi_byte[1]}) {
        SCOPED_TRACE(encoding.name);
        Client client;
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        const std::string loaded = client.ask(string_request(
            "newXMLSystem3", simple_with(head_of(encoding), simple_declaration, encoding.nihon + four_megabytes)));
        EXPECT_EQ(loaded.rfind(no_warnings, 0), 0u) << loaded.substr(0, 300);
        EXPECT_TRUE(is_true(client.ask(string_request("modelCheck", reachable))));
        EXPECT_EQ(client.finish(), 0);
    }
}

// An encoding that shifts between character sets with escape sequences: the model file
// tests/models/xml/iso_2022_jp.xml (comments in Japanese) is converted to UTF-8 as it loads,
// and answers as its comment derives: P.C is reachable, n never passes 2, and P.B is never
// reached with x < 2. The same file takes scripts/valgrind-models through the converter's
// loading.
TEST(ShiftingEncodings, AnIso2022JpModelLoadsAndAnswers)
{
    Client client;
    EXPECT_EQ(client.greeting(), "json");
    const std::string loaded =
        client.ask(string_request("newXMLSystem3", session_e2e::folder_model("xml", "iso_2022_jp.xml")));
    EXPECT_EQ(loaded.rfind(no_warnings, 0), 0u) << loaded.substr(0, 300);
    const std::pair<const char*, char> queries[] = {
        {"E<> P.C", 'T'}, {"A[] n <= 2", 'T'}, {"E<> P.B && x < 2", 'F'}};
    for (const auto& [query, status] : queries) {
        SCOPED_TRACE(query);
        const std::string reply = client.ask(string_request("modelCheck", query));
        EXPECT_NE(reply.find(std::string("\"status\":\"") + status + "\""), std::string::npos) << reply;
    }
    EXPECT_EQ(client.finish(), 0);
}

// The lines and columns of an error are those of the document's characters: an attribute value
// without quotes after a comment of two characters of the encoding, on the line after the XML
// declaration and on the line of the declaration itself. Line 2 reads
//   <nta><declaration>int x;</declaration><!--NN--><template a=1>
// with the value's '1' its 5 + 13 + 6 + 14 + 4 + 2 + 3 + 10 + 2 + 1 = 60th character; on line 1
// the declaration (33 characters and the encoding's name) comes before the same text without
// its declaration (5 + 4 + 2 + 3 + 10 + 2 + 1 = 27 characters).
TEST(SeveralBytesACharacter, ErrorsKeepTheirLinesAndColumns)
{
    const auto error = [](int line, int column) {
        return "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"\",\"begln\":" + std::to_string(line) +
               ",\"begcol\":" + std::to_string(column) + ",\"endln\":" + std::to_string(line) +
               ",\"endcol\":" + std::to_string(column + 1) +
               ",\"msg\":\"Malformed XML: AttValue: \\\" or ' expected\",\"ctx\":\"\"}],\"warnings\":[]}}\n";
    };
    Client client;
    EXPECT_EQ(client.greeting(), "json");
    for (const MultiByte& encoding : multi_byte) {
        SCOPED_TRACE(encoding.name);
        const int declaration = 33 + static_cast<int>(std::string(encoding.name).size());
        EXPECT_EQ(declaration, static_cast<int>(head_of(encoding).size()));
        const std::string rest = "<!--" + encoding.nihon + "--><template a=1><name>P</name></template></nta>\n";
        EXPECT_EQ(client.ask(string_request(
                      "newXMLSystem3", head_of(encoding) + "\n<nta><declaration>int x;</declaration>" + rest)),
                  error(2, 60));
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", head_of(encoding) + "<nta>" + rest)),
                  error(1, declaration + 27));
    }
    EXPECT_EQ(client.finish(), 0);
}

// ---- bytes that are no character of the encoding ----------------------------------------

// A comment on line 4 holds, after 45 characters (two of them outside ASCII), bytes that make
// no character of the declared encoding. In UTF-8 libxml2 refuses the byte at 4:46 and names
// it; in every other encoding the error is placed the same way, names the bytes and says that
// they are no character of the encoding the document declares. Before, these were refused as
// "Unexpected end" at the comment's start (libxml2 stopped converting there without a word).
// Line 4 of simple.xml reads `  <declaration><!--` (19 characters), then two characters of the
// encoding and 24 letters: 45 characters before the bytes.
TEST(ForeignBytes, AreRefusedWhereTheyStandAndNamed)
{
    const struct
    {
        const char* encoding;
        std::string character;  // U+65E5 (U+00E9 in windows-1252), from the encoding's table
        std::string bytes;
        const char* message;
    } cases[] = {
        {"utf-8", "\xE6\x97\xA5", "\xFF",
         "Input is not proper UTF-8, indicate encoding !\nBytes: 0xFF 0x2D 0x2D 0x3E"},
        {"windows-1252", "\xE9", "\x81",
         "Input is not proper windows-1252 (the encoding the document declares): the byte 0x81 is no "
         "character of it"},
        {"Shift_JIS", "\x93\xFA", "\x82\x20",
         "Input is not proper Shift_JIS (the encoding the document declares): the bytes 0x82 0x20 are no "
         "character of it"},
        {"EUC-JP", "\xC6\xFC", "\xB0\x63",
         "Input is not proper EUC-JP (the encoding the document declares): the bytes 0xB0 0x63 are no "
         "character of it"},
        {"GB18030", "\xC8\xD5", "\x81\x30\x63",
         "Input is not proper GB18030 (the encoding the document declares): the bytes 0x81 0x30 0x63 are no "
         "character of it"},
        {"Big5", "\xA4\xE9", "\xA4\x20",
         "Input is not proper Big5 (the encoding the document declares): the bytes 0xA4 0x20 are no "
         "character of it"},
    };
    Client client;
    EXPECT_EQ(client.greeting(), "json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>";
        const std::string comment = "<!--" + c.character + c.character + std::string(24, 'y') + c.bytes + "-->";
        const std::string model = simple_with(head, comment + simple_declaration, "");
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", model)),
                  "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"\",\"begln\":4,\"begcol\":46,\"endln\":4,"
                  "\"endcol\":47,\"msg\":\"Malformed XML: " +
                      std::string(c.message) + "\",\"ctx\":\"\"}],\"warnings\":[]}}\n");
        // The same document without the bytes loads, and the session goes on.
        const std::string clean = simple_with(head, "<!--" + c.character + "-->" + simple_declaration, "");
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", clean)).rfind(no_warnings, 0), 0u);
    }
    EXPECT_EQ(client.finish(), 0);
}

// ---- long comments the rewriting once passed by -------------------------------------------

// A comment of megabytes of '>' after the XML declaration, in documents the rewriting of long
// markup once left as they were: one with a document type's internal subset whose entity's
// value holds a '>', one whose ISO-8859-1 declaration follows a byte-order mark (libxml2
// passes over the mark and reads the declared encoding), and one with a character XML does not
// allow after the comment (the document is refused at that character). At 1, 2 and 4 MB each
// gets the reply the same document gets with a comment of one '>' (the comment keeps its line:
// the same lines and columns), and the valid ones answer as simple.xml does. Before, each was
// refused with "Comment not terminated" at the comment (libxml2 read the "-->" its "<!--" makes
// with its first '>' as its end once it ran past a chunk), after a time in the square of its
// length (5.5 s at 4 MB in the release build on a busy host; 0.3 s now). That the rewriting now
// reaches these documents is judged in xml_comments_test.
TEST(LongComments, LoadAsTheSameDocumentWithAShortComment)
{
    const std::string latin1_head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    const struct
    {
        const char* name;
        std::string head;         // up to the comment's line
        std::string declaration;  // of simple.xml's declaration element
        bool valid;
    } cases[] = {
        {"an internal subset with a '>' in a quoted value", utf8_head + "\n<!DOCTYPE nta [\n<!ENTITY arrow \"->\">\n]>",
         simple_declaration, true},
        {"a byte-order mark and ISO-8859-1", "\xEF\xBB\xBF" + latin1_head + "\n<!-- \xE9 -->", simple_declaration,
         true},
        {"a control character after the comment", utf8_head, simple_declaration + "\n// \x01", false},
    };
    Client client;
    client.limit = std::chrono::seconds(120);
    EXPECT_EQ(client.greeting(), "json");
    for (const auto& c : cases) {
        const auto model = [&](size_t length) {
            return simple_with(c.head + "\n<!--" + std::string(length, '>') + "-->", c.declaration, "");
        };
        const std::string short_reply = client.ask(string_request("newXMLSystem3", model(1)));
        if (c.valid) {
            EXPECT_EQ(short_reply.rfind(no_warnings, 0), 0u) << c.name << ": " << short_reply.substr(0, 300);
        } else {
            EXPECT_EQ(short_reply.rfind("{\"res\":\"error\"", 0), 0u) << c.name << ": " << short_reply.substr(0, 300);
        }
        for (size_t megabytes : {1, 2, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(megabytes) + " MB");
            EXPECT_EQ(client.ask(string_request("newXMLSystem3", model(megabytes << 20))), short_reply);
            if (c.valid) {
                EXPECT_TRUE(is_true(client.ask(string_request("modelCheck", reachable))));
            }
        }
    }
    EXPECT_EQ(client.finish(), 0);
}

// ---- documents of two and four bytes a character ------------------------------------------

// A document in UTF-16 (either byte order) or UTF-32 with its byte-order mark reaches the server
// as a text that ends at its first zero byte: it is refused at its start with a text that says
// why, and the server goes on.
TEST(WideDocuments, AreRefusedWithTheReason)
{
    const std::string model = session_e2e::model_text("simple.xml");
    const auto widened = [&](const std::string& mark, int width, bool big_endian) {
        std::string out = mark;
        for (char c : model) {
            std::string unit(static_cast<size_t>(width), '\0');
            unit[big_endian ? unit.size() - 1 : 0] = c;
            out += unit;
        }
        return out;
    };
    const std::string refused =
        "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"\",\"begln\":1,\"begcol\":1,\"endln\":1,\"endcol\":2,"
        "\"msg\":\"Malformed XML: the document is in UTF-16 or UTF-32 (it begins with a byte-order mark of one): a "
        "model is read in UTF-8 or in an encoding whose XML declaration reads as ASCII (such as ISO-8859-1, "
        "windows-1252 or Shift_JIS)\","
        "\"ctx\":\"\"}],\"warnings\":[]}}\n";
    Client client;
    EXPECT_EQ(client.greeting(), "json");
    for (const auto& [name, text] : {std::pair{"UTF-16, big-endian", widened("\xFE\xFF", 2, true)},
                                     std::pair{"UTF-16, little-endian", widened("\xFF\xFE", 2, false)},
                                     std::pair{"UTF-32, little-endian", widened(std::string("\xFF\xFE\0\0", 4), 4, false)}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", text)), refused);
        // The same model in UTF-8 loads after it.
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", model)).rfind(no_warnings, 0), 0u);
    }
    EXPECT_EQ(client.finish(), 0);
}

} // namespace encodings_e2e
