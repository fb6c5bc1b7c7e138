// Chart templates: instance lines, messages, conditions and updates.

#include "qova/builders/document_builder_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

// Drives the builder through chart calls and checks the elements that end up in the open chart.
// Expressions are pushed in postfix order between an element's begin call and its label call,
// which takes them off again. The range given to act becomes the position of what the calls make
// or report, so an error from act(90, 95, ...) ends in @90-95. The chart is left open after the
// set-up, because the element operations work on the open template; expectBalanced then checks
// that no operand or scope is left behind.
class DocumentBuilderCharts : public DocumentBuilderTest
{
protected:
    /** Template P(int a, int b), channel c, int v, and an open chart S with
     * the instance lines L1 and L2. */
    void SetUp() override
    {
        // The channel serves as a message label and the variable as an operand in conditions,
        // updates and arguments.
        global("c", type_t::createPrimitive(CHANNEL));
        global("v", type_t::createPrimitive(INT));
        intParameters({"a", "b"});
        openTemplate("P", {"A"});
        // P must be ended before S begins, so that the lines and elements below go into S. Each
        // instanceName follows its own procInstanceLine, since it names the current line.
        act([](auto& b) {
            b.procEnd();
            b.lscProcBegin("S", false, "Universal", "invariant");
            b.procInstanceLine();
            b.instanceName("L1", false);
            b.procInstanceLine();
            b.instanceName("L2", false);
        });
        chart = templ("S");
    }

    // Set at the end of SetUp and used to read the elements directly, without going through the
    // builder.
    template_t* chart{nullptr};
};

TEST_F(DocumentBuilderCharts, ElementsWithLabels)
{
    act([](auto& b) { b.hasPrechart(true); });
    act(30, 40, [](auto& b) {
        b.procMessage("L1", "L2", 10, true);
        b.exprId("c");
        b.procMessage(0);
    });
    act(41, 50, [](auto& b) {
        // This hot condition lies outside the prechart, so it stays hot and gives no warning.
        b.procCondition({"L1", "L2"}, 20, false, true);
        b.exprId("v");
        b.exprNar(1);
        b.exprBinary(GT);
        b.procCondition();
    });
    act(51, 60, [](auto& b) {
        b.procLscUpdate("L2", 30, false);
        b.exprId("v");
        b.exprNar(0);
        b.exprAssignment(ASSIGN);
        b.procLscUpdate();
    });
    // Elements without labels.
    act([](auto& b) {
        // No label call follows these three, so they show what the begin calls alone leave: an
        // empty label on the message and the constant 1 on the condition and the update.
        b.procMessage("L2", "L1", 40, false);
        b.procCondition({}, 50, false, false);
        b.procLscUpdate("L1", 60, false);
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    EXPECT_TRUE(chart->hasPrechart);
    ASSERT_EQ(chart->instances.size(), 2u);
    EXPECT_EQ(chart->instances[0].uid.getName(), "L1");
    EXPECT_EQ(chart->instances[0].uid.getType().getKind(), INSTANCE_LINE);
    // Instance numbers count from zero, so the second line has number 1.
    EXPECT_EQ(chart->instances[1].instanceNr, 1);

    ASSERT_EQ(chart->messages.size(), 2u);
    const message_t& m = chart->messages[0];
    // The ends are compared by address: a message must point at the chart's own line, not at a
    // copy with the same name.
    EXPECT_EQ(m.src, &chart->instances[0]);
    EXPECT_EQ(m.dst, &chart->instances[1]);
    EXPECT_EQ(m.location, 10);
    EXPECT_TRUE(m.isInPrechart);
    EXPECT_EQ(text(m.label), "c?");
    EXPECT_TRUE(chart->messages[1].label.empty());

    ASSERT_EQ(chart->conditions.size(), 2u);
    const condition_t& cond = chart->conditions[0];
    ASSERT_EQ(cond.anchors.size(), 2u);
    EXPECT_EQ(cond.anchors[1], &chart->instances[1]);
    EXPECT_TRUE(cond.isHot);
    EXPECT_EQ(text(cond.label), "v > 1");
    EXPECT_TRUE(chart->conditions[1].anchors.empty());
    EXPECT_EQ(text(chart->conditions[1].label), "1");

    ASSERT_EQ(chart->updates.size(), 2u);
    EXPECT_EQ(chart->updates[0].anchor, &chart->instances[1]);
    EXPECT_EQ(chart->updates[0].location, 30);
    EXPECT_EQ(text(chart->updates[0].label), "v = 0");
    EXPECT_EQ(text(chart->updates[1].label), "1");
    // The count is 2 while the chart is open and falls to 1 once procEnd has closed it.
    expectBalanced(2);
    act([](auto& b) { b.procEnd(); });
    expectBalanced(1);
}

TEST_F(DocumentBuilderCharts, HotConditionInPrechartIsCold)
{
    // The last two arguments are inPrechart and hot, the one combination that the builder changes.
    act(5, 6, [](auto& b) { b.procCondition({"L1"}, 10, true, true); });
    EXPECT_EQ(warnings(), std::vector<std::string>{"$In_the_prechart_all_conditions_are_cold@5-6"});
    // The condition is kept and only made cold; a warning does not discard it as a failed anchor
    // would.
    ASSERT_EQ(chart->conditions.size(), 1u);
    EXPECT_FALSE(chart->conditions[0].isHot);
}

// A failed element's label must not land on the element made before it.
TEST_F(DocumentBuilderCharts, FailedElementsLeaveEarlierElementsAlone)
{
    // One labelled element of each sort comes first, as a target that a stray label could damage.
    act([](auto& b) {
        b.procMessage("L1", "L2", 10, false);
        b.exprId("c");
        b.procMessage(1);
        b.procCondition({"L1"}, 20, false, false);
        b.exprTrue();
        b.procCondition();
        b.procLscUpdate("L1", 30, false);
        b.exprId("v");
        b.exprNar(1);
        b.exprAssignment(ASSIGN);
        b.procLscUpdate();
    });
    act(100, 110, [](auto& b) {
        // Source is a location of another template: the target is not examined.
        b.procMessage("A", "nope", 40, false);
        // The label is pushed although the message failed. The label call must still take it, or
        // the final balance check would find it left over.
        b.exprId("v");
        b.procMessage(0);
        b.procMessage("L1", "nope", 40, false);
        b.exprId("v");
        b.procMessage(0);
        // A good anchor between two bad ones shows that checking goes on after the first failure
        // and that the good one does not save the condition.
        b.procCondition({"x1", "L1", "x2"}, 50, false, false);
        b.exprFalse();
        b.procCondition();
        b.procLscUpdate("nope", 60, false);
        b.exprNar(7);
        b.procLscUpdate();
    });
    // Five errors from four failed elements: one for each message, two for the condition and one
    // for the update.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "$No_such_instance_line_(source)@100-110",
                            "$No_such_instance_line_(destination)@100-110",
                            "$No_such_instance_line_(anchor)@100-110",
                            "$No_such_instance_line_(anchor)@100-110",
                            "$No_such_instance_line_(anchor)@100-110",
                        }));
    ASSERT_EQ(chart->messages.size(), 1u);
    EXPECT_EQ(text(chart->messages[0].label), "c!");
    ASSERT_EQ(chart->conditions.size(), 1u);
    // Had the label of the failed condition landed here, the text would be false.
    EXPECT_EQ(text(chart->conditions[0].label), "true");
    ASSERT_EQ(chart->updates.size(), 1u);
    EXPECT_EQ(text(chart->updates[0].label), "v = 1");
    expectBalanced(2);
}

TEST_F(DocumentBuilderCharts, InstanceLinesOfTemplates)
{
    // P(1, v + 1): named with the argument texts, parameters bound.
    act(70, 80, [](auto& b) {
        b.procInstanceLine();
        b.instanceNameBegin("P");
        // The first argument is the lone 1; v, 1 and PLUS then combine into the second. Four calls
        // thus leave two operands, which matches the count passed to instancNameEnd.
        b.exprNar(1);
        b.exprId("v");
        b.exprNar(1);
        b.exprBinary(PLUS);
        b.instancNameEnd("P", 2);
    });
    EXPECT_TRUE(document.errors.empty()) << ::testing::PrintToString(errors());
    ASSERT_EQ(chart->instances.size(), 3u);
    const instanceLine_t& line = chart->instances[2];
    EXPECT_EQ(line.uid.getName(), "P(1,v + 1)");
    EXPECT_EQ(line.uid.getPosition().start, 70u);
    EXPECT_EQ(line.templ, templ("P"));
    EXPECT_EQ(line.arguments, 2u);
    // The mapping is keyed by the template's own parameter symbols; index 1 is b, which receives
    // the second argument.
    EXPECT_EQ(text(line.mapping.at(templ("P")->parameters[1])), "v + 1");
    // The whole text, arguments included, is the name under which the chart's frame knows the
    // line.
    symbol_t found;
    EXPECT_TRUE(chart->frame.resolve("P(1,v + 1)", found));
    expectBalanced(2);

    struct Case
    {
        const char* name;
        std::function<void(DocumentBuilder&)> calls;
        std::vector<std::string> errors;
        // Tells whether the line has a name afterwards, which does not follow from the errors: a
        // line can be named despite an error, or stay unnamed without one.
        bool named;
    };
    // The first three cases go through instancNameEnd and stop before the name is built. The last
    // two call instanceName directly, which reports and names the line all the same; v(1) is cut
    // to v, a variable, hence the error.
    const Case cases[] = {
        {"TooFew",
         [](auto& b) {
             b.instanceNameBegin("P");
             b.exprNar(1);
             b.instancNameEnd("P", 1);
         },
         {"$Too_few_arguments@90-95"},
         false},
        {"NotATemplate",
         [](auto& b) {
             b.instanceNameBegin("v");
             b.exprNar(1);
             b.instancNameEnd("v", 1);
         },
         {},
         false},
        {"Undeclared",
         [](auto& b) {
             b.instanceNameBegin("Q");
             b.instancNameEnd("Q", 0);
         },
         {},
         false},
        {"WithoutArguments", [](auto& b) { b.instanceName("P", false); },
         {"$Wrong_number_of_arguments_in_instance_line_name@90-95"}, true},
        {"DirectWithArguments", [](auto& b) { b.instanceName("v(1)", true); }, {"$Not_a_template: v@90-95"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the comparison sees only that case's errors.
        document.errors.clear();
        // Each case gets a fresh line, which is then the last one in the chart; otherwise a name
        // from an earlier case could be taken for its own.
        act([](auto& b) { b.procInstanceLine(); });
        act(90, 95, c.calls);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(!chart->instances.back().uid.empty(), c.named);
        expectBalanced(2);
    }
}

}  // namespace
}  // namespace QOVA::testing
