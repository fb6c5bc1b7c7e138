// Typing of query expressions: every well-formed query kind is a FORMULA, and
// the operands carrying runs, bounds, predicates, thresholds and recorded
// values are checked, all faulty operands of one query being reported.

#include "base/test_param_name.h"
#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

// One row of the table. Each expected error is written as message, `@`, then the source text the
// error points at, so a row pins down the blamed operand as well as the message.
struct QueryCase
{
    const char* text;
    std::vector<std::string> errors;  ///< empty: the query is typed FORMULA
};

// GoogleTest finds this overload by argument-dependent lookup and prints the query text for a
// failing parameter instead of a raw dump of the struct.
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.text; }

class QueryTyping : public TypingTest, public ::testing::WithParamInterface<QueryCase>
{
protected:
    // The queries refer to names such as `b`, `x` and `d`, so the declarations have to be in place
    // before the test body parses anything.
    void SetUp() override { declare(standardDeclarations()); }
};

// Parses and checks in separate steps, so that a query the parser rejects fails the test early and
// is not mistaken for a typing error.
TEST_P(QueryTyping, FormulaOrReports)
{
    const QueryCase& c = GetParam();
    expression_t e = parse(c.text, true);
    ASSERT_FALSE(e.empty());
    ASSERT_TRUE(errors().empty()) << "parse: " << errors().front();
    // Taken after parsing and before checking, so the count marks where the checker's own errors
    // begin.
    errorsBefore = document->errors.size();
    const bool ok = checker->checkExpression(e);
    // The whole list is compared, so the number and order of errors matter too: `Pr[<=i](<> d) >=
    // 0.5` has to report `i` before `d`.
    EXPECT_EQ(errors(), c.errors);
    // Success has to agree with the list: a query with any expected error has to make
    // checkExpression return false. This includes `E<> d`, where typeQueryExpression itself
    // reports nothing and returns true.
    EXPECT_EQ(ok, c.errors.empty());
    if (c.errors.empty()) {
        EXPECT_EQ(kindOf(e), "FORMULA");
    }
}

// Rows are grouped by query family, and many faulty rows change one operand of a valid neighbour,
// which ties the error to that operand. Rows with two or three errors guard the rule that checking
// goes on after a fault. The text after `@` is the error's range, which need not be the faulty
// number: an explicit run count is reported at `[<=10;`. When adding a row, list its errors in the
// order the operands are checked.
const QueryCase queryCases[] = {
    // Path formulas and control objectives.
    {"E<> b", {}},
    {"A[] x > 3", {}},
    {"E<> deadlock", {}},
    {"b --> x < 2", {}},
    {"E<> i++ > 0", {}},  // side effects are the query check's business
    {"E<> d", {"$Type_error@E<> d"}},
    {"control: A<> b", {}},
    {"{ x > 2 } control: A<> b", {}},
    // Probabilities.
    {"Pr[<=10](<> b) >= 0.5", {}},
    {"Pr[<=10; 5](<> b) >= 0.5", {"Explicit number of runs is not supported here@[<=10;"}},
    {"Pr[<=i](<> b) >= 0.5", {"$Must_be_computable_at_compile_time@i"}},
    {"Pr[<=10](<> d) >= 0.5", {"$Boolean_expected@d"}},
    {"Pr[<=10](<> i++ > 0) >= 0.5", {"$Property_must_be_side-effect_free@i++ > 0"}},
    {"Pr[<=i](<> d) >= 0.5", {"$Must_be_computable_at_compile_time@i", "$Boolean_expected@d"}},
    {"Pr[<=10](<> b)", {}},
    {"Pr[<=10]([] x < 3)", {}},
    {"Pr[x<=10](<> b)", {}},
    {"Pr[#<=10](<> b)", {}},
    {"Pr[d<=10](<> b)", {"$Clock_expected@d"}},
    {"Pr[<=2.5](<> b)", {"$Integer_expected@2.5"}},
    {"Pr[<=10](<> b) >= Pr[<=10]([] b)", {}},
    {"Pr[<=i](<> d) >= Pr[<=10]([] c)",
     {"$Must_be_computable_at_compile_time@i", "$Boolean_expected@d", "$Boolean_expected@c"}},
    // Expectations.
    {"E[<=10; 100](max: i)", {}},
    {"E[<=10; 100](min: x)", {}},
    {"E[<=10; 100](max: d)", {}},
    {"E[<=10; 100](max: c)", {"$Integer_or_clock_expected@c"}},
    {"E[<=10; 100](max: i++)", {"$Property_must_be_side-effect_free@i++"}},
    // Simulations.
    {"simulate[<=10; 5]{i, x}", {}},
    {"simulate[<=10]{a, rec, x - y, x < 2}", {}},
    {"simulate[<=10]{i, c}", {"$Integer_or_clock_expected@c"}},
    {"simulate[<=10]{i++}", {"$Property_must_be_side-effect_free@i++"}},
    {"simulate[<=i]{i}", {"$Must_be_computable_at_compile_time@i"}},
    {"simulate[d<=10]{i}", {"$Clock_expected@d"}},
    {"simulate[<=10]{i, x} : 3 : b", {}},
    {"simulate[<=10]{i} : 3 : d", {"$Boolean_expected@d"}},
    // Extrema.
    {"sup{b}: i, x", {}},
    {"inf: x", {}},
    {"sup{b}: d", {"$Type_error@d"}},
    {"sup{d}: i", {"$Boolean_expected@d"}},
    {"sup: i++", {"$Expression_must_be_side-effect_free@i++"}},
    // Learning objectives.
    {"minE(i)[<=10] : <> b", {}},
    {"maxE(i)[<=10] {i} -> {d} : <> b", {}},
    {"minE(i)[<=i] : <> b", {"$Must_be_computable_at_compile_time@i"}},
    {"minE(i)[d<=10] : <> b", {"$Clock_expected@d"}},
    {"minE(i++)[<=10] : <> b", {"$Property_must_be_side-effect_free@i++"}},
    // A bound written as a floating literal is refused as every other query's bound is,
    // not read as some integer.
    {"minE(i)[<=1e9] : <> b", {"$Integer_expected@1e9"}},
    {"maxPr[<=2.5] : <> b", {"$Integer_expected@2.5"}},
    {"minE(i)[d<=1e9] : <> b", {"$Clock_expected@d", "$Integer_expected@1e9"}},
    {"Pr[<=1e9](<> b)", {"$Integer_expected@1e9"}},
    {"E[<=1e300; 100](max: i)", {"$Integer_expected@1e300"}},
    {"simulate[<=1e10]{i}", {"$Integer_expected@1e10"}},
};

// GoogleTest needs unique test names made of letters, digits and underscores, which raw query text
// is not. The name is therefore built from the text together with the row's index.
INSTANTIATE_TEST_SUITE_P(Queries, QueryTyping, ::testing::ValuesIn(queryCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// A fixture without a parameter, for tests that call single checks or build nodes by hand instead
// of running a whole query from the table.
class QueryOperands : public TypingTest
{
protected:
    void SetUp() override { declare(standardDeclarations()); }
};

// The grammar only writes a probability threshold as a floating literal; the
// checks themselves are tried on what a builder could hand them.
TEST_F(QueryOperands, OperandChecksOnTheirOwn)
{
    struct Case
    {
        // A pointer to member lets one table drive all checks that take just an expression.
        // checkGoalOperand also needs the query kind and so has a test of its own.
        bool (TypeChecker::*check)(const expression_t&);
        const char* text;
        std::vector<std::string> errors;
    };
    // Several operands appear under more than one check to show where the rules differ. `N` is
    // refused as a run count, yet `N + 1` is a valid bound value; `1` is no probability bound but
    // a valid aggregation operator.
    const Case cases[] = {
        {&TypeChecker::checkProbabilityBound, "0.5", {}},
        {&TypeChecker::checkProbabilityBound, "1", {"Floating point number expected as probability bound@1"}},
        {&TypeChecker::checkProbabilityBound, "cd", {"Floating point number expected as probability bound@cd"}},
        {&TypeChecker::checkNrOfRuns, "N", {"$Integer_expected@N"}},
        {&TypeChecker::checkNrOfRuns, "3", {}},
        {&TypeChecker::checkBoundValue, "N + 1", {}},
        {&TypeChecker::checkBoundValue, "cd", {"$Integer_expected@cd"}},
        {&TypeChecker::checkBoundKind, "x", {}},
        {&TypeChecker::checkBoundKind, "k", {"$Clock_expected@k"}},
        {&TypeChecker::checkPredicate, "x < 2 || b", {}},
        {&TypeChecker::checkPathQuantifier, "117", {}},
        {&TypeChecker::checkPathQuantifier, "b", {"Bug: bad path quantifier@b"}},
        {&TypeChecker::checkAggregationOperator, "1", {}},
        {&TypeChecker::checkAggregationOperator, "2", {"Bug: bad aggregation operator value@2"}},
        {&TypeChecker::checkAggregationOperator, "k", {"Bug: bad aggregation operator expression@k"}},
        {&TypeChecker::checkValueExpression, "x - y", {}},
        {&TypeChecker::checkValueExpression, "rec", {"$Integer_or_clock_expected@rec"}},
    };
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        // The operand has to be typed successfully on its own first; otherwise a failure below
        // could come from the expression and not from the check under test.
        ASSERT_TRUE(lastResult) << c.text;
        // Standard smart pointers have no `->*` operator, so the raw pointer is taken to call
        // through the member pointer.
        EXPECT_EQ((checker.get()->*c.check)(e), c.errors.empty()) << c.text;
        EXPECT_EQ(errors(), c.errors) << c.text;
    }
}

TEST_F(QueryOperands, GoalOperandOnlyRestrictsTheDiamond)
{
    // One operand is used for both kinds, so only the kind can explain the different outcome. The
    // box goes first because the error list has to be still empty after it.
    expression_t d = typed("d");
    EXPECT_TRUE(checker->checkGoalOperand(PROBA_QUANTITATIVE_BOX, d));
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(checker->checkGoalOperand(PROBA_QUANTITATIVE_DIAMOND, d));
    EXPECT_EQ(errors(), std::vector<std::string>{"$Boolean_expected@d"});
}

// Simulation nodes too short for their fixed operands are reported instead of
// being read past their last operand.
TEST_F(QueryOperands, MalformedNodesAreReported)
{
    // Starts well past the last registered position, so the handmade nodes do not share a range
    // with the parsed declarations. `back()` needs at least one entry to exist already.
    const uint32_t start = document->positions.entries().back().position + 100;
    const position_t at(start, start + 1);
    // Registers the new range before any error is raised at `at`, so that the position belongs to
    // a known path.
    document->addPosition(start, 0, 1, "/query");
    struct Case { expression_t node; const char* message; };
    // A valid integer constant is used for every operand, which leaves the operand count as the
    // only thing wrong with the nodes.
    const expression_t one = expression_t::createConstant(1, at);
    // Each node is one operand short of its minimum: two where SIMULATE needs three, and four
    // where the predicate form needs five.
    const Case cases[] = {
        {expression_t::createNary(SIMULATE, {one, one}, at), "Bug: wrong number of arguments"},
        {expression_t::createNary(SIMULATE_WITH_PREDICATE, {one, one, one, one}, at),
         "Bug: wrong number of arguments"},
    };
    for (const Case& c : cases) {
        // Counted anew for each case because the document keeps the errors of earlier ones.
        // Exactly one more may appear, which shows that checking stops at the shape error and does
        // not go on to the operands.
        const std::size_t before = document->errors.size();
        EXPECT_FALSE(checker->checkExpression(c.node)) << c.message;
        ASSERT_EQ(document->errors.size(), before + 1) << c.message;
        EXPECT_EQ(document->errors.back().message, c.message);
        EXPECT_EQ(document->errors.back().position, at);
    }
}

}  // namespace
}  // namespace QOVA::testing
