// Deterministic fuzzing of the command loop: mutated valid requests, random bytes
// and random option strings are fed in-process; every run must end at the end of
// its input with nothing but well-formed replies, and a refused option string must
// leave the options as they were and be answered with the parser's own message
// (option values include the placeholders of the options library's templates).

#include "base/utf8_test_util.h"
#include "server/engine_session.h"
#include "server/option_parser.h"
#include "server/protocol_handler.h"
#include "server/protocol_test_util.h"

#include <boost/program_options/cmdline.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using server_testing::reply_checker;
using server_testing::run_loop;

void expect_well_formed(const std::string& input, const std::string& output)
{
    size_t replies = 0;
    std::string problem = reply_checker(output).check(replies);
    // Each turn of the loop consumes at least one character.
    if (problem.empty() && replies > input.size() + 1)
        problem = std::to_string(replies) + " replies to " + std::to_string(input.size()) + " bytes";
    ASSERT_EQ(problem, "") << "input (" << input.size() << " bytes): " << input.substr(0, 200);
}

TEST(ReplyChecker, TellsWellFormedOutputFromBroken)
{
    const std::string eof = "{\"#error\":\"end\"}\n";
    struct Case
    {
        std::string output;
        bool good;
    } cases[] = {
        {"json\n" + eof, true},
        {"json\n{\"res\":\"ok\",\"info\":{\"a\":[1,-2.5e+3,Infinity,\"x\\\"\"],\"b\":null}}\n\n", true},
        {"json\n{\"#error\":\"a\"}{\"#error\":\"b\\\\\"}" + eof, true},
        {"json\n", false},  // no final line feed
        {"json\n{\"#error\":\"a\"" + eof, false},  // unclosed object
        {"json\n{\"res\":\"ok\",\"info\":\"\"}" + eof, false},  // reply without its line feed
        {"json\n{\"#error\":\"a\\q\"}\n", false},  // no such escape
        {"json\n{\"#error\":\"a\\u00g1\"}\n", false},  // a broken unicode escape
        {"json\n{\"#error\":\"a\\n\\u001f\"}\n", true},  // control characters of the plot records
        {"json\n{\"res\":\"ok\",\"info\":\"\"}\n{\"res\"\n", false},  // half a reply
        {"{\"#error\":\"a\"}\n", false},  // no start line
    };
    for (const Case& c : cases) {
        size_t replies = 0;
        EXPECT_EQ(reply_checker(c.output).check(replies).empty(), c.good) << c.output;
    }
}

// Keeps the session options as the test found them.
struct FuzzTest : testing::Test
{
    VerificationOptions saved = the_session().get_options();
    ~FuzzTest() override
    {
        the_session().modify_options([&](VerificationOptions& o) { o = saved; });
        the_session().forget_model();
    }
};

const std::vector<std::string> seed_requests = {
    "{\"cmd\":\"getVersion\",\"args\":\"\"}\n",
    "{\"cmd\":\"getOptionsInfo\",\"args\":\"\"}\n",
    "{\"cmd\":\"setOptions\",\"args\":\"--search-order 1 --diagnostic 0 --hashtable-size 32 -s\"}\n",
    "{\"cmd\":\"setOptions\",\"args\":\"--alpha 0.1 --seed -3 --simulation-format csv\\nsecond line\"}\n",
    "{\"cmd\":\"newXMLSystem3\",\"args\":\"<nta>{\\\"}\\\\</nta>\"}\n",
    "{\"cmd\":\"modelCheck\",\"args\":{\"q\":[1,{\"a\":\"}\"}],\"n\":-Infinity}}\n",
    "{ \"cmd\" : \"getVersion\" , \"args\" : \"x\" }",
    "{\"cmd\":\"quit\"}",
};

std::string random_bytes(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// A few bytes that matter to the reader more often than chance would pick them.
char interesting_byte(std::mt19937& rng)
{
    static const char bytes[] = {'{', '}', '"', '\\', ',', ':', ' ', '\n', '\0', '-', 'I', '9', '[', '\xff', '\xc3'};
    return bytes[std::uniform_int_distribution<size_t>(0, sizeof bytes - 1)(rng)];
}

std::string mutate(std::mt19937& rng, std::string s)
{
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
    const size_t steps = 1 + pick(5);
    for (size_t k = 0; k < steps; ++k) {
        switch (pick(7)) {
        case 0:  // flip a bit
            if (!s.empty())
                s[pick(s.size() - 1)] ^= static_cast<char>(1 << pick(7));
            break;
        case 1:  // insert a structural byte
            s.insert(s.begin() + static_cast<ptrdiff_t>(pick(s.size())), interesting_byte(rng));
            break;
        case 2:  // delete a run
            if (!s.empty()) {
                size_t at = pick(s.size() - 1);
                s.erase(at, 1 + pick(8));
            }
            break;
        case 3:  // truncate
            s.resize(pick(s.size()));
            break;
        case 4: {  // duplicate a slice
            size_t at = pick(s.size());
            size_t len = pick(s.size() - at);
            s.insert(pick(s.size()), s.substr(at, len));
            break;
        }
        case 5:  // another seed request, appended
            s += seed_requests[pick(seed_requests.size() - 1)];
            break;
        case 6:  // deep nesting or a long run of one byte
            s.insert(pick(s.size()), std::string(1 + pick(5000), interesting_byte(rng)));
            break;
        default:  // random bytes
            s.insert(pick(s.size()), random_bytes(rng, 1 + pick(16)));
            break;
        }
    }
    return s;
}

TEST_F(FuzzTest, MutatedRequestsGetWellFormedReplies)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        for (int n = 0; n < 250; ++n) {
            std::string input;
            const size_t requests = 1 + std::uniform_int_distribution<size_t>(0, 3)(rng);
            for (size_t r = 0; r < requests; ++r)
                input += seed_requests[std::uniform_int_distribution<size_t>(0, seed_requests.size() - 1)(rng)];
            input = mutate(rng, input);
            expect_well_formed(input, run_loop(input));
        }
    }
}

// The concrete simulator's commands with a model loaded: mutated states, edge
// lists and numbers must be answered (or refused) with well-formed replies, and
// the session must keep serving. The model has no integration, so no number a
// mutation makes can turn a request into a long computation.
TEST_F(FuzzTest, MutatedSimulatorRequestsGetWellFormedReplies)
{
    const char* data = std::getenv("VELTRA_TEST_DATA");
    ASSERT_NE(data, nullptr) << "VELTRA_TEST_DATA names the tests folder";
    std::ifstream file(std::string(data) + "/models/simulation/steps.xml");
    ASSERT_TRUE(file) << "steps.xml";
    const std::string model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string load = "{\"cmd\":\"newXMLSystem3\",\"args\":\"";
    for (char c : model) {
        if (c == '"' || c == '\\')
            load += '\\';
        load += c;
    }
    load += "\"}\n";
    ASSERT_NE(run_loop(load).find("{\"res\":\"ok\""), std::string::npos);

    const std::string state = "{\"locs\":[0],\"vars\":[0],\"fpvars\":[],\"clocks\":[0,0,0,0],"
                              "\"lim\":{\"max\":5,\"strict\":false}}";
    const std::string edge = "[{\"parts\":[{\"procnum\":0,\"eid\":0,\"sel_vals\":[]}]}]";
    const std::vector<std::string> requests = {
        "{\"cmd\":\"concreteGetInitial\",\"args\":\"\"}\n",
        "{\"cmd\":\"concreteGetSuccessor\",\"args\":{\"state\":" + state + ",\"delay\":2.5,\"edges\":" + edge +
            ",\"interval\":10}}\n",
        "{\"cmd\":\"concreteGetSuccessor\",\"args\":{\"state\":" + state +
            ",\"delay\":1,\"edges\":[],\"interval\":Infinity}}\n",
        "{\"cmd\":\"concreteGetRandom\",\"args\":{\"state\":" + state + ",\"semantics\":0,\"horizon\":10}}\n",
        "{\"cmd\":\"concreteGetRandom\",\"args\":{\"state\":" + state + ",\"semantics\":1,\"horizon\":10}}\n",
        "{\"cmd\":\"concreteGetHorizon\",\"args\":{\"state\":" + state + ",\"horizon\":5}}\n",
    };
    for (const std::string& request : requests) {
        const std::string reply = run_loop(request);
        expect_well_formed(request, reply);
        EXPECT_NE(reply.find("{\"res\":\"ok\""), std::string::npos) << request << reply;
    }
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        for (int n = 0; n < 150; ++n) {
            std::string input;
            const size_t count = 1 + std::uniform_int_distribution<size_t>(0, 2)(rng);
            for (size_t r = 0; r < count; ++r)
                input += requests[std::uniform_int_distribution<size_t>(0, requests.size() - 1)(rng)];
            input = mutate(rng, input);
            expect_well_formed(input, run_loop(input));
        }
    }
    // Still serving (a mutation may have appended a request that loads a broken model).
    run_loop(load);
    EXPECT_NE(run_loop(requests[1]).find("{\"res\":\"ok\""), std::string::npos);
}

// Malformed and degenerate statistical queries on a loaded model are answered
// (a verdict, a query error or a positioned model error), never a crash or a hang.
TEST_F(FuzzTest, DegenerateStatisticalQueriesGetWellFormedReplies)
{
    const char* data = std::getenv("VELTRA_TEST_DATA");
    ASSERT_NE(data, nullptr) << "VELTRA_TEST_DATA names the tests folder";
    std::ifstream file(std::string(data) + "/models/simulation/steps.xml");
    ASSERT_TRUE(file) << "steps.xml";
    const std::string model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto request = [](const char* cmd, const std::string& text) {
        std::string r = std::string("{\"cmd\":\"") + cmd + "\",\"args\":\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                r += '\\';
            r += c;
        }
        return r + "\"}\n";
    };
    ASSERT_NE(run_loop(request("newXMLSystem3", model)).find("{\"res\":\"ok\""), std::string::npos);
    run_loop(request("setOptions", "--epsilon 0.2 --seed 3"));
    const char* queries[] = {
        "Pr[<=-1](<> P.C)", "Pr[<=0](<> P.C)", "Pr[<=10; -5](<> P.C)", "Pr[<=10; 0](<> P.C)",
        "Pr[#<=0](<> P.C)", "Pr[x<=3](<> P.C)", "Pr[<=10](<> P.C) >= 1.5", "Pr[<=10](<> P.C) >= -0.5",
        "Pr[<=10](<> P.C) >= Pr[<=10]([] P.A)", "Pr[<=10](<> P.C) >= Pr[<=10](<> P.nowhere)",
        "E[<=10; 0](max: n)", "E[<=10; 3](max: 1 / n)", "E[<=10; 3](min: x)", "E[<=10; 3](max: )",
        "simulate[<=10; 0]{x}", "simulate[<=10; 2]{}", "simulate[<=10; 2]{x} : 0 : P.C", "simulate[<=10; 2]{x} : 1 : x > 3",
        "simulate[#<=5; 2]{n, x - y}", "Pr (P.A U[5,2] P.B)", "Pr (P.A U[0,0] P.B)", "Pr (<>[0,3] P.B)",
        "Pr[<=10](<> (",  "Pr[<=10](<> P.C) && true", "E<> P.C", "A[] n <= 3",
    };
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const std::string input = request("modelCheck", query);
        expect_well_formed(input, run_loop(input));
    }
    EXPECT_NE(run_loop(request("modelCheck", "Pr[<=10](<> P.C)")).find("{\"res\":\"ok\""), std::string::npos);
}

TEST_F(FuzzTest, RandomBytesGetWellFormedReplies)
{
    std::mt19937 rng(99);
    for (int n = 0; n < 300; ++n) {
        std::string input = random_bytes(rng, std::uniform_int_distribution<size_t>(0, 300)(rng));
        if (n % 3 == 0)  // most random bytes die at the first '{'; give some a request head
            input = "{\"cmd\":" + input;
        expect_well_formed(input, run_loop(input));
    }
}

// The long names ("--name") and short names ("-n") of every option.
std::vector<std::string> option_names()
{
    VerificationOptions scratch;
    namespace style = boost::program_options::command_line_style;
    std::vector<std::string> names;
    const boost::program_options::options_description all = describeAllOptions(scratch);
    for (const auto& d : all.options()) {
        if (!d->long_name().empty())
            names.push_back("--" + d->long_name());
        std::string s = d->canonical_display_name(style::allow_dash_for_short);
        if (s.size() == 2 && s[0] == '-')
            names.push_back(s);
    }
    return names;
}

std::string random_option_string(std::mt19937& rng, const std::vector<std::string>& names)
{
    static const char* const values[] = {
        "0", "1", "-1", "2", "5", "27", "32", "33", "+7", "-0", "2147483648", "4294967295", "4294967296",
        "-4294967270", "18446744073709551615", "-18446744073709551615", "99999999999999999999", "0.5", "-0.5",
        "1e308", "1e999", "-1e999", "nan", "inf", "-inf", "0x10", "abc", "''", "\"\"", "'a b'", "\"x y\"", "\\",
        "\\\\", "'", "\"", "std", "csv", "stdx", "true", "off", "maybe", "--", "-", "=", "\xff\xfe", "\xc3(",
        // The placeholders of the options library's message templates.
        "%value%", "x%value%y", "%value%%value%", "%canonical_option%", "%option%", "%original_token%", "%prefix%",
        "%", "%%",
    };
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
    std::string text;
    const size_t tokens = pick(6);
    for (size_t t = 0; t < tokens; ++t) {
        if (!text.empty())
            text += pick(4) == 0 ? "\t" : " ";
        switch (pick(5)) {
        case 0: text += values[pick(std::size(values) - 1)]; break;
        case 1: text += random_bytes(rng, 1 + pick(6)); break;
        default:
            text += names[pick(names.size() - 1)];
            if (pick(2) != 0)
                text += (pick(3) == 0 ? "=" : " ") + std::string(values[pick(std::size(values) - 1)]);
            break;
        }
    }
    return text;
}

// The message of a refused option string, asked of the parser directly, as the
// command loop asks the exception it answers; empty when the string is accepted.
std::string refusal_message(const std::string& options)
{
    VerificationOptions scratch = default_options();
    try {
        parseOptionString(scratch, options.substr(0, options.find('\n')));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The text as the reply writer quotes it.
using base_testing::jsonWrittenText;

// The reader takes a backslash as making the next character literal.
std::string quoted_argument(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

TEST_F(FuzzTest, SetOptionsChangesTheOptionsOnlyWhenItAnswersOk)
{
    const std::vector<std::string> names = option_names();
    ASSERT_GT(names.size(), 60u);
    const std::string ok = "json\n{\"res\":\"ok\",\"info\":\"\"}\n{\"#error\":\"" +
                           std::string(json_reader::unexpected_eof_message) + "\"}\n";
    // A recognisable record that no option string leads to by chance.
    VerificationOptions marked = default_options();
    marked.rdepth = 12345;
    marked.seed = 777;
    marked.prefix = "marked";
    marked.silenceProgress = false;  // the session never silences its engines

    std::mt19937 rng(7);
    int accepted = 0;
    int refused = 0;
    for (int n = 0; n < 1500; ++n) {
        const std::string options = random_option_string(rng, names);
        the_session().modify_options([&](VerificationOptions& o) { o = marked; });
        const std::string input = "{\"cmd\":\"setOptions\",\"args\":" + quoted_argument(options) + "}";
        const std::string output = run_loop(input);
        expect_well_formed(input, output);
        const VerificationOptions& now = the_session().get_options();
        if (output == ok) {
            ++accepted;
            // Whatever was accepted lies within the documented limits.
            EXPECT_TRUE(now.hashtableSize >= 5 && now.hashtableSize <= 32) << options;
            EXPECT_LE(now.filter, 2u) << options;
            EXPECT_TRUE(now.smc.alpha >= 0 && now.smc.alpha <= 1 && now.smc.beta >= 0 && now.smc.beta <= 1) << options;
            EXPECT_TRUE(now.testAlpha >= 0 && now.testAlpha <= 0.5) << options;
            EXPECT_NE(now.qlearningAlpha, 0u) << options;
        } else {
            ++refused;
            EXPECT_TRUE(now == marked) << "refused \"" << options << "\" but changed the options";
            // The refusal is answered with the parser's own message, which quotes
            // what it refuses at most once.
            const std::string message = refusal_message(options);
            EXPECT_NE(message, "") << options;
            EXPECT_LE(message.size(), options.size() + 1000) << options;  // room for a list of alternatives
            EXPECT_EQ(output, "json\n{\"#error\":\"" + jsonWrittenText(message) + "\"}{\"#error\":\"" +
                                  std::string(json_reader::unexpected_eof_message) + "\"}\n")
                << options;
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}
// A model file of the tests folder.
std::string test_model(const std::string& relative)
{
    const char* data = std::getenv("VELTRA_TEST_DATA");
    EXPECT_NE(data, nullptr) << "VELTRA_TEST_DATA names the tests folder";
    std::ifstream file(std::string(data != nullptr ? data : ".") + "/models/" + relative);
    EXPECT_TRUE(file) << relative;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A request whose string argument is the text, quoted as the reader reads it.
std::string string_request(const char* cmd, const std::string& text)
{
    return std::string("{\"cmd\":\"") + cmd + "\",\"args\":" + quoted_argument(text) + "}\n";
}

// A query text drawn from the forms of the query language, the ones no checker
// handles yet among them (strategies, under and imitate clauses, control and
// learning objectives, charts), then cut, spliced or doubled at random. Every
// number a piece holds is small, so no mutation makes a long check.
std::string random_query(std::mt19937& rng)
{
    static const char* const heads[] = {
        "E<> P.L1", "A[] P.x <= 5 || P.L1", "P.L0 --> P.L1", "sup: P.x", "inf{P.L1}: P.x", "E[] P.L0",
        "control: A<> P.L1", "control: A[] P.L0", "E<> control: P.L1", "control[<=5]: A<> P.L1",
        "{P.x} control: A<> P.L1", "control_t*(5, 2): P.L1", "strategy S = control: A<> P.A",
        "strategy S = minE(P.x) [<=5] : <> P.L1", "strategy S = maxE(P.x) [<=5] {} -> {P.x} : <> P.L1",
        "minE(1) [<=1] : <> true", "maxPr[<=5]: <> P.L1", "minE(P.x) [<=5] {P.L0} -> {P.x} : <> P.L1",
        "saveStrategy(\"/tmp/x\", S)", "loadStrategy(\"/tmp/x\")", "loadStrategy{P.L0}->{P.x}(\"/tmp/x\")",
        "sat: C", "sat: P", "Pr[<=10](<> P.L1)", "Pr[<=10]([] P.L0) <= 0.5", "Pr[<=10]([] P.L0) <= 1.5",
        "Pr[<=10]([] P.L0) >= 1.5", "Pr[<=-1](<> P.L1)", "Pr[#<=-3](<> P.L1)",
        "Pr[<=0](<> P.L1) >= Pr[<=10](<> P.L0)", "Pr[<=10](<> P.L1) >= Pr[<=-2](<> P.L0)",
        "simulate [<=0] {P.x} : 2 : P.L1", "simulate [<=5; 2] {P.x}", "E[<=5; 3](max: P.x)",
        "E[<=0; 3](min: P.x)", "Pr (<>[0,3] P.L1)",
    };
    static const char* const tails[] = {
        "", "", "", " under S", " imitate S", " under S imitate S", " && false", " EXPECT: T", "\n",
    };
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
    std::string q = heads[pick(std::size(heads) - 1)];
    const size_t tail = pick(std::size(tails));
    if (tail == std::size(tails))
        q += std::string("\0 && false", 10);  // a NUL inside the text
    else
        q += tails[tail];
    switch (pick(5)) {
    case 0:  // cut short
        q.resize(pick(q.size()));
        break;
    case 1:  // a piece of another form spliced in
        q.insert(pick(q.size()), std::string(heads[pick(std::size(heads) - 1)]).substr(0, 1 + pick(8)));
        break;
    case 2:  // a run deleted
        if (!q.empty())
            q.erase(pick(q.size() - 1), 1 + pick(4));
        break;
    default:  // as drawn
        break;
    }
    return q;
}

// Query texts of every form, the unsupported ones among them, on a loaded model:
// each is answered with a well-formed reply, and the server goes on serving (a
// normal query after each is answered with its verdict).
TEST_F(FuzzTest, QueriesOfEveryFormAreAnsweredAndTheServerGoesOn)
{
    const std::string model = test_model("queries/two_locations.xml");
    const std::string chart = test_model("queries/chart.xml");
    const std::string check = string_request("modelCheck", "E<> P.L1");
    const std::string reached = "{\"res\":\"ok\",\"info\":{\"status\":\"T\"";
    std::mt19937 rng(32);
    for (int n = 0; n < 120; ++n) {
        // The last 5 of every 30 queries go to the chart model: "sat:" reaches a chart there.
        const bool on_chart = n % 30 >= 25;
        if (n % 30 == 0 || n % 30 == 25) {
            ASSERT_NE(run_loop(string_request("newXMLSystem3", on_chart ? chart : model)).find("{\"res\":\"ok\""),
                      std::string::npos);
            run_loop(string_request("setOptions", "--epsilon 0.3 --seed 3"));
        }
        const std::string query = random_query(rng);
        SCOPED_TRACE(query);
        const std::string input = string_request("modelCheck", query) + (on_chart ? "" : check);
        const std::string output = run_loop(input);
        expect_well_formed(input, output);
        if (on_chart)
            continue;
        // The query's reply, the verdict of the check and the end of input.
        size_t replies = 0;
        reply_checker(output).check(replies);
        EXPECT_EQ(replies, 3u) << output;
        const size_t eof = output.rfind("{\"#error\":\"Unexpected EOF");
        const size_t last = eof == std::string::npos ? eof : output.rfind("{\"res\":", eof);
        EXPECT_TRUE(last != std::string::npos && output.compare(last, reached.size(), reached) == 0)
            << "no verdict for the query after it:\n" << output;
    }
}

}  // namespace
