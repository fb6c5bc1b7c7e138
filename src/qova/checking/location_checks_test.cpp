// Location invariants (typing, decomposition, document flags), exit rates and
// the deprecated reset annotation.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using QOVA::testing::modelText;
using Strings = std::vector<std::string>;

// Checks locations end to end: each test builds a small model text with one process P and one
// state A, runs it through parser and type checker, and compares messages, document flags and the
// stored expressions. Outcome keeps the checked model alive while a test looks into location A.
// Expected messages have the form message@source text, so they also pin down which piece of text
// was blamed.
struct Outcome
{
    QOVA::testing::CheckedModel model;
    location_t& a() { return model.location("P", "A"); }
};

// The default globals declare every name the invariants below use, so a case fails only for the
// reason it tests.
Outcome withInvariant(const std::string& invariant, const std::string& globals = "clock x; clock y; int i; double d;")
{
    return Outcome{checkModel(modelText(globals, "", "state A { " + invariant + " }; init A;"))};
}

TEST(LocationChecks, InvariantIsRewrittenAsConjunctionStartingWithOne)
{
    auto o = withInvariant("x <= 5");
    ASSERT_EQ(o.model.parseErrors, Strings{});
    EXPECT_EQ(o.model.errors(), Strings{});
    EXPECT_EQ(o.model.warnings(), Strings{});
    const expression_t inv = o.a().invariant;
    // The result is "1 && x <= 5": the constant 1 is the left operand and the written conjunct the
    // right one.
    ASSERT_EQ(inv.getKind(), AND);
    EXPECT_EQ(inv[0].getKind(), CONSTANT);
    EXPECT_EQ(inv[0].getValue(), 1);
    EXPECT_EQ(inv[1].getKind(), LE);
    EXPECT_EQ(inv.getType().getKind(), INVARIANT);
    EXPECT_TRUE(o.a().costRate.empty());
    EXPECT_FALSE(o.model.document->hasStrictInvariants());
    EXPECT_FALSE(o.model.document->hasStopWatch());
}

TEST(LocationChecks, StrictInvariantsWhicheverWayWritten)
{
    // Every strict upper bound counts, however it is written: the game engine
    // reads the flag, and "5 > x" bounds x exactly like "x < 5".
    struct Case
    {
        const char* invariant;
        bool strict;
    };
    // The last two cases hold a strict comparison on an integer only. "i < 3" bounds no clock, so
    // it must not raise the flag, even next to "x <= 5".
    const Case cases[] = {
        {"x < 5", true},       {"5 > x", true},           {"x - y < 2", true},
        {"x <= 5 && y < 3", true}, {"x <= 5", false},     {"5 >= x", false},
        {"i < 3", false},      {"x <= 5 && i < 3", false},
    };
    for (const Case& c : cases) {
        auto o = withInvariant(c.invariant);
        ASSERT_EQ(o.model.errors(), Strings{}) << c.invariant;
        EXPECT_EQ(o.model.document->hasStrictInvariants(), c.strict) << c.invariant;
        // The location is expected to be the text as written, without the leading 1 that the
        // stored invariant has gained.
        EXPECT_EQ(o.model.warnings(), c.strict ? Strings{std::string("$Strict_invariant@") + c.invariant} : Strings{})
            << c.invariant;
    }
}

TEST(LocationChecks, ClockRateStaysInInvariantAndMarksStopWatch)
{
    auto o = withInvariant("x' == 0 && x <= 5");
    ASSERT_EQ(o.model.errors(), Strings{});
    EXPECT_TRUE(o.model.document->hasStopWatch());
    const expression_t inv = o.a().invariant;  // (1 && x' == 0) && x <= 5
    ASSERT_EQ(inv.getKind(), AND);
    EXPECT_EQ(inv.getType().getKind(), INVARIANT);
    EXPECT_EQ(inv[1].getKind(), LE);
    ASSERT_EQ(inv[0].getKind(), AND);
    // Only the inner conjunction, which holds the equation on x', has the rate class; the whole is
    // still a plain INVARIANT.
    EXPECT_EQ(inv[0].getType().getKind(), INVARIANT_WITH_RATE);
    EXPECT_EQ(inv[0][1].getKind(), EQ);
}

TEST(LocationChecks, InvariantFaults)
{
    struct Case
    {
        const char* invariant;
        Strings expected;
    };
    // "d" fails on its type, so side effects are not examined. "x <= i++" has an acceptable type
    // and reaches the second test. Each case therefore gives exactly one error.
    const Case cases[] = {
        {"d", {"$Expression_of_type (double) $cannot_be_used_as_an_invariant@d"}},
        {"x <= i++", {"$Invariant_must_be_side-effect_free@x <= i++"}},
    };
    for (const Case& c : cases) {
        auto o = withInvariant(c.invariant);
        EXPECT_EQ(o.model.errors(), c.expected) << c.invariant;
        // a faulty invariant is left as written
        EXPECT_NE(o.a().invariant.getKind(), AND) << c.invariant;
    }
}

TEST(LocationChecks, ExitRates)
{
    struct Case
    {
        const char* rate;
        Strings expected;
    };
    const Case cases[] = {{"3 : 2", {}}, {"2", {}}, {"0.5", {}}, {"x", {"$Number_expected@x"}}};
    for (const Case& c : cases) {
        // The semicolon before the rate leaves the invariant part empty, so only the rate is
        // checked.
        auto m = checkModel(modelText("clock x;", "", std::string("state A { ; ") + c.rate + " }; init A;"));
        EXPECT_EQ(m.parseErrors, Strings{}) << c.rate;
        EXPECT_EQ(m.errors(), c.expected) << c.rate;
    }
}

TEST(LocationChecks, ResetAnnotationIsDeprecatedEvenWithFaultyInvariant)
{
    // The invariant "d" is refused first; the warning must still appear, as the name is tested
    // outside the invariant's branch.
    auto m = checkModel(modelText("double d;", "", "state A, __RESET__ { d }; init A;"));
    EXPECT_EQ(m.errors(), Strings{"$Expression_of_type (double) $cannot_be_used_as_an_invariant@d"});
    EXPECT_EQ(m.warnings(), Strings{"Deprecated __RESET__ annotation: use \"{ integers } -> { floats }\" in "
                                    "learning query.@__RESET__ { d }"});
    EXPECT_EQ(m.document->warnings.at(0).context, "(typechecking)");
}

}  // namespace
