// Edges: guards, synchronisations with their document facts and the
// synchronisation style, updates, probabilities; strict clock bounds.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::CheckedModel;
using QOVA::testing::checkModel;
using QOVA::testing::modelText;
using Strings = std::vector<std::string>;

// There is one channel for each combination of urgent and broadcast, so a test picks its case by
// channel name alone. Tests that need a branchpoint pass this text to modelText themselves.
const char* const globals =
    "clock x; clock y; int i; int j; double d; chan c; urgent chan u; broadcast chan b; "
    "urgent broadcast chan ub;";

/** One template with locations A, B and the given transitions. */
CheckedModel withEdges(const std::string& transitions, const std::string& extraGlobals = "")
{
    // The closing semicolon is added here, so callers separate edges with commas and leave the
    // last one bare.
    return checkModel(modelText(std::string(globals) + extraGlobals, "",
                                "state A, B; init A;\ntrans " + transitions + ";"));
}

// Baseline for the other tests: an edge without labels leaves the style at 0 and both flags unset,
// and its missing update is not reported either.
TEST(EdgeChecks, EdgeWithoutLabelsRecordsNothing)
{
    auto m = withEdges("A -> B { }");
    // checkModel skips the type checker when parsing fails, so the expectations below mean
    // something only once this holds. ASSERT stops the test here instead of comparing parser
    // messages with checker findings.
    ASSERT_EQ(m.parseErrors, Strings{});
    EXPECT_EQ(m.errors(), Strings{});
    EXPECT_EQ(m.warnings(), Strings{});
    EXPECT_EQ(m.document->syncStyle, 0);
    EXPECT_FALSE(m.document->urgentEdgeClockGuards);
    EXPECT_FALSE(m.document->guardedBroadcastReceivers);
}

// Covers the two ways a guard is refused, by effect and by type, and one that mixes a clock bound
// with an integer test and passes.
TEST(EdgeChecks, GuardFaults)
{
    struct Case
    {
        const char* edge;
        // Written as "message@excerpt", in the order the checker reports them.
        Strings errors;
    };
    // i++ > 0 has an acceptable guard type and fails only for its effect, whereas d already fails
    // on its type, which is printed inside the message.
    const Case cases[] = {
        {"A -> B { guard i++ > 0; }", {"$Guard_must_be_side-effect_free@i++ > 0"}},
        {"A -> B { guard d; }", {"$Expression_of_type (double) $cannot_be_used_as_a_guard@d"}},
        {"A -> B { guard x > 3 && i == 2; }", {}},
    };
    for (const Case& c : cases) {
        auto m = withEdges(c.edge);
        ASSERT_EQ(m.parseErrors, Strings{}) << c.edge;
        EXPECT_EQ(m.errors(), c.errors) << c.edge;
    }
}

TEST(EdgeChecks, StartingOrEndingAProcessIsAnEffect)
{
    // spawn and exit() write no variable, yet an update made of them does something; a part
    // beside them that does nothing is still warned about.
    struct Case
    {
        const char* dynamicUpdate;  // on D's edge
        const char* update;         // on P's edge
        Strings warnings;
    };
    // In the last two rows the warning names j alone, not the whole comma expression, because the
    // effect of each part is judged separately.
    const Case cases[] = {
        {"exit()", "spawn D(4)", {}},
        {"i = 1, exit()", "i = 1, spawn D(4)", {}},
        {"exit(), i = 1", "spawn D(4), i = 1", {}},
        {"exit()", "spawn D(4), j", {"$Expression_does_not_have_any_effect@j"}},
        {"exit(), j", "spawn D(4)", {"$Expression_does_not_have_any_effect@j"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dynamicUpdate) + " / " + c.update);
        // D is declared dynamic and defined ahead of P, so that P's update can spawn it. Both
        // updates sit in one model, hence a single warning list covers the two edges.
        auto m = checkModel(std::string("int i; int j; dynamic D(const int k);\n"
                                        "process D(const int k) { state A, B; init A;\n"
                                        "trans A -> B { assign ") +
                            c.dynamicUpdate + "; }; }\n" + modelText("", "", std::string("state A, B; init A;\n"
                                                                         "trans A -> B { assign ") +
                                                                         c.update + "; };"));
        ASSERT_EQ(m.parseErrors, Strings{});
        EXPECT_EQ(m.errors(), Strings{});
        EXPECT_EQ(m.warnings(), c.warnings);
    }
}

// The flag needs both a strict lower bound on a clock and a controllable edge; the cases remove
// one condition at a time.
TEST(EdgeChecks, StrictLowerBoundOnControllableEdges)
{
    // Strict lower bounds are found whichever way the comparison is written.
    struct Case
    {
        const char* edge;
        bool flag;
    };
    // y - x < 1 is the same as x - y > -1, so an upper bound on one difference is a lower bound on
    // the reverse one. "-u->" makes the edge uncontrollable, and i > 3 bounds no clock.
    const Case cases[] = {
        {"A -> B { guard x > 3; }", true},
        {"A -> B { guard 3 < x; }", true},
        {"A -> B { guard i == 1 && x > 3; }", true},
        {"A -> B { guard x - y > 1; }", true},
        {"A -> B { guard y - x < 1; }", true},
        {"A -> B { guard x >= 3; }", false},
        {"A -> B { guard x < 3; }", false},
        {"A -u-> B { guard x > 3; }", false},
        {"A -> B { guard i > 3; }", false},
    };
    for (const Case& c : cases) {
        auto m = withEdges(c.edge);
        ASSERT_EQ(m.parseErrors, Strings{}) << c.edge;
        EXPECT_EQ(m.document->hasStrictLowerBoundOnControllableEdges(), c.flag) << c.edge;
    }
}

// Expressions are built by hand here, without parser or type checker, so the two predicates are
// tested on exact tree shapes.
TEST(EdgeChecks, StrictBoundPredicatesNormaliseComparisons)
{
    Document document;
    const position_t p;
    const type_t clock = type_t::createPrimitive(CLOCK);
    // The identifier needs a symbol, which is added to the document's global frame; no model text
    // is involved.
    symbol_t x = document.globals.frame.add("x", clock, p);
    const expression_t ex = expression_t::createIdentifier(x);
    const expression_t five = expression_t::createConstant(5);
    // Operands stay in the order given, so "5 > x" really has the constant on the left. The type
    // has to be supplied because no checker runs to set it.
    auto cmp = [](kind_t k, expression_t a, expression_t b) {
        return expression_t::createBinary(k, a, b, position_t(), type_t::createPrimitive(INVARIANT));
    };
    auto negated = [](expression_t e) {
        return expression_t::createUnary(NOT, e, position_t(), type_t::createPrimitive(CONSTRAINT));
    };
    struct Case
    {
        const char* text;
        expression_t e;
        bool lower;
        bool upper;
    };
    // A negation flips the comparison and its strictness: !(x >= 5) is x < 5, a strict upper
    // bound, while !(x < 5) is x >= 5 and has none. x != 5 counts on both sides, as it excludes 5
    // from above and from below.
    const Case cases[] = {
        {"x < 5", cmp(LT, ex, five), false, true},
        {"5 > x", cmp(GT, five, ex), false, true},
        {"x > 5", cmp(GT, ex, five), true, false},
        {"5 < x", cmp(LT, five, ex), true, false},
        {"x <= 5", cmp(LE, ex, five), false, false},
        {"!(x >= 5)", negated(cmp(GE, ex, five)), false, true},
        {"!(x <= 5)", negated(cmp(LE, ex, five)), true, false},
        {"!(x < 5)", negated(cmp(LT, ex, five)), false, false},
        {"x != 5", cmp(NEQ, ex, five), true, true},
        {"x == 5", cmp(EQ, ex, five), false, false},
        {"2.5 < x", cmp(LT, expression_t::createDouble(2.5), ex), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasStrictLowerBound(c.e), c.lower) << c.text;
        EXPECT_EQ(hasStrictUpperBound(c.e), c.upper) << c.text;
    }
}

// Each row checks the warnings together with both document flags, since some combinations set a
// flag without warning.
TEST(EdgeChecks, UrgentAndBroadcastFacts)
{
    struct Case
    {
        const char* edge;
        Strings warnings;
        bool urgentClockGuards;
        bool guardedReceivers;
    };
    // x >= 3 is not strict, so u! gives one warning, while x < 3 adds a second one placed on the
    // guard. For ub? the urgent rule is tried first, which is why the guarded receiver flag stays
    // false there. b! leaves both flags unset because only receivers are recorded.
    const Case cases[] = {
        {"A -> B { guard x >= 3; sync u!; }", {"$Clock_guards_are_not_allowed_on_urgent_edges@u!"}, true, false},
        {"A -> B { guard x < 3; sync u?; }",
         {"$Clock_guards_are_not_allowed_on_urgent_edges@u?", "$Strict_bounds_on_urgent_edges_may_not_make_sense@x < 3"},
         true, false},
        {"A -> B { guard i == 1; sync u!; }", {}, false, false},
        {"A -> B { guard x >= 3; sync b?; }", {}, false, true},
        {"A -> B { guard x >= 3; sync b!; }", {}, false, false},
        {"A -> B { guard x >= 3; sync ub?; }", {"$Clock_guards_are_not_allowed_on_urgent_edges@ub?"}, true, false},
        {"A -> B { sync b?; }", {}, false, false},
    };
    for (const Case& c : cases) {
        auto m = withEdges(c.edge);
        ASSERT_EQ(m.parseErrors, Strings{}) << c.edge;
        EXPECT_EQ(m.errors(), Strings{}) << c.edge;
        EXPECT_EQ(m.warnings(), c.warnings) << c.edge;
        EXPECT_EQ(m.document->urgentEdgeClockGuards, c.urgentClockGuards) << c.edge;
        EXPECT_EQ(m.document->guardedBroadcastReceivers, c.guardedReceivers) << c.edge;
    }
}

// The edge into C has no guard and receives on a broadcast channel, the combination that triggers
// the warning. The same b? leading to an ordinary location gives none in UrgentAndBroadcastFacts.
TEST(EdgeChecks, BroadcastReceiverIntoBranchPointMustBeDeterministic)
{
    auto m = checkModel(modelText(globals, "",
                                  "state A, B; branchpoint C; init A;\n"
                                  "trans A -> C { sync b?; }, C -> B { probability 1; };"));
    ASSERT_EQ(m.parseErrors, Strings{});
    EXPECT_EQ(m.warnings(), Strings{"SMC requires input edges to be deterministic@b?"});
}

TEST(EdgeChecks, SynchronisationFaults)
{
    // The index i++ changes a variable although the channel itself is valid, so the second edge
    // gets past the channel test and fails on its effect.
    auto m = withEdges("A -> B { sync i!; }, B -> A { sync cs[i++]!; }", "chan cs[2];");
    ASSERT_EQ(m.parseErrors, Strings{});
    // The first finding points at the channel operand i, the second at the whole synchronisation.
    EXPECT_EQ(m.errors(), (Strings{"$Channel_expected@i", "$Synchronisation_must_be_side-effect_free@cs[i++]!"}));
    EXPECT_EQ(m.document->syncStyle, 1);  // the style check ran for the faulty synchronisation
}

// Three separate models are used because the style accumulates over the edges of a model.
TEST(EdgeChecks, SynchronisationStyleReachesTheDocument)
{
    // The style is recorded in the document by the edge check itself, so that
    // later stages see CSP synchronisation without any IO declaration.
    auto csp = withEdges("A -> B { sync c; }");
    ASSERT_EQ(csp.parseErrors, Strings{});
    EXPECT_EQ(csp.errors(), Strings{});
    EXPECT_EQ(csp.document->syncStyle, 2);

    auto io = withEdges("A -> B { sync c!; }, B -> A { sync c?; }");
    EXPECT_EQ(io.errors(), Strings{});
    EXPECT_EQ(io.document->syncStyle, 1);

    // The first edge sets style 2, so c? conflicts and turns it to -1. From then on c! is reported
    // too, while the first c never is.
    auto mixed = withEdges("A -> B { sync c; }, B -> A { sync c?; }, A -> A { sync c!; }");
    EXPECT_EQ(mixed.errors(), (Strings{"$CSP_and_IO_synchronisations_cannot_be_mixed@c?",
                                       "$CSP_and_IO_synchronisations_cannot_be_mixed@c!"}));
    EXPECT_EQ(mixed.document->syncStyle, -1);
}

// Updates and probabilities are tried in separate loops, as a probability needs an edge that
// leaves a branchpoint.
TEST(EdgeChecks, UpdatesAndProbabilities)
{
    struct Case
    {
        const char* edge;
        Strings errors;
        Strings warnings;
    };
    // A bare i warns, but the constant 1 is exempt from the effect check. In "i = 1, j" only the
    // idle part j is named.
    const Case cases[] = {
        {"A -> B { assign i; }", {}, {"$Expression_does_not_have_any_effect@i"}},
        {"A -> B { assign 1; }", {}, {}},
        {"A -> B { assign i = 1, j; }", {}, {"$Expression_does_not_have_any_effect@j"}},
        {"A -> B { assign x = 0; }", {}, {}},
    };
    for (const Case& c : cases) {
        auto m = withEdges(c.edge);
        ASSERT_EQ(m.parseErrors, Strings{}) << c.edge;
        EXPECT_EQ(m.errors(), c.errors) << c.edge;
        EXPECT_EQ(m.warnings(), c.warnings) << c.edge;
    }
    // The second entry is the expected error, with an empty string meaning none. The clock x is
    // accepted alongside the numbers 2 and 0.5.
    const char* probabilities[][2] = {{"2", ""}, {"0.5", ""}, {"x", ""},
                                      {"true", "$Expression_of_type (bool) $cannot_be_used_as_a_probability@true"},
                                      {"i++", "$Probability_must_be_side-effect_free@i++"}};
    for (const auto& p : probabilities) {
        auto m = checkModel(modelText(globals, "",
                                      std::string("state A, B; branchpoint C; init A;\n"
                                                  "trans A -> C { }, C -> B { probability ") +
                                          p[0] + "; };"));
        ASSERT_EQ(m.parseErrors, Strings{}) << p[0];
        // Tests the first character of the expected text, so an empty string becomes an empty list
        // and not a list holding one empty string.
        EXPECT_EQ(m.errors(), *p[1] ? Strings{p[1]} : Strings{}) << p[0];
    }
}

// The same model is checked with and without the option, which shows that the warnings depend on
// the option and not on the model.
TEST(EdgeChecks, RefinementWarningsOnlyWhenAsked)
{
    // The first edge is a controllable output and the second an uncontrollable input, so each gets
    // a warning. The third, an uncontrollable output, fits and must stay silent.
    const std::string text = modelText(globals, "",
                                       "state A, B; init A;\n"
                                       "trans A -> B { sync c!; }, B -u-> A { sync c?; }, A -u-> A { sync c!; };");
    auto quiet = checkModel(text);
    ASSERT_EQ(quiet.parseErrors, Strings{});
    EXPECT_EQ(quiet.warnings(), Strings{});
    auto refining = checkModel(text, true);
    EXPECT_EQ(refining.warnings(), (Strings{"$Outputs_should_be_uncontrollable_for_refinement_checking@c!",
                                            "$Inputs_should_be_controllable_for_refinement_checking@c?"}));
    // CSP is warned about whatever the edge's control, so one edge is enough.
    auto csp = checkModel(modelText(globals, "", "state A, B; init A;\ntrans A -> B { sync c; };"), true);
    EXPECT_EQ(csp.warnings(), Strings{"$CSP_synchronisations_are_incompatible_with_refinement_checking@c"});
}

// The upper end of the range is the variable i, so the select type is refused at that operand.
TEST(EdgeChecks, SelectTypesAreChecked)
{
    auto m = withEdges("A -> B { select k : int[0,i]; }");
    ASSERT_EQ(m.parseErrors, Strings{});
    EXPECT_EQ(m.errors(), Strings{"$Must_be_computable_at_compile_time@i"});
}

}  // namespace
