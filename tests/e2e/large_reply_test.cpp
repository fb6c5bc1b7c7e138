// Large simulation replies through the real server: every run of the query is in the reply,
// each with every point of its trajectory, the whole reply is one well-formed JSON line, and
// an interrupted simulation answers the runs it made, each whole.
//
// The model's runs are all alike and known by hand: the clock x of P rises to 2, where the
// edge resets it and adds one to y. With the bound T = 2m + 1 a run takes its edges at
// 2, 4, ..., 2m and ends at T with x = 1 and y = m, so that
//   x draws (0, 0), then (2k, 2), (2k, 0) for k = 1..m, then (T, 1): 2m + 2 points,
//   y draws (0, 0), then (2k, k - 1), (2k, k) for k = 1..m, then (T, m): 2m + 2 points.
// The numbers' texts are those of printf's "%.18e" (an exact conversion of the C library).

#include "session_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using session_e2e::Client;
using session_e2e::Session;
using session_e2e::string_request;

/** P: x runs from 0 to 2 and is reset there, y counts the resets (P.x is a sawtooth of period 2,
 * y a staircase). */
const std::string sawtooth_template = R"(
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="a"/>
      <label kind="guard">x &gt;= 2</label>
      <label kind="assignment">x = 0, y = y + 1</label>
    </transition>
  </template>)";

const std::string sawtooth_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int y = 0;</declaration>)" + sawtooth_template + R"(
  <system>system P;</system>
</nta>
)";

/** The same P beside a process Q that takes twenty steps at every instant 1, 2, 3, ...
 * (through a committed location) and changes nothing P's runs draw: runs that take long to
 * make, with the points of P.x and y as above. */
const std::string busy_sawtooth_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int y = 0;</declaration>)" + sawtooth_template + R"(
  <template>
    <name>Q</name>
    <declaration>clock z; int i = 0;</declaration>
    <location id="l"><name>L</name><label kind="invariant">z &lt;= 1</label></location>
    <location id="c"><name>C</name><committed/></location>
    <init ref="l"/>
    <transition>
      <source ref="l"/><target ref="c"/>
      <label kind="guard">z &gt;= 1</label>
      <label kind="assignment">z = 0</label>
    </transition>
    <transition>
      <source ref="c"/><target ref="c"/>
      <label kind="guard">i &lt; 20</label>
      <label kind="assignment">i = i + 1</label>
    </transition>
    <transition>
      <source ref="c"/><target ref="l"/>
      <label kind="guard">i &gt;= 20</label>
      <label kind="assignment">i = 0</label>
    </transition>
  </template>
  <system>system P, Q;</system>
</nta>
)";

std::string number(long value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.18e", static_cast<double>(value));
    return text;
}

std::string point(long x, long y) { return "{\"x\":" + number(x) + ",\"y\":" + number(y) + "}"; }

/** The points texts of x and of y of a run up to the instant t (see the top of the file). A
 * run bounded by an odd T ends at T; a run cut short at an even instant t may be cut before
 * or after P's edge there (edge_at_t). */
struct RunTexts
{
    std::string x, y;
    size_t points = 0;
};

RunTexts run_texts(long t, bool edge_at_t = false)
{
    RunTexts r;
    r.x = point(0, 0);
    r.y = point(0, 0);
    r.points = 1;
    long k = 1;
    for (; 2 * k < t; ++k) {
        r.x += "," + point(2 * k, 2) + "," + point(2 * k, 0);
        r.y += "," + point(2 * k, k - 1) + "," + point(2 * k, k);
        r.points += 2;
    }
    if (t % 2 == 1) {
        r.x += "," + point(t, 1);
        r.y += "," + point(t, k - 1);
        r.points += 1;
    } else if (t > 0) {
        r.x += "," + point(t, 2);
        r.y += "," + point(t, k - 1);
        r.points += 1;
        if (edge_at_t) {
            r.x += "," + point(t, 0);
            r.y += "," + point(t, k);
            r.points += 1;
        }
    }
    return r;
}

/** A strict JSON grammar check of one value filling the text (white space aside): empty when
 * the text is well-formed, else what is wrong and where. */
class JsonGrammar
{
public:
    explicit JsonGrammar(std::string_view text): text(text) {}

    std::string check()
    {
        space();
        if (!value())
            return failure();
        space();
        if (at != text.size()) {
            problem = "text after the value";
            return failure();
        }
        return "";
    }

private:
    bool value()
    {
        if (++depth > 64)
            return fail("nested too deeply");
        bool ok = false;
        if (at >= text.size())
            ok = fail("end of text");
        else if (text[at] == '{')
            ok = object();
        else if (text[at] == '[')
            ok = array();
        else if (text[at] == '"')
            ok = string();
        else if (text[at] == '-' || std::isdigit(static_cast<unsigned char>(text[at])))
            ok = num();
        else
            ok = word("true") || word("false") || word("null") || fail("no value");
        --depth;
        return ok;
    }
    bool object()
    {
        ++at;
        space();
        if (eat('}'))
            return true;
        do {
            space();
            if (at >= text.size() || text[at] != '"' || !string())
                return fail("no member name");
            space();
            if (!eat(':'))
                return fail("no ':'");
            space();
            if (!value())
                return false;
            space();
        } while (eat(','));
        return eat('}') || fail("no '}'");
    }
    bool array()
    {
        ++at;
        space();
        if (eat(']'))
            return true;
        do {
            space();
            if (!value())
                return false;
            space();
        } while (eat(','));
        return eat(']') || fail("no ']'");
    }
    bool string()
    {
        ++at;
        while (at < text.size() && text[at] != '"') {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c < 0x20)
                return fail("raw control character in a string");
            if (c == '\\') {
                if (++at >= text.size())
                    return fail("end of text in an escape");
                const char e = text[at];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (at + k >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + k])))
                            return fail("bad \\u escape");
                    at += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return fail("bad escape");
                }
            }
            ++at;
        }
        return eat('"') || fail("unterminated string");
    }
    bool num()
    {
        eat('-');
        if (eat('0')) {
        } else if (!digits()) {
            return fail("no digits");
        }
        if (eat('.') && !digits())
            return fail("no digits after '.'");
        if (eat('e') || eat('E')) {
            if (!eat('+'))
                eat('-');
            if (!digits())
                return fail("no exponent digits");
        }
        return true;
    }
    bool digits()
    {
        const size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        return at > from;
    }
    bool word(std::string_view w)
    {
        if (text.substr(at, w.size()) != w)
            return false;
        at += w.size();
        return true;
    }
    bool eat(char c)
    {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void space()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool fail(const char* what)
    {
        if (problem.empty())
            problem = what;
        return false;
    }
    std::string failure() const
    {
        return problem + " at byte " + std::to_string(at) + ": ..." + std::string(text.substr(at, 80));
    }

    std::string_view text;
    size_t at = 0;
    int depth = 0;
    std::string problem;
};

/** One series of a simulation plot as written: its title, its colour and its points text. */
struct Series
{
    std::string title, color, points;
};

/** The series of the reply's simulation plot, read after `head` up to `tail`, which must be
 * the whole rest of the reply; a failure (reported) leaves no series. */
std::vector<Series> series_in_reply(const std::string& reply, const std::string& head, const std::string& tail)
{
    std::vector<Series> out;
    if (reply.compare(0, head.size(), head) != 0) {
        ADD_FAILURE() << "the reply does not begin with " << head << ": " << reply.substr(0, 300);
        return {};
    }
    size_t at = head.size();
    auto expect = [&](std::string_view text) {
        if (reply.compare(at, text.size(), text) != 0)
            return false;
        at += text.size();
        return true;
    };
    auto upto = [&](char end, std::string& into) {
        const size_t stop = reply.find(end, at);
        if (stop == std::string::npos)
            return false;
        into = reply.substr(at, stop - at);
        at = stop;
        return true;
    };
    do {
        Series s;
        if (!expect("{\"title\":\"") || !upto('"', s.title) || !expect("\",\"type\":\"l\",\"color\":\"") ||
            !upto('"', s.color) || !expect("\",\"points\":[") || !upto(']', s.points) || !expect("]}")) {
            ADD_FAILURE() << "the series " << out.size() << " is not a series at byte " << at << ": ..."
                          << reply.substr(at, 300);
            return {};
        }
        out.push_back(std::move(s));
    } while (expect(","));
    if (reply.compare(at, std::string::npos, tail) != 0) {
        ADD_FAILURE() << "after the series, at byte " << at << ": " << reply.substr(at, 300) << " instead of " << tail;
        return {};
    }
    return out;
}

/** A colour as the plots write it: "0x" and six to eight hexadecimal digits (the palette's
 * values have tests of their own). */
bool is_colour(const std::string& c)
{
    return c.size() >= 8 && c.size() <= 10 && c.compare(0, 2, "0x") == 0 &&
           std::all_of(c.begin() + 2, c.end(), [](char d) { return std::isxdigit(static_cast<unsigned char>(d)); });
}

/** The series are the runs of P.x, then as many of y, the first of each titled with its
 * expression and the others untitled; every run k < whole is `run` in full. */
void expect_runs(const std::vector<Series>& series, size_t runs, size_t whole, const RunTexts& run)
{
    ASSERT_EQ(series.size(), 2 * runs);
    for (size_t i = 0; i < series.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t k = i % runs;
        const bool of_x = i < runs;
        EXPECT_EQ(series[i].title, k != 0 ? "" : of_x ? "P.x" : "y");
        EXPECT_TRUE(is_colour(series[i].color)) << series[i].color;
        if (k < whole) {
            // Compared whole, and reported briefly: a run is some hundred kilobytes.
            const std::string& expected = of_x ? run.x : run.y;
            EXPECT_TRUE(series[i].points == expected)
                << "the run " << k << " of " << (of_x ? "P.x" : "y") << " has " << series[i].points.size()
                << " bytes of points instead of " << expected.size() << ", beginning "
                << series[i].points.substr(0, 200);
        }
    }
}

std::string plot_head(const std::string& status, const std::string& message, long runs)
{
    return "{\"res\":\"ok\",\"info\":{\"status\":\"" + status + "\",\"message\":\"" + message +
           "\",\"result\":\"\",\"stat\":true,\"plots\":[{\"title\":\"Simulations (" + std::to_string(runs) +
           ")\",\"xlabel\":\"time\",\"ylabel\":\"value\",\"data\":[";
}
const std::string plot_tail = "],\"comments\":\"\"}],\"trace\":null}}\n";

/** The runs' count in "Simulations (N)"; -1 when there is none. */
long simulations_title(const std::string& reply)
{
    const std::string title = "\"title\":\"Simulations (";
    const size_t at = reply.find(title);
    return at == std::string::npos ? -1 : std::stol(reply.substr(at + title.size(), 20));
}

// 40 runs to the bound 3001 of two expressions: 80 series of 3002 points each, a reply of
// about 13 MB, read whole and compared point by point with the runs derived by hand.
TEST(LargeReply, every_run_of_a_finished_simulation_is_written_whole)
{
    constexpr long bound = 3001, runs = 40;
    Session s(sawtooth_model, "");
    const std::string reply =
        s.check("simulate [<=" + std::to_string(bound) + "; " + std::to_string(runs) + "] {P.x, y}");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(JsonGrammar(std::string_view(reply).substr(0, reply.size() - 1)).check(), "");
    EXPECT_GT(reply.size(), size_t{12} << 20);
    const RunTexts run = run_texts(bound);
    ASSERT_EQ(run.points, 3002u);
    expect_runs(series_in_reply(reply, plot_head("T", "", runs), plot_tail), runs, runs, run);
    // The session goes on after the large reply.
    const std::string next = s.check("simulate [<=7; 1] {P.x, y}");
    expect_runs(series_in_reply(next, plot_head("T", "", 1), plot_tail), 1, 1, run_texts(7));
}

// 3000 runs that take tens of seconds (each twenty thousand steps of Q), interrupted
// about a second after they began: the reply answers the runs made (status "I"), as many of
// y as of x and as the plot's title counts, every one with all its points but the run the
// interruption cut short, which is the run up to the instant it was cut (an integer one:
// every step of the model is at an integer instant); the session goes on.
TEST(LargeReply, an_interrupted_simulation_answers_every_run_it_made_whole)
{
    constexpr long bound = 1001;
    Session s(busy_sawtooth_model, "");
    Client& c = s.client;
    EXPECT_EQ(c.ask(string_request("getSystemInfo", "")).rfind("{\"res\":\"ok\"", 0), 0u);
    c.send(string_request("modelCheck", "simulate [<=" + std::to_string(bound) + "; 3000] {P.x, y}"));
    std::string v = c.read_value();  // the opening report
    ASSERT_TRUE(Client::is_progress(v)) << v.substr(0, 300);
    c.send("{\"cmd\":\"continue\",\"args\":\"\"}");
    v = c.read_value();  // a report while the runs go on
    ASSERT_TRUE(Client::is_progress(v)) << v.substr(0, 300);
    c.send("{\"cmd\":\"interrupt\",\"args\":\"\"}");
    const std::string reply = c.reply();
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_EQ(JsonGrammar(std::string_view(reply).substr(0, reply.size() - 1)).check(), "");
    const long made = simulations_title(reply);
    ASSERT_GE(made, 1) << reply.substr(0, 300);
    EXPECT_LT(made, 3000);
    const std::vector<Series> series = series_in_reply(reply, plot_head("I", "Interrupted by the user", made), plot_tail);
    const auto runs = static_cast<size_t>(made);
    expect_runs(series, runs, runs - 1, run_texts(bound));
    ASSERT_EQ(series.size(), 2 * runs);
    // The last run: whole, or cut short at the instant of its last point.
    const Series& x = series[runs - 1];
    const Series& y = series[2 * runs - 1];
    const size_t last = x.points.rfind("{\"x\":");
    ASSERT_NE(last, std::string::npos) << x.points.substr(0, 200);
    const double t = std::strtod(x.points.c_str() + last + 5, nullptr);
    ASSERT_EQ(t, std::floor(t)) << x.points.substr(last);
    ASSERT_TRUE(0 <= t && t <= bound) << t;
    const RunTexts before = run_texts(static_cast<long>(t), false), after = run_texts(static_cast<long>(t), true);
    const bool cut_before_edge = x.points == before.x && y.points == before.y;
    const bool cut_after_edge = x.points == after.x && y.points == after.y;
    EXPECT_TRUE(cut_before_edge || cut_after_edge)
        << "the last run, up to " << t << ": P.x ends ..." << x.points.substr(x.points.size() - std::min<size_t>(x.points.size(), 200))
        << ", y ends ..." << y.points.substr(y.points.size() - std::min<size_t>(y.points.size(), 200));

    const std::string next = s.check("simulate [<=7; 2] {P.x, y}");
    expect_runs(series_in_reply(next, plot_head("T", "", 2), plot_tail), 2, 2, run_texts(7));
}
}  // namespace
