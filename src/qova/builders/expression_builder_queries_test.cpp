// Query expressions: the fixed child layouts the engines read, the MITL
// lifting, and failures that leave one entry in place of their operands.

#include "qova/builders/expression_builder_test_util.h"

namespace QOVA::testing {
namespace {

// Pushes operands through the builder, lets one query call consume them, and compares the printed
// tree of the top entry with a fixed text, so that a change in child order shows up as a different
// string. The inherited act catches a TypeException and records it in the document, which is why
// refusals are read back from the error list. The stack and the errors last for one test: results
// of earlier steps stay beneath later ones unless the test removes them, and the expected stack
// sizes count them.
class QueryExpressions : public BuilderTest
{
protected:
    QueryExpressions()
    {
        // Declared up front so that exprId finds a symbol; the tree printer shows an identifier
        // without a symbol as "?".
        for (const char* name : {"f", "g", "a", "b", "x", "c", "p"})
            declare(name, rangeType(0, 1));
    }
    /** Pushes the three bound entries: variable, bound, runs. */
    void bounds(int32_t variable, int32_t bound, int32_t runs)
    {
        // The push order matters: the query calls take these entries by position and move runs to
        // the front of most nodes, so 1, 10, -1 comes out as -1, 1, 10.
        act([=](ParserBuilder& b) {
            b.exprNar(variable);
            b.exprNar(bound);
            b.exprNar(runs);
        });
    }
    void id(const char* name)
    {
        act([=](ParserBuilder& b) { b.exprId(name); });
    }
};

TEST_F(QueryExpressions, ProbabilityTests)
{
    bounds(1, 10, -1);
    id("f");
    act([](ParserBuilder& b) { b.exprProbaQualitative(DIAMOND, GE, 0.9); });
    EXPECT_EQ(top(), "PROBA_QUALITATIVE_DIAMOND(-1, 1, 10, f, 0.9d)");

    bounds(1, 10, -1);
    id("f");
    act([](ParserBuilder& b) { b.exprProbaQualitative(BOX, LE, 0.25); });
    // LE goes through the complement: at most 0.25 of always f becomes at least 1 - 0.25 = 0.75 of
    // eventually not f, so BOX turns into DIAMOND.
    EXPECT_EQ(top(), "PROBA_QUALITATIVE_DIAMOND(-1, 1, 10, NOT(f), 0.75d)");

    bounds(0, 5, -1);
    id("f");
    act([](ParserBuilder& b) { b.exprProbaQualitative(BOX, GE, 0.5); });
    EXPECT_EQ(top(), "PROBA_QUALITATIVE_BOX(-1, 0, 5, f, 0.5d)");

    act([](ParserBuilder& b) { b.exprId("x"); b.exprNar(10); b.exprNar(100); });
    id("f");
    act([](ParserBuilder& b) { b.exprTrue(); b.exprProbaQuantitative(DIAMOND); });
    EXPECT_EQ(top(), "PROBA_QUANTITATIVE_DIAMOND(100, x, 10, f, 1b)");
    // Three qualitative results and one quantitative: each call replaced its operands with exactly
    // one node.
    EXPECT_EQ(stack().size(), 4u);
    EXPECT_TRUE(document.errors.empty());
}

TEST_F(QueryExpressions, ProbabilityBoundsOutsideZeroToOneAreRefusedInBothDirections)
{
    // "at most p" is built as "at least 1 - p": without a check of the written bound,
    // <= 1.5 became a test against -0.5, accepted, while >= 1.5 was refused.
    const struct
    {
        int32_t comparison;
        double probability;
        const char* message;
    } cases[] = {
        {GE, 1.5, "Invalid probability bound 1.5: a probability lies between 0 and 1"},
        {LE, 1.5, "Invalid probability bound 1.5: a probability lies between 0 and 1"},
        {GE, -0.25, "Invalid probability bound -0.25: a probability lies between 0 and 1"},
        {LE, -0.25, "Invalid probability bound -0.25: a probability lies between 0 and 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        document.errors.clear();
        // Placeholders from earlier cases are not popped, so the size is compared with this
        // starting value and not with a constant.
        const std::size_t before = stack().size();
        bounds(1, 10, -1);
        id("f");
        // The range 2..9 differs from the default 10..20, which shows that the error takes the
        // position of the refused call and not that of its operands.
        act(2, 9, [&](ParserBuilder& b) { b.exprProbaQualitative(DIAMOND, c.comparison, c.probability); });
        EXPECT_EQ(errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(document.errors[0].position, position_t(2, 9));
        // The four operands made way for one placeholder.
        ASSERT_EQ(stack().size(), before + 1);
        EXPECT_EQ(top(), "0b");
    }
    // The ends of [0, 1] are probabilities.
    document.errors.clear();
    for (double p : {0.0, 1.0}) {
        bounds(1, 10, -1);
        id("f");
        // LE turns these into 1 and 0, so both ends stay in range after the complement too.
        act([=](ParserBuilder& b) { b.exprProbaQualitative(DIAMOND, LE, p); });
        EXPECT_TRUE(document.errors.empty()) << p;
    }
}

TEST_F(QueryExpressions, ProbabilityComparison)
{
    bounds(1, 10, -1);
    id("f");
    bounds(1, 20, -1);
    id("g");
    act([](ParserBuilder& b) { b.exprProbaCompare(DIAMOND, BOX); });
    ASSERT_EQ(stack().size(), 1u);
    // The path kinds are stored as plain numbers, here 118 for DIAMOND and 117 for BOX, in the
    // places where the two run counts of -1 stood. Renumbering the kinds changes this text.
    EXPECT_EQ(top(), "PROBA_COMPARE(1, 10, 118, f, 1, 20, 117, g)");

    // A written number of runs is refused; the eight operands make way for
    // one placeholder.
    bounds(1, 10, 50);
    id("f");
    bounds(1, 20, -1);
    id("g");
    act(3, 30, [](ParserBuilder& b) { b.exprProbaCompare(DIAMOND, BOX); });
    EXPECT_EQ(errors(), std::vector<std::string>{"The number of runs is not supported in probability comparison"});
    EXPECT_EQ(document.errors[0].position, position_t(3, 30));
    ASSERT_EQ(stack().size(), 2u);
    EXPECT_EQ(top(), "0b");
}

TEST_F(QueryExpressions, ExpectedValues)
{
    bounds(1, 10, 50);
    id("x");
    act([](ParserBuilder& b) { b.exprProbaExpected("max"); });
    // The 1 before x is the code for "max"; "min" would give 0.
    EXPECT_EQ(top(), "PROBA_EXPECTED(50, 1, 10, 1, x)");
    bounds(1, 10, 50);
    id("x");
    act([](ParserBuilder& b) { b.exprProbaExpected("avg"); });
    EXPECT_EQ(errors(), std::vector<std::string>{"min or max expected"});
    ASSERT_EQ(stack().size(), 2u);
    EXPECT_EQ(top(), "0b");
}

TEST_F(QueryExpressions, Simulations)
{
    bounds(1, 10, -1);
    id("x");
    id("c");
    act([](ParserBuilder& b) { b.exprSimulate(2, 0, 0); });
    // The leading 1 is the default run count put in place of -1; the second 1 is the bound
    // variable.
    EXPECT_EQ(top(), "SIMULATE(1, 1, 10, x, c)");
    bounds(1, 10, 5);
    id("x");
    id("p");
    // Takes five entries: three bounds, one expression and the predicate on top. The last
    // argument, 2, is never on the stack and is appended as a constant.
    act([](ParserBuilder& b) { b.exprSimulate(1, 1, 2); });
    EXPECT_EQ(top(), "SIMULATE_WITH_PREDICATE(5, 1, 10, x, p, 2)");
    EXPECT_EQ(stack().size(), 2u);
}

TEST_F(QueryExpressions, StrategyQueries)
{
    // minE(c)[<=10] : <> g
    id("c");
    // The price c was pushed first because form 1 looks for it below the five common entries. The
    // two true values stand for absent feature lists.
    act([](ParserBuilder& b) { b.exprNar(1); b.exprNar(10); b.exprTrue(); b.exprTrue(); });
    id("g");
    act([](ParserBuilder& b) { b.exprMinMaxExp(MIN_EXP, 1, DIAMOND); });
    EXPECT_EQ(top(), "MIN_EXP(1, 10, g, c, 0, 1b, 1b)");
    ASSERT_EQ(stack().size(), 1u);
    // maxPr[<=10] : [] g with features {a} -> {b}
    act([](ParserBuilder& b) {
        b.exprNar(1);
        b.exprNar(10);
        b.exprId("a");
        b.exprNary(LIST, 1);
        b.exprId("b");
        b.exprNary(LIST, 1);
        b.exprId("g");
        b.exprMinMaxExp(MAX_EXP, 2, BOX);
    });
    // The probability form: the goal is the price and operand 4 marks the form.
    EXPECT_EQ(top(), "MAX_EXP(1, 10, g, g, 1, LIST(a), LIST(b))");
    // Child 5 is the first feature list. It gets the LIST type only when neither list is the
    // constant true.
    EXPECT_TRUE(stack().back()[5].getType().is(LIST));
    // A wrong path kind is reported without throwing, so the node above was still built.
    EXPECT_EQ(errors(), std::vector<std::string>{"$Wrong_path_quantifier"});
    act([](ParserBuilder& b) {
        b.exprNar(1);
        b.exprNar(10);
        b.exprTrue();
        b.exprTrue();
        b.exprId("g");
        // Form 7 is unknown: the error is reported, the five common entries are still consumed,
        // and the price stays an empty expression, printed as <>.
        b.exprMinMaxExp(MIN_EXP, 7, DIAMOND);
    });
    EXPECT_EQ(top(), "MIN_EXP(1, 10, g, <>, 0, 1b, 1b)");
    EXPECT_EQ(stack().size(), 3u);
    EXPECT_EQ(document.errors.back().message, "$Unknown_price_type");

    act([](ParserBuilder& b) {
        b.exprTrue();
        b.exprTrue();
        b.exprId("p");
        b.exprLoadStrategy();
        // Wraps the top entry in place, so the loaded strategy becomes its only child.
        b.exprSaveStrategy();
    });
    EXPECT_EQ(top(), "SAVE_STRAT(LOAD_STRAT(1b, 1b, p))");
}

TEST_F(QueryExpressions, Mitl)
{
    struct Case
    {
        std::function<void(ParserBuilder&)> calls;
        const char* tree;
    };
    // Until, release and next lift plain operands to atoms, while conjunction and disjunction keep
    // them as they are. Diamond is an until whose left side is the atom 1, box a release whose
    // left side is the atom 0. Wrapping an atom again changes nothing.
    const std::vector<Case> cases = {
        {[](ParserBuilder& b) { b.exprId("p"); b.exprId("a"); b.exprMitlUntil(2, 5); },
         "MITL_UNTIL(MITL_ATOM(p), 2, 5, MITL_ATOM(a))"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprId("a"); b.exprMitlRelease(0, 1); },
         "MITL_RELEASE(MITL_ATOM(p), 0, 1, MITL_ATOM(a))"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprMitlDiamond(0, 3); },
         "MITL_UNTIL(MITL_ATOM(1), 0, 3, MITL_ATOM(p))"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprMitlBox(1, 4); },
         "MITL_RELEASE(MITL_ATOM(0), 1, 4, MITL_ATOM(p))"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprMitlNext(); b.exprMitlFormula(); },
         "MITL_FORMULA(MITL_NEXT(MITL_ATOM(p)))"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprMitlAtom(); b.exprMitlAtom(); }, "MITL_ATOM(p)"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprId("a"); b.exprMitlConj(); }, "MITL_CONJ(p, a)"},
        {[](ParserBuilder& b) { b.exprId("p"); b.exprId("a"); b.exprMitlDisj(); }, "MITL_DISJ(p, a)"},
    };
    for (const Case& c : cases) {
        // Empties the stack between cases, so that the size check below sees only the current
        // result.
        builder.popExpressions(static_cast<uint32_t>(stack().size()));
        act(c.calls);
        ASSERT_EQ(stack().size(), 1u) << c.tree;
        EXPECT_EQ(top(), c.tree);
    }
}

TEST_F(QueryExpressions, Scenario)
{
    // An unresolved name is not an error at this point: the node holds an identifier without a
    // symbol, and the error list is still empty at the end.
    act([](ParserBuilder& b) { b.exprScenario("nochart"); });
    EXPECT_EQ(top(), "SCENARIO(?)");
    act([](ParserBuilder& b) { b.exprScenario("p"); });
    EXPECT_EQ(top(), "SCENARIO(p)");
    EXPECT_TRUE(document.errors.empty());
}

}  // namespace
}  // namespace QOVA::testing
