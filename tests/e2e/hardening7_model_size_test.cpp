// Model sizes that the cell limit did not see, and constants that overflowed through shifts and
// conversions, through the real server under a memory budget of 300 MB:
//   - a record whose fields pass 2^31 cells (its size was summed in 32 bits and wrapped: the
//     load took 2.2 GB and gave no reply), an array of such records, a template's own record;
//   - a function's local array, called on an edge or in a guard, of a global function or of a
//     template's (refused after 20 s with "Stack overflow: function calls nested too deeply");
//   - a process set of a million members (refused after building 131,059 of them);
//   - the rows of a gantt chart (int[0, 99999999] passed 3 GB; int[0, 999999] took 568 MB);
// each is refused at once with the model-size text naming the declaration, and the server
// grows by less than the budget and answers the next load. Constants `1 << 32`, `3 << 30`,
// `fint(1e10)` are refused with "$Overflow" at their operation as `2147483647 + 1` is, while a
// run of the model shifts by the count modulo 32 (x = 1 << k with k = 33 reaches x == 2).
// The cells are derived by hand: a field int a[1073741824] is 2^30 cells, two are 2^31 =
// 2147483648; a million members of a parameter and a clock are 2,000,000 cells at least.
// Model: tests/models/xml/one_counter.xml (P moves from a to b setting x to 1), with the
// declarations of each case put in. No times are measured.

#include "session_client.h"

// Header-only: shared with the unit tests, which write model XML the same way.
#include "../../src/base/xml_text_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hardening7_model_size_e2e
{
using session_e2e::Client;
using session_e2e::folder_model;
using session_e2e::string_request;
using base_testing::xmlEscaped;

constexpr long budget_mb = 300;

/** The parts of one_counter.xml a case changes; empty parts stay as they are. */
struct Parts
{
    std::string globals = "";  ///< after `int x;`
    std::string local = "";    ///< the template's own declarations
    std::string guard = "";    ///< of the edge a -> b
    std::string update = "x = 1";
    std::string system_tail = "";  ///< after the system line
    std::string parameters = "";   ///< of the template
};

std::string model_of(const Parts& p)
{
    std::string xml = folder_model("xml", "one_counter.xml");
    const auto replace = [&xml](const std::string& what, const std::string& with) {
        const std::size_t at = xml.find(what);
        if (at == std::string::npos)
            throw std::runtime_error("one_counter.xml has no " + what);
        xml.replace(at, what.size(), with);
    };
    replace("int x;", "int x;\n" + xmlEscaped(p.globals));
    replace("<label kind=\"assignment\">x = 1</label>",
            (p.guard.empty() ? "" : "<label kind=\"guard\">" + xmlEscaped(p.guard) + "</label>") +
                "<label kind=\"assignment\">" + xmlEscaped(p.update) + "</label>");
    if (!p.local.empty())
        replace("<location id=\"a\"/>", "<declaration>" + xmlEscaped(p.local) + "</declaration><location id=\"a\"/>");
    if (!p.parameters.empty())
        replace("<name>P</name>", "<name>P</name><parameter>" + xmlEscaped(p.parameters) + "</parameter>");
    replace("<system>system P;", "<system>system P;\n" + xmlEscaped(p.system_tail));
    return xml;
}

/** A fresh server under the budget loads the document; answers the reply and the server's
 * growth in kB, after checking that it loads a small model next. */
std::string load_under_budget(const std::string& xml, long& grown_kb)
{
    Client c({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb)});
    c.limit = std::chrono::seconds(120);
    EXPECT_EQ(c.greeting(), "json");
    const long before_kb = c.rss_kb();
    const std::string reply = c.ask(string_request("newXMLSystem3", xml));
    grown_kb = c.peak_rss_kb() - before_kb;
    const std::string next = c.ask(string_request("newXMLSystem3", folder_model("xml", "one_counter.xml")));
    EXPECT_EQ(next.rfind("{\"res\":\"ok\"", 0), 0u) << next.substr(0, 300);
    EXPECT_NE(c.ask(string_request("modelCheck", "E<> x == 1")).find("\"status\":\"T\""), std::string::npos);
    EXPECT_EQ(c.finish(), 0);
    return reply;
}

const std::string two_halves = "int a[1073741824]; int b[1073741824];";  // 2^31 cells

TEST(ModelSizePastTheCellCount, EachIsRefusedAtOnceNamingItsDeclaration)
{
    struct Case
    {
        const char* name;
        Parts parts;
        std::string declared;  ///< "<name> takes <cells> cells"
    };
    const Case cases[] = {
        {"a record of 2^31 cells", {.globals = "typedef struct { " + two_halves + " } S; S s;"},
         "s takes 2147483648 cells"},
        {"a record of 2^32 + 1 cells (wrapped to 1)",
         {.globals = "struct { " + two_halves + " int c[1073741824]; int d[1073741824]; int e; } s;"},
         "s takes 4294967297 cells"},
        {"an array of 1000 such records", {.globals = "typedef struct { " + two_halves + " } S; S s[1000];"},
         "s takes 2147483648000 cells"},
        {"a template's own record", {.globals = "typedef struct { " + two_halves + " } S;", .local = "S s;"},
         "P.s takes 2147483648 cells"},
        {"a function's local array called on an edge",
         {.globals = "void f() { int a[100000000]; a[0] = 1; }", .update = "f(), x = 1"},
         "f::a takes 100000000 cells"},
        {"the largest local array",
         {.globals = "void f() { int a[2147483647]; a[0] = 1; }", .update = "f(), x = 1"},
         "f::a takes 2147483647 cells"},
        {"a local array of a guard's function",
         {.globals = "bool g() { int a[100000000]; return a[0] == 0; }", .guard = "g()"},
         "g::a takes 100000000 cells"},
        {"a local array of a template's function",
         {.local = "void f() { int a[100000000]; a[0] = 1; }", .update = "f(), x = 1"},
         "P.f::a takes 100000000 cells"},
        {"a process set of a million members",
         {.globals = "typedef int[0, 999999] id_t;", .local = "clock c;", .parameters = "const id_t i"},
         "P (1000000 processes) takes at least 2000000 cells"},
        {"gantt rows of a hundred million",
         {.system_tail = "gantt { g(i : int[0, 99999999]): x == i -> 1; }"},
         "g (100000000 rows) takes at least 100000000 cells"},
        {"gantt rows of a million",
         {.system_tail = "gantt { g(i : int[0, 999999]): x == i -> 1; }"},
         "g (1000000 rows) takes at least 1000000 cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long grown_kb = 0;
        const std::string reply = load_under_budget(model_of(c.parts), grown_kb);
        EXPECT_EQ(reply.rfind("{\"res\":\"error\"", 0), 0u) << reply.substr(0, 300);
        EXPECT_NE(reply.find("The model is too large: the declaration of " + c.declared + ", those before it "),
                  std::string::npos)
            << reply.substr(0, 600);
        EXPECT_NE(reply.find("a model may declare at most 262144 "), std::string::npos) << reply.substr(0, 600);
        EXPECT_LT(grown_kb, budget_mb * 1024) << "the server grew by " << grown_kb / 1024 << " MB";
    }
}

// What fits still loads and runs: a local array, a small process set and chart rows.
TEST(ModelSizePastTheCellCount, WhatFitsLoadsAndRuns)
{
    const Parts cases[] = {
        {.globals = "int f() { int a[1000]; a[999] = 1; return a[999]; }", .update = "x = f()"},
        {.globals = "typedef int[0, 99] id_t;", .local = "int y[100];", .parameters = "const id_t i"},
        {.system_tail = "gantt { g(i : int[0, 999]): x == i -> 1; }"},
    };
    for (const Parts& p : cases) {
        SCOPED_TRACE(p.globals + p.system_tail);
        Client c({"VELTRA_CHECK_MEMORY_MB=" + std::to_string(budget_mb)});
        c.limit = std::chrono::seconds(120);
        ASSERT_EQ(c.greeting(), "json");
        const std::string loaded = c.ask(string_request("newXMLSystem3", model_of(p)));
        EXPECT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
        EXPECT_NE(c.ask(string_request("modelCheck", "E<> x == 1")).find("\"status\":\"T\""), std::string::npos);
        EXPECT_EQ(c.finish(), 0);
    }
}

// ---- constants that overflow through shifts and conversions ----------------------------------

// Refused with "$Overflow" at the operation (its place: line 3 is the declaration's, the column
// that of the operation's first character), as 2147483647 + 1 is; a run of the model takes the
// shift count modulo 32, as the interpreter always has.
TEST(ShiftsAndConversions, ConstantsBeyondThirtyTwoBitsAreRefusedAtTheirOperation)
{
    struct Case
    {
        const char* globals;
        const char* position;  ///< "begln":..,"begcol":..,"endln":..,"endcol":..
    };
    // Line 1 of the declaration is `int x;`; the case's text is line 2, column 1 its first.
    const Case cases[] = {
        {"const int q = 1 << 32;", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":22"},
        {"const int q = 1 << 33;", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":22"},
        {"const int q = 3 << 30;", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":22"},
        {"const int q = fint(1e10);", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":25"},
        {"const int q = 2147483647 + 1;", "\"begln\":2,\"begcol\":15,\"endln\":2,\"endcol\":29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globals);
        Client client;
        ASSERT_EQ(client.greeting(), "json");
        EXPECT_EQ(client.ask(string_request("newXMLSystem3", model_of({.globals = c.globals}))),
                  std::string("{\"res\":\"error\",\"info\":{\"errors\":[{\"path\":\"/nta/declaration\",") + c.position +
                      ",\"msg\":\"$Overflow\",\"ctx\":\"\"}],\"warnings\":[]}}\n");
        EXPECT_EQ(client.finish(), 0);
    }
}

// At run time the count is taken modulo 32 and a conversion beyond 32 bits gives -2147483648:
// with k = 33, z = 1 << k is 2; y = fint(1e10) on the edge is -2147483648 (both hold after the
// edge; neither is a constant of the model).
TEST(ShiftsAndConversions, ARunShiftsByTheCountModuloThirtyTwo)
{
    Client c;
    ASSERT_EQ(c.greeting(), "json");
    const std::string loaded = c.ask(string_request(
        "newXMLSystem3",
        model_of({.globals = "int k = 33; int[-2147483648, 2147483647] y; int[0, 2] z;",
                  .update = "x = 1, z = 1 << k, y = fint(1e10)"})));
    ASSERT_EQ(loaded.rfind("{\"res\":\"ok\"", 0), 0u) << loaded.substr(0, 300);
    const std::string reply = c.ask(string_request("modelCheck", "E<> z == 2 && y == -2147483647 - 1"));
    EXPECT_NE(reply.find("\"status\":\"T\""), std::string::npos) << reply;
    EXPECT_EQ(c.finish(), 0);
}

} // namespace hardening7_model_size_e2e
