// Loads of large documents through the real server:
//   - markup of 4 MB made mostly of '>' (comments of an ISO-8859-1 document and of documents
//     with an internal subset, CDATA sections, processing instructions, attribute values)
//     loads and answers as the model does (libxml2 tried such markup again from its start at
//     every chunk of 512 bytes: the load took 8 to 24 s; the unit tests of the reader check that
//     what it hands over has no such stretches). A malformed document of the same kind is
//     refused with libxml2's error at its place;
//   - a model whose declarations would take more cells than a model may have is refused at the
//     declaration that goes past the limit, naming it, before any of its cells is made (the
//     server's memory stays where it was); one at the limit loads; the limit is lower under a
//     small memory budget;
//   - checks sent back to back, each stopped by the memory budget, stay within the budget: each
//     takes its base once what the last one left to threads of their own is freed.
// Model: tests/models/xml/one_counter.xml (P moves from a to b setting x to 1: E<> x == 1 holds,
// A[] x == 0 does not).
// No times are measured.

#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace loads_and_budget_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;

constexpr std::size_t body_bytes = std::size_t{4} << 20;

/** one_counter.xml with `what` put before its first element after the root's start. */
std::string with_inserted(const std::string& what, const std::string& model = folder_model("xml", "one_counter.xml"))
{
    std::string xml = model;
    const std::size_t at = xml.find("<declaration>");
    xml.insert(at, what);
    return xml;
}

std::string symbols(char c) { return std::string(body_bytes, c); }

/** Loads the model into a fresh server and asks two queries; the load reply is returned. */
void expect_loads_and_answers(const std::string& xml)
{
    Client c;
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request("newXMLSystem3", xml));
    EXPECT_EQ(loaded.rfind("{\"res\":\"ok\",\"info\":{\"warnings\":[]", 0), 0u) << loaded.substr(0, 300);
    EXPECT_NE(c.ask(string_request("modelCheck", "E<> x == 1")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_NE(c.ask(string_request("modelCheck", "A[] x == 0")).find("\"status\":\"F\""), std::string::npos);
    EXPECT_EQ(c.finish(), 0);
}

TEST(LongMarkup, FourMegabytesOfGreaterThanSignsLoadInEveryKind)
{
    const std::string model = folder_model("xml", "one_counter.xml");
    const std::string utf8_head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    std::string latin1 = model;
    latin1.replace(0, utf8_head.size(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    std::string subset = model;
    subset.insert(utf8_head.size(), "\n<!DOCTYPE nta [ <!ELEMENT nta ANY> <!--" + symbols('>') + "--> ]>");
    std::string small_subset = model;
    small_subset.insert(utf8_head.size(), "\n<!DOCTYPE nta [ <!ELEMENT nta ANY> <!ENTITY e 'v'> ]>");
    const struct
    {
        const char* name;
        std::string xml;
    } cases[] = {
        {"a comment of an ISO-8859-1 document", with_inserted("<!--\xE9" + symbols('>') + "-->", latin1)},
        {"a processing instruction of an ISO-8859-1 document", with_inserted("<?note " + symbols('>') + "?>", latin1)},
        {"a comment after an internal subset", with_inserted("<!--" + symbols('>') + "-->", small_subset)},
        {"a comment inside an internal subset", subset},
        // The section is declaration text: a line comment of the model's language.
        {"a CDATA section", with_inserted("<declaration><![CDATA[// " + symbols('>') + "\nint y;]]></declaration>")},
        {"a CDATA section over many lines",
         with_inserted("<declaration><![CDATA[" + [] {
             std::string lines;
             while (lines.size() < body_bytes)
                 lines += "// >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> < & \n";
             return lines;
         }() + "int y;]]></declaration>")},
        {"an attribute value", with_inserted("<imports note=\"" + symbols('>') + "\"/>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_loads_and_answers(c.xml);
    }
}

/** The load reply's first error, as "message @ line:column" (the columns of the reply). */
std::string first_error(const std::string& xml)
{
    Client c;
    c.limit = std::chrono::seconds(120);
    EXPECT_EQ(c.greeting(), "json");
    const std::string reply = c.ask(string_request("newXMLSystem3", xml));
    EXPECT_EQ(c.finish(), 0);
    const auto number = [&](const std::string& key) {
        const std::size_t at = reply.find("\"" + key + "\":");
        return at == std::string::npos ? -1L : std::stol(reply.substr(at + key.size() + 3));
    };
    return session_e2e::field(reply, "msg") + " @ " + std::to_string(number("begln")) + ":" +
           std::to_string(number("begcol"));
}

// The same documents broken after their long markup: libxml2's first error, at the place it
// has in the same document with short markup (which is handed over as it is), the columns
// after the markup on its line later by what the markup grew (the columns after a cut CDATA
// section are those of the document sent, not of the one handed to libxml2).
TEST(LongMarkup, MalformedDocumentsOfTheSameKindAreRefusedAtTheirPlace)
{
    const struct
    {
        const char* name;
        std::string (*make)(std::size_t);
        bool sameLine;  ///< the error is on the markup's line, after it
        const char* message;
    } cases[] = {
        // The value runs into the next tag: '<' is not allowed in it.
        {"an attribute value without its end",
         [](std::size_t n) { return with_inserted("<imports note=\"" + std::string(n, '>') + "/>\n"); }, false,
         "Malformed XML: Unescaped '<' not allowed in attributes values"},
        // An attribute named twice after a CDATA section on the same line.
        {"a repeated attribute after a CDATA section",
         [](std::size_t n) {
             return with_inserted("<declaration><![CDATA[// " + std::string(n, '>') +
                                  "]]></declaration><imports a=\"1\" a=\"2\"/>");
         },
         true, "Malformed XML: Attribute a redefined"},
    };
    constexpr std::size_t short_markup = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string twin = first_error(c.make(short_markup));
        ASSERT_EQ(twin.rfind(c.message, 0), 0u) << twin;
        const std::size_t colon = twin.rfind(':');
        const long column = std::stol(twin.substr(colon + 1));
        const std::string expected =
            twin.substr(0, colon + 1) +
            std::to_string(c.sameLine ? column + static_cast<long>(body_bytes - short_markup) : column);
        EXPECT_EQ(first_error(c.make(body_bytes)), expected);
    }
}

// ---- the model's size -------------------------------------------------------------------------

std::string with_declaration(const std::string& global, const std::string& local = "")
{
    std::string xml = folder_model("xml", "one_counter.xml");
    xml.replace(xml.find("int x;"), 6, "int x;\n" + global);
    if (!local.empty())
        xml.insert(xml.find("<location id=\"a\"/>"), "<declaration>" + local + "</declaration>");
    return xml;
}

/** The number of cells before the refused declaration, as the refusal gives it. */
long cells_before(const std::string& reply)
{
    const std::string head = "those before it ";
    const std::size_t at = reply.find(head);
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + head.size()));
}

// int a[268435456] took the server's memory at hundreds of MB a second with no reply; it is
// refused at its declaration, and the server grows by no more than a few megabytes. The limit
// counts every cell of the model: the built-in constants and x come before the arrays; a
// global array that takes the model to the limit loads, one more cell goes past it, and a
// process's own array that goes past it is named with its process.
TEST(ModelSize, ADeclarationPastTheLimitIsRefusedNamingIt)
{
    const std::string limit_text = "a model may declare at most 262144";
    const auto ask_load = [](const std::string& xml, long* grown_kb = nullptr) {
        Client client;
        client.limit = std::chrono::seconds(120);
        EXPECT_EQ(client.greeting(), "json");
        const long before_kb = client.rss_kb();
        const std::string reply = client.ask(string_request("newXMLSystem3", xml));
        if (grown_kb != nullptr)
            *grown_kb = client.peak_rss_kb() - before_kb;
        EXPECT_EQ(client.finish(), 0);
        return reply;
    };
    const struct
    {
        const char* name;
        std::string xml;
        const char* declared;
        int line;  ///< of the declaration's text
        bool first;  ///< the first declaration of any size: nothing large was made before it
    } cases[] = {
        {"a quarter of a billion", with_declaration("int a[268435456];"), "a takes 268435456 cells", 2, true},
        {"two dimensions", with_declaration("int a[65536][65536];"), "a takes 4294967296 cells", 2, true},
        {"the limit itself", with_declaration("bool b[262144];"), "b takes 262144 cells", 2, true},
        {"a process's own", with_declaration("int g[200000];", "int own[100000];"), "P.own takes 100000 cells", 1,
         false},
    };
    long before = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long grown_kb = 0;
        const std::string reply = ask_load(c.xml, &grown_kb);
        EXPECT_EQ(reply.rfind("{\"res\":\"error\"", 0), 0u) << reply.substr(0, 300);
        EXPECT_NE(reply.find(std::string("the declaration of ") + c.declared), std::string::npos) << reply;
        EXPECT_NE(reply.find(limit_text), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"begln\":" + std::to_string(c.line) + ","), std::string::npos) << reply;
        if (c.first) {
            EXPECT_LT(grown_kb, 64 * 1024);
            // The same cells come before every first array: the built-in constants and x.
            if (before < 0)
                before = cells_before(reply);
            EXPECT_EQ(cells_before(reply), before);
        } else {
            EXPECT_EQ(cells_before(reply), before + 200000);
        }
    }
    ASSERT_GT(before, 1);
    EXPECT_EQ(ask_load(with_declaration("int a[" + std::to_string(262144 - before) + "];")).rfind("{\"res\":\"ok\"", 0),
              0u);
    const std::string past = ask_load(with_declaration("int a[" + std::to_string(262144 - before + 1) + "];"));
    EXPECT_NE(past.find("the declaration of a takes " + std::to_string(262144 - before + 1)), std::string::npos)
        << past.substr(0, 300);
}

// A load stays within the memory budget too: each cell is counted at a kilobyte, so under a
// budget of 64 MB a model may declare 65536 cells (a model of 60000 loads; one of 70000 is
// refused with that limit in the message).
TEST(ModelSize, TheLimitFollowsTheMemoryBudget)
{
    for (const auto& [cells, loads] : {std::pair<int, bool>{60000, true}, {70000, false}}) {
        SCOPED_TRACE(cells);
        Client client({"VELTRA_CHECK_MEMORY_MB=64"});
        client.limit = std::chrono::seconds(120);
        ASSERT_EQ(client.greeting(), "json");
        const std::string reply =
            client.ask(string_request("newXMLSystem3", with_declaration("int a[" + std::to_string(cells) + "];")));
        if (loads) {
            EXPECT_EQ(reply.rfind("{\"res\":\"ok\"", 0), 0u) << reply.substr(0, 300);
        } else {
            EXPECT_NE(reply.find("the declaration of a takes 70000 cells"), std::string::npos) << reply;
            EXPECT_NE(reply.find("a model may declare at most 65536 "), std::string::npos) << reply;
        }
        EXPECT_EQ(client.finish(), 0);
    }
}

// ---- checks back to back under a budget ---------------------------------------------------------

// The learning of tests/models/learning/long_horizon.xml (runs that never reach the goal) grows
// until the budget stops it; what it gathered is freed on a thread of its own after the stop.
// Four such learnings back to back: before, each took its base while the last one's leftovers
// were still held, and the server's peak grew by about a budget a learning (80 MB at the start,
// 346 MB after the fourth, under a budget of 64 MB); now the peak stays within the budget, a
// quarter of a budget of leftovers and what a check takes between two looks at its memory.
// The sanitizer's quarantine (256 MB by default) would hide whether memory went back.
TEST(BackToBackBudget, StoppedLearningsDoNotGrowPastTheBudget)
{
    constexpr long budget_mb = 64;
    Client c({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb),
              "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=0"});
    c.limit = std::chrono::seconds(120);
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request("newXMLSystem3", folder_model("learning", "long_horizon.xml")));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
    const long before_kb = c.rss_kb();
    for (int learning = 0; learning < 4; ++learning) {
        const std::string reply = c.ask(string_request("modelCheck", "strategy S = minE(c) [<=100000000] : <> P.Goal"));
        EXPECT_TRUE(std::regex_match(
            reply, std::regex(R"(\{"#error":"The check needs more memory than it may use: it took about \d+ MB, )"
                              R"(a check may use 64 MB"\})")))
            << reply;
    }
    const long grown_mb = (c.peak_rss_kb() - before_kb) / 1024;
    EXPECT_LT(grown_mb * 10, budget_mb * 15) << "the server grew by " << grown_mb << " MB";
    EXPECT_NE(c.ask(string_request("modelCheck", "E<> P.Start")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_EQ(c.finish(), 0);
}

} // namespace loads_and_budget_e2e
