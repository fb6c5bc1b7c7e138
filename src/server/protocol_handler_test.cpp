/*
 * Drives the command loop over in-memory input and compares its whole output, byte for byte, with
 * the expected replies. Session joins the streams, the handler and a command map in which a test
 * can put its own commands, such as ones that throw or ask for progress. Most requests are
 * followed by a second one or by the end of input, so the comparison also shows where the reader
 * stood after a failure. The engine session behind the commands is reached through the_session(),
 * not owned by Session. The last test calls request_waiting directly over a pipe.
 */
#include "server/protocol_handler.h"

#include "server/engine_session.h"
#include "server/protocol_errors.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "qova/builders/parser_builder.h"
#include "model/errors.h"
#include "simulation/errors.h"

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <functional>
#include <sstream>
#include <typeinfo>
#include <unistd.h>

namespace
{
// A handler over string streams with a command map of test commands.
struct Session
{
    std::istringstream in;
    std::ostringstream out;
    // Declared after the two streams because members are built in declaration order and the
    // handler keeps references to both. No descriptors are set, so client_gone finds both at -1
    // and answers false.
    protocol_handler handler{in, out};

    explicit Session(const std::string& input, command_map extra = {}): in(input)
    {
        // The map starts from the server's own commands, so getVersion and setOptions are the real
        // ones; an extra command with the same name replaces the real one.
        command_map map = get_command_map(&handler);
        for (auto& [name, command] : extra)
            map[name] = command;
        handler.set_command_map(std::move(map));
    }

    std::string run()
    {
        // Returns only when the input is used up, so the text holds the "json" line, every reply
        // and the closing line feed.
        handler.run();
        return out.str();
    }
};

// The tail of each expected output. The loop meets the end of the input only by trying to read
// another request, which is answered with this error; the line feed is the one run() writes after
// the loop, as "#error" answers carry none.
const std::string eof_error = "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n";

// A command that reads its string argument and the closing brace, then throws.
command_t throwing(std::function<void()> thrower)
{
    // The thrower is captured by copy because the command outlives this call.
    return [thrower](message_reader& in, message_writer& out) {
        std::string args;
        // The request is read up to its closing brace before the throw. Otherwise its remains
        // would be taken for further requests and add errors to the output.
        std::get<json_reader>(in).read_string_field("args", args);
        std::get<json_reader>(in).expect('}');
        auto& w = std::get<json_writer>(out);
        // No expected answer contains this part, so each case also checks that an unfinished reply
        // is dropped.
        w.begin_reply("ok");  // a reply half built when the failure comes
        w.write_string("half");
        thrower();
    };
}

// The record form of a failure that has only a message: no path, zero positions, and a line feed
// at the end. The message is inserted without escaping, so it must contain no quote or backslash.
std::string error_reply(const std::string& msg)
{
    return "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,\"msg\":\"" +
           msg + "\",\"ctx\":\"\"}}\n";
}

TEST(ProtocolHandler, FailuresAreAnsweredByKindAndTheLoopGoesOn)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        std::string answer;
    } cases[] = {
        {"logic", [] { throw LogicError("$bad"); }, error_reply("$bad")},
        {"query", [] { throw QueryError("$unsupported"); }, error_reply("$unsupported")},
        {"notransition", [] { throw NoTransitionAvailableException("Deadlock"); }, error_reply("Deadlock")},
        {"interrupted", [] { throw InterruptedException("%s", "Interrupted by the user"); },
         error_reply("Interrupted by the user")},
        // Without a loaded document a position has no line to stand on: it is written as none.
        {"eval",
         [] { throw CannotEvaluateExpression("Division by zero", QOVA::position_t(4, 9), "x"); },
         "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,"
         "\"msg\":\"Division by zero\",\"ctx\":\"x\"}}\n"},
        {"initial",
         [] { throw InitialStateUndefinedException(QOVA::position_t(1, 2), "x<5"); },
         "{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":0,\"endln\":0,\"endcol\":0,"
         "\"msg\":\"$The_initial_state_is_not_defined\",\"ctx\":\"x<5\"}}\n"},
        {"doc",
         [] {
             throw QOVA::error_t({10, 0, 2, "/nta/system"}, {10, 0, 2, "/nta/system"}, QOVA::position_t(12, 15),
                                 "$syntax", "sys");
         },
         "{\"res\":\"error\",\"info\":{\"path\":\"/nta/system\",\"begln\":2,\"begcol\":3,\"endln\":2,\"endcol\":6,"
         "\"msg\":\"$syntax\",\"ctx\":\"sys\"}}\n"},
        {"protocol", [] { throw protocol_error("No document received"); }, "{\"#error\":\"No document received\"}"},
        {"otherlogic", [] { throw Bug("broken \"thing\""); }, "{\"#error\":\"broken \\\"thing\\\"\"}"},
        {"runtime", [] { throw std::runtime_error("rt"); }, "{\"#error\":\"rt\"}"},
        {"alloc", [] { throw std::bad_alloc(); }, "{\"#error\":\"$memory_exhausted\"}"},
        // The engine's run-time failures are answered and the server goes on.
        {"veltra",
         [] { throw RuntimeException("%s", "Model Checker requested when not initialized"); },
         "{\"#error\":\"Model Checker requested when not initialized\"}"},
        {"percent", [] { throw RuntimeException("%s", "100% done"); }, "{\"#error\":\"100% done\"}"},
        {"nonstandard", [] { throw 42; }, "{\"#error\":\"Unknown error\"}"},
        // Any other standard exception is the failure of its request alone: a library's
        // own (std::bad_cast) or a builder's refusal of a form it does not handle.
        {"cast", [] { throw std::bad_cast(); }, "{\"#error\":\"std::bad_cast\"}"},
        {"unsupported", [] { throw QOVA::NotSupportedException("subjection is not supported"); },
         "{\"#error\":\"subjection is not supported\"}"},
    };
    for (const Case& c : cases) {
        // The getVersion request follows with nothing between, so its reply proves both that the
        // loop survived and that the reader stopped exactly after the failed request.
        Session s(std::string("{\"cmd\":\"") + c.name + "\",\"args\":\"\"}{\"cmd\":\"getVersion\",\"args\":\"\"}",
                  {{c.name, throwing(c.thrower)}});
        EXPECT_EQ(s.run(), "json\n" + c.answer +
                               "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), "
                               "February 2023 -- server.\"}\n" +
                               eof_error)
            << c.name;
    }
}

TEST(ProtocolHandlerDeathTest, FatalErrorEndsTheProcess)
{
    // The statement runs in a child process, so the exit with status 1 does not end the test
    // program. The empty pattern accepts whatever is written to standard error.
    EXPECT_EXIT(
        {
            Session s("{\"cmd\":\"fatal\",\"args\":\"\"}", {{"fatal", throwing([] { throw FatalError("bad"); })}});
            s.run();
        },
        testing::ExitedWithCode(1), "");
}

TEST(ProtocolHandler, UnknownCommandIsAnsweredOnceAndItsRequestSkipped)
{
    // The first request hides a brace and an escaped quote inside a string, the second nests
    // objects. Skipping must respect both, or leftovers would be answered as requests of their
    // own.
    Session s("{\"cmd\":\"noSuchCommand\",\"args\":\"<nta>{\\\"}</nta>\"}\n{\"cmd\":\"other\",\"args\":{\"a\":{}}}"
              "{\"cmd\":\"getVersion\",\"args\":\"\"}");
    EXPECT_EQ(s.run(), "json\n{\"#error\":\"noSuchCommand\"}{\"#error\":\"other\"}{\"res\":\"ok\",\"info\":\"VELTRA "
                       "version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n" +
                           eof_error);
}

TEST(ProtocolHandler, MalformedRequestResumesAfterTheLastConsumedCharacter)
{
    // The wrong field name is reported once "args" has been read. Each later attempt then consumes
    // one character, so the colon, two quotes and closing brace give four more errors; the blank
    // is skipped and the next request is served.
    Session s("{\"args\":\"\"} {\"cmd\":\"getVersion\",\"args\":\"\"}");
    EXPECT_EQ(s.run(), "json\n{\"#error\":\"Field name \\\"cmd\\\" expected, \\\"args\\\" found.\"}"
                       "{\"#error\":\"Expected '{', found ':'.\"}{\"#error\":\"Expected '{', found '\\\"'.\"}"
                       "{\"#error\":\"Expected '{', found '\\\"'.\"}{\"#error\":\"Expected '{', found '}'.\"}"
                       "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February "
                       "2023 -- server.\"}\n" +
                           eof_error);
}

TEST(ProtocolHandler, ProgressExchange)
{
    struct Case
    {
        const char* answer;
        std::string result;
    } cases[] = {
        {"{\"cmd\":\"continue\",\"args\":\"\"}", "{\"res\":\"ok\",\"info\":\"continued\"}\n"},
        {"{\"cmd\":\"interrupt\",\"args\":\"\"}", "{\"res\":\"ok\",\"info\":\"interrupted\"}\n"},
        {"{\"cmd\":\"pause\",\"args\":\"\"}", "{\"#error\":\"pause\"}"},
    };
    for (const Case& c : cases) {
        // The command must exist before the session whose handler it calls. It captures this
        // pointer by reference, so the assignment made before run() is what it sees.
        Session* self = nullptr;
        command_t check = [&self](message_reader& in, message_writer& out) {
            std::string args;
            std::get<json_reader>(in).read_string_field("args", args);
            std::get<json_reader>(in).expect('}');
            // The cache and swap figures are left unset and are expected as 0.
            progress_info info;
            info.load = -3;
            // The largest 64-bit unsigned value, which would come out as -1 if it were written as
            // signed.
            info.vm = 18446744073709551615ull;
            info.rss = 2;
            info.avail = 4;
            info.swapfree = 5;
            info.user = 6;
            info.sys = 7;
            info.timestamp = 1700000000000ull;
            // Reads the client's answer from the same input, right after the check request. For
            // "pause" it throws, so the reply below is not written and the loop answers with the
            // name alone.
            bool stop = self->handler.progress(info);
            std::get<json_writer>(out).write_reply("ok", stop ? "interrupted" : "continued");
        };
        Session s(std::string("{\"cmd\":\"check\",\"args\":\"q\"}") + c.answer, {{"check", check}});
        self = &s;
        EXPECT_EQ(s.run(), "json\n{\"res\":\"prog\",\"info\":{\"load\":-3,\"vm\":18446744073709551615,\"rss\":2,"
                           "\"cache\":0,\"avail\":4,\"swap\":0,\"swapfree\":5,\"user\":6,\"sys\":7,"
                           "\"timestamp\":1700000000000}}\n" +
                               c.result + eof_error)
            << c.answer;
    }
}

TEST(ProtocolHandler, SetOptionsAppliesOnlyTheFirstLine)
{
    // The line feed inside the string splits the options: alpha becomes 0.25 from the first line,
    // while the 0.5 on the second is ignored and beta reads 0.05.
    Session s("{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.25\n--beta 0.5\"}");
    EXPECT_EQ(s.run(), "json\n{\"res\":\"ok\",\"info\":\"\"}\n" + eof_error);
    EXPECT_EQ(the_session().get_options().smc.alpha, 0.25);
    EXPECT_EQ(the_session().get_options().smc.beta, 0.05);
}

TEST(ProtocolHandler, EmptyInput)
{
    // Even with no input the loop body runs once, which is why the end-of-input error is still
    // expected.
    Session s("");
    EXPECT_EQ(s.run(), "json\n" + eof_error);
}

TEST(ProtocolHandler, AnswersKeepNulBytesOfTheRequest)
{
    using namespace std::string_literals;
    struct Case
    {
        // Strings with a length, built from s literals: a plain C string would end at the first
        // NUL and cut both the input and the expected answer.
        std::string input;
        std::string output;
    } cases[] = {
        // A stray NUL is named in full, like any other stray byte.
        {"\0"s, "{\"#error\":\"Expected '{', found '\0'.\"}"s},
        {"{\"c\0"s, "{\"#error\":\"Expected '\\\"', found '\0'.\"}"s},
        // An unknown command is answered with its whole name.
        {"{\"cmd\":\"ab\0cd\",\"args\":\"\"}"s, "{\"#error\":\"ab\0cd\"}"s},
    };
    for (const Case& c : cases) {
        Session s(c.input);
        EXPECT_EQ(s.run(), "json\n" + c.output + eof_error) << c.input;
    }
}
}  // namespace


namespace
{
// Between two requests the session frees what the last check left, a slice at a time, and
// asks whether the next request has come. Over a pipe (as the server reads its input): the
// blanks after a request are no request and are consumed, an empty pipe has none, and the
// first character of a request is one; nothing is waited for.
TEST(ProtocolHandler, ARequestIsSeenWaitingWithoutWaitingForIt)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The buffer owns the reading end and closes it when destroyed, so only the writing end is
    // closed by hand.
    __gnu_cxx::stdio_filebuf<char> buffer(fds[0], std::ios::in);
    std::istream in(&buffer);
    std::ostringstream out;
    protocol_handler handler(in, out);
    auto put = [&](const std::string& text) {
        // A failed assertion here leaves only the lambda, not the test.
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    EXPECT_FALSE(handler.request_waiting());  // an empty pipe
    put("\n  \t\r\n");
    EXPECT_FALSE(handler.request_waiting());  // blanks only, now consumed
    EXPECT_FALSE(handler.request_waiting());
    // An incomplete request is enough, since the first character that is not a blank decides.
    put("{\"cmd\"");
    EXPECT_TRUE(handler.request_waiting());
    EXPECT_TRUE(handler.request_waiting());  // the request is not consumed
    EXPECT_EQ(in.get(), '{');
    ::close(fds[1]);
}
}  // namespace
