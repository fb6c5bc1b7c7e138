// The observer body of a chart: its locations with their flags and its edges
// in the order they are made. Every expected list below is derived by hand
// from the chart (the walk is written out beside each case), never read back
// from the code.

#include "scenarios/translator.h"

#include "compiler/model_test_util.h"
#include "qova/document/kind.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QOVA::edge_t;
using QOVA::location_t;
using QOVA::template_t;

/** Two processes A and B, each with one location and one self-loop per
 * synchronisation given, the chart text (an <lsc> element) and "system A, B;". */
std::string model(const std::string& globals, const std::vector<std::string>& aSyncs,
                  const std::vector<std::string>& bSyncs, const std::string& chart)
{
    auto process = [](const std::string& name, const std::vector<std::string>& syncs) {
        std::string text = "<template><name>" + name + "</name><location id=\"" + name + "0\"><name>" + name +
                           "0</name></location><init ref=\"" + name + "0\"/>";
        for (const std::string& sync : syncs)
            text += "<transition><source ref=\"" + name + "0\"/><target ref=\"" + name +
                    "0\"/><label kind=\"synchronisation\">" + sync + "</label></transition>";
        return text + "</template>";
    };
    return "<nta><declaration>" + globals + "</declaration>" + process("A", aSyncs) + process("B", bSyncs) +
           chart + "<system>system A, B;</system></nta>";
}

/** An <lsc> element named Chart with instance lines A (i0) and B (i1). */
std::string chart(const std::string& mode, const std::string& elements)
{
    return "<lsc><name>Chart</name><type>Universal</type><mode>" + mode +
           "</mode><yloccoord number=\"0\" y=\"0\"/>"
           "<instance id=\"i0\" x=\"0\" y=\"0\"><name>A</name></instance>"
           "<instance id=\"i1\" x=\"100\" y=\"0\"><name>B</name></instance>" +
           elements + "</lsc>";
}

std::string message(const char* from, const char* to, int location, const char* channel)
{
    return std::string("<message><source ref=\"") + from + "\"/><target ref=\"" + to + "\"/><lsclocation>" +
           std::to_string(location) + "</lsclocation><label kind=\"message\">" + channel + "</label></message>";
}

std::string condition(const std::vector<const char*>& anchors, int location, bool hot, const char* label)
{
    std::string text = "<condition>";
    for (const char* anchor : anchors)
        text += std::string("<anchor instanceid=\"") + anchor + "\"/>";
    return text + "<lsclocation>" + std::to_string(location) + "</lsclocation><temperature>" +
           (hot ? "hot" : "cold") + "</temperature><label kind=\"condition\">" + label + "</label></condition>";
}

std::string update(const char* anchor, int location, const char* label)
{
    return std::string("<update><anchor instanceid=\"") + anchor + "\"/><lsclocation>" + std::to_string(location) +
           "</lsclocation><label kind=\"update\">" + label + "</label></update>";
}

std::string prechart(int location)
{
    return "<prechart><lsclocation>" + std::to_string(location) + "</lsclocation></prechart>";
}

std::string text(const QOVA::expression_t& e)
{
    return e.empty() ? std::string() : e.toString();
}

/** "name", then " init" and " committed" as they apply. */
std::vector<std::string> locations(const template_t& t)
{
    std::vector<std::string> out;
    for (const location_t& l : t.locations) {
        std::string line = l.uid.getName();
        if (t.init == l.uid)
            line += " init";
        if (l.uid.getType().is(QOVA::COMMITTED))
            line += " committed";
        out.push_back(line);
    }
    return out;
}

/** "source -> target | guard | sync | update" per edge, in order. */
std::vector<std::string> edges(const template_t& t)
{
    std::vector<std::string> out;
    for (const edge_t& e : t.edges)
        out.push_back(e.src->uid.getName() + " -> " + e.dst->uid.getName() + " | " + text(e.guard) + " | " +
                      text(e.sync) + " | " + text(e.assign));
    return out;
}

/** A loaded and compiled model, a translator over it for its chart, and the
 * steps the composer takes before and around the observer body. */
class ObserverBody : public ::testing::Test
{
protected:
    void load(const std::string& xml)
    {
        m = model_testing::compileXML(xml);
        ASSERT_NE(m, nullptr);
        chartTemplate = m->document->findTemplate("Chart");
        ASSERT_NE(chartTemplate, nullptr);
        t = std::make_unique<Translator>(*m->document, m->compiler.get(), chartTemplate, m->system);
        t->declareIntVariable(t->srcName);
        t->declareIntVariable(t->dstName);
        t->processNumbers = {{"A", 1}, {"B", 2}};
        t->regions = chartTemplate->getSimregions();
    }

    /** Begins the observer template from the chart. */
    void begin()
    {
        t->beginTemplateFrom(*chartTemplate, t->observerTemplateName);
        observer = t->getCurrentTemplate();
        ASSERT_NE(observer, nullptr);
    }

    /** The whole body in the composer's order, and the template closed. */
    void build()
    {
        begin();
        t->addCutLocations();
        t->addIgnoreLoops();
        t->addColdExits();
        if (chartTemplate->hasPrechart) {
            t->addPrechartResets();
            if (chartTemplate->isInvariant())
                t->addInvariantLoops();
        }
        t->addErrorLocation();
        t->procEnd();
    }

    void expectSkipEdges() const
    {
        for (const edge_t& e : observer->edges) {
            EXPECT_EQ(e.actname, "SKIP");
            EXPECT_FALSE(e.control);
            EXPECT_EQ(e.select.getSize(), 0u);
        }
    }

    std::vector<std::string> documentErrors() const
    {
        std::vector<std::string> out;
        for (const auto& e : m->document->errors)
            out.push_back(e.message);
        return out;
    }

    std::unique_ptr<model_testing::Model> m;
    template_t* chartTemplate{nullptr};
    std::unique_ptr<Translator> t;
    template_t* observer{nullptr};

    void TearDown() override { t.reset(); }
};

// Chart without prechart: region 0 is c from A (1) to B (2), region 1 is d
// from B to A. The model's synchronisations, collected over A's edges then
// B's and unique by channel, are c! and d?.
const char* const exampleGlobals = "chan c, d;";
std::string exampleChart()
{
    return chart("iterative", message("i0", "i1", 10, "c") + message("i1", "i0", 20, "d"));
}

TEST_F(ObserverBody, TwoMessageChart)
{
    // Walk: "lmin" (0) for {}; {r0} is new -> "id1"; from there {r0, r1} is
    // new and final -> "lmax" (2); its edge is made when the walk returns,
    // before the edge into "id1". Ignore loops on the uncommitted lmin and
    // id1 per channel, excluding the pair of the channel's chart message.
    // Err (3): from lmin every message but r0's, from id1 every one but r1's;
    // lmax is skipped.
    load(model(exampleGlobals, {"c!", "d?"}, {"c?", "d!"}, exampleChart()));
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(locations(*observer), (std::vector<std::string>{"lmin init", "id1", "lmax committed", "Err committed"}));
    EXPECT_EQ(edges(*observer), (std::vector<std::string>{
                                    "id1 -> lmax | src == 2 && dst == 1 | d? | src = 0, dst = 0",
                                    "lmin -> id1 | src == 1 && dst == 2 | c? | src = 0, dst = 0",
                                    "lmax -> lmin | 1 |  | 1",
                                    "lmin -> lmin | !(src == 1 && dst == 2) | c? | src = 0, dst = 0",
                                    "id1 -> id1 | !(src == 1 && dst == 2) | c? | src = 0, dst = 0",
                                    "lmin -> lmin | !(src == 2 && dst == 1) | d? | src = 0, dst = 0",
                                    "id1 -> id1 | !(src == 2 && dst == 1) | d? | src = 0, dst = 0",
                                    "lmin -> Err | src == 2 && dst == 1 | d? | 1",
                                    "id1 -> Err | src == 1 && dst == 2 | c? | 1",
                                }));
    expectSkipEdges();
    EXPECT_EQ(t->lminNumber, 0);
    EXPECT_EQ(t->lmaxNumber, 2);
    EXPECT_EQ(t->errNumber, 3);
    EXPECT_EQ(t->cutLocations.size(), 3u);
}

TEST_F(ObserverBody, TwoMessageChartAfterRedirectionAndCommitFlags)
{
    // The composer's later steps: every observer synchronisation moves to the
    // channel copy (suffix "_o": no global channel ends with it), and edges
    // into a committed location set nxtCmt, edges out of one clear it.
    load(model(exampleGlobals, {"c!", "d?"}, {"c?", "d!"}, exampleChart()));
    build();
    t->observerInstance = t->instantiate("obsTA", t->observerTemplateName, chartTemplate->arguments,
                                         chartTemplate->mapping, chartTemplate->unbound);
    ASSERT_NE(t->observerInstance, nullptr);
    t->chooseChannelSuffix();
    t->redirectObserverChannels();
    t->addCommitGuards();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(edges(*observer), (std::vector<std::string>{
                                    "id1 -> lmax | src == 2 && dst == 1 | d_o? | src = 0, dst = 0, nxtCmt = true",
                                    "lmin -> id1 | src == 1 && dst == 2 | c_o? | src = 0, dst = 0",
                                    "lmax -> lmin | 1 |  | nxtCmt = false",
                                    "lmin -> lmin | !(src == 1 && dst == 2) | c_o? | src = 0, dst = 0",
                                    "id1 -> id1 | !(src == 1 && dst == 2) | c_o? | src = 0, dst = 0",
                                    "lmin -> lmin | !(src == 2 && dst == 1) | d_o? | src = 0, dst = 0",
                                    "id1 -> id1 | !(src == 2 && dst == 1) | d_o? | src = 0, dst = 0",
                                    "lmin -> Err | src == 2 && dst == 1 | d_o? | nxtCmt = true",
                                    "id1 -> Err | src == 1 && dst == 2 | c_o? | nxtCmt = true",
                                }));
}

TEST_F(ObserverBody, PrechartChart)
{
    // Prechart (below 30): r0 c A->B (10), r1 d B->A (20); main chart: r2 e
    // A->B (40). Syncs: c!, d?, e!.
    // Walk: "lpmin" (0) for {}; {r0} new, still in the prechart with r1 to
    // follow -> "id1"; {r0, r1} new, r2 outside the prechart follows ->
    // "lmin" (2, lminNumber); {r0, r1, r2} final -> "lmax" (3).
    // Ignore loops on lpmin, id1, lmin for c (pair of r0), d (r1), e (r2).
    // Resets: {}: next r0 is in the prechart -> every message but r0's (d,
    // e) loops on lpmin; {r0}: next r1 is in the prechart -> every message
    // but r1's (c, e) back to lpmin; {r0, r1}: next r2 outside.
    // Err (4): {} and {r0} skipped (prechart), {r0, r1} -> c, d; lmax skipped.
    load(model("chan c, d, e;", {"c!", "d?", "e!"}, {"c?", "d!", "e?"},
               chart("iterative", prechart(30) + message("i0", "i1", 10, "c") + message("i1", "i0", 20, "d") +
                                      message("i0", "i1", 40, "e"))));
    ASSERT_TRUE(chartTemplate->hasPrechart);
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(locations(*observer),
              (std::vector<std::string>{"lpmin init", "id1", "lmin", "lmax committed", "Err committed"}));
    const std::string reset = "src = 0, dst = 0";
    EXPECT_EQ(edges(*observer), (std::vector<std::string>{
                                    "lmin -> lmax | src == 1 && dst == 2 | e? | " + reset,
                                    "id1 -> lmin | src == 2 && dst == 1 | d? | " + reset,
                                    "lpmin -> id1 | src == 1 && dst == 2 | c? | " + reset,
                                    "lmax -> lpmin | 1 |  | 1",
                                    "lpmin -> lpmin | !(src == 1 && dst == 2) | c? | " + reset,
                                    "id1 -> id1 | !(src == 1 && dst == 2) | c? | " + reset,
                                    "lmin -> lmin | !(src == 1 && dst == 2) | c? | " + reset,
                                    "lpmin -> lpmin | !(src == 2 && dst == 1) | d? | " + reset,
                                    "id1 -> id1 | !(src == 2 && dst == 1) | d? | " + reset,
                                    "lmin -> lmin | !(src == 2 && dst == 1) | d? | " + reset,
                                    "lpmin -> lpmin | !(src == 1 && dst == 2) | e? | " + reset,
                                    "id1 -> id1 | !(src == 1 && dst == 2) | e? | " + reset,
                                    "lmin -> lmin | !(src == 1 && dst == 2) | e? | " + reset,
                                    // The empty cut, too, lets the messages pass that may
                                    // not follow it: d, and e, whose pair the ignore loops
                                    // on e exclude; a loop, as nothing has started yet.
                                    "lpmin -> lpmin | src == 2 && dst == 1 | d? | " + reset,
                                    "lpmin -> lpmin | src == 1 && dst == 2 | e? | " + reset,
                                    "id1 -> lpmin | src == 1 && dst == 2 | c? | " + reset,
                                    "id1 -> lpmin | src == 1 && dst == 2 | e? | " + reset,
                                    "lmin -> Err | src == 1 && dst == 2 | c? | 1",
                                    "lmin -> Err | src == 2 && dst == 1 | d? | 1",
                                }));
    expectSkipEdges();
    EXPECT_EQ(t->lminNumber, 2);
    EXPECT_EQ(t->lmaxNumber, 3);
    EXPECT_EQ(t->errNumber, 4);
    EXPECT_EQ(t->locationName(0), "lpmin");
}

TEST_F(ObserverBody, ConditionsAndUpdate)
{
    // r0: c A->B (10); r1: d B->A (30) with the hot condition x == 1 on B at
    // 30; r2: the cold condition x > 3 && y < 2 on A and B (20); r3: the
    // update y = 1 on A (40). Lines: A r0 r2 r1 r3, B r0 r2 r1.
    // Walk: lmin {} -> id1 {r0} -> id2 {r0,r2} -> id3 {r0,r2,r1} -> lmax.
    // id1 is committed (r2, without message, follows it first), and so is
    // id3 (r3). Region labels: r2 guard is its condition alone; r1 its
    // condition && pair, d?, reset; r3 only its update.
    // Ignore loops on lmin and id2 (the uncommitted ones) for c and d.
    // Cold exits: only {r0} is followed by the cold r2: x <= 3, y >= 2.
    // Err (5): lmin -> d; id1 -> c, d; id2 -> c, then the hot condition of
    // r1 negated (x != 1) with its message; id3 -> c, d.
    load(model("chan c, d; int x, y;", {"c!", "d?"}, {"c?", "d!"},
               chart("iterative", message("i0", "i1", 10, "c") + message("i1", "i0", 30, "d") +
                                      condition({"i1"}, 30, true, "x == 1") +
                                      condition({"i0", "i1"}, 20, false, "x &gt; 3 &amp;&amp; y &lt; 2") +
                                      update("i0", 40, "y = 1"))));
    ASSERT_EQ(t->regions.size(), 4u);
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(locations(*observer), (std::vector<std::string>{"lmin init", "id1 committed", "id2", "id3 committed",
                                                              "lmax committed", "Err committed"}));
    const std::string reset = "src = 0, dst = 0";
    EXPECT_EQ(edges(*observer), (std::vector<std::string>{
                                    "id3 -> lmax | 1 |  | y = 1",
                                    "id2 -> id3 | x == 1 && (src == 2 && dst == 1) | d? | " + reset,
                                    "id1 -> id2 | x > 3 && y < 2 |  | 1",
                                    "lmin -> id1 | src == 1 && dst == 2 | c? | " + reset,
                                    "lmax -> lmin | 1 |  | 1",
                                    "lmin -> lmin | !(src == 1 && dst == 2) | c? | " + reset,
                                    "id2 -> id2 | !(src == 1 && dst == 2) | c? | " + reset,
                                    "lmin -> lmin | !(src == 2 && dst == 1) | d? | " + reset,
                                    "id2 -> id2 | !(src == 2 && dst == 1) | d? | " + reset,
                                    "id1 -> lmin | x <= 3 |  | 1",
                                    "id1 -> lmin | y >= 2 |  | 1",
                                    "lmin -> Err | src == 2 && dst == 1 | d? | 1",
                                    "id1 -> Err | src == 1 && dst == 2 | c? | 1",
                                    "id1 -> Err | src == 2 && dst == 1 | d? | 1",
                                    "id2 -> Err | src == 1 && dst == 2 | c? | 1",
                                    "id2 -> Err | x != 1 && (src == 2 && dst == 1) | d? | 1",
                                    "id3 -> Err | src == 1 && dst == 2 | c? | 1",
                                    "id3 -> Err | src == 2 && dst == 1 | d? | 1",
                                }));
    expectSkipEdges();
}

TEST_F(ObserverBody, InvariantPrechartChartWaitsOnEveryMessage)
{
    // The prechart chart of PrechartChart, invariant: the body is the same
    // up to the resets, then "lpmin" gets one unguarded loop per chart
    // message (c, d, e in region order; none of them has a loop with guard
    // 1 yet), with the synchronisation as its only label; then "Err".
    load(model("chan c, d, e;", {"c!", "d?", "e!"}, {"c?", "d!", "e?"},
               chart("invariant", prechart(30) + message("i0", "i1", 10, "c") + message("i1", "i0", 20, "d") +
                                      message("i0", "i1", 40, "e"))));
    ASSERT_TRUE(chartTemplate->isInvariant());
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    const std::vector<std::string> all = edges(*observer);
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 13, all.end()),
              (std::vector<std::string>{
                  "id1 -> lpmin | src == 1 && dst == 2 | c? | src = 0, dst = 0",
                  "id1 -> lpmin | src == 1 && dst == 2 | e? | src = 0, dst = 0",
                  "lpmin -> lpmin | 1 | c? | 1",
                  "lpmin -> lpmin | 1 | d? | 1",
                  "lpmin -> lpmin | 1 | e? | 1",
                  "lmin -> Err | src == 1 && dst == 2 | c? | 1",
                  "lmin -> Err | src == 2 && dst == 1 | d? | 1",
              }));
    expectSkipEdges();
}

TEST_F(ObserverBody, InvariantLoopsOncePerLabel)
{
    // Prechart c, d; main chart c again (same label c?). The third region
    // finds the loop made for the first (guard 1, equal synchronisation).
    load(model("chan c, d;", {"c!", "d?"}, {"c?", "d!"},
               chart("invariant", prechart(30) + message("i0", "i1", 10, "c") + message("i1", "i0", 20, "d") +
                                      message("i0", "i1", 40, "c"))));
    build();
    std::vector<std::string> unguardedLoops;
    for (const std::string& e : edges(*observer))
        if (e.rfind("lpmin -> lpmin | 1 |", 0) == 0)
            unguardedLoops.push_back(e);
    EXPECT_EQ(unguardedLoops, (std::vector<std::string>{"lpmin -> lpmin | 1 | c? | 1", "lpmin -> lpmin | 1 | d? | 1"}));
}

TEST_F(ObserverBody, ColdConditionOnAMessageAndTwoPairsOnOneChannel)
{
    // r0: c A->B (10) with the cold condition x < 3 || y > 4 on B at 10;
    // r1: c B->A (20). Syncs: c! only. Walk: lmin {} -> id1 {r0} -> lmax.
    // The ignore loops on c exclude only the pair of c's first chart
    // message (1, 2). The negated disjunction is one alternative,
    // x >= 3 && y <= 4; with the message its exit goes back to lmin itself
    // with the pair, c? and the reset.
    load(model("chan c; int x, y;", {"c!", "c?"}, {"c?", "c!"},
               chart("iterative", message("i0", "i1", 10, "c") +
                                      condition({"i1"}, 10, false, "x &lt; 3 || y &gt; 4") +
                                      message("i1", "i0", 20, "c"))));
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(locations(*observer), (std::vector<std::string>{"lmin init", "id1", "lmax committed", "Err committed"}));
    const std::string reset = "src = 0, dst = 0";
    EXPECT_EQ(edges(*observer), (std::vector<std::string>{
                                    "id1 -> lmax | src == 2 && dst == 1 | c? | " + reset,
                                    "lmin -> id1 | (x < 3 || y > 4) && (src == 1 && dst == 2) | c? | " + reset,
                                    "lmax -> lmin | 1 |  | 1",
                                    "lmin -> lmin | !(src == 1 && dst == 2) | c? | " + reset,
                                    "id1 -> id1 | !(src == 1 && dst == 2) | c? | " + reset,
                                    "lmin -> lmin | x >= 3 && y <= 4 && (src == 1 && dst == 2) | c? | " + reset,
                                    "lmin -> Err | src == 2 && dst == 1 | c? | 1",
                                    "id1 -> Err | src == 1 && dst == 2 | c? | 1",
                                }));
}

// A sender of an observed message waits in a committed location until the
// observer takes the message, so every location the observer may wait in
// (not committed) needs, for every chart message, an edge that takes it from
// its own pair of processes: the ignore loops exclude exactly the pairs of
// the chart's messages. Charts of messages only, so that such an edge is
// guarded by the pair alone (or not at all, the loops of invariant charts).
TEST_F(ObserverBody, EveryWaitingLocationTakesEveryChartMessage)
{
    struct Message
    {
        const char* from;
        const char* to;
        int location;
        const char* channel;
    };
    struct Case
    {
        const char* why;
        const char* mode;
        int prechartEnd;  // 0: no prechart
        std::vector<Message> messages;
    };
    const std::vector<Case> cases = {
        {"prechart c, main d, one pair", "iterative", 15, {{"i0", "i1", 10, "c"}, {"i0", "i1", 20, "d"}}},
        {"prechart c d, main e",
         "iterative",
         30,
         {{"i0", "i1", 10, "c"}, {"i1", "i0", 20, "d"}, {"i0", "i1", 40, "e"}}},
        {"prechart of two messages on one channel, both ways",
         "iterative",
         30,
         {{"i0", "i1", 10, "c"}, {"i1", "i0", 20, "c"}, {"i0", "i1", 40, "d"}}},
        {"no prechart", "iterative", 0, {{"i0", "i1", 10, "c"}, {"i1", "i0", 20, "d"}, {"i0", "i1", 30, "e"}}},
        {"no prechart, one channel both ways",
         "iterative",
         0,
         {{"i0", "i1", 10, "c"}, {"i1", "i0", 20, "c"}, {"i0", "i1", 30, "d"}}},
        {"invariant with prechart",
         "invariant",
         30,
         {{"i0", "i1", 10, "c"}, {"i1", "i0", 20, "d"}, {"i0", "i1", 40, "e"}}},
    };
    const std::vector<std::string> syncs = {"c!", "c?", "d!", "d?", "e!", "e?"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string elements = c.prechartEnd > 0 ? prechart(c.prechartEnd) : std::string();
        for (const Message& msg : c.messages)
            elements += message(msg.from, msg.to, msg.location, msg.channel);
        load(model("chan c, d, e;", syncs, syncs, chart(c.mode, elements)));
        build();
        ASSERT_EQ(documentErrors(), std::vector<std::string>{});
        for (const location_t& l : observer->locations) {
            if (l.uid.getType().is(QOVA::COMMITTED))
                continue;
            const std::string name = l.uid.getName();
            for (const Message& msg : c.messages) {
                // Line i0 is A (process 1), i1 is B (2).
                const std::string pair = std::string("src == ") + (msg.from == std::string("i0") ? "1" : "2") +
                                         " && dst == " + (msg.to == std::string("i0") ? "1" : "2");
                const std::string sync = std::string(msg.channel) + "?";
                bool taken = false;
                for (const edge_t& e : observer->edges)
                    if (e.src->uid.getName() == name && text(e.sync) == sync &&
                        (text(e.guard) == pair || text(e.guard) == "1"))
                        taken = true;
                EXPECT_TRUE(taken) << "no edge from " << name << " takes " << sync << " with " << pair;
            }
        }
        t.reset();
    }
}

// A chart message with the same label and pair as one that may follow the
// cut is, when observed there, that message: it gets no edge as out of turn
// (into "Err" or back to "lpmin"), else the observer could choose a violation
// or a reset for a message that the chart allows.
TEST_F(ObserverBody, ARepeatedMessageIsNotOutOfTurnWhereItsTwinMayFollow)
{
    // Only the edges into "Err" and the resets (pair guards, no ignore loops).
    auto outOfTurn = [](const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const std::string& e : all)
            if (e.find("| !(") == std::string::npos &&
                (e.find(" -> Err |") != std::string::npos ||
                 (e.find(" -> lpmin |") != std::string::npos && e.rfind("lmax", 0) != 0)))
                out.push_back(e);
        return out;
    };
    const std::string reset = "src = 0, dst = 0";

    // No prechart: r0 c A->B (10), r1 c A->B (20), r2 d B->A (30). Walk lmin {}
    // -> id1 {r0} -> id2 {r0, r1} -> lmax. Err from lmin (next r0: r1 is its
    // twin, d out of turn), id1 (next r1: r0 its twin, d), id2 (next r2: c of
    // r0 and of r1).
    load(model("chan c, d;", {"c!", "d?"}, {"c?", "d!"},
               chart("iterative", message("i0", "i1", 10, "c") + message("i0", "i1", 20, "c") +
                                      message("i1", "i0", 30, "d"))));
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(outOfTurn(edges(*observer)), (std::vector<std::string>{
                                               "lmin -> Err | src == 2 && dst == 1 | d? | 1",
                                               "id1 -> Err | src == 2 && dst == 1 | d? | 1",
                                               "id2 -> Err | src == 1 && dst == 2 | c? | 1",
                                               "id2 -> Err | src == 1 && dst == 2 | c? | 1",
                                           }));
    t.reset();

    // Prechart c A->B (10), c A->B (20); main d B->A (40). Walk lpmin {} -> id1
    // {r0} -> lmin {r0, r1} -> lmax. Resets: lpmin (next r0: r1 its twin, d
    // loops), id1 (next r1: r0 its twin, d back). Err from lmin (next r2: both c).
    load(model("chan c, d;", {"c!", "d?"}, {"c?", "d!"},
               chart("iterative", prechart(30) + message("i0", "i1", 10, "c") + message("i0", "i1", 20, "c") +
                                      message("i1", "i0", 40, "d"))));
    build();
    EXPECT_EQ(documentErrors(), std::vector<std::string>{});
    EXPECT_EQ(outOfTurn(edges(*observer)), (std::vector<std::string>{
                                               "lpmin -> lpmin | src == 2 && dst == 1 | d? | " + reset,
                                               "id1 -> lpmin | src == 2 && dst == 1 | d? | " + reset,
                                               "lmin -> Err | src == 1 && dst == 2 | c? | 1",
                                               "lmin -> Err | src == 1 && dst == 2 | c? | 1",
                                           }));
}

TEST_F(ObserverBody, ChartWithoutRegions)
{
    // Nothing to explore: no "lmax", so the closing edge and its commit are
    // refused by the builder as document errors, and the empty cut (number
    // 0 = lmaxNumber) gets no edge into "Err".
    load(model("chan c;", {"c!"}, {"c?"}, chart("iterative", "")));
    build();
    EXPECT_EQ(documentErrors(),
              (std::vector<std::string>{"$No_such_location_or_branchpoint_(source)", "$Location_expected"}));
    EXPECT_EQ(locations(*observer), (std::vector<std::string>{"lmin init", "Err committed"}));
    EXPECT_EQ(edges(*observer), std::vector<std::string>{});
    EXPECT_EQ(t->lmaxNumber, 0);
}

// An instance line whose name has no process number must not be observed as
// process 0: 0 is what src and dst are reset to, so the pair guard would hold
// while no message is under way.
TEST_F(ObserverBody, InstanceLineWithoutProcessNumberIsRefused)
{
    load(model(exampleGlobals, {"c!", "d?"}, {"c?", "d!"}, exampleChart()));
    t->processNumbers = {{"A", 1}};
    begin();
    try {
        t->makePairGuard(chartTemplate->messages[0]);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unresolved observer TA symbol");
    }
    EXPECT_EQ(t->processNumbers.count("B"), 0u);
    EXPECT_THROW(t->addCutLocations(), std::logic_error);
    t->procEnd();
}

TEST_F(ObserverBody, CutWithoutLocationIsRefused)
{
    load(model(exampleGlobals, {"c!", "d?"}, {"c?", "d!"}, exampleChart()));
    begin();
    QOVA::cut_t unknown(5);
    unknown.add(t->regions[0]);
    try {
        t->exploreCut(unknown);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Source not found");
    }
    t->procEnd();
}

TEST_F(ObserverBody, RemoveEdgesTakesOnlyUnguardedEdgesWithTheSync)
{
    // On the two-message body: "lmax -> lmin" has guard 1 and no sync, the
    // other edges between two locations have guards or other syncs.
    load(model(exampleGlobals, {"c!", "d?"}, {"c?", "d!"}, exampleChart()));
    begin();
    t->addCutLocations();
    t->addIgnoreLoops();
    const std::vector<std::string> before = edges(*observer);
    ASSERT_EQ(before.size(), 7u);

    const QOVA::expression_t cReceive = chartTemplate->messages[0].label;
    t->removeEdges("lmin", "lmin", cReceive);  // its loop is guarded: stays
    t->removeEdges("lmin", "id1", cReceive);   // guarded by the pair: stays
    EXPECT_EQ(edges(*observer), before);

    // An unguarded loop on c? among the others is taken out, the rest keep
    // their order.
    t->procEdgeBegin("id1", "id1", false, "SKIP");
    t->getCurrentEdge()->sync = cReceive;
    t->procEdgeEnd(nullptr, nullptr);
    t->procEdgeBegin("id1", "id1", false, "SKIP");
    t->getCurrentEdge()->sync = chartTemplate->messages[1].label;
    t->procEdgeEnd(nullptr, nullptr);
    t->removeEdges("id1", "id1", cReceive);
    std::vector<std::string> expected = before;
    expected.push_back("id1 -> id1 | 1 | d? | 1");
    EXPECT_EQ(edges(*observer), expected);

    t->removeEdges("lmax", "lmin", QOVA::expression_t());
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(edges(*observer), expected);

    EXPECT_THROW(t->removeEdges("nowhere", "lmin", cReceive), std::logic_error);
    EXPECT_THROW(t->removeEdges("lmin", "nowhere", cReceive), std::logic_error);
    t->procEnd();
}

}  // namespace
