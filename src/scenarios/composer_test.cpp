// The composition of an observer with the model: the instance-line check, the
// expansion of process sets, template copies, split sends, process-number
// updates and the registration of the observer. Models are written as XML
// (the form that holds charts), loaded and compiled; the composed document is
// read back as text (the loader gives an edge without guard or update the
// constant 1 for each).

#include "scenarios/composer.h"

#include "compiler/model_test_util.h"
#include "scenarios/scenario_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The file's own namespace keeps its using-directives to itself (the test files of
// a program may be compiled as one unit).
namespace composer_test {

namespace {

using namespace QOVA;
using namespace scenario_testing;

/** A loaded, compiled model and a composer over it for the chart. */
struct Composition
{
    std::unique_ptr<model_testing::Model> model;
    std::unique_ptr<Composer> composer;

    Composition(const std::string& declarations, const std::vector<TemplateText>& templates, const ChartText& chart,
                const std::string& system)
    {
        model = model_testing::compileXML(modelXml(declarations, templates, chart, system));
        if (!model)
            return;
        template_t* c = model->document->findTemplate(chart.name);
        EXPECT_NE(c, nullptr);
        composer = std::make_unique<Composer>(*model->document, model->compiler.get(), c, model->system);
    }

    Document& document() { return *model->document; }
    const instance_t* process(const std::string& name)
    {
        for (const instance_t& p : model->document->processes)
            if (p.uid.getName() == name)
                return &p;
        return nullptr;
    }
    std::vector<std::string> processNames()
    {
        std::vector<std::string> names;
        for (const instance_t& p : model->document->processes)
            names.push_back(p.uid.getName());
        return names;
    }
    /** "src -> dst | select | guard | sync | update" per edge of the process's template. */
    std::vector<std::string> edges(const std::string& processName)
    {
        std::vector<std::string> texts;
        const instance_t* p = process(processName);
        if (p == nullptr || p->templ == nullptr)
            return texts;
        for (const edge_t& e : p->templ->edges) {
            std::string select;
            for (const symbol_t& s : e.select)
                select += (select.empty() ? "" : ",") + s.getName();
            texts.push_back(e.src->uid.getName() + " -> " + e.dst->uid.getName() + " | " + select + " | " +
                            (e.guard.empty() ? "" : e.guard.toString()) + " | " +
                            (e.sync.empty() ? "" : e.sync.toString()) + " | " +
                            (e.assign.empty() ? "" : e.assign.toString()));
        }
        return texts;
    }
    /** Compiles the composed document: "" when it compiles without errors, else
     * the first error. */
    std::string compileComposed()
    {
        CompilerVisitor compiler(model->document.get());
        try {
            std::shared_ptr<System> composed = compiler.compileSystem(0);
        } catch (const std::exception& e) {
            return e.what();
        }
        return model->document->errors.empty() ? "" : model->document->errors.front().message;
    }
    bool declared(const std::string& name)
    {
        symbol_t symbol;
        return model->document->globals.frame.resolve(name, symbol);
    }
};

TemplateText sender(const std::string& name, const std::string& sync)
{
    return {name, "", {"A", "B"}, {}, {{"A", "B", "", "", sync, ""}}};
}

TemplateText receiver(const std::string& name, const std::string& sync)
{
    return {name, "", {"A"}, {}, {{"A", "A", "", "", sync, ""}}};
}

// ---- instance lines and process sets --------------------------------------------------------

TEST(Composer, AChartLineWithoutProcessStopsTheComposition)
{
    Composition s("chan c;", {sender("P", "c!")}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c"}}}, "system P;");
    ASSERT_TRUE(s.composer);
    try {
        s.composer->compose();
        FAIL() << "composed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$No_such_TA_process: Q");
    }
}

TEST(Composer, AProcessSetBecomesExplicitProcessesWhoseNumbersThePairGuardsUse)
{
    // P(0) sends c to P(1). The set P is replaced by P0, P1 and P2 (numbers 1, 2
    // and 3, the observer 4), and the observer's message edge tests src == 1 && dst == 2.
    // P(2) has no line in the chart and is a process of the composition all the same.
    TemplateText p{"P", "const int[0,2] id", {"A", "B"}, {}, {{"A", "B", "", "id == 0", "c!", ""},
                                                              {"A", "B", "", "id == 1", "c?", ""}}};
    Composition s("chan c;", {p}, {"C", {"P(0)", "P(1)"}, -1, {{0, 1, 10, "c"}}}, "system P;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_EQ(s.processNames(), (std::vector<std::string>{"P0", "P1", "P2", "obsTA"}));
    const template_t& chart = *s.document().findTemplate("C");
    EXPECT_EQ(chart.instances[0].uid.getName(), "P0");
    EXPECT_EQ(chart.instances[1].uid.getName(), "P1");
    for (const char* name : {"P0", "P1", "P2"}) {
        const instance_t* process = s.process(name);
        ASSERT_NE(process, nullptr) << name;
        ASSERT_EQ(process->mapping.size(), 1u);
        EXPECT_EQ(process->mapping.begin()->second.toString(), std::string(name).substr(1));
    }
    bool pairGuard = false;
    for (const edge_t& e : s.process("obsTA")->templ->edges)
        pairGuard = pairGuard || e.guard.toString().find("src == 1 && dst == 2") != std::string::npos;
    EXPECT_TRUE(pairGuard);
}

TEST(Composer, ProcessesSharingATemplateGetCopiesButTheLast)
{
    Composition s("chan c;", {sender("T", "c!"), receiver("U", "c?")}, {"C", {"P", "V"}, -1, {{0, 1, 10, "c"}}},
                  "P = T(); Q = T(); R = T(); V = U(); system P, Q, R, V;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_EQ(s.process("P")->templ->uid.getName(), "PTemplate");
    EXPECT_EQ(s.process("Q")->templ->uid.getName(), "QTemplate");
    EXPECT_EQ(s.process("R")->templ->uid.getName(), "T");
    EXPECT_EQ(s.process("V")->templ->uid.getName(), "U");
}

// ---- sends and receptions --------------------------------------------------------------------

TEST(Composer, OnlyObservedSendsAreSplitAndObservedEdgesRecordTheProcessNumbers)
{
    // P sends c (observed) and e (not observed); Q receives both. P is 1, Q is 2.
    TemplateText p{"P", "", {"A", "B"}, {}, {{"A", "B", "", "x > 0", "c!", "y = 1"}, {"B", "A", "", "", "e!", ""}}};
    TemplateText q{"Q", "", {"A"}, {}, {{"A", "A", "", "", "c?", ""}, {"A", "A", "", "", "e?", ""}}};
    Composition s("chan c, e; int x, y;", {p, q}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c"}}}, "system P, Q;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_EQ(s.edges("P"), (std::vector<std::string>{
                                "B -> A |  | 1 | e! | 1",
                                "A -> o_id0 |  | x > 0 && mayFire | c! | y = 1, mayFire = false, src = 1",
                                "o_id0 -> B |  | 1 | c_o! | mayFire = true",
                            }));
    EXPECT_EQ(s.edges("Q"), (std::vector<std::string>{"A -> A |  | 1 | c? | dst = 2", "A -> A |  | 1 | e? | 1"}));
    symbol_t location;
    ASSERT_TRUE(s.process("P")->templ->frame.resolve("o_id0", location));
    EXPECT_TRUE(location.getType().is(COMMITTED));
}

TEST(Composer, ProcessNumbersFollowTheSystemLineFromOne)
{
    // P sends c to Q; the chart names P first. The numbers come from the order of the system
    // line, counted from 1, whatever the chart's order and whether a process is in the chart:
    //   system R, Q, P: R 1, Q 2, P 3;   system Q, P, R: Q 1, P 2, R 3;
    //   system P, R, Q: P 1, R 2, Q 3.
    // The send records src, the reception dst, and the observer's message edge tests the pair.
    struct Case
    {
        const char* system;
        int p, q;
    };
    const Case cases[] = {{"system R, Q, P;", 3, 2}, {"system Q, P, R;", 2, 1}, {"system P, R, Q;", 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        TemplateText idle{"R", "", {"A"}, {}, {}};
        Composition s("chan c;", {sender("P", "c!"), receiver("Q", "c?"), idle}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c"}}},
                      c.system);
        ASSERT_TRUE(s.composer);
        s.composer->compose();
        const std::string src = "src = " + std::to_string(c.p), dst = "dst = " + std::to_string(c.q);
        bool sendRecords = false;
        for (const std::string& e : s.edges("P"))
            sendRecords = sendRecords || e.find(src) != std::string::npos;
        EXPECT_TRUE(sendRecords) << src;
        EXPECT_EQ(s.edges("Q"), std::vector<std::string>{"A -> A |  | 1 | c? | " + dst});
        const std::string pair = "src == " + std::to_string(c.p) + " && dst == " + std::to_string(c.q);
        bool pairGuard = false;
        for (const edge_t& e : s.process("obsTA")->templ->edges)
            pairGuard = pairGuard || e.guard.toString().find(pair) != std::string::npos;
        EXPECT_TRUE(pairGuard) << pair;
        EXPECT_EQ(s.compileComposed(), "");
    }
}

TEST(Composer, SplitLocationsSkipTakenNamesAndCountOn)
{
    TemplateText p{"P", "", {"o_id0", "B"}, {}, {{"o_id0", "B", "", "", "c!", ""}, {"B", "o_id0", "", "", "d!", ""}}};
    Composition s("chan c, d;", {p, receiver("Q", "c?"), receiver("R", "d?")},
                  {"C", {"P", "Q", "R"}, -1, {{0, 1, 10, "c"}, {0, 2, 20, "d"}}}, "system P, Q, R;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    const std::vector<std::string> edges = s.edges("P");
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_EQ(edges[0].substr(0, 20), "o_id0 -> o_o_id0 |  ");
    EXPECT_EQ(edges[1].substr(0, 15), "o_o_id0 -> B | ");
    EXPECT_EQ(edges[2].substr(0, 15), "B -> o_id1 |  |");
    EXPECT_EQ(edges[3].substr(0, 18), "o_id1 -> o_id0 |  ");
}

TEST(Composer, ASplitSendKeepsItsSelectAndAnnouncesTheChannelItUsed)
{
    // The send c[i]! under select i stays one edge per value of i; the value
    // is kept in o_i0 until the announcement on c_o[o_i0], which puts it back
    // to 0. The select j, on which the channel does not depend, is not kept.
    TemplateText p{"P", "", {"A", "B"}, {}, {{"A", "B", "i : int[0,2], j : int[1,2]", "", "c[i]!", "y = j"}}};
    Composition s("chan c[3]; int y;", {p, receiver("Q", "c[1]?")}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c[1]"}}},
                  "system P, Q;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_EQ(s.edges("P"), (std::vector<std::string>{
                                "A -> o_id0 | i,j | mayFire | c[i]! | y = j, mayFire = false, o_i0 = i, src = 1",
                                "o_id0 -> B |  | 1 | c_o[o_i0]! | mayFire = true, o_i0 = 0",
                            }));
    symbol_t unkept;
    EXPECT_FALSE(s.process("P")->templ->frame.resolve("o_j0", unkept));
    EXPECT_EQ(s.compileComposed(), "");
}

TEST(Composer, AModelWithoutObservedSendsStillDeclaresMayFire)
{
    Composition s("chan c, e;", {sender("P", "e!"), receiver("Q", "c?")}, {"C", {"P", "Q"}, -1, {{1, 0, 10, "c"}}},
                  "system P, Q;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_TRUE(s.declared("mayFire"));
    EXPECT_EQ(s.edges("P"), (std::vector<std::string>{"A -> B |  | 1 | e! | 1"}));
}

// ---- the observer -------------------------------------------------------------------------

TEST(Composer, TheObserverIsRegisteredAsAProcessAtPriorityZero)
{
    Composition s("chan c;", {sender("P", "c!"), receiver("Q", "c?")}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c"}}},
                  "system P, Q;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    EXPECT_EQ(s.document().observerProcessName, "obsTA");
    EXPECT_EQ(s.processNames(), (std::vector<std::string>{"P", "Q", "obsTA"}));
    EXPECT_EQ(s.process("obsTA")->templ->uid.getName(), "obsTATemplate");
    EXPECT_EQ(s.document().getProcPriority("obsTA"), 0);
    for (const char* name : {"src", "dst", "mayFire", "nxtCmt", "c_o"})
        EXPECT_TRUE(s.declared(name)) << name;
    // Every edge the composition made carries the labels the compiler needs.
    EXPECT_EQ(s.compileComposed(), "");
}

TEST(Composer, ASecondCompositionOverTheSameDocumentTakesFreeNames)
{
    // The checker composes on a fresh copy each time; over one document the
    // second observer and its globals get the "_o" forms of the names taken.
    Composition s("chan c;", {sender("P", "c!"), receiver("Q", "c?")}, {"C", {"P", "Q"}, -1, {{0, 1, 10, "c"}}},
                  "system P, Q;");
    ASSERT_TRUE(s.composer);
    s.composer->compose();
    Composer second(s.document(), s.model->compiler.get(), s.document().findTemplate("C"), s.model->system);
    second.compose();
    EXPECT_EQ(s.document().observerProcessName, "obsTA_o");
    EXPECT_EQ(s.process("obsTA_o")->templ->uid.getName(), "obsTATemplate_o");
    EXPECT_EQ(s.processNames(), (std::vector<std::string>{"P", "Q", "obsTA", "obsTA_o"}));
    EXPECT_EQ(second.srcName, "src_o");
    EXPECT_EQ(second.dstName, "dst_o");
    EXPECT_EQ(second.mayFireName, "mayFire_o");
    EXPECT_EQ(second.nxtCmtName, "nxtCmt_o");
    EXPECT_EQ(s.compileComposed(), "");
}

TEST(Composer, AnEmptyPrechartIsCompleteFromTheStart)
{
    // The prechart ends at y 5, before the only message: the observer starts in
    // "lmin" (a chart with a prechart would start in "lpmin" and never reach it).
    Composition s("chan c;", {sender("P", "c!"), receiver("Q", "c?")}, {"C", {"P", "Q"}, 5, {{0, 1, 10, "c"}}},
                  "system P, Q;");
    ASSERT_TRUE(s.composer);
    ASSERT_TRUE(s.document().findTemplate("C")->hasPrechart);
    s.composer->compose();
    const template_t& observer = *s.process("obsTA")->templ;
    std::vector<std::string> names;
    for (const location_t& l : observer.locations)
        names.push_back(l.uid.getName());
    EXPECT_EQ(names, (std::vector<std::string>{"lmin", "lmax", "Err"}));
    EXPECT_EQ(observer.init.getName(), "lmin");
}

TEST(Composer, AChartWithoutRegionsIsRefusedAtTheChart)
{
    Composition s("chan c;", {sender("P", "c!")}, {"C", {"P"}, -1, {}}, "system P;");
    ASSERT_TRUE(s.composer);
    try {
        s.composer->compose();
        FAIL() << "composed";
    } catch (const scenarios::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(scenarios::text::EMPTY_CHART) + "C");
        EXPECT_FALSE(e.getPosition() == position_t::unknown());
    }
}

}  // namespace

}  // namespace composer_test
