// Texts through the real server:
//   - every reply is UTF-8: a byte of a request that is not ASCII where a request should start
//     is named as \xHH (0x7F, the last ASCII byte, stands for itself); the context of a query
//     error holds whole characters; bytes that are not UTF-8 in an option string, in an
//     unknown command's name or in a query are written as \xHH;
//   - models load whatever markup they hold: a CDATA section of two-byte characters with no
//     line break near the places where long sections are cut, long read attribute values
//     full of '>', long markup in every single-byte encoding the reader accepts; their loads
//     answer as the same model without that markup, and errors after them keep their columns;
//   - a UTF-16 document with a byte-order mark is refused with a text that says why.
// Model: tests/models/server/simple.xml (A -> B after x >= 2, B -> C once n reaches 2: P.C is
// reachable, and n == 2 there).

#include "hardening_util.h"
#include "session_client.h"

// Header-only: shared with the unit tests of the reply writer.
#include "../../src/base/utf8_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hardening7_e2e
{
using hardening_e2e::error_reply;
using hardening_e2e::is_ok;
using hardening_e2e::ok_empty;
using base_testing::isUtf8;
using hardening_e2e::simple_with;
using session_e2e::Client;
using session_e2e::string_request;

const std::string no_warnings = "{\"res\":\"ok\",\"info\":{\"warnings\":[]";

// ---- replies are UTF-8 ---------------------------------------------------------------------

// A byte where a request should start: an ASCII byte is shown as itself, any byte above 127
// as \xHH (the last ASCII byte and the first and last bytes above it); the request after it
// is answered.
TEST(ReplyTexts, AByteBeforeARequestIsShownByItsKind)
{
    const struct
    {
        char byte;
        std::string shown;
    } cases[] = {
        {'\x7F', "\x7F"},
        {'\x80', "\\x80"},
        {'\xFF', "\\xFF"},
    };
    Client c;
    EXPECT_EQ(c.greeting(), "json");
    const std::string version = c.ask(string_request("getVersion", ""));
    ASSERT_TRUE(is_ok(version)) << version;
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.byte)));
        c.send(std::string(1, k.byte) + string_request("getVersion", ""));
        EXPECT_EQ(c.reply(), error_reply("Expected '{', found '" + k.shown + "'."));
        EXPECT_EQ(c.reply(), version);
    }
    EXPECT_EQ(c.finish(), 0);
}

// Texts of a request that are not UTF-8, or of which a query error shows a part: each reply is
// UTF-8, a query error's context holds the whole character its range begins in, and a byte
// that is no part of a character is written as \xHH (its backslash escaped in the reply).
TEST(ReplyTexts, EveryReplyIsUtf8)
{
    const struct
    {
        const char* name;
        std::string cmd;
        std::string args;
        std::string part;  ///< found in the reply as it is written
    } cases[] = {
        {"a character where a name should be", "modelCheck", "E<> P.\xC3\xA9", "\"ctx\":\"\xC3\xA9\""},
        {"a byte-order mark inside a query", "modelCheck", "E<> \xEF\xBB\xBFP.C", "\"ctx\":\"\xEF\xBB\xBF"},
        {"a byte that is no character in a query", "modelCheck", "E<> P.\xFF", "\"ctx\":\"\\\\xFF\""},
        {"a byte that is no character in the options", "setOptions", "--seed \xFF", "\\\\xFF"},
        {"the first byte of a character alone in the options", "setOptions", "--seed \xC3", "\\\\xC3"},
        {"an unknown command's name", "no\xFFsuch", "", "no\\\\xFFsuch"},
    };
    session_e2e::Session s(session_e2e::model_text("simple.xml"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = s.client.ask(string_request(c.cmd, c.args));
        EXPECT_TRUE(isUtf8(reply)) << reply;
        EXPECT_NE(reply.find(c.part), std::string::npos) << reply;
        // The server answers on.
        EXPECT_NE(s.check("E<> P.C").find("\"status\":\"T\""), std::string::npos);
    }
    EXPECT_EQ(s.client.finish(), 0);
}

// ---- models of every markup load ----------------------------------------------------------


// Each model is simple.xml (P.C reachable, with n == 2 there) with long markup added: it loads
// without warnings and answers as simple.xml does. Before, the CDATA section of two-byte
// characters was refused ("Input is not proper UTF-8") when the step back to a character's
// first byte at a cut was dropped; the ids of '>' and the windows-1252 and ISO-8859-15 comments
// loaded in time that grew with the square of their size (the shapes are timed in bench_parser).
TEST(LongMarkup, ModelsOfEveryMarkupLoadAndAnswer)
{
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string declaration = "clock x;\nint[0,3] n = 0;";
    std::string e_acute;
    for (int i = 0; i < 40000; ++i) e_acute += "\xC3\xA9";
    const std::string gt(1 << 20, '>');
    std::string comment_of_gt = "<!--";
    for (int i = 0; i < (1 << 20) / 64; ++i) comment_of_gt += std::string(63, '>') + "\x80";
    comment_of_gt += "-->";
    const struct
    {
        const char* name;
        std::string model;
    } cases[] = {
        {"a CDATA section of two-byte characters", simple_with(utf8, "<![CDATA[// " + e_acute + "\n" + declaration +
                                                                          "\nint q = 1;]]>", "")},
        {"ids and refs of '>'", simple_with(utf8, declaration, gt)},
        {"ids and refs of ISO-8859-1 characters and '>'",
         simple_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", declaration, "\xE9" + gt)},
        {"a comment in windows-1252",
         simple_with("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + comment_of_gt, declaration, "")},
        {"a comment in ISO-8859-15",
         simple_with("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>" + comment_of_gt, declaration, "")},
        {"a CDATA section in windows-1252",
         simple_with("<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
                     "<![CDATA[// \x80" + gt + "\n" + declaration + "]]>", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        const std::string loaded = client.ask(string_request("newXMLSystem3", c.model));
        EXPECT_EQ(loaded.rfind(no_warnings, 0), 0u) << loaded.substr(0, 400);
        EXPECT_NE(client.ask(string_request("modelCheck", "E<> P.C && n == 2")).find("\"status\":\"T\""),
                  std::string::npos);
        EXPECT_EQ(client.finish(), 0);
    }
}

// A document in UTF-16 with a byte-order mark is refused with a text that says why, at its
// start; before, libxml2's "Extra content at the end of the document" said nothing of it.
TEST(LongMarkup, AUtf16DocumentIsRefusedWithTheReason)
{
    std::string model;
    for (char c : session_e2e::model_text("simple.xml")) {
        model += c;
        model += '\0';
    }
    Client client;
    EXPECT_EQ(client.greeting(), "json");
    const std::string loaded = client.ask(string_request("newXMLSystem3", "\xFF\xFE" + model));
    EXPECT_EQ(loaded, "{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"\",\"begln\":1,\"begcol\":1,\"endln\":1,"
                      "\"endcol\":2,\"msg\":\"Malformed XML: the document is in UTF-16 or UTF-32 (it begins with a "
                      "byte-order mark of one): a model is read in UTF-8 or in an encoding whose XML declaration "
                      "reads as ASCII (such as ISO-8859-1, windows-1252 or Shift_JIS)\",\"ctx\":\"\"}],\"warnings\":[]}}\n");
    EXPECT_EQ(client.finish(), 0);
}

} // namespace hardening7_e2e
