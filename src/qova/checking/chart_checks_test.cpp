// Progress measures and gantt charts (model text), chart messages,
// conditions and updates (elements built directly).
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using Strings = std::vector<std::string>;

// Compares the complete list of reports for each chart element with the expected one. Progress
// measures and gantt charts are appended as text to this shared model and run through checkModel,
// which gives errors as message@expression. Messages, conditions and updates are built by hand and
// passed straight to the visit methods. The model supplies a clock, an integer, a double and a
// channel, and must raise no errors itself, because the lists have to match exactly.
const char* const chart_model = "clock x; int i; double d; chan c;\nprocess P() { state A; init A; }\nsystem P;\n";

TEST(ChartChecks, ProgressMeasures)
{
    struct Case
    {
        const char* progress;
        Strings errors;
    };
    // The clock x fails as a measure because it is not integral, and x < 3 fails as a guard for
    // the same reason, although a gantt predicate may be a clock constraint.
    const Case cases[] = {
        {"progress { i; }", {}},
        {"progress { i > 0 : i; }", {}},
        {"progress { x; }", {"$Progress_measure_must_evaluate_to_a_value@x"}},
        {"progress { x < 3 : i; }", {"$Progress_guard_must_evaluate_to_a_boolean@x < 3"}},
    };
    for (const Case& c : cases) {
        auto m = checkModel(std::string(chart_model) + c.progress);
        // Text that does not parse would make the error list below meaningless, so the test stops
        // at that case.
        ASSERT_EQ(m.parseErrors, Strings{}) << c.progress;
        EXPECT_EQ(m.errors(), c.errors) << c.progress;
    }
}

TEST(ChartChecks, GanttCharts)
{
    struct Case
    {
        const char* gantt;
        Strings errors;
    };
    // The double d is refused both as mapping and as predicate, being neither integral nor a
    // constraint. In the last case the parameter's range has the variable i as its bound, which is
    // not known at compile time.
    const Case cases[] = {
        {"gantt { G: x > 2 -> 1; }", {}},
        {"gantt { G: i == 1 -> d; }", {"$Integer_expected@d"}},
        {"gantt { G: d -> 1; }", {"$Boolean_expected@d"}},
        {"gantt { G(k : int[0,i]): i == k -> 1; }", {"$Must_be_computable_at_compile_time@i"}},
    };
    for (const Case& c : cases) {
        auto m = checkModel(std::string(chart_model) + c.gantt);
        ASSERT_EQ(m.parseErrors, Strings{}) << c.gantt;
        EXPECT_EQ(m.errors(), c.errors) << c.gantt;
    }
}

TEST(ChartChecks, MessagesConditionsUpdates)
{
    auto m = checkModel(std::string(chart_model));
    ASSERT_EQ(m.errors(), Strings{});
    // doc refers to the document held by m, so m has to outlive it and the checker.
    Document& doc = *m.document;
    symbol_t x, i, d, c;
    ASSERT_TRUE(doc.globals.frame.resolve("x", x));
    ASSERT_TRUE(doc.globals.frame.resolve("i", i));
    ASSERT_TRUE(doc.globals.frame.resolve("d", d));
    ASSERT_TRUE(doc.globals.frame.resolve("c", c));
    const position_t p(0, 1);
    auto id = [&p](const symbol_t& s) { return expression_t::createIdentifier(s, p); };
    TypeChecker checker(doc, false);
    // Both lists are emptied first, so the result holds the reports of this one action. Warnings
    // come after all errors and carry a prefix that keeps the two apart.
    auto messagesAfter = [&doc](auto&& action) {
        doc.errors.clear();
        doc.warnings.clear();
        action();
        Strings out;
        for (const auto& e : doc.errors) out.push_back(e.message);
        for (const auto& e : doc.warnings) out.push_back("warning " + e.message);
        return out;
    };

    message_t message;
    message.label = expression_t::createSync(id(i), 1, p);
    EXPECT_EQ(messagesAfter([&] { checker.visitMessage(message); }), Strings{"$Channel_expected"});
    message.label = expression_t::createSync(id(c), 1, p);
    EXPECT_EQ(messagesAfter([&] { checker.visitMessage(message); }), Strings{});

    condition_t condition;
    condition.label = expression_t::createBinary(LT, id(x), expression_t::createConstant(3, p), p);
    EXPECT_EQ(messagesAfter([&] { checker.visitCondition(condition); }), Strings{});
    // A double is no guard, and the report quotes its type as toString prints it, parentheses
    // included.
    condition.label = id(d);
    EXPECT_EQ(messagesAfter([&] { checker.visitCondition(condition); }),
              Strings{"$Expression_of_type (double) $cannot_be_used_as_a_condition"});

    update_t update;
    update.label = expression_t::createConstant(1, p);
    EXPECT_EQ(messagesAfter([&] { checker.visitUpdate(update); }), Strings{});
    // Reading i without assigning is only a warning, which the prefix makes visible in the
    // comparison.
    update.label = id(i);
    EXPECT_EQ(messagesAfter([&] { checker.visitUpdate(update); }),
              Strings{"warning $Expression_does_not_have_any_effect"});
}

}  // namespace
