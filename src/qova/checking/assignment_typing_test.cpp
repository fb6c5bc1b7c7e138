// Calls whose argument count is wrong, and the expressions that spawn, end
// and count dynamic processes, checked inside and outside templates.

#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

class CallArguments : public TypingTest
{
protected:
    void SetUp() override { declare(standardDeclarations()); }
};

// A call with fewer arguments than parameters: the builder reports the count;
// the checker compares only the pairs that exist and never reads past the
// last argument.
TEST_F(CallArguments, ShortCallComparesOnlyThePairsThatExist)
{
    typed("f2(1)");
    EXPECT_TRUE(lastResult);
    EXPECT_EQ(errors(), std::vector<std::string>{"$Wrong_number_of_arguments@f2(1)"});

    typed("f2(1.5)");
    EXPECT_FALSE(lastResult);
    EXPECT_EQ(errors(), (std::vector<std::string>{"$Wrong_number_of_arguments@f2(1.5)", "$Incompatible_argument@1.5"}));
}

TEST_F(CallArguments, LongCallChecksTheParametersOnly)
{
    typed("f(1, c)");
    EXPECT_TRUE(lastResult);
    EXPECT_EQ(errors(), std::vector<std::string>{"$Wrong_number_of_arguments@f(1, c)"});
}

class DynamicProcesses : public TypingTest
{
protected:
    void SetUp() override
    {
        declare(standardDeclarations(), "dynamic Dyn(int v);\n"
                                        "dynamic Undef(int v);\n"
                                        "process Dyn(int v) { state d0; init d0; }\n");
    }
    template_t& dynamicTemplate(const std::string& name) { return *document->findDynamicTemplate(name); }
    template_t& staticTemplate(const std::string& name) { return *document->findTemplate(name); }
};

TEST_F(DynamicProcesses, Spawn)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"spawn Dyn(1)", {}},
        {"spawn Dyn(1.5)", {"$Incompatible_argument@1.5"}},
        {"spawn Dyn(1, 2)", {"Wrong number of arguments@spawn Dyn(1, 2)"}},
        // An incompatible argument ends the rule before the definition test.
        {"spawn Undef(1.5)", {"$Incompatible_argument@1.5"}},
        {"spawn Undef(1)", {"Template is only declared - not defined@spawn Undef(1)"}},
    };
    for (const auto& [text, expected] : cases) {
        expression_t e = typed(text);
        EXPECT_EQ(errors(), expected) << text;
        EXPECT_EQ(lastResult, expected.empty()) << text;
        if (expected.empty()) {
            EXPECT_EQ(kindOf(e), "INT") << text;
        }
    }
}

TEST_F(DynamicProcesses, SpawnOfAStaticTemplate)
{
    expression_t e = parse("spawn Main()");
    ASSERT_FALSE(e.empty());
    EXPECT_FALSE(checker->checkExpression(e));
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().back(), "It appears your trying to spawn a non-dynamic template@spawn Main()");
}

TEST_F(DynamicProcesses, ExitOnlyInDynamicTemplates)
{
    checker->visitTemplateBefore(dynamicTemplate("Dyn"));
    expression_t e = typed("exit()");
    EXPECT_TRUE(lastResult);
    EXPECT_EQ(kindOf(e), "INT");
    checker->visitTemplateAfter(dynamicTemplate("Dyn"));

    checker->visitTemplateBefore(staticTemplate("Main"));
    typed("exit()");
    EXPECT_FALSE(lastResult);
    EXPECT_EQ(errors(), std::vector<std::string>{"Exit can only be used in templates declared as dynamic@exit()"});
    checker->visitTemplateAfter(staticTemplate("Main"));
}

// exit() outside every template (a global function, a query) has no template
// to read: it gets the message of a static template instead of a crash.
TEST_F(DynamicProcesses, ExitOutsideEveryTemplateIsReported)
{
    ASSERT_EQ(checker->currentTemplate, nullptr);
    typed("exit()");
    EXPECT_FALSE(lastResult);
    EXPECT_EQ(errors(), std::vector<std::string>{"Exit can only be used in templates declared as dynamic@exit()"});
}

TEST_F(DynamicProcesses, NumOf)
{
    expression_t e = typed("query: numOf(Dyn)");
    EXPECT_TRUE(lastResult);
    EXPECT_EQ(kindOf(e), "INT");

    e = parse("query: numOf(Main)");
    ASSERT_FALSE(e.empty());
    EXPECT_FALSE(checker->checkExpression(e));
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors().back(), "Not a dynamic template@numOf(Main)");
}

TEST_F(DynamicProcesses, SumOverInstances)
{
    // Written inside a query, the only place the grammar takes them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sum (p : Dyn) p.v", "INT"},
        {"sum (p : Dyn) x", "CLOCK"},
        {"sum (p : Dyn) x < 2", "DYNAMIC_SUM_TYPE"},
        {"sum (p : Dyn) x >= 2.5", "DYNAMIC_SUM_TYPE"},
    };
    for (const auto& [text, kind] : cases) {
        expression_t query = typed("query: simulate[<=10]{" + text + "}");
        EXPECT_EQ(errors(), std::vector<std::string>{}) << text;
        EXPECT_EQ(kindOf(query[3]), kind) << text;
    }
    typed("query: simulate[<=10]{sum (p : Dyn) (x != 2)}");
    EXPECT_FALSE(lastResult);
    EXPECT_EQ(errors(), std::vector<std::string>{"A sum can only  be made over integer, double, invariant or guard "
                                                 "expressions.@sum (p : Dyn) (x != 2)"});
}

}  // namespace
}  // namespace QOVA::testing

namespace QOVA::testing {
namespace {

// Cost variables have no declaration syntax of their own; the symbol is
// declared directly, as the document offers it to the grammar.
class CostVariables : public TypingTest
{
protected:
    void SetUp() override
    {
        declare(standardDeclarations());
        document->globals.frame.add("cst", type_t::createPrimitive(COST), position_t(0, 1));
    }
};

TEST_F(CostVariables, RatesAndIncrements)
{
    struct Case { const char* text; const char* kind; std::vector<std::string> errors; };
    const Case cases[] = {
        {"cst' == 3", "INVARIANT_WITH_RATE", {}},
        {"cst' == 3 && x <= 5", "INVARIANT_WITH_RATE", {}},
        {"cst += 1", "COST", {}},
        {"cst += 1.5", "COST", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@cst += 1.5"}},
        {"cst -= 1", "-", {"$Non-integer_types_must_use_regular_assignment_operator@cst -= 1"}},
        {"cst++", "-", {"$Integer_expected@cst++"}},
    };
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        const bool succeeds = std::string(c.kind) != "-";
        EXPECT_EQ(lastResult, succeeds) << c.text;
        if (succeeds) {
            EXPECT_EQ(kindOf(e), c.kind) << c.text;
        }
        EXPECT_EQ(errors(), c.errors) << c.text;
    }
}

}  // namespace
}  // namespace QOVA::testing
