// The translator's readers of the chart and the model: successor regions of
// cuts, observer location names, guard negation, edge search, parameter
// instantiation, observed channels, commit guards and the collection of the
// model's synchronisations. Models are written as XML (the form that holds
// charts), loaded and compiled; results are printed back to model text.

#include "scenarios/translator.h"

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
namespace translator_chart_test {

namespace {

using namespace QOVA;
using namespace scenario_testing;

// ---- fixture -----------------------------------------------------------------------

/** A loaded and compiled model with a translator over it whose chart is the
 * chart template and whose regions are the chart's regions. */
struct ChartModel
{
    std::unique_ptr<model_testing::Model> model;
    std::unique_ptr<Translator> translator;

    ChartModel(const std::string& declarations, const std::vector<TemplateText>& templates, const ChartText& chart,
          const std::string& system)
    {
        model = model_testing::compileXML(modelXml(declarations, templates, chart, system));
        if (!model)
            return;
        template_t* c = model->document->findTemplate(chart.name);
        EXPECT_NE(c, nullptr);
        translator = std::make_unique<Translator>(*model->document, model->compiler.get(), c, model->system);
        translator->regions = c->getSimregions();
    }

    Document& document() { return *model->document; }
    template_t& templ(const std::string& name) { return *model->document->findTemplate(name); }
    instance_t& process(const std::string& name)
    {
        for (instance_t& p : model->document->processes)
            if (p.uid.getName() == name)
                return p;
        throw std::logic_error("no process " + name);
    }
    std::vector<std::string> negatedTexts() const
    {
        std::vector<std::string> texts;
        for (const expression_t& e : translator->negatedGuards)
            texts.push_back(e.toString());
        return texts;
    }
};

std::vector<int32_t> numbers(const std::vector<simregion_t>& regions)
{
    std::vector<int32_t> result;
    for (const simregion_t& r : regions)
        result.push_back(r.nr);
    return result;
}

TemplateText idle(const std::string& name)
{
    return {name, "", {"A"}, {}, {}};
}

// ---- successor regions -------------------------------------------------------------

/** Four lines A, B, C, D (templates P, Q, R, S); the prechart ends at y 20.
 * Regions, numbered messages first, then lone conditions, then lone updates:
 *   0  message a0 A->B at 10 (prechart)
 *   1  message a1 B->C at 40
 *   2  message a2 C->A at 60
 *   3  hot condition x < 3 on A at 30
 *   4  update x = 1 on A at 50
 *   5  update y = 0 on D at 35
 * Per line, by y: A: 0 3 4 2;  B: 0 1;  C: 1 2;  D: 5. */
ChartModel regionChart()
{
    ChartText chart{"C", {"P", "Q", "R", "S"}, 20,
                    {{0, 1, 10, "a0"}, {1, 2, 40, "a1"}, {2, 0, 60, "a2"}},
                    {{{0}, 30, true, "x < 3"}},
                    {{0, 50, "x = 1"}, {3, 35, "y = 0"}}};
    return ChartModel("chan a0, a1, a2; int x, y;", {idle("P"), idle("Q"), idle("R"), idle("S")}, chart,
                 "system P, Q, R, S;");
}

TEST(TranslatorChart, NextRegionsFollowTheLinesPrechartFirstAndLocalRegionsBeforeMessages)
{
    ChartModel s = regionChart();
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    ASSERT_EQ(t.regions.size(), 6u);
    EXPECT_EQ(t.regions[3].condition->label.toString(), "x < 3");
    EXPECT_EQ(t.regions[5].update->label.toString(), "y = 0");

    struct Case
    {
        std::vector<int32_t> cut;
        std::vector<int32_t> next;
        const char* why;
    };
    const Case cases[] = {
        // First regions per line: 0 (A, B), 1 (C), 5 (D). 1 stands behind 0
        // on B; 5 is in the main chart while 0 is in the prechart.
        {{}, {0}, "only the prechart"},
        // A: 3, B: 1, C: 1, D: 5; 1 is a message, 3 and 5 are local.
        {{0}, {3, 5}, "condition and update before the enabled message"},
        {{0, 3}, {4, 5}, "update before the enabled message"},
        {{0, 3, 5}, {4}, "the last local region"},
        // A: 2, B: 1, C: 1 2; 2 stands behind 1 on C.
        {{0, 3, 4, 5}, {1}, "a region behind a remaining one is not yielded"},
        {{0, 1, 3, 4, 5}, {2}, "the last message"},
        {{0, 1, 2, 3, 4, 5}, {}, "the whole chart"},
    };
    for (const Case& c : cases) {
        cut_t cut;
        for (int32_t nr : c.cut)
            cut.add(t.regions[static_cast<std::size_t>(nr)]);
        EXPECT_EQ(numbers(t.nextRegions(cut)), c.next) << c.why;
    }
}

TEST(TranslatorChart, CommitBeforeLocalRegionCommitsTheSourceOnlyForALocalFirstRegion)
{
    ChartModel s = regionChart();
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    t.lscProcBegin("Obs", true, "", "");
    for (const char* name : {"lpmin", "id1", "id2", "id3"})
        t.procState(name, false, false);
    template_t& obs = *t.getCurrentTemplate();

    cut_t afterPrechart;
    afterPrechart.add(t.regions[0]);
    const std::vector<simregion_t> next = t.nextRegions(afterPrechart);  // regions 3 and 5
    t.commitBeforeLocalRegion(t.regions[5], 1, next);  // not the first of next
    t.commitBeforeLocalRegion(t.regions[3], 2, next);  // first, a condition alone
    const std::vector<simregion_t> message{t.regions[1]};
    t.commitBeforeLocalRegion(t.regions[1], 3, message);  // first, but a message
    t.procEnd();

    std::vector<bool> committed;
    for (const location_t& l : obs.locations)
        committed.push_back(l.uid.getType().is(COMMITTED));
    EXPECT_EQ(committed, (std::vector<bool>{false, false, true, false}));
    EXPECT_FALSE(s.document().hasErrors());
}

// ---- location names ----------------------------------------------------------------

TEST(TranslatorChart, LocationNamesFollowTheRecordedNumbers)
{
    ChartModel s = regionChart();  // a chart with a prechart
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    t.lscProcBegin("Obs", true, "", "");
    int32_t n = -1;
    EXPECT_EQ(t.newLocationName(false, false, n), "id0");
    EXPECT_EQ(n, 0);
    for (const char* name : {"lpmin", "id1", "id2"})
        t.procState(name, false, false);
    // Three locations: the next one is number 3.
    EXPECT_EQ(t.newLocationName(false, false, n), "id3");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(t.lminNumber, -1);
    EXPECT_EQ(t.lmaxNumber, -1);
    EXPECT_EQ(t.newLocationName(true, false, n), "lmin");
    EXPECT_EQ(t.lminNumber, 3);
    EXPECT_EQ(t.newLocationName(true, true, n), "lmax");  // final wins
    EXPECT_EQ(t.lmaxNumber, 3);
    EXPECT_EQ(t.lminNumber, 3);
    t.procEnd();

    t.lminNumber = 0;
    t.lmaxNumber = 4;
    t.errNumber = 5;
    EXPECT_EQ(t.locationName(0), "lpmin");  // the prechart start, though lminNumber is 0
    EXPECT_EQ(t.locationName(4), "lmax");
    EXPECT_EQ(t.locationName(5), "Err");
    EXPECT_EQ(t.locationName(7), "id7");
    t.lminNumber = 2;
    EXPECT_EQ(t.locationName(2), "lmin");

    s.templ("C").hasPrechart = false;
    EXPECT_EQ(t.locationName(0), "lmin");
}

// ---- guard negation -------------------------------------------------------------------

/** One template whose edges carry the guards to negate, in order. */
ChartModel guardModel(const std::vector<std::string>& guards)
{
    TemplateText p{"P", "", {"A"}, {}, {}};
    for (const std::string& g : guards)
        p.edges.push_back({"A", "A", "", g, "", ""});
    ChartText chart{"C", {"P"}, -1, {}, {{{0}, 10, true, "x > 0"}}, {}};
    return ChartModel("int x, y; bool b;", {p}, chart, "system P;");
}

TEST(TranslatorChart, NegateGuardRecordsOneAlternativePerWayTheGuardFails)
{
    // not(l && r) = not l || not r: two alternatives.
    // not(l || r) = not l && not r: one alternative.
    // not((l1 && l2) || r) = (not l1 || not l2) && not r
    //                      = (not l1 && not r) || (not l2 && not r).
    struct Case
    {
        std::string guard;
        std::vector<std::string> recorded;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"x < 3 && y == 2", {"x >= 3", "y != 2"}, ""},
        {"x < 3 || y <= 4", {"x >= 3 && y > 4"}, "x >= 3 && y > 4"},
        {"x > 1", {"x <= 1"}, "x <= 1"},
        {"x >= 1 && (y != 2 && x <= 5)", {"x < 1", "y == 2", "x > 5"}, ""},
        {"x < 3 || y <= 4 || x == 1", {"x >= 3 && y > 4 && x != 1"}, "x >= 3 && y > 4 && x != 1"},
        {"x < 3 && y == 2 || y > 4", {"x >= 3 && y <= 4", "y != 2 && y <= 4"}, ""},
        // A negation is undone; a boolean variable is negated as a whole, so
        // that a condition over it still has a way to fail.
        {"!(x < 3)", {"x < 3"}, "x < 3"},
        {"!(x < 3 && y == 2)", {"x < 3 && y == 2"}, "x < 3 && y == 2"},
        {"b", {"!b"}, "!b"},
        {"b && x < 3", {"!b", "x >= 3"}, ""},
        // A true part cannot fail.
        {"x < 3 || true", {}, ""},
        {"true", {}, ""},
    };
    std::vector<std::string> guards;
    for (const Case& c : cases)
        guards.push_back(c.guard);
    ChartModel s = guardModel(guards);
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const expression_t guard = s.templ("P").edges[i].guard;
        ASSERT_FALSE(guard.empty()) << cases[i].guard;
        t.negatedGuards.clear();
        const expression_t result = t.negateGuard(guard, true);
        EXPECT_EQ(s.negatedTexts(), cases[i].recorded) << cases[i].guard;
        EXPECT_EQ(result.toString(), cases[i].result) << cases[i].guard;
    }
}

// Brute force: over every valuation of x, y and b in a small box, a guard is
// false exactly when one of its recorded alternatives is true.
TEST(TranslatorChart, RecordedAlternativesHoldExactlyWhenTheGuardFails)
{
    const std::vector<std::string> guards = {
        "x < 3 && y == 2",      "x < 3 || y <= 4",         "x >= 1 && (y != 2 && x <= 5)",
        "x < 3 && y == 2 || y > 4", "(x > 1 || y < 2) && (x == 4 || b)", "!(x < 3 && y == 2) || !b",
        "b && x < 3",           "x < 3 || true",           "!(x != 2 || y != 3)",
    };
    ChartModel s = guardModel(guards);
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    symbol_t x, y, b;
    ASSERT_TRUE(t.resolve("x", x) && t.resolve("y", y) && t.resolve("b", b));
    auto valueAt = [&](const expression_t& e, int32_t vx, int32_t vy, int32_t vb) {
        const expression_t closed = e.subst(x, expression_t::createConstant(vx))
                                        .subst(y, expression_t::createConstant(vy))
                                        .subst(b, expression_t::createConstant(vb));
        return s.model->compiler->evaluate(closed) != 0;
    };
    for (std::size_t i = 0; i < guards.size(); ++i) {
        const expression_t guard = s.templ("P").edges[i].guard;
        t.negatedGuards.clear();
        t.negateGuard(guard, true);
        for (int32_t vx = 0; vx <= 5; ++vx)
            for (int32_t vy = 0; vy <= 5; ++vy)
                for (int32_t vb = 0; vb <= 1; ++vb) {
                    bool someAlternative = false;
                    for (const expression_t& alternative : t.negatedGuards)
                        someAlternative = someAlternative || valueAt(alternative, vx, vy, vb);
                    ASSERT_EQ(someAlternative, !valueAt(guard, vx, vy, vb))
                        << guards[i] << " at x = " << vx << ", y = " << vy << ", b = " << vb;
                }
    }
}

// Each comparison kind negated alone, on an integer and on a clock: the negation of a
// bound holds exactly beyond it (x <= 3 fails at 4, not at 3), checked at the values around
// the bound, with both operand orders.
TEST(TranslatorChart, EveryComparisonIsNegatedIntoItsComplement)
{
    struct Case
    {
        std::string guard;
        std::string negated;
    };
    const std::vector<Case> cases = {
        {"x <= 3", "x > 3"}, {"x < 3", "x >= 3"},  {"x >= 3", "x < 3"},   {"x > 3", "x <= 3"},
        {"x == 3", "x != 3"}, {"x != 3", "x == 3"}, {"3 <= x", "3 > x"},   {"x <= y", "x > y"},
        {"c <= 3", "c > 3"},  {"c < 3", "c >= 3"},  {"c - d <= 2", "c - d > 2"},
    };
    std::vector<std::string> guards;
    for (const Case& c : cases)
        guards.push_back(c.guard);
    TemplateText p{"P", "", {"A"}, {}, {}};
    for (const std::string& g : guards)
        p.edges.push_back({"A", "A", "", g, "", ""});
    ChartText chart{"C", {"P"}, -1, {}, {{{0}, 10, true, "x > 0"}}, {}};
    ChartModel s("int x, y; clock c, d;", {p}, chart, "system P;");
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    symbol_t x, y;
    ASSERT_TRUE(t.resolve("x", x) && t.resolve("y", y));
    auto valueAt = [&](const expression_t& e, int32_t vx, int32_t vy) {
        const expression_t closed =
            e.subst(x, expression_t::createConstant(vx)).subst(y, expression_t::createConstant(vy));
        return s.model->compiler->evaluate(closed) != 0;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].guard);
        const expression_t guard = s.templ("P").edges[i].guard;
        ASSERT_FALSE(guard.empty());
        t.negatedGuards.clear();
        const expression_t negated = t.negateGuard(guard, true);
        EXPECT_EQ(negated.toString(), cases[i].negated);
        EXPECT_EQ(s.negatedTexts(), std::vector<std::string>{cases[i].negated});
        if (cases[i].guard[0] == 'c')
            continue;  // clocks are not evaluated here
        for (int32_t vx = 1; vx <= 5; ++vx)
            for (int32_t vy = 2; vy <= 4; ++vy)
                EXPECT_EQ(valueAt(negated, vx, vy), !valueAt(guard, vx, vy)) << "x = " << vx << ", y = " << vy;
    }
}

TEST(TranslatorChart, NegationOfAWideDisjunctionOfConjunctionsStaysSmall)
{
    // (x == 0 && y == 0) || ... || (x == 9 && y == 9): multiplied out, the
    // negation would have 2^10 alternatives. Past 256 the first nine disjuncts
    // are negated as a whole, leaving !(...) && x != 9 and !(...) && y != 9.
    std::string guard;
    for (int i = 0; i < 10; ++i)
        guard += (i > 0 ? " || " : "") + std::string("x == ") + std::to_string(i) + " && y == " + std::to_string(i);
    ChartModel s = guardModel({guard});
    ASSERT_TRUE(s.translator);
    s.translator->negateGuard(s.templ("P").edges[0].guard, true);
    const std::vector<std::string> texts = s.negatedTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("!(x == 0 && y == 0 || ", 0), 0u) << texts[0];
    EXPECT_TRUE(texts[0].ends_with("x == 8 && y == 8) && x != 9")) << texts[0];
    EXPECT_TRUE(texts[1].ends_with("x == 8 && y == 8) && y != 9")) << texts[1];
}

TEST(TranslatorChart, NegatedComparisonsShareTheOperandsAndNothingIsRecordedWithoutRecord)
{
    ChartModel s = guardModel({"x < 3"});
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    const expression_t guard = s.templ("P").edges[0].guard;
    const expression_t negated = t.negateGuard(guard, false);
    EXPECT_EQ(negated.toString(), "x >= 3");
    EXPECT_TRUE(t.negatedGuards.empty());
    EXPECT_TRUE(negated.get(0).sameData(guard.get(0)));
    EXPECT_TRUE(negated.get(1).sameData(guard.get(1)));
    EXPECT_EQ(negated.getType().getKind(), guard.getType().getKind());
    EXPECT_EQ(guard.toString(), "x < 3");  // the guard itself is left alone
    EXPECT_TRUE(t.negateGuard(expression_t(), true).empty());
    EXPECT_TRUE(t.negatedGuards.empty());
}

// ---- edge search -----------------------------------------------------------------------

TEST(TranslatorChart, HasEdgeWantsAnEqualSynchronisationUnderTheGuardOne)
{
    ChartText chart{"C", {"P"}, -1, {}, {{{0}, 10, true, "x > 0"}}, {}};
    ChartModel s("chan c; int x;", {idle("P")}, chart, "system P;");
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    symbol_t c, x;
    ASSERT_TRUE(t.resolve("c", c));
    ASSERT_TRUE(t.resolve("x", x));
    const expression_t receive = expression_t::createSync(expression_t::createIdentifier(c), 0);
    const expression_t send = expression_t::createSync(expression_t::createIdentifier(c), 1);

    t.lscProcBegin("Obs", true, "", "");
    t.procState("A", false, false);
    t.procState("B", false, false);
    t.procState("C", false, false);
    auto edge = [&](const char* from, const char* to, expression_t guard, expression_t sync) {
        t.procEdgeBegin(from, to, false, "");
        edge_t* e = t.getCurrentEdge();
        if (!guard.empty())
            e->guard = guard;
        e->sync = sync;
        t.procEdgeEnd(nullptr, nullptr);
    };
    edge("A", "B", expression_t::createBinary(GT, expression_t::createIdentifier(x),
                                              expression_t::createConstant(1)),
         receive);                                       // c? under x > 1
    edge("A", "B", expression_t(), expression_t());      // no synchronisation, guard 1
    edge("B", "A", expression_t(), receive);             // c? under 1
    edge("B", "C", expression_t::createConstant(0), receive);  // c? under 0

    EXPECT_TRUE(t.hasEdge("A", "B", expression_t()));
    EXPECT_FALSE(t.hasEdge("A", "B", receive));  // x > 1 is not the guard 1
    EXPECT_TRUE(t.hasEdge("B", "A", receive.deepClone()));
    EXPECT_FALSE(t.hasEdge("B", "A", send));
    EXPECT_FALSE(t.hasEdge("B", "C", receive));
    EXPECT_TRUE(t.hasEdge("B", "C", expression_t()));
    EXPECT_FALSE(t.hasEdge("A", "C", expression_t()));
    EXPECT_THROW(
        {
            try {
                t.hasEdge("A", "nowhere", expression_t());
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Unresolved symbol");
                throw;
            }
        },
        std::logic_error);
    EXPECT_THROW(t.hasEdge("nowhere", "A", expression_t()), std::logic_error);
    t.procEnd();
}

// ---- parameter instantiation and observed channels -----------------------------------

/** T(const int id) sends on c[id] and c[1]; U(chan &out) sends on out;
 * T2 = T(2), TN = T(N - 1) with N = 3, U1 = U(e). The chart observes d[3]
 * and e. */
ChartModel channelModel()
{
    TemplateText t{"T", "const int id", {"A"}, {}, {{"A", "A", "", "", "c[id]!", ""}, {"A", "A", "", "", "c[1]!", ""}}};
    TemplateText u{"U", "chan &out", {"A"}, {}, {{"A", "A", "", "", "out!", ""}}};
    ChartText chart{"C", {"T2", "U1"}, -1, {{0, 1, 10, "d[3]"}, {1, 0, 20, "e"}}, {}, {}};
    return ChartModel("const int N = 3; chan c[4], d[4], e, f, g[4];", {t, u}, chart,
                 "T2 = T(2); TN = T(N - 1); U1 = U(e);\nsystem T2, TN, U1;");
}

TEST(TranslatorChart, InstantiatedCopiesCarryTheArgumentsOfTheProcess)
{
    ChartModel s = channelModel();
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    const expression_t byId = s.templ("T").edges[0].sync;
    const expression_t fixed = s.templ("T").edges[1].sync;
    EXPECT_EQ(t.instantiatedCopy(byId, s.process("T2")).toString(), "c[2]!");
    EXPECT_EQ(t.instantiatedCopy(byId, s.process("TN")).toString(), "c[2]!");  // N - 1 evaluated
    EXPECT_EQ(t.instantiatedCopy(fixed, s.process("T2")).toString(), "c[1]!");
    EXPECT_EQ(byId.toString(), "c[id]!");  // the template keeps its text

    // In place on the expression given.
    expression_t channel = byId.get(0).deepClone();
    t.instantiateParameters(channel, s.process("T2"));
    EXPECT_EQ(channel.toString(), "c[2]");
    expression_t none;
    t.instantiateParameters(none, s.process("T2"));
    EXPECT_TRUE(none.empty());

    // A channel passed by reference becomes the channel it is bound to.
    EXPECT_EQ(t.instantiatedCopy(s.templ("U").edges[0].sync, s.process("U1")).toString(), "e!");
}

TEST(TranslatorChart, ObservedChannelsMatchAnyIndexOfAnObservedArray)
{
    ChartModel s = channelModel();
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    symbol_t d, e, f, g;
    ASSERT_TRUE(t.resolve("d", d) && t.resolve("e", e) && t.resolve("f", f) && t.resolve("g", g));
    auto element = [](const symbol_t& array, int32_t i) {
        return expression_t::createBinary(ARRAY, expression_t::createIdentifier(array),
                                          expression_t::createConstant(i));
    };
    EXPECT_TRUE(t.isObservedChannel(element(d, 0)));  // the chart has d[3]
    EXPECT_TRUE(t.isObservedChannel(element(d, 3)));
    EXPECT_TRUE(t.isObservedChannel(expression_t::createIdentifier(e)));
    EXPECT_FALSE(t.isObservedChannel(expression_t::createIdentifier(f)));
    EXPECT_FALSE(t.isObservedChannel(element(g, 3)));  // same index, another array
}

// ---- commit guards ---------------------------------------------------------------------

/** M sends from its committed location A; the chart observes go and c_o. */
ChartModel commitModel(const std::string& extraDeclarations)
{
    TemplateText m{"M",
                   "",
                   {"A", "B"},
                   {"A"},
                   {
                       {"A", "B", "", "g", "go!", ""},   // 0: observed, committed send
                       {"A", "B", "", "", "go!", ""},    // 1: the same without guard
                       {"A", "B", "", "", "c_o!", ""},   // 2: on a channel copy
                       {"A", "B", "", "", "other!", ""}, // 3: not observed
                       {"B", "A", "", "", "go!", ""},    // 4: not from a committed location
                       {"A", "B", "", "", "go?", ""},    // 5: a receive
                   }};
    TemplateText n{"N", "", {"A"}, {}, {{"A", "A", "", "", "go?", ""}, {"A", "A", "", "", "c_o?", ""}}};
    ChartText chart{"C", {"M", "N"}, -1, {{0, 1, 10, "go"}, {0, 1, 20, "c_o"}}, {}, {}};
    return ChartModel("chan go, c_o, other; bool g; int x;" + extraDeclarations, {m, n}, chart, "system M, N;");
}

TEST(TranslatorChart, CommitGuardsHoldBackCommittedObservedSendsAndTheObserverRaisesTheFlag)
{
    ChartModel s = commitModel("");
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;

    // An observer with a committed location K: into K raises the flag, out of
    // K lowers it (after the update already there), elsewhere nothing.
    t.lscProcBegin("Obs", true, "", "");
    for (const char* name : {"I", "K", "J"})
        t.procState(name, false, false);
    t.procStateCommit("K");
    for (auto [from, to] : {std::pair{"I", "K"}, std::pair{"K", "J"}, std::pair{"J", "I"}}) {
        t.procEdgeBegin(from, to, false, "");
        t.procEdgeEnd(nullptr, nullptr);
    }
    template_t* obs = t.getCurrentTemplate();
    t.procEnd();
    symbol_t x;
    ASSERT_TRUE(t.resolve("x", x));
    obs->edges[1].assign = expression_t::createBinary(ASSIGN, expression_t::createIdentifier(x),
                                                      expression_t::createConstant(1));
    t.observerInstance = obs;

    t.addCommitGuards();

    EXPECT_EQ(t.nxtCmtName, "nxtCmt");
    const variable_t& flag = s.document().globals.variables.back();
    EXPECT_EQ(flag.uid.getName(), "nxtCmt");
    EXPECT_TRUE(flag.uid.getType().is(BOOL));
    EXPECT_EQ(flag.init.getValue(), 0);

    std::vector<std::string> updates;
    for (const edge_t& e : obs->edges)
        updates.push_back(e.assign.toString());
    EXPECT_EQ(updates, (std::vector<std::string>{"nxtCmt = true", "x = 1, nxtCmt = false", "1"}));

    std::vector<std::string> guards;
    for (const edge_t& e : s.templ("M").edges)
        guards.push_back(e.guard.toString());
    EXPECT_EQ(guards, (std::vector<std::string>{"g && !nxtCmt", "!nxtCmt", "1", "1", "1", "1"}));
    for (const edge_t& e : s.templ("N").edges)
        EXPECT_EQ(e.guard.toString(), "1");
    EXPECT_FALSE(s.document().hasErrors());
}

TEST(TranslatorChart, CommitGuardsUseTheFlagNameTheDeclarationChose)
{
    ChartModel s = commitModel(" bool nxtCmt;");
    ASSERT_TRUE(s.translator);
    Translator& t = *s.translator;
    t.addCommitGuards();  // no observer yet: only the model's edges change
    EXPECT_EQ(t.nxtCmtName, "nxtCmt_o");
    EXPECT_EQ(s.templ("M").edges[0].guard.toString(), "g && !nxtCmt_o");
}

// ---- synchronisation collection ----------------------------------------------------------

TEST(TranslatorChart, CollectSyncsKeepsTheFirstSynchronisationOfEveryChannelText)
{
    // S: c[i]! for i in 0..2, then c[1]? and d!; R: d? and e[k]! with the
    // plain int k, whose values are cut to the indices of e (0..1); T(2):
    // c[id]! gives c[2]!, which is there already.
    TemplateText sender{"S",
                        "",
                        {"A"},
                        {},
                        {{"A", "A", "i : int[0,2]", "", "c[i]!", ""},
                         {"A", "A", "", "", "c[1]?", ""},
                         {"A", "A", "", "", "d!", ""}}};
    TemplateText receiver{"R", "", {"A"}, {}, {{"A", "A", "", "", "d?", ""}, {"A", "A", "", "", "e[k]!", ""}}};
    TemplateText t{"T", "const int id", {"A"}, {}, {{"A", "A", "", "", "c[id]!", ""}}};
    ChartText chart{"C", {"S", "R"}, -1, {{0, 1, 10, "d"}}, {}, {}};
    ChartModel s("chan c[3], d, e[2]; int k;", {sender, receiver, t}, chart, "T2 = T(2);\nsystem S, R, T2;");
    ASSERT_TRUE(s.translator);
    std::vector<std::string> texts;
    for (const expression_t& e : s.translator->collectSyncs())
        texts.push_back(e.toString());
    EXPECT_EQ(texts, (std::vector<std::string>{"c[0]!", "c[1]!", "c[2]!", "d!", "e[0]!", "e[1]!"}));
}

}  // namespace

}  // namespace translator_chart_test
