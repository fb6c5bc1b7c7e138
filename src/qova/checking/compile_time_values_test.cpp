// Which symbols count as known before any run, which expressions are
// computable from them, and which lvalues designate one fixed place.

#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

class CompileTimeValues : public TypingTest
{
protected:
    void SetUp() override
    {
        declare(std::string(standardDeclarations()) +
                    "int readsGlobal() { return i; }\n"
                    "int readsConstant() { return N; }\n",
                "process P(const int cp, const double cdp, const int &crp, int vp, int &rp) {\n"
                "  const int local = 1;\n"
                "  int localVar;\n"
                "  state p0; init p0;\n"
                "}\n");
    }
    template_t& templ(const std::string& name) { return *document->findTemplate(name); }
    function_t& function(const std::string& name)
    {
        return *static_cast<function_t*>(global(name).getData());
    }
};

TEST_F(CompileTimeValues, SymbolsOfTheSet)
{
    const CompileTimeComputableValues& set = checker->compileTimeComputableValues;
    EXPECT_TRUE(set.contains(global("N")));
    EXPECT_TRUE(set.contains(global("cd")));   // a constant double global counts
    EXPECT_FALSE(set.contains(global("i")));

    template_t& p = templ("P");
    auto parameter = [&](const char* name) { return p.parameters[p.parameters.getIndexOf(name)]; };
    EXPECT_TRUE(set.contains(parameter("cp")));
    EXPECT_FALSE(set.contains(parameter("cdp")));   // a constant double parameter does not
    EXPECT_FALSE(set.contains(parameter("crp")));   // nor a constant reference
    EXPECT_FALSE(set.contains(parameter("vp")));
    EXPECT_FALSE(set.contains(parameter("rp")));
    EXPECT_TRUE(set.contains(p.frame[p.frame.getIndexOf("local")]));
    EXPECT_FALSE(set.contains(p.frame[p.frame.getIndexOf("localVar")]));
}

TEST_F(CompileTimeValues, AddKeepsOneEntry)
{
    CompileTimeComputableValues set;
    const symbol_t i = global("i");
    EXPECT_FALSE(set.contains(i));
    set.add(i);
    set.add(i);
    EXPECT_TRUE(set.contains(i));
}

TEST_F(CompileTimeValues, ComputableExpressions)
{
    // The function bodies' read sets are filled by the function check; here
    // they are set as that check would set them.
    function("readsGlobal").depends.insert(global("i"));
    function("readsConstant").depends.insert(global("N"));

    struct Case { const char* text; bool computable; };
    const Case cases[] = {
        {"1 + 2", true},
        {"N * k - 1", true},
        {"cd * 2.0", true},
        {"i + 1", false},
        {"N + i", false},
        {"a[N]", false},
        {"readsConstant() + 1", true},
        {"readsGlobal()", false},  // literal arguments do not make it computable
        {"f(N)", true},
        {"f(i)", false},
        {"random(2)", false},     // a random draw at the root
        {"1 + random(2)", false}, // and one nested inside
        {"f(fint(random_normal(1, 2)))", false},
    };
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        ASSERT_TRUE(lastResult) << c.text;
        EXPECT_EQ(checker->computableAtCompileTime(e), c.computable) << c.text;
    }
}

TEST_F(CompileTimeValues, FixedReferences)
{
    struct Case { const char* text; bool fixed; };
    const Case cases[] = {
        {"i", true}, {"a[k]", true}, {"a[N - 1]", true}, {"a[i]", false}, {"rec.p", true},
        {"b ? i : j", false}, {"i++", false}, {"++i", true}, {"i = 2", true}, {"a[i] = 2", false},
        {"f(1)", false}, {"3", false},
    };
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        ASSERT_TRUE(lastResult) << c.text;
        EXPECT_EQ(checker->isFixedReference(e), c.fixed) << c.text;
    }
}

}  // namespace
}  // namespace QOVA::testing
