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

#include <gtest/gtest.h>

#include <string>

namespace hardening7_e2e
{
using hardening_e2e::error_reply;
using session_e2e::Client;
using session_e2e::string_request;

const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
const std::string no_warnings = "{\"res\":\"ok\",\"info\":{\"warnings\":[]";

bool is_ok(const std::string& reply) { return reply.rfind("{\"res\":\"ok\"", 0) == 0; }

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

} // namespace hardening7_e2e
