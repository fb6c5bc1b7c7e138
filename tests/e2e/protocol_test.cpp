// Conversations with the server over its pipes: the wire format of replies, the
// answers to failures, end of input and the exit statuses.

#include "server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>

namespace
{
// Compared byte for byte, final line break included. Replies with "res" end in a line break while
// error objects do not, so expected outputs are built by joining these strings with nothing in
// between.
const std::string version =
    "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n";
// Carries no line break of its own. The rows below add "\n" exactly where the input runs out
// before a quit or close, whatever the last error was.
const std::string eof_error = "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}";
const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";

// Builds the error object expected for a plain message text. No line break is appended, so several
// errors in a row form one unbroken string, as the server sends them.
std::string error(const std::string& text)
{
    std::string quoted;
    for (char c : text) {
        // Only the quote and the backslash are escaped: a text holding \xFE goes out as \\xFE.
        // Control characters and NUL stay raw, which is what the BinaryGarbage and
        // NulInCommandName rows expect.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return "{\"#error\":\"" + quoted + "\"}";
}

// The answers to stray characters read where a request should start: one per
// non-blank character.
std::string stray(const std::string& chars)
{
    // stray("[1]") yields three errors, for '[', '1' and ']'. Only the space and the line feed are
    // dropped here, so a tab or carriage return passed in would be expected to get an answer. A
    // quote is escaped by error().
    std::string out;
    for (char c : chars)
        if (c != ' ' && c != '\n')
            out += error(std::string("Expected '{', found '") + c + "'.");
    return out;
}

// One whole session: the input is handed over in one piece and the output is compared as one
// string, so a row also fixes the order of the replies.
struct Conversation
{
    const char* name;
    std::string input;
    std::string output;  // everything after the greeting line
    // Running out of input is an ordinary ending too: those rows expect 0, as the rows that quit
    // do.
    int status;
};

// Empty on purpose: it only ties the parameter type to the suite, and the rows come from the
// instantiation below.
class Conversations : public testing::TestWithParam<Conversation>
{};

TEST_P(Conversations, ExactOutputAndExitStatus)
{
    const Conversation& c = GetParam();
    // Starts at a value no row expects, so a status that was never filled in cannot pass for 0.
    int status = -1;
    std::string out = run_server(c.input, status);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(status, c.status);
}

// Has no trailing line break, so rows that place it directly before or after another request also
// check that requests need no separator.
const std::string get_version = "{\"cmd\":\"getVersion\",\"args\":\"\"}";
// Has no "args" field and is still accepted, whereas getVersion without one is an error (the
// MissingArgs row).
const std::string quit = "{\"cmd\":\"quit\"}";

// To work out a row for a malformed request, find the last character the reader consumed and pass
// the rest of that request to stray(). For {"9x":1} the reader stops at the 9, so x":1} is
// answered character by character; in MissingArgs the offending '}' is itself consumed and nothing
// is left over. An unknown command differs: its request is skipped whole and gives one error. The
// name of a row becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Conversations,
    testing::Values(
        // Ending.
        Conversation{"VersionThenQuit", get_version + "\n" + quit, version, 0},
        Conversation{"QuitIgnoresTheRest", quit + " garbage {\"cmd\":\"getVersion\",\"args\":\"\"}", "", 0},
        Conversation{"CloseEndsLikeQuit", "{\"cmd\":\"close\"}" + get_version, "", 0},
        Conversation{"EmptyInput", "", eof_error + "\n", 0},
        Conversation{"WhiteSpaceOnly", " \n\t ", eof_error + "\n", 0},
        Conversation{"EndOfInputAfterARequest", get_version + "\n", version + eof_error + "\n", 0},
        // White space before every token but Infinity.
        Conversation{"WhiteSpaceBetweenTokens",
                     " \n{ \n\"cmd\" \r\n:\t\"getVersion\" \n, \"args\" : \"ignored\" \n}\n" + quit, version, 0},
        Conversation{"BareWordArgument", "{\"cmd\":\"getVersion\",\"args\":word }" + quit, version, 0},
        // Malformed requests: each failure is answered and the reader resumes after
        // the last character it consumed.
        Conversation{"Truncated", "{\"cmd\":\"getVer",
                     error("Expected string literal") + "\n", 0},
        Conversation{"TruncatedAfterName", "{\"cmd\":\"getVersion\"", eof_error + "\n", 0},
        Conversation{"MissingArgs", "{\"cmd\":\"getVersion\"}" + quit,
                     error("Expected ',', found '}'."), 0},
        Conversation{"WrongFieldOrder", "{\"args\":\"\",\"cmd\":\"getVersion\"}" + quit,
                     error("Field name \"cmd\" expected, \"args\" found.") + stray(":\"\",\"cmd\":\"getVersion\"}"),
                     0},
        Conversation{"WrongFieldName", "{\"command\":\"x\"}" + get_version + quit,
                     error("Field name \"cmd\" expected, \"command\" found.") + stray(":\"x\"}") + version, 0},
        Conversation{"WrongArgsName", "{\"cmd\":\"getVersion\",\"arg\":\"\"}" + quit,
                     error("Field name \"args\" expected, \"arg\" found.") + stray(":\"\"}"), 0},
        Conversation{"NameNotAnIdentifier", "{\"9x\":1}" + quit,
                     error("Invalid identifier character '9' found.") + stray("x\":1}"), 0},
        Conversation{"EscapeInName", "{\"c\\md\":1}" + quit,
                     error("UnicodeEscapeSequence not yet supported") + stray("md\":1}"), 0},
        Conversation{"NotAnObject", "[1]" + get_version + quit, stray("[1]") + version, 0},
        // Every byte, NUL too, is named in its answer; a byte above 127 as \xHH, so that the
        // answer stays UTF-8.
        Conversation{"BinaryGarbage", std::string("\x01\xfe\x00\x7f", 4) + get_version + quit,
                     error("Expected '{', found '\x01'.") + error("Expected '{', found '\\xFE'.") +
                         error(std::string("Expected '{', found '") + '\0' + "'.") +
                         error("Expected '{', found '\x7f'.") + version,
                     0},
        Conversation{"NulInCommandName", std::string("{\"cmd\":\"get") + '\0' + "Version\",\"args\":\"\"}" + quit,
                     error(std::string("get") + '\0' + "Version"), 0},
        // An unknown command is answered once with its bare name; the rest of its
        // request is skipped whole, nested objects and quoted braces included.
        Conversation{"UnknownCommand", "{\"cmd\":\"checkModel\",\"args\":\"A[] x>1 && y<2 }\"}" + get_version + quit,
                     error("checkModel") + version, 0},
        Conversation{"UnknownCommandNestedArgs",
                     "{\"cmd\":\"listSuccessors\",\"args\":{\"locs\":[1,2],\"x\":{\"y\":\"}{\\\"\"}}}\n" + get_version +
                         quit,
                     error("listSuccessors") + version, 0},
        Conversation{"CommandNamesAreCaseSensitive", "{\"cmd\":\"getversion\",\"args\":\"\"}" + quit,
                     error("getversion"), 0},
        // A bare-word name runs to the next white space, taking the rest of its
        // request with it; nothing is left to skip.
        Conversation{"UnknownBareWordCommand", "{\"cmd\":nothing}\n" + get_version + quit,
                     error("nothing}") + version, 0},
        // Skipping the unknown command's request meets the end of input itself.
        Conversation{"UnknownCommandAtEndOfInput", "{\"cmd\":\"nope\",\"args\":\"", error("nope") + "\n", 0},
        // Options.
        Conversation{"SetOptions", "{\"cmd\":\"setOptions\",\"args\":\"--search-order 2 -a 0.1 -T\"}" + quit,
                     ok_empty, 0},
        Conversation{"SetOptionsBadValue", "{\"cmd\":\"setOptions\",\"args\":\"--hashtable-size 40\"}" + quit,
                     error("Invalid value 40 used for hash table size"), 0},
        Conversation{"SetOptionsBadFormatKeepsServing",
                     "{\"cmd\":\"setOptions\",\"args\":\"--simulation-format xml\"}" + get_version + quit,
                     error("Could not recognize the output format: xml") + version, 0}),
    [](const testing::TestParamInfo<Conversation>& info) { return std::string(info.param.name); });

// The library error's text is the library's own; it is checked by its form only.
TEST(Protocol, OptionsLibraryErrorIsAnErrorObject)
{
    int status = -1;
    // The option is given without the value it needs. The request behind it must still be
    // answered, which the comparison of the last characters with the version reply shows.
    std::string out = run_server("{\"cmd\":\"setOptions\",\"args\":\"--search-order\"}" + get_version + quit, status);
    // An assertion rather than an expectation: output of another form ends the test here, before
    // its tail is cut off by length.
    ASSERT_EQ(out.rfind("{\"#error\":\"", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - version.size()), version);
    EXPECT_EQ(status, 0);
}

// The input stays open throughout, so a server that held its replies back until the end of input
// would fail here although it passes the conversations above.
TEST(Protocol, RepliesComeOneByOneWithoutClosingTheInput)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    EXPECT_EQ(server.request(get_version), version);
    EXPECT_EQ(server.request("{\"cmd\":\"unknown\",\"args\":\"\"}"), error("unknown"));
    EXPECT_EQ(server.request("{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.5\"}"), ok_empty);
    EXPECT_EQ(server.request(get_version), version);
    // Sent without waiting for a reply because quit has none; the empty rest of the output checks
    // exactly that.
    server.send(quit);
    EXPECT_EQ(server.read_to_end(), "");
    EXPECT_EQ(server.wait_exit(), 0);
}

// Returns the raw reply, JSON wrapping and final line break included. The XML inside quotes its
// attributes with single quotes, so fragments can be searched for without any escaping.
std::string options_info(ServerProcess& server)
{
    return server.request("{\"cmd\":\"getOptionsInfo\",\"args\":\"\"}");
}

// Through a pipe of the default 64 kB a reply of hundreds of megabytes went at the pace of
// the client's wake-ups (25 MB/s): the server makes its output pipe as large as the system
// lets an ordinary process make it.
TEST(Protocol, OutputPipeIsAsLargeAsAllowed)
{
    // Stays 0 if the limit cannot be read, and the test is then skipped like on a system with a
    // small limit.
    long allowed = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> allowed;
    if (allowed <= 64 * 1024)
        GTEST_SKIP() << "the system allows no pipe above the default size";
    ServerProcess server;
    // Waiting for the greeting makes sure the server is up before the size of its pipe is read.
    ASSERT_TRUE(server.read_greeting());
    // The size belongs to the pipe, so it can be asked from the reading end held here. The demand
    // is capped at 16 MiB: with a limit of 1 MiB the pipe must have at least 1 MiB, with a limit
    // of 64 MiB only 16.
    EXPECT_GE(::fcntl(server.output_fd(), F_GETPIPE_SZ), std::min(allowed, 1L << 24));
}

TEST(Protocol, OptionSchema)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    std::string info = options_info(server);
    EXPECT_EQ(info.rfind("{\"res\":\"ok\",\"info\":\"<?xml version='1.0' encoding='UTF-8'?><server><option "
                         "name='--search-order' type='choice' default='0' value='0' display='m_option_searchOrder'>",
                         0),
              0u);
    // The closing tag, quote, brace and line break are 9 + 1 + 1 + 1 = 12 characters.
    EXPECT_EQ(info.substr(info.size() - 12), "</server>\"}\n");
    // Samples of choice, integer and decimal entries. Each is matched as literal text, so the
    // order of the attributes and the spelling of numbers (1e-99, not 0.000...) are part of the
    // format, while the place of an entry in the list is not checked.
    const char* expected[] = {
        "<option name='--state-representation' type='choice' default='1' value='1' "
        "display='m_option_representation'>",
        "<option name='--diagnostic' type='choice' default='-1' value='-1' display='m_option_trace'>",
        "<parameter name='--good-runs' display='m_option_successful_runs' type='integer' rangemin='1' "
        "rangemax='1000000' default='200' value='200'/>",
        "<parameter name='--u1' display='m_option_u1' type='decimal' rangemin='1e-99' rangemax='1e99' default='1.1' "
        "value='1.1' fracmin='1' fracmax='9'/>",
        "<parameter name='--rdepth' display='m_option_rand_depth' type='integer' rangemin='1' "
        "rangemax='2000000000' default='262144' value='262144'/>",
    };
    for (const char* part : expected)
        EXPECT_NE(info.find(part), std::string::npos) << part;
}

TEST(Protocol, SchemaFollowsSetOptionsAndAnInvalidStringChangesNothing)
{
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    // The "\n" puts a real line break inside the argument, so --beta 0.5 stands on its second
    // line.
    ASSERT_EQ(server.request("{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.3 --generate-strategy -1 --diagnostic "
                             "2\n--beta 0.5\"}"),
              ok_empty);
    // Serves as the reference for the two refused strings below, after checking that it shows the
    // new values.
    const std::string before = options_info(server);
    EXPECT_NE(before.find("name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' rangemax='1' "
                          "default='0.05' value='0.3'"),
              std::string::npos);
    // Only the first line of the argument counts.
    EXPECT_NE(before.find("name='--beta' display='m_option_beta' type='decimal' rangemin='1e-99' rangemax='1' "
                          "default='0.05' value='0.05'"),
              std::string::npos);
    // A negative number after an option is read as its value, not as another option.
    EXPECT_NE(before.find("name='--generate-strategy' type='choice' default='2' value='-1'"), std::string::npos);
    EXPECT_NE(before.find("name='--diagnostic' type='choice' default='-1' value='2'"), std::string::npos);

    // The valid --alpha 0.9 comes before the bad value, so a server that stored options while
    // reading them would now show 0.9 instead of 0.3.
    EXPECT_EQ(server.request("{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.9 --search-order 7\"}"),
              error("Invalid value 7 used for search order"));
    EXPECT_EQ(options_info(server), before);
    // The same check with a decimal option; the message prints the value with six decimals, not as
    // it was typed.
    EXPECT_EQ(server.request("{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.9 --test-alpha 0.6\"}"),
              error("Invalid value 0.600000 used for --test-alpha"));
    EXPECT_EQ(options_info(server), before);

    // A valid string starts from the defaults again.
    ASSERT_EQ(server.request("{\"cmd\":\"setOptions\",\"args\":\"\"}"), ok_empty);
    // The fragment runs on into the start of --beta to pin it to the entry of --alpha. Without
    // that tail the untouched --beta entry, which has the same default and value, would match even
    // if --alpha had kept 0.3.
    EXPECT_NE(options_info(server).find("default='0.05' value='0.05' fracmin='1' fracmax='9'/><parameter "
                                        "name='--beta'"),
              std::string::npos);
    server.send(quit);
    EXPECT_EQ(server.wait_exit(), 0);
}

// All strings go to one server in turn. Since a valid string starts from the defaults, the entries
// do not build on each other and can be added or reordered freely.
TEST(Protocol, SetOptionsEveryKind)
{
    // Stored, switch, read, flag and short-only options, abbreviations, quotes,
    // unknown options and stray words.
    const char* accepted[] = {
        "--hashtable-size 32",
        "-H 5 -T -M -q -s -u",
        "--extrapolation 4 --diagnostic 1 --search-order 4 --exploration 1 --state-representation 9",
        "--discrete-representation 1 --statespace-consumption 3 --random-semantics 1 --rand-heur 2",
        "--histogram-bar-count 3.7 --parametric-comp 0 --smc-coverage --resolution 1000.6 --probability-log 'a b.log'",
        "--backwards-order 0 --priority-order 3 --strategy-store 1 --generate-strategy 0 --learning-method 5",
        "--filter 2 --prefix \\\"p\\\" -W -y -Y -X t.trace -O csv --test-alpha 0.25",
        "-A -C -Z -b -d",
        "--alp 0.2 --unknown 3 stray",
        "--seed 42 --rdepth 5 --rtimeout 9 --good-runs 1 --discount 0.5 --u0 1e3",
    };
    // Several entries sit just past an accepted one: 32 is a valid hash table size and 33 is not.
    // The value -4294967270 would become 26 if wrapped to 32 bits (4294967296 - 4294967270), a
    // small number that looks harmless, so it shows whether the sign is checked before conversion.
    const char* refused[] = {
        "--hashtable-size 33", "--extrapolation -1", "--diagnostic 5", "--exploration 3", "--discrete-representation 5",
        "--statespace-consumption 4", "--rand-heur 9", "--backwards-order 2", "--priority-order -1",
        "--strategy-store 3", "--generate-strategy -2", "--learning-method 6", "--filter 5", "--query-index -1",
        "--test-alpha 0.51", "--simulation-format json", "--state-representation 2 --reuse-statespace",
        "--alpha abc", "--seed 1 --seed 2", "--resolution nan",
        // Negative values of unsigned options are refused, not wrapped around.
        "--rdepth -1", "--good-runs -5", "--hashtable-size -4294967270",
        // Switches given twice, values missing.
        "-s --silence-progress", "--rdepth",
    };
    ServerProcess server;
    ASSERT_TRUE(server.read_greeting());
    // The options are pasted into the JSON text as they are, so an entry that needs a quote must
    // bring its own JSON escape, as --prefix does.
    for (const char* options : accepted)
        EXPECT_EQ(server.request(std::string("{\"cmd\":\"setOptions\",\"args\":\"") + options + "\"}"), ok_empty)
            << options;
    for (const char* options : refused) {
        std::string reply = server.request(std::string("{\"cmd\":\"setOptions\",\"args\":\"") + options + "\"}");
        // Only the form is compared, because the wording differs from one kind of refusal to the
        // next.
        EXPECT_EQ(reply.rfind("{\"#error\":\"", 0), 0u) << options << ": " << reply;
    }
    EXPECT_EQ(server.request(get_version), version);
    server.send(quit);
    EXPECT_EQ(server.wait_exit(), 0);
}

TEST(Protocol, FatalSignals)
{
    // The texts are written out instead of built with error(): here a space follows the colon.
    struct Case
    {
        int signal;
        const char* text;
    } cases[] = {
        {SIGTERM, "{\"#error\": \"Server received SIGTERM signal\"}"},
        {SIGINT, "{\"#error\": \"Server received SIGINT signal\"}"},
    };
    // Each signal ends the process, so each case needs a server of its own.
    for (const Case& c : cases) {
        ServerProcess server;
        ASSERT_TRUE(server.read_greeting());
        EXPECT_EQ(server.request(get_version), version);  // the server is waiting for input now
        server.kill(c.signal);
        // Reads until the output closes, so the message must be the last thing written, with no
        // line break after it. The exit status is then 1, unlike the 0 of the other endings tested
        // here.
        EXPECT_EQ(server.read_to_end(), c.text);
        EXPECT_EQ(server.wait_exit(), 1);
    }
}
}  // namespace
