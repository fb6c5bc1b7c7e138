// Statements of function bodies.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using QOVA::testing::modelText;
using Strings = std::vector<std::string>;

// These globals precede each body in the table. The void function v supplies a call that has no
// usable value as a condition.
const char* const statementGlobals = "clock x; int j; double d; void v() { } ";

// Expected findings stand in the order they are reported, each written as the message, an @ and
// the source text at its position.
struct StatementCase
{
    const char* function;
    Strings errors;
    Strings warnings;
};

TEST(StatementChecks, Bodies)
{
    // Neighbouring rows mark the limits of a rule: the clock x fails as a condition but x < 3
    // passes, and assert(j++ < 3) fails for its side effect while assert(d) passes although d is a
    // double.
    const StatementCase cases[] = {
        {"void f() { if (x) j = 1; }", {"$Boolean_expected@x"}, {}},
        {"void f() { if (j) j = 1; if (x < 3) j = 2; }", {}, {}},
        {"void f() { while (v()) j = 1; }", {"$Boolean_expected@v()"}, {}},
        {"void f() { do { j++; } while (d); }", {"$Boolean_expected@d"}, {}},
        {"void f() { for (j = 0; x; j++) { } }", {"$Boolean_expected@x"}, {}},
        {"void f() { assert(j++ < 3); }", {"$Assertion_must_be_side-effect_free@j++ < 3"}, {}},
        {"void f() { assert(d); }", {}, {}},
        // a plain int carries the default range -32768..32767
        {"void f() { for (i : int) { } }", {}, {}},
        {"void f() { for (i : const int) { } }", {"$Range_expected@const int"}, {}},
        {"void f() { for (i : int[0,3]) { j = i; } }", {}, {}},
        // the loop type keeps the position of the written type
        {"void f() { for (i : bool) { } }", {"$Scalar_set_or_integer_expected@bool"}, {}},
        {"void f() { int i = j++; }", {"$Initialiser_must_be_side-effect_free@j++"}, {}},
        {"void f() { j; }", {}, {"$Expression_does_not_have_any_effect@j"}},
        {"void f() { j = 1; }", {}, {}},
        {"int f() { return 1.5; }", {"$Incompatible_argument@1.5"}, {}},
        // the statements of a branch are checked even when the condition failed
        {"void f() { if (x) { j; } else { d; } }", {"$Boolean_expected@x"},
         {"$Expression_does_not_have_any_effect@j", "$Expression_does_not_have_any_effect@d"}},
    };
    for (const StatementCase& c : cases) {
        auto m = checkModel(modelText(std::string(statementGlobals) + c.function));
        // A body that does not parse ends the whole test here, whereas a mismatch in the two
        // checks below lets the remaining cases run.
        ASSERT_EQ(m.parseErrors, Strings{}) << c.function;
        // Whole lists are compared, so an unexpected extra finding fails the case just as a lost
        // one does.
        EXPECT_EQ(m.errors(), c.errors) << c.function;
        EXPECT_EQ(m.warnings(), c.warnings) << c.function;
    }
}

TEST(StatementChecks, LocalInitialiserIsMatched)
{
    // The initialiser names its fields in the order b, a, while the record declares a, b. The
    // stored list must follow the record, so element 0 is 1 and element 1 is 2.
    auto m = checkModel(modelText("typedef struct { int a; int b; } Rec; void f() { Rec r = { b: 2, a: 1 }; }"));
    ASSERT_EQ(m.errors(), Strings{});
    const function_t& f = m.function("f");
    ASSERT_EQ(f.variables.size(), 1u);
    const expression_t init = f.variables.front().init;
    // The kind is settled before the list is indexed below.
    ASSERT_EQ(init.getKind(), LIST);
    EXPECT_EQ(init[0].getValue(), 1);
    EXPECT_EQ(init[1].getValue(), 2);
}

}  // namespace
