// Templates, locations, branch points and edges built by the document builder.

#include "qova/builders/document_builder_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

using DocumentBuilderTemplates = DocumentBuilderTest;

// Feeds the document builder the call sequences of a parser and checks the templates they leave in
// the document. Operands are pushed first, and the next label, location or type call consumes
// them. Calls run in batches under act, whose range reappears in symbol positions and error texts.
// After a batch, expectBalanced shows that no expression or type was left behind: one open scope
// means just the globals, two means a template is open as well. The table of error cases and the
// tests after it check that refused or unfinished calls also leave this balance intact.
TEST_F(DocumentBuilderTemplates, TemplateWithLocationsEdgesAndLabels)
{
    global("x", type_t::createPrimitive(CLOCK));
    global("c", type_t::createPrimitive(CHANNEL));
    // Parameters are declared before the template opens. lscProcBegin takes them over, which
    // empties the builder's parameter frame and gives P its single parameter id.
    intParameters({"id"});
    act(5, 9, [](auto& b) { b.lscProcBegin("P", true, "", ""); });
    EXPECT_TRUE(builder.getParameterFrame().empty());
    expectBalanced(2);
    // A { x < 5 }, B, C with a rate, a branch point, committed and urgent marks.
    act(11, 19, [](auto& b) {
        // Expressions are built in postfix order: x and 5 are pushed, LT joins them into x < 5,
        // and procState takes the result as the invariant because its first flag is true.
        b.exprId("x");
        b.exprNar(5);
        b.exprBinary(LT);
        b.procState("A", true, false);
    });
    act(21, 22, [](auto& b) { b.procState("B", false, false); });
    act(23, 29, [](auto& b) {
        // The flags are reversed for C: the second one is true, so the 3 is taken as the
        // exponential rate and the invariant stays empty.
        b.exprNar(3);
        b.procState("C", false, true);
    });
    act(30, 31, [](auto& b) { b.procBranchpoint("bp"); });
    // These calls refer to locations by name, so they must follow procState. They change the kind
    // of the location's type: B becomes COMMITTED and C becomes URGENT, while A keeps LOCATION.
    act([](auto& b) { b.procStateCommit("B"); });
    act([](auto& b) { b.procStateUrgent("C"); });
    act([](auto& b) { b.procStateInit("A"); });
    // A -> B { guard x > 2; sync c!; assign x = 0; }
    act(40, 60, [](auto& b) {
        b.procEdgeBegin("A", "B", true, "act");
        // Each label call uses up the expression finished just before it, so x > 2 is gone from
        // the stack before c is pushed for the synchronisation.
        b.exprId("x");
        b.exprNar(2);
        b.exprBinary(GT);
        b.procGuard();
        b.exprId("c");
        b.procSync(1);
        b.exprId("x");
        b.exprNar(0);
        b.exprAssignment(ASSIGN);
        b.procUpdate();
        b.procEdgeEnd("A", "B");
    });
    // B -> bp without labels, bp -> C uncontrollable with a probability.
    act(61, 70, [](auto& b) {
        // No label call comes between begin and end, so this edge shows the default labels. The
        // null action name must be accepted without an error.
        b.procEdgeBegin("B", "bp", true, nullptr);
        b.procEdgeEnd("B", "bp");
    });
    act(71, 80, [](auto& b) {
        b.procEdgeBegin("bp", "C", false, nullptr);
        b.exprNar(4);
        b.procProb();
        b.procEdgeEnd("bp", "C");
    });
    // Three finished edges must leave just the global and template scopes open; the names of an
    // edge's select do not outlive the edge.
    expectBalanced(2);
    act(81, 82, [](auto& b) { b.procEnd(); });
    expectBalanced(1);
    EXPECT_EQ(builder.getCurrentTemplate(), nullptr);
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());

    template_t* p = templ("P");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isTA);
    // The template symbol keeps the range that was set when lscProcBegin ran, here 5 to 9.
    EXPECT_EQ(p->uid.getPosition().start, 5u);
    ASSERT_EQ(p->parameters.getSize(), 1u);
    EXPECT_EQ(p->parameters[0].getName(), "id");
    // ASSERT stops the test on a wrong count, since the indexing below would otherwise read past
    // the end of the list.
    ASSERT_EQ(p->locations.size(), 3u);
    EXPECT_EQ(text(p->locations[0].invariant), "x < 5");
    EXPECT_TRUE(p->locations[0].exponentialRate.empty());
    EXPECT_EQ(p->locations[0].uid.getPosition().start, 11u);
    EXPECT_TRUE(p->locations[1].invariant.empty());
    EXPECT_EQ(text(p->locations[2].exponentialRate), "3");
    EXPECT_TRUE(p->locations[2].invariant.empty());
    EXPECT_EQ(p->init, p->locations[0].uid);
    EXPECT_EQ(p->locations[1].uid.getType().getKind(), COMMITTED);
    EXPECT_EQ(p->locations[2].uid.getType().getKind(), URGENT);
    EXPECT_EQ(p->locations[0].uid.getType().getKind(), LOCATION);
    ASSERT_EQ(p->branchpoints.size(), 1u);
    EXPECT_EQ(p->branchpoints[0].uid.getType().getKind(), BRANCHPOINT);

    ASSERT_EQ(p->edges.size(), 3u);
    const edge_t& e0 = p->edges[0];
    // Edge ends are pointers into the template's own lists, so they are compared by address. A
    // location end is found in src or dst, a branch point end in srcb or dstb.
    EXPECT_EQ(e0.src, &p->locations[0]);
    EXPECT_EQ(e0.dst, &p->locations[1]);
    EXPECT_TRUE(e0.control);
    EXPECT_EQ(e0.actname, "act");
    EXPECT_EQ(text(e0.guard), "x > 2");
    EXPECT_EQ(text(e0.sync), "c!");
    EXPECT_EQ(text(e0.assign), "x = 0");
    // This edge had a guard, a synchronisation and an update but no procProb call, so its
    // probability is the default 1.
    EXPECT_EQ(text(e0.prob), "1");
    // Missing labels: the constant 1, no synchronisation.
    const edge_t& e1 = p->edges[1];
    EXPECT_EQ(e1.dstb, &p->branchpoints[0]);
    EXPECT_EQ(text(e1.guard), "1");
    EXPECT_EQ(text(e1.assign), "1");
    EXPECT_EQ(text(e1.prob), "1");
    EXPECT_TRUE(e1.sync.empty());
    const edge_t& e2 = p->edges[2];
    EXPECT_EQ(e2.srcb, &p->branchpoints[0]);
    EXPECT_FALSE(e2.control);
    EXPECT_EQ(text(e2.prob), "4");
    // The select frame of an edge sees the template's names.
    symbol_t found;
    EXPECT_TRUE(e0.select.resolve("id", found));
}

// Adds one self loop on A per synchronisation kind to the same template and reads the newest
// through edges.back(), so edges of earlier rounds do not disturb the check.
TEST_F(DocumentBuilderTemplates, SynchronisationKinds)
{
    global("c", type_t::createPrimitive(CHANNEL));
    openTemplate("P", {"A"});
    // The number passed to procSync selects the form: 0 receives, 1 sends, and 2 names the channel
    // with no mark.
    const std::vector<std::pair<int32_t, std::string>> cases = {{0, "c?"}, {1, "c!"}, {2, "c"}};
    for (const auto& [kind, expected] : cases) {
        // A structured binding cannot be captured by its plain name before C++20, so the init
        // capture makes a copy under the same name.
        act([kind = kind](auto& b) {
            b.procEdgeBegin("A", "A", true, "");
            b.exprId("c");
            b.procSync(kind);
            b.procEdgeEnd("A", "A");
        });
        ASSERT_FALSE(templ("P")->edges.empty());
        EXPECT_EQ(templ("P")->edges.back().sync.getSync(), kind);
        EXPECT_EQ(text(templ("P")->edges.back().sync), expected);
    }
    expectBalanced(2);
}

// A location's labels land by their kind, whatever order they were read in.
TEST_F(DocumentBuilderTemplates, LocationLabelsAssignedByKind)
{
    global("x", type_t::createPrimitive(CLOCK));
    openTemplate("P", {});
    // Rate read before the invariant.
    act([](auto& b) {
        // Without labels the stack order decides, invariant below and rate on top, as for D
        // further down. Here the 7 lies below x <= 4, so just the kinds given through
        // locationLabel can put both in their places.
        b.exprNar(7);
        b.locationLabel(LocationLabel::EXPONENTIAL_RATE);
        b.exprId("x");
        b.exprNar(4);
        b.exprBinary(LE);
        b.locationLabel(LocationLabel::INVARIANT);
        b.procState("A", true, true);
    });
    // Invariant before the rate.
    act([](auto& b) {
        b.exprId("x");
        b.exprNar(4);
        b.exprBinary(LE);
        b.locationLabel(LocationLabel::INVARIANT);
        b.exprNar(7);
        b.locationLabel(LocationLabel::EXPONENTIAL_RATE);
        b.procState("B", true, true);
    });
    // Only a rate; and the model-text order on the stack.
    act([](auto& b) {
        b.exprNar(7);
        b.locationLabel(LocationLabel::EXPONENTIAL_RATE);
        b.procState("C", false, true);
        // D is given no labels, so it falls back to stack order. This also shows that the label
        // used for C does not linger and affect the next location.
        b.exprId("x");
        b.exprNar(4);
        b.exprBinary(LE);
        b.exprNar(7);
        b.procState("D", true, true);
    });
    expectBalanced(2);
    const template_t* p = templ("P");
    ASSERT_EQ(p->locations.size(), 4u);
    for (const location_t& l : p->locations) {
        SCOPED_TRACE(l.uid.getName());
        EXPECT_EQ(text(l.exponentialRate), "7");
        // C was given just a rate, so its invariant must be empty; the three other locations must
        // agree although their labels were supplied in different ways.
        EXPECT_EQ(text(l.invariant), l.uid.getName() == "C" ? "<empty>" : "x <= 4");
    }
}

/** One error case of the template operations: calls inside an open
 * template P with locations A and B (and globals v, x), then the expected
 * errors and warnings. */
struct TemplateErrorCase
{
    // Becomes part of the generated test name, so it must be unique and consist of letters and
    // digits.
    const char* name;
    // Run as one batch: a TypeException thrown by a call ends it, and the calls after that one are
    // skipped. Several errors in one case therefore need calls that report and return.
    std::function<void(DocumentBuilder&)> calls;
    // Compared as a whole and in order, so an extra, missing or swapped report fails the case.
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

class DocumentBuilderTemplateErrors : public DocumentBuilderTest,
                                      public ::testing::WithParamInterface<TemplateErrorCase>
{};

// Runs one row of the table in a fresh document. The balance is checked twice: with the template
// still open, to catch operands or scopes left by the failing calls, and after procEnd, to show
// that the template can still be closed normally.
TEST_P(DocumentBuilderTemplateErrors, ReportsAtRangeAndStaysBalanced)
{
    global("v", type_t::createPrimitive(INT));
    global("x", type_t::createPrimitive(CLOCK));
    openTemplate("P", {"A", "B"});
    act(100, 110, GetParam().calls);
    EXPECT_EQ(errors(), GetParam().errors);
    EXPECT_EQ(warnings(), GetParam().warnings);
    expectBalanced(2);
    act([](auto& b) { b.procEnd(); });
    expectBalanced(1);
}

// Pushes both bounds, lower first, and lets typeBoundedInt turn them into a single type on the
// type stack, ready for procSelect.
void boundedIntType(DocumentBuilder& b, int32_t lower, int32_t upper)
{
    b.exprNar(lower);
    b.exprNar(upper);
    b.typeBoundedInt(0);
}

/** Full edge A -> B with guard, sync, update, probability and a select. */
void labelledEdge(DocumentBuilder& b, const char* source, const char* target)
{
    b.procEdgeBegin(source, target, true, "");
    // Each kind of label is used once. When the edge was refused, the label calls must still
    // consume their type or expression, or the balance check would find leftovers.
    boundedIntType(b, 0, 3);
    b.procSelect("i");
    b.exprTrue();
    b.procGuard();
    b.exprId("v");
    b.procSync(2);
    b.exprNar(9);
    b.procUpdate();
    b.exprNar(2);
    b.procProb();
    b.procEdgeEnd(source, target);
}

// The range in the expected texts is the one under which the driver runs each row's calls.
const TemplateErrorCase templateErrorCases[] = {
    {"CommitOnUrgent",
     [](auto& b) {
         // The first mark succeeds and the second is refused with one error. The next row swaps
         // the calls to show that the order does not matter.
         b.procStateUrgent("A");
         b.procStateCommit("A");
     },
     {"$States_cannot_be_committed_and_urgent_at_the_same_time@100-110"},
     {}},
    {"UrgentOnCommitted",
     [](auto& b) {
         b.procStateCommit("A");
         b.procStateUrgent("A");
     },
     {"$States_cannot_be_committed_and_urgent_at_the_same_time@100-110"},
     {}},
    {"CommitOnVariable", [](auto& b) { b.procStateCommit("v"); }, {"$Location_expected@100-110"}, {}},
    {"UrgentOnUnknown", [](auto& b) { b.procStateUrgent("nope"); }, {"$Location_expected@100-110"}, {}},
    {"InitOnUnknown", [](auto& b) { b.procStateInit("nope"); }, {"$Location_expected@100-110"}, {}},
    {"DuplicateLocation", [](auto& b) { b.procState("A", false, false); },
     {"$Duplicate_definition_of A@100-110"}, {}},
    {"DuplicateLocationWithLabels",
     [](auto& b) {
         // The name B is taken, yet the invariant and the rate are already on the stack. The
         // refused procState must still remove both.
         b.exprTrue();
         b.exprNar(1);
         b.procState("B", true, true);
     },
     {"$Duplicate_definition_of B@100-110"},
     {}},
    {"DuplicateBranchpoint", [](auto& b) { b.procBranchpoint("A"); }, {"$Duplicate_definition_of A@100-110"}, {}},
    {"UnknownSource", [](auto& b) { labelledEdge(b, "nope", "B"); },
     {"$No_such_location_or_branchpoint_(source)@100-110"}, {}},
    {"VariableAsTarget", [](auto& b) { labelledEdge(b, "A", "v"); },
     {"$No_such_location_or_branchpoint_(destination)@100-110"}, {}},
    {"LabelsOutsideEdge",
     [](auto& b) {
         // No edge is open, so each of the five label calls gives its own error. Each must also
         // drop its operand, including the type pushed for the select.
         boundedIntType(b, 0, 3);
         b.procSelect("i");
         b.exprTrue();
         b.procGuard();
         b.exprId("v");
         b.procSync(1);
         b.exprNar(1);
         b.procUpdate();
         b.exprNar(1);
         b.procProb();
     },
     {"Must be declared inside of an edge@100-110", "Must be declared inside of an edge@100-110",
      "Must be declared inside of an edge@100-110", "Must be declared inside of an edge@100-110",
      "Must be declared inside of an edge@100-110"},
     {}},
    {"SelectConstantIntWithoutRange",
     [](auto& b) {
         b.procEdgeBegin("A", "B", true, "");
         // A const int is an integer, but it has no bounds to choose from, so it is refused with a
         // different message than bool or clock.
         b.typeInt(prefix::CONST);
         b.procSelect("i");
         b.procEdgeEnd("A", "B");
     },
     {"$Range_expected@100-110"},
     {}},
    {"SelectBoolAndClock",
     [](auto& b) {
         b.procEdgeBegin("A", "B", true, "");
         // Two bad selects on one edge give two errors, so the first one neither ends the edge nor
         // stops the calls that follow.
         b.typeBool(0);
         b.procSelect("i");
         b.typeClock(0);
         b.procSelect("j");
         b.procEdgeEnd("A", "B");
     },
     {"$Scalar_set_or_integer_expected@100-110", "$Scalar_set_or_integer_expected@100-110"},
     {}},
    {"SelectShadowsVariable",
     [](auto& b) {
         b.procEdgeBegin("A", "B", true, "");
         // A select may hide the global v: the edge stands and just a warning is given.
         boundedIntType(b, 0, 1);
         b.procSelect("v");
         b.procEdgeEnd("A", "B");
     },
     {},
     {"v $shadows_a_variable@100-110"}},
    {"EdgeNeverEnded",
     [](auto& b) {
         // The first edge is left open with an unused expression. Starting the second must discard
         // both without a report, and the stacks must be empty once the second edge ends.
         b.procEdgeBegin("A", "B", true, "");
         b.exprTrue();
         b.procEdgeBegin("B", "A", true, "");
         b.procEdgeEnd("B", "A");
     },
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DocumentBuilderTemplateErrors, ::testing::ValuesIn(templateErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed edge's labels must not land on the edge made before it.
TEST_F(DocumentBuilderTemplates, FailedEdgeLeavesEarlierEdgeAlone)
{
    global("v", type_t::createPrimitive(CHANNEL));
    openTemplate("P", {"A", "B"});
    // This edge has no labels of its own, so a label that strayed onto it would replace a default
    // and show up in the checks below.
    act([](auto& b) {
        b.procEdgeBegin("A", "B", true, "");
        b.procEdgeEnd("A", "B");
    });
    // One edge fails at its source and the other at its target. Different ranges tell the two
    // reports apart.
    act(50, 60, [](auto& b) { labelledEdge(b, "nope", "B"); });
    act(70, 80, [](auto& b) { labelledEdge(b, "A", "nope"); });
    EXPECT_EQ(errors(), (std::vector<std::string>{"$No_such_location_or_branchpoint_(source)@50-60",
                                                  "$No_such_location_or_branchpoint_(destination)@70-80"}));
    const template_t* p = templ("P");
    ASSERT_EQ(p->edges.size(), 1u);
    EXPECT_EQ(text(p->edges[0].guard), "1");
    EXPECT_EQ(text(p->edges[0].assign), "1");
    EXPECT_EQ(text(p->edges[0].prob), "1");
    EXPECT_TRUE(p->edges[0].sync.empty());
    EXPECT_TRUE(p->edges[0].select.empty());
    // A refused edge must not stay current, nor may the earlier one become current again.
    EXPECT_EQ(builder.getCurrentEdge(), nullptr);
    expectBalanced(2);
}

TEST_F(DocumentBuilderTemplates, LabelsAfterEdgeEndAreOutsideEdge)
{
    openTemplate("P", {"A"});
    act([](auto& b) {
        b.procEdgeBegin("A", "A", true, "");
        b.procEdgeEnd("A", "A");
    });
    // The edge is already finished, so this guard is reported and dropped: the edge keeps its
    // default 1 instead of 5.
    act(30, 31, [](auto& b) {
        b.exprNar(5);
        b.procGuard();
    });
    EXPECT_EQ(errors(), std::vector<std::string>{"Must be declared inside of an edge@30-31"});
    EXPECT_EQ(text(templ("P")->edges[0].guard), "1");
    expectBalanced(2);
}

TEST_F(DocumentBuilderTemplates, SelectDeclaresConstantRangedInteger)
{
    openTemplate("P", {"A"});
    act([](auto& b) {
        b.procEdgeBegin("A", "A", true, "");
        boundedIntType(b, 0, 4);
        b.procSelect("i");
        // The name i can be resolved here because the select's scope stays open until procEdgeEnd.
        b.exprId("i");
        b.procUpdate();
        b.procEdgeEnd("A", "A");
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    const edge_t& e = templ("P")->edges[0];
    ASSERT_EQ(e.select.getSize(), 1u);
    const type_t t = e.select[0].getType();
    // CONSTANT is the outermost kind although the range was built without a const prefix. is()
    // looks beneath it and finds the bounded integer.
    EXPECT_EQ(t.getKind(), CONSTANT);
    EXPECT_TRUE(t.getPosition().isUnknown());
    EXPECT_TRUE(t.is(RANGE));
    EXPECT_TRUE(t.is(INT));
    // The update names the select variable.
    EXPECT_EQ(e.assign.getSymbol(), e.select[0]);
    expectBalanced(2);
}

TEST_F(DocumentBuilderTemplates, ChartNamesAndDuplicateTemplates)
{
    global("v", type_t::createPrimitive(INT));
    // S is begun with the flag true but ends up with isTA false, because its name is in this list.
    // T is not listed and passes false itself.
    builder.lscTemplateNames.push_back("S");
    act([](auto& b) {
        b.lscProcBegin("S", true, "Universal", "invariant");
        b.procEnd();
        b.lscProcBegin("T", false, "Existential", "iterative");
        b.procEnd();
    });
    // v is already a global int, so the template name clashes. The separate range identifies this
    // report.
    act(40, 41, [](auto& b) {
        b.lscProcBegin("v", true, "", "");
        b.procEnd();
    });
    ASSERT_NE(templ("S"), nullptr);
    EXPECT_FALSE(templ("S")->isTA);
    EXPECT_EQ(templ("S")->type, "Universal");
    EXPECT_EQ(templ("S")->mode, "invariant");
    EXPECT_EQ(templ("S")->uid.getType().getKind(), LSC_INSTANCE);
    EXPECT_FALSE(templ("T")->isTA);
    EXPECT_EQ(templ("T")->mode, "iterative");
    // A duplicate name is reported and the template still added, hiding the variable.
    EXPECT_EQ(errors(), std::vector<std::string>{"$Duplicate_definition_of v@40-41"});
    ASSERT_NE(templ("v"), nullptr);
    symbol_t found;
    ASSERT_TRUE(document.globals.frame.resolve("v", found));
    // INSTANCE instead of INT shows that looking up v now yields the template's symbol.
    EXPECT_EQ(found.getType().getKind(), INSTANCE);
    expectBalanced(1);
}

TEST_F(DocumentBuilderTemplates, DynamicTemplateBodyChecksParameters)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> declared;
        std::vector<std::string> body;
        bool bodyBool;  ///< body parameters typed bool instead of int
        // One report is expected per mismatched parameter: D2 renames one and gives 1, D4 lacks b
        // and gives 1, D5 keeps both names but changes both types and gives 2.
        std::size_t reports;
    };
    const Case cases[] = {
        {"D1", {"a", "b"}, {"a", "b"}, false, 0},
        {"D2", {"a", "b"}, {"a", "c"}, false, 1},
        {"D3", {"a", "b"}, {"c", "d"}, false, 2},
        {"D4", {"a", "b"}, {"a"}, false, 1},
        {"D5", {"a", "b"}, {"a", "b"}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one document, so errors of the previous case must be cleared before
        // counting.
        document.errors.clear();
        // The parameter frame is filled twice: declDynamicTemplate takes the declared parameters,
        // and the body's parameters, added next, are compared with them when the template opens.
        intParameters(c.declared);
        act([&](auto& b) { b.declDynamicTemplate(c.name); });
        for (const std::string& p : c.body)
            act([&](auto& b) {
                if (c.bodyBool)
                    b.typeBool(0);
                else
                    b.typeInt(0);
                b.declParameter(p.c_str(), false);
            });
        openTemplate(c.name, {"A"});
        act([](auto& b) { b.procEnd(); });
        EXPECT_EQ(document.errors.size(), c.reports) << ::testing::PrintToString(errors());
        for (const error_t& e : document.errors)
            EXPECT_EQ(e.message, "Inconsistent parameters");
        template_t* d = document.findDynamicTemplate(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->isDefined);
        // The body went into the dynamic template, no template was added.
        EXPECT_EQ(d->locations.size(), 1u);
        EXPECT_EQ(templ(c.name), nullptr);
        expectBalanced(1);
    }
}

TEST_F(DocumentBuilderTemplates, DeclarationsLandInTheirScope)
{
    act([](auto& b) {
        b.typeInt(0);
        b.declVar("g", false);
    });
    openTemplate("P", {"A"});
    act([](auto& b) {
        b.typeInt(0);
        b.declVar("t", false);
        // int f() { int local; return 1; }
        b.typeInt(0);
        // The function is begun while P is open, so it belongs to P, and local belongs to the
        // function instead of joining t among the template's variables.
        b.declFuncBegin("f");
        b.blockBegin();
        b.typeInt(0);
        b.declVar("local", false);
        b.exprNar(1);
        // The flag true says that a value is returned, so the 1 on the stack is consumed.
        b.returnStatement(true);
        b.blockEnd();
        b.declFuncEnd();
    });
    act([](auto& b) { b.procEnd(); });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    ASSERT_EQ(document.globals.variables.size(), 1u);
    EXPECT_EQ(document.globals.variables.front().uid.getName(), "g");
    const template_t* p = templ("P");
    ASSERT_EQ(p->variables.size(), 1u);
    EXPECT_EQ(p->variables.front().uid.getName(), "t");
    ASSERT_EQ(p->functions.size(), 1u);
    EXPECT_EQ(p->functions.front().uid.getName(), "f");
    ASSERT_EQ(p->functions.front().variables.size(), 1u);
    EXPECT_EQ(p->functions.front().variables.front().uid.getName(), "local");
    EXPECT_TRUE(document.globals.functions.empty());
    expectBalanced(1);
}

TEST_F(DocumentBuilderTemplates, TemplateLeftOpenIsClosedByTheNext)
{
    openTemplate("P", {"A"});
    act([](auto& b) {
        // P is abandoned with an edge open and a 3 pending.
        b.procEdgeBegin("A", "A", true, "");
        b.exprNar(3);
    });
    // Opening Q must first drop all that P left behind. With P's scope still open, the depth would
    // be at least 3 instead of 2.
    openTemplate("Q", {"A"});
    expectBalanced(2);
    act([](auto& b) { b.procEnd(); });
    expectBalanced(1);
    // An end without a template changes nothing.
    act([](auto& b) { b.procEnd(); });
    expectBalanced(1);
    EXPECT_EQ(templ("Q")->locations.size(), 1u);
}

}  // namespace
}  // namespace QOVA::testing
