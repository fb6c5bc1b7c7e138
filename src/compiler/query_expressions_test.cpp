// Compile-time evaluation and the run-time expression objects of guards,
// invariants and queries (ClockExpr, DoubleClockExpr, OrExpr, SumExpr,
// ClockSupExpr, ClockInfExpr), checked on compiled models: structure and
// values derived by hand, and formulas evaluated on hand-set clock valuations
// against the formula computed directly.

#include "compiler/clock_query_test_util.h"

#include "base/errors.h"
#include "model/errors.h"
#include "model/expr/clock_expressions.h"
#include "model/network/location.h"
#include "model/state/evaluation_context.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clock_query_testing::CompiledModel;
using clock_query_testing::StateWithClocks;
using clock_query_testing::expectHoldsOnGrid;

// Several constants sit on a boundary the tests need. BIG is one above the largest bound a clock
// constraint accepts (1073741822), so BIG is refused and BIG - 1 is taken. EMPTY makes
// int[1,EMPTY] run from 1 to 0, a range without values. C is 7, so C - 7 gives a zero divisor.
const char* const kQueryDeclarations =
    "clock x, y;\n"
    "clock c[2];\n"
    "int i = 3;\n"
    "int[0,10] k = 4;\n"
    "double d = 2.5;\n"
    "const int C = 7;\n"
    "const int BIG = 1073741823;\n"
    "const int EMPTY = 0;\n";

// GoogleTest builds a new fixture object for each test, so code, cells and layout recording added
// to the model by one test do not reach the next.
class QueryExpressionsTest : public ::testing::Test
{
protected:
    // The model is compiled while the fixture is constructed, before this runs. A fatal failure
    // here keeps the test body from running on a model that did not compile.
    void SetUp() override { ASSERT_EQ(model.problem(), ""); }

    std::vector<double> valuation(double xv, double yv)
    {
        return clock_query_testing::valuation(model, {{"x", xv}, {"y", yv}});
    }

    /** The value of a run-time integer expression in the state-less context. */
    static int32_t valueOf(const std::shared_ptr<Expression>& e) { return e->evaluate(defaultEvaluationContext()); }

    // The pointer is borrowed from the shared_ptr passed in, so the caller must keep that one in a
    // named variable while using it. That is why the tests hold results in variables such as
    // disjunctionHeld. A wrong type is reported here but does not stop the test, so callers check
    // for null before they dereference.
    template <class T>
    static T* as(const std::shared_ptr<Expression>& e)
    {
        // A dynamic_cast of a null pointer gives null, so an empty shared_ptr ends up as a
        // reported mismatch and not as a crash.
        T* typed = dynamic_cast<T*>(e.get());
        EXPECT_NE(typed, nullptr) << (e ? e->toString() : "null");
        return typed;
    }

    CompiledModel model{kQueryDeclarations};
};

// ---- compile-time evaluation -----------------------------------------------------------

TEST_F(QueryExpressionsTest, EvaluateComputesNowAndLeavesNoCode)
{
    struct Case
    {
        const char* text;
        int32_t value;
    };
    // With C = 7: 7 * 2 - 1 = 13, and 7 / 2 is cut to 3. In the last case the minus binds before
    // the remainder, so it is (-7) % 4 = -3, with the sign of the dividend.
    const std::vector<Case> cases = {{"2 + 3", 5}, {"C * 2 - 1", 13}, {"C > 5", 1}, {"C / 2", 3}, {"-C % 4", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QOVA::expression_t e = model.parse(c.text);
        // Program size and cell count are taken afresh for each case, so a leftover is reported
        // against the expression that caused it.
        const int32_t size = model.program->size();
        const int32_t cells = model.compiler->variableCount();
        EXPECT_EQ(model.compiler->evaluate(e), c.value);
        EXPECT_EQ(model.program->size(), size);
        EXPECT_EQ(model.compiler->variableCount(), cells);
    }
    const QOVA::expression_t half = model.parse("C / 2.0");
    const int32_t size = model.program->size();
    // 3.5 has an exact binary form, so plain equality is enough. The next check passes an integer
    // expression, which evaluateDouble must convert to 7.0 on the double stack.
    EXPECT_EQ(model.compiler->evaluateDouble(half), 3.5);
    EXPECT_EQ(model.compiler->evaluateDouble(model.parse("C")), 7.0);
    EXPECT_EQ(model.program->size(), size);
}

// Covers the catch branch of runScratchCode: it rewinds the program, drops the scratch cells and
// rethrows the same exception. The size is measured once and compared after each failure, so
// leftovers could not add up unnoticed.
TEST_F(QueryExpressionsTest, FailedEvaluationLeavesTheProgramAsItWas)
{
    const int32_t size = model.program->size();
    // A run-time failure of the scratch code reaches the caller unchanged ...
    EXPECT_THROW(model.compiler->evaluate(model.parse("C / (C - 7)")), CannotEvaluateExpression);
    EXPECT_EQ(model.program->size(), size);
    // The same integer division by zero, 7 / (7 - 7), but reached through evaluateDouble. Both
    // entry points rely on runScratchCode for the clean-up, and so both have to pass the failure
    // on.
    EXPECT_THROW(model.compiler->evaluateDouble(model.parse("1.0 * (C / (C - 7))")), CannotEvaluateExpression);
    EXPECT_EQ(model.program->size(), size);
    // ... and so does a refusal while compiling it.
    EXPECT_THROW(model.compiler->evaluate(model.parse("x - y < c[0]")), CompileError);
    EXPECT_EQ(model.program->size(), size);
    // Marks and rewinds stayed paired: code emitted now is kept.
    EXPECT_EQ(model.compiler->evaluate(model.parse("2 + 3")), 5);
    // Unlike evaluate, compileExpression does not cut its code away afterwards. The expression
    // reads k, so it cannot be folded to a constant, and its code has to stay in the program.
    model.compiler->compileExpression(model.parse("k + 1"));
    EXPECT_GT(model.program->size(), size);
}

// A call may need variable cells while it is compiled and run. evaluate notes the variable count
// before emitting and cuts the table back to it afterwards, which is what the cell count checks
// here.
TEST(QueryEvaluation, CallOfAFunctionLeavesNoCellsBehind)
{
    CompiledModel model("int f(int a) { int b = a * 2; return b + 1; }\n");
    ASSERT_EQ(model.problem(), "");
    const int32_t cells = model.compiler->variableCount();
    const int32_t size = model.program->size();
    // Trace: a = 3, b = 3 * 2 = 6, and the function returns 6 + 1 = 7.
    EXPECT_EQ(model.compiler->evaluate(model.parse("f(3)")), 7);
    EXPECT_EQ(model.compiler->variableCount(), cells);
    EXPECT_EQ(model.program->size(), size);
}

// ---- run-time expressions of values --------------------------------------------------------

TEST_F(QueryExpressionsTest, CompiledExpressionsCarryTheirPosition)
{
    // A sum of two variables is neither a constant nor a variable on its own, so stampPosition may
    // write the position on the compiled object.
    const QOVA::expression_t e = model.parse("k + i");
    const auto compiled = model.compiler->compileExpression(e);
    EXPECT_EQ(compiled->position, e.getPosition());
    // k and i are run-time variables, so the expression needs a context with a state behind it.
    // Both are set by hand, which makes the expected sum 4 + 3 = 7 independent of their initial
    // values.
    StateWithClocks state(*model.system, valuation(0, 0));
    ASSERT_TRUE(model.system->findVariable("k")->setValue(state.context, 4));
    ASSERT_TRUE(model.system->findVariable("i")->setValue(state.context, 3));
    EXPECT_EQ(compiled->evaluate(state.context), 7);

    const QOVA::expression_t half = model.parse("d * 2");
    // With the second argument true, the code leaves its value in the context's doubleResult. The
    // integer returned by evaluate is therefore ignored below, and 2.5 * 2 = 5.0 is read from the
    // context.
    const auto doubled = model.compiler->compileExpression(half, true);
    EXPECT_EQ(doubled->position, half.getPosition());
    ASSERT_TRUE(model.system->findVariable("d")->setDoubleValue(state.context, 2.5));
    doubled->evaluate(state.context);
    EXPECT_EQ(state.context.doubleResult, 5.0);
}

TEST_F(QueryExpressionsTest, SharedConstantsKeepTheirPosition)
{
    // Constant code becomes the process-wide constant object; one use's
    // position must not show in every other use.
    const auto three = model.compiler->constantExpression(3);
    // Taken before compiling 1 + 2, which yields the constant 3 as well. If stampPosition did not
    // skip constants, the position of that expression would turn up on this object.
    const QOVA::position_t before = three->position;
    const QOVA::expression_t e = model.parse("1 + 2");
    const auto compiled = model.compiler->compileExpression(e);
    EXPECT_EQ(valueOf(compiled), 3);
    EXPECT_EQ(three->position, before);
    EXPECT_EQ(compiled->isConstant(), true);
    // Likewise a variable read alone: the System's variable object itself.
    Variable* k = model.system->findVariable("k").get();
    // The same check for the other shared kind: compiling k alone hands back the variable object
    // of the System, whose position must stay as it was.
    const QOVA::position_t variableBefore = k->position;
    const auto read = model.compiler->compileExpression(model.parse("k"));
    EXPECT_EQ(k->position, variableBefore);
    StateWithClocks state(*model.system, valuation(0, 0));
    ASSERT_TRUE(k->setValue(state.context, 6));
    // The value was written through the variable object and is read through the compiled
    // expression, so 6 shows that both refer to the same cell.
    EXPECT_EQ(read->evaluate(state.context), 6);
}

TEST_F(QueryExpressionsTest, CompiledExpressionIsRecordedForTheLayoutDump)
{
    // compileExpression records a line only while recording is on, so this has to come before the
    // compilation.
    model.compiler->setLayoutRecording(true);
    const QOVA::expression_t e = model.parse("k + 1");
    // New code is appended at the end of the program, so the size before compiling is the address
    // at which the expression starts.
    const int32_t start = model.program->size();
    model.compiler->compileExpression(e);
    std::ostringstream dump;
    model.compiler->writeLayoutDump(dump);
    // The fields are start address, cells read, cells written and source text. k + 1 writes
    // nothing, so the third field is empty and two colons stand side by side.
    const std::string line =
        std::to_string(start) + ":" + std::to_string(model.cell("k")) + "::" + e.toString() + "\n";
    EXPECT_NE(dump.str().find(line), std::string::npos) << dump.str();
}

// ---- constraints --------------------------------------------------------------------------

TEST_F(QueryExpressionsTest, EqualityOnAClockIsOneClockExprWithTwoConstraints)
{
    // compileComparison splits an equality into x <= 5 and x >= 5 joined by AND, and makeAndExpr
    // merges the two into one object. The right operand is compiled first, but the left one still
    // comes first in the constraint list.
    const QOVA::expression_t e = model.parse("x == 5");
    const auto compiled = model.compiler->compileConstraint(e, nullptr);
    EXPECT_EQ(compiled->position, e.getPosition());
    auto* clockExpr = as<ClockExpr>(compiled);
    ASSERT_NE(clockExpr, nullptr);
    const auto& constraints = clockExpr->getConstraints();
    ASSERT_EQ(constraints.size(), 2u);
    // A compiled clock evaluates to its clock index and not to its time, so the i and j parts are
    // compared with indices. A side without a clock is the constant 0.
    const int32_t xc = model.clock("x");
    // x - 0 <= 5
    EXPECT_EQ(valueOf(constraints[0].i), xc);
    EXPECT_EQ(valueOf(constraints[0].j), 0);
    EXPECT_EQ(valueOf(constraints[0].bound), 5);
    EXPECT_FALSE(constraints[0].strict);
    EXPECT_TRUE(constraints[0].iClocks.contains(xc));
    EXPECT_TRUE(constraints[0].jClocks.empty());
    // The range comes from the analyser's bounds for the bound expression. For the literal 5 both
    // ends are 5.
    EXPECT_EQ(constraints[0].boundRange[0], 5);
    EXPECT_EQ(constraints[0].boundRange[1], 5);
    // 0 - x <= -5
    EXPECT_EQ(valueOf(constraints[1].i), 0);
    // For >= the two sides are swapped and the bound is negated: x >= 5 becomes 0 - x <= -5, so
    // the clock moves to j. The constraint object thus needs no direction, only a strict flag.
    EXPECT_EQ(valueOf(constraints[1].j), xc);
    EXPECT_EQ(valueOf(constraints[1].bound), -5);
    EXPECT_FALSE(constraints[1].strict);
    EXPECT_TRUE(constraints[1].jClocks.contains(xc));
    EXPECT_EQ(constraints[1].boundRange[0], -5);
}

// The read set joins two sources: collectReads finds what index expressions read, and collectCells
// finds the cells named directly. Without the second, x <= k would list neither x nor k; without
// the first, c[i] <= 4 would miss i.
TEST_F(QueryExpressionsTest, ConstraintsReadTheClocksAndVariablesTheyName)
{
    struct Case
    {
        const char* text;
        std::vector<const char*> read;      // cells that must be read
        std::vector<const char*> notRead;   // cells that must not be
    };
    const Case cases[] = {
        {"x <= k", {"x", "k"}, {"y", "i"}},
        {"x - y < 3", {"x", "y"}, {"k"}},
        {"y >= i", {"y", "i"}, {"x", "k"}},
        {"c[i] <= 4", {"i"}, {"x", "y", "k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The null argument is the expression to use for deadlock. It is needed only by formulas
        // that mention deadlock, and none of these do.
        const auto compiled = model.compiler->compileConstraint(model.parse(c.text), nullptr);
        auto* clockExpr = as<ClockExpr>(compiled);
        ASSERT_NE(clockExpr, nullptr);
        ASSERT_EQ(clockExpr->getConstraints().size(), 1u);
        const IntervalSet& reads = clockExpr->getConstraints()[0].reads;
        for (const char* name : c.read)
            EXPECT_TRUE(reads.contains(model.cell(name))) << name << " in " << reads;
        for (const char* name : c.notRead)
            EXPECT_FALSE(reads.contains(model.cell(name))) << name << " in " << reads;
    }
}

TEST_F(QueryExpressionsTest, ComparisonShapes)
{
    const int32_t xc = model.clock("x");
    const int32_t yc = model.clock("y");
    {
        // x != 5: x < 5 or x > 5, two single-constraint ClockExpr
        const auto disjunctionHeld = model.compiler->compileConstraint(model.parse("x != 5"), nullptr);
        // An inequality is split into x < 5 and x > 5 under OR. A disjunction cannot be merged
        // into one list of constraints that must all hold, so two separate ClockExpr objects
        // remain.
        auto* disjunction = as<OrExpr>(disjunctionHeld);
        ASSERT_NE(disjunction, nullptr);
        auto* below = as<ClockExpr>(disjunction->getLhs());
        auto* above = as<ClockExpr>(disjunction->getRhs());
        ASSERT_NE(below, nullptr);
        ASSERT_NE(above, nullptr);
        ASSERT_EQ(below->getConstraints().size(), 1u);
        ASSERT_EQ(above->getConstraints().size(), 1u);
        EXPECT_EQ(valueOf(below->getConstraints()[0].i), xc);
        EXPECT_EQ(valueOf(below->getConstraints()[0].bound), 5);
        EXPECT_TRUE(below->getConstraints()[0].strict);
        EXPECT_EQ(valueOf(above->getConstraints()[0].j), xc);
        // x > 5 is stored as 0 - x < -5: the clock sits in j and the comparison stays strict.
        EXPECT_EQ(valueOf(above->getConstraints()[0].bound), -5);
        EXPECT_TRUE(above->getConstraints()[0].strict);
    }
    {
        // x - y < 3.5: a double bound
        const auto dcHeld = model.compiler->compileConstraint(model.parse("x - y < 3.5"), nullptr);
        auto* dc = as<DoubleClockExpr>(dcHeld);
        ASSERT_NE(dc, nullptr);
        EXPECT_TRUE(dc->isStrict());
        // The direction of a comparison is handled by swapping sides and negating the bound, so
        // compileComparison passes false for the negated flag whatever the operator.
        EXPECT_FALSE(dc->isNegated());
        EXPECT_EQ(valueOf(dc->getClockI()), xc);
        EXPECT_EQ(valueOf(dc->getClockJ()), yc);
        // The bound is a constant, so the default context is enough. Its doubleResult is
        // overwritten by later evaluations and has to be read straight after this one.
        EvaluationContext& context = defaultEvaluationContext();
        dc->getBound()->evaluate(context);
        EXPECT_EQ(context.doubleResult, 3.5);
    }
    {
        // x >= 2.5: 0 - x <= -2.5
        const auto dcHeld = model.compiler->compileConstraint(model.parse("x >= 2.5"), nullptr);
        auto* dc = as<DoubleClockExpr>(dcHeld);
        ASSERT_NE(dc, nullptr);
        EXPECT_FALSE(dc->isStrict());
        EXPECT_EQ(valueOf(dc->getClockI()), 0);
        EXPECT_EQ(valueOf(dc->getClockJ()), xc);
        EvaluationContext& context = defaultEvaluationContext();
        dc->getBound()->evaluate(context);
        EXPECT_EQ(context.doubleResult, -2.5);
    }
    {
        // y + 2 > x: x - y < 2
        const auto ceHeld = model.compiler->compileConstraint(model.parse("y + 2 > x"), nullptr);
        // Trace: y + 2 > x is collected as y - x > -2. Swapping the sides and negating the bound
        // then gives x - y < 2, with x in i and y in j.
        auto* ce = as<ClockExpr>(ceHeld);
        ASSERT_NE(ce, nullptr);
        ASSERT_EQ(ce->getConstraints().size(), 1u);
        EXPECT_EQ(valueOf(ce->getConstraints()[0].i), xc);
        EXPECT_EQ(valueOf(ce->getConstraints()[0].j), yc);
        EXPECT_EQ(valueOf(ce->getConstraints()[0].bound), 2);
        EXPECT_TRUE(ce->getConstraints()[0].strict);
    }
    {
        // an integral formula is a plain value
        const auto plain = model.compiler->compileConstraint(model.parse("k > 2"), nullptr);
        EXPECT_EQ(dynamic_cast<ClockExpr*>(plain.get()), nullptr);
        EXPECT_TRUE(plain->trivial);
    }
}

TEST_F(QueryExpressionsTest, QuantifiersUnrollOverTheBoundRange)
{
    {
        // The body is compiled once for each value of j, with the value put in place of the
        // variable. No quantifier is left at run time, and the cost grows with the size of the
        // range.
        const auto ceHeld = model.compiler->compileConstraint(model.parse("forall (j : int[1,3]) x < j"), nullptr);
        auto* ce = as<ClockExpr>(ceHeld);
        ASSERT_NE(ce, nullptr);
        ASSERT_EQ(ce->getConstraints().size(), 3u);  // merged by makeAndExpr, in order 1, 2, 3
        for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(valueOf(ce->getConstraints()[static_cast<size_t>(n)].bound), n + 1);
    }
    {
        const auto orsHeld = model.compiler->compileConstraint(model.parse("exists (j : int[1,2]) x < j"), nullptr);
        // Each further value wraps the result so far as the left operand of a new OrExpr. With two
        // values there is one node: j = 1 on the left and j = 2 on the right.
        auto* ors = as<OrExpr>(orsHeld);
        ASSERT_NE(ors, nullptr);
        auto* first = as<ClockExpr>(ors->getLhs());
        auto* second = as<ClockExpr>(ors->getRhs());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(valueOf(first->getConstraints()[0].bound), 1);
        EXPECT_EQ(valueOf(second->getConstraints()[0].bound), 2);
    }
    // Empty ranges: forall is true, exists false.
    struct Case
    {
        const char* text;
        int32_t value;
    };
    // EMPTY is 0, so the upper end lies below the lower one. compileConstraint then returns the
    // constant for the quantifier, 1 or 0, without compiling the body.
    for (const Case& c : std::vector<Case>{{"forall (j : int[1,EMPTY]) x < j", 1},
                                           {"exists (j : int[1,EMPTY]) x < j", 0}}) {
        SCOPED_TRACE(c.text);
        const auto compiled = model.compiler->compileConstraint(model.parse(c.text), nullptr);
        EXPECT_TRUE(compiled->isConstant());
        EXPECT_EQ(valueOf(compiled), c.value);
    }
}

TEST(QueryQuantifiers, ScalarsetQuantifierUnrollsOverEveryElement)
{
    // The quantified type is a scalarset, so no bounds are written out in the formula.
    // quantifierBounds takes them from the type, and scalar[3] must give three values.
    CompiledModel model("typedef scalar[3] S;\nclock cs[S];\n");
    ASSERT_EQ(model.problem(), "");
    const auto compiled = model.compiler->compileConstraint(model.parse("forall (s : S) cs[s] < 5"), nullptr);
    auto* ce = dynamic_cast<ClockExpr*>(compiled.get());
    ASSERT_NE(ce, nullptr);
    ASSERT_EQ(ce->getConstraints().size(), 3u);
    // one constraint per element, each on its own clock of the array
    std::vector<int32_t> clocks;
    for (const auto& c : ce->getConstraints()) {
        clocks.push_back(c.i->evaluate(defaultEvaluationContext()));
        EXPECT_EQ(c.bound->evaluate(defaultEvaluationContext()), 5);
    }
    // Three pairwise checks are needed, because two neighbouring clocks could differ while the
    // first and the last were the same.
    EXPECT_NE(clocks[0], clocks[1]);
    EXPECT_NE(clocks[1], clocks[2]);
    EXPECT_NE(clocks[0], clocks[2]);
}

// The lambdas compute the formula directly, without the rewriting done by the compiler. For
// example, 2 - y >= 1 - x is collected as x - y >= -1 and stored as y - x <= 1; a wrong sign in
// any step would make the two disagree.
TEST_F(QueryExpressionsTest, FormulasAgreeWithTheFormulaOnEveryValuation)
{
    using Predicate = std::function<bool(double, double)>;
    struct Case
    {
        const char* text;
        Predicate holds;
    };
    // k holds 3, d holds 2.5 in the states below.
    const std::vector<Case> cases = {
        {"x <= 2", [](double x, double) { return x <= 2; }},
        {"x > 2", [](double x, double) { return x > 2; }},
        {"x == 2", [](double x, double) { return x == 2; }},
        {"x != 2", [](double x, double) { return x != 2; }},
        {"!(x <= 2)", [](double x, double) { return !(x <= 2); }},
        {"x - y >= 1", [](double x, double y) { return x - y >= 1; }},
        {"x - y == 1", [](double x, double y) { return x - y == 1; }},
        {"x == y", [](double x, double y) { return x == y; }},
        {"x + 1 < y", [](double x, double y) { return x + 1 < y; }},
        {"3 >= x", [](double x, double) { return 3 >= x; }},
        {"x < 1 || y > 3", [](double x, double y) { return x < 1 || y > 3; }},
        {"x < 4 && y >= 1", [](double x, double y) { return x < 4 && y >= 1; }},
        {"x <= k && k > 2", [](double x, double) { return x <= 3; }},
        {"forall (j : int[1,2]) x < j + y", [](double x, double y) { return x < 1 + y; }},
        {"exists (j : int[0,3]) x == j", [](double x, double) { return x == 0 || x == 1 || x == 2 || x == 3; }},
        {"x < 2.5", [](double x, double) { return x < 2.5; }},
        {"x > d", [](double x, double) { return x > 2.5; }},
        {"x - y <= d", [](double x, double y) { return x - y <= 2.5; }},
        {"(k > 2 ? x : y) < 3", [](double x, double) { return x < 3; }},
        // bound terms on both sides, integer and double
        {"x + 1 < 2.5", [](double x, double) { return x + 1 < 2.5; }},
        {"x - y + 1 <= 2", [](double x, double y) { return x - y + 1 <= 2; }},
        {"2 - y >= 1 - x", [](double x, double y) { return 2 - y >= 1 - x; }},
        {"y - (k > 5 ? x : y) <= 0 && (k > 2 ? x : y) >= 1", [](double x, double) { return x >= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto compiled = model.compiler->compileConstraint(model.parse(c.text), nullptr);
        expectHoldsOnGrid(model, *compiled, c.holds);
    }
}

// The same formulas can be right on single points and wrong on zones, since here evaluation
// changes the zone and does not just answer yes or no. Disjunctions such as x != 2 must leave a
// union of zones, not their convex hull.
TEST_F(QueryExpressionsTest, GuardsAndFormulasNarrowAZoneToTheirValuations)
{
    // On a symbolic state the compiled code and objects narrow the zone; the
    // result must hold exactly the grid valuations that satisfy the formula.
    using Predicate = std::function<bool(double, double)>;
    struct Case
    {
        const char* text;
        bool formula;  // compileConstraint (else compileExpression, the code of a guard)
        Predicate holds;
    };
    const std::vector<Case> cases = {
        {"x <= 2", false, [](double x, double) { return x <= 2; }},
        {"x > 2", false, [](double x, double) { return x > 2; }},
        {"x == 2", false, [](double x, double) { return x == 2; }},
        {"x - y < 1", false, [](double x, double y) { return x - y < 1; }},
        {"x + 1 < y", false, [](double x, double y) { return x + 1 < y; }},
        {"x <= 3 && y - x >= 1", false, [](double x, double y) { return x <= 3 && y - x >= 1; }},
        {"x <= 2", true, [](double x, double) { return x <= 2; }},
        {"x == 2", true, [](double x, double) { return x == 2; }},
        {"x != 2", true, [](double x, double) { return x != 2; }},
        {"x - y >= 1", true, [](double x, double y) { return x - y >= 1; }},
        {"x < 1 || y > 3", true, [](double x, double y) { return x < 1 || y > 3; }},
        {"!(x < 1 || y > 3)", true, [](double x, double y) { return !(x < 1 || y > 3); }},
        {"y + 1 >= x && x < 4", true, [](double x, double y) { return y + 1 >= x && x < 4; }},
        {"exists (j : int[1,2]) x == j", true, [](double x, double) { return x == 1 || x == 2; }},
    };
    // The dimension includes the reference clock at index 0, which stands for the constant zero.
    // The loop that frees the clocks therefore starts at 1.
    const uint32_t dim = static_cast<uint32_t>(model.system->clocks.size());
    const int32_t xc = model.clock("x");
    const int32_t yc = model.clock("y");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QOVA::expression_t e = model.parse(c.text);
        const auto compiled =
            c.formula ? model.compiler->compileConstraint(e, nullptr) : model.compiler->compileExpression(e);
        // A symbolic state is given back through release and not through delete. Holding it in a
        // unique_ptr also covers the path where the evaluation throws and the loop continues.
        const auto release = [](SymbolicState* s) { s->release(); };
        std::unique_ptr<SymbolicState, decltype(release)> held(model.system->newSymbolicState(), release);
        SymbolicState* state = held.get();
        // A new federation is empty, and freeing clocks in an empty one leaves it empty. Setting
        // it to the zero point first gives a zone that can then be widened clock by clock.
        dbm::fed_t all(dim);
        all.setZero();
        for (uint32_t k = 1; k < dim; ++k) all.freeClock(k);  // every clock free, at least 0
        state->zone = all;
        SymbolicEvalContext context(state);
        int32_t answer = 0;
        try {
            // The evaluation narrows state->zone in place through the context, so the zone must be
            // assigned before this call and is inspected after it.
            answer = compiled->evaluate(context);
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what() << " in " << compiled->toString();
            continue;
        }
        // The integer result and the zone must tell the same story: nonzero exactly when some
        // valuation is left.
        EXPECT_EQ(answer != 0, !state->zone.isEmpty());
        // Steps of 0.5 are exact in binary, so the 11 values per axis do not drift and hit integer
        // bounds exactly. The halves between them tell x <= 2 from x < 3, which whole numbers
        // could not.
        for (double xv = 0; xv <= 5; xv += 0.5) {
            for (double yv = 0; yv <= 5; yv += 0.5) {
                // Entries other than x and y stay 0, including the reference clock. The formulas
                // do not mention the c clocks, and 0 lies within their free range.
                std::vector<double> point(dim, 0.0);
                point[static_cast<size_t>(xc)] = xv;
                point[static_cast<size_t>(yc)] = yv;
                EXPECT_EQ(state->zone.containsPoint(point.data(), dim), c.holds(xv, yv))
                    << "x = " << xv << ", y = " << yv;
            }
        }
    }
}

// Comparisons with NaN are false, and negating NaN gives NaN again. So the form used for >= and >,
// with swapped sides and a negated bound, is false too, and x == d is the conjunction of two false
// parts.
TEST_F(QueryExpressionsTest, NaNBoundMakesEveryDoubleClockConstraintFalse)
{
    for (const char* text : {"x < d", "x <= d", "x > d", "x >= d", "x == d", "x - y < d", "d >= x"}) {
        SCOPED_TRACE(text);
        const auto compiled = model.compiler->compileConstraint(model.parse(text), nullptr);
        for (double xv : {0.0, 1.0, 2.5, 4.0}) {
            StateWithClocks state(*model.system, valuation(xv, 1.0));
            // Each StateWithClocks has its own variable values, so NaN must be set again for every
            // clock value tried.
            ASSERT_TRUE(model.system->findVariable("d")->setDoubleValue(state.context,
                                                                         std::numeric_limits<double>::quiet_NaN()));
            EXPECT_EQ(compiled->evaluate(state.context), 0) << "x = " << xv;
        }
    }
}

// The check looks at the range the bound may take, after normalisation. x >= -1073741823 becomes 0
// - x <= 1073741823 and is refused at the upper end, while x < -1073741823 is refused at the lower
// end. k and i pass because their declared types keep them within the limit.
TEST_F(QueryExpressionsTest, ClockBoundsBeyondWhatAZoneHoldsAreRefused)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"x <= 1073741822", true},  {"x <= 1073741823", false}, {"x >= -1073741822", true},
        {"x >= -1073741823", false}, {"x < -1073741823", false}, {"x < BIG", false},
        {"x - y < k", true},         {"x < i", true},            {"x < BIG - 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QOVA::expression_t e = model.parse(c.text);
        if (c.accepted) {
            const auto compiled = model.compiler->compileConstraint(e, nullptr);
            EXPECT_NE(as<ClockExpr>(compiled), nullptr);
            continue;
        }
        try {
            model.compiler->compileConstraint(e, nullptr);
            // Reached only if no exception was thrown; without it a constraint accepted by mistake
            // would pass the test silently.
            ADD_FAILURE() << "accepted";
        } catch (const CompileError& error) {
            EXPECT_STREQ(error.what(), "$Out_of_range_clock_constraint");
            EXPECT_EQ(error.getPosition(), e.getPosition());
        }
    }
}

// A constraint has room for one clock on each side of the difference. x - y < c[0] would need both
// y and c[0] on the minus side, and x == y - c[1] both x and c[1] on the plus side.
TEST_F(QueryExpressionsTest, SecondClockOnOneSideIsRefusedInFormulasToo)
{
    for (const char* text : {"x - y < c[0]", "x == y - c[1]", "x - y >= c[0]", "x < y - c[1] || x > 2",
                             "!(c[0] - y > x) && y > 1"}) {
        SCOPED_TRACE(text);
        const QOVA::expression_t e = model.parse(text);
        // the refused comparison: the formula itself or (under || and &&, !) its first operand
        QOVA::expression_t comparison = e;
        // In !(c[0] - y > x) && y > 1 this goes from AND to NOT to the > comparison. The right
        // operands are compiled first and are valid, so the error has to come from the comparison
        // found here.
        while (comparison.getKind() == QOVA::OR || comparison.getKind() == QOVA::AND ||
               comparison.getKind() == QOVA::NOT)
            comparison = comparison[0];
        try {
            model.compiler->compileConstraint(e, nullptr);
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_STREQ(error.what(), "$Cannot_build_expression");
            EXPECT_EQ(error.getPosition(), comparison.getPosition());
        }
    }
}

TEST_F(QueryExpressionsTest, FormsWithoutAnEngineObjectAreRefusedAtTheirPosition)
{
    // Forms the checker never hands over as formulas, made by hand: each is a
    // positioned refusal, never an internal error.
    const QOVA::expression_t x = model.parse("x");
    // An arbitrary span given to the handmade expressions, so that the reported position can be
    // traced to them and not to the parsed parts inside.
    const QOVA::position_t where(40, 47);
    // The handmade nodes carry the types GUARD and CONSTRAINT. The type helps to decide the route:
    // an integral type would send a formula to compileExpression as a plain value, and the refusal
    // under test would not be reached.
    const QOVA::type_t guard = QOVA::type_t::createPrimitive(QOVA::GUARD, where);
    const QOVA::type_t constraint = QOVA::type_t::createPrimitive(QOVA::CONSTRAINT, where);
    struct Case
    {
        const char* what;
        QOVA::expression_t e;
        bool asFormula;
    };
    const std::vector<Case> cases = {
        {"a clock alone as a formula", x, true},
        {"a disequality typed as a guard, as code",
         QOVA::expression_t::createBinary(QOVA::NEQ, x, QOVA::expression_t::createConstant(3, where), where, guard),
         false},
        {"a conditional typed as a guard, as code",
         QOVA::expression_t::createTernary(QOVA::INLINE_IF, model.parse("k > 2"), model.parse("x < 3"),
                                           model.parse("x > 4"), where, guard),
         false},
        {"a conditional typed as a constraint, as a formula",
         QOVA::expression_t::createTernary(QOVA::INLINE_IF, model.parse("k > 2"), model.parse("x < 3"),
                                           model.parse("x > 4"), where, constraint),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The two entry points refuse in different places: compileConstraint in the default
            // branch of its switch, compileExpression while emitting code. Message and position
            // must be the same for both.
            if (c.asFormula)
                model.compiler->compileConstraint(c.e, nullptr);
            else
                model.compiler->compileExpression(c.e);
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& error) {
            EXPECT_STREQ(error.what(), "$Cannot_build_expression");
            EXPECT_EQ(error.getPosition(), c.e.getPosition());
        }
    }
}

// Inside a function the comparison yields a value for the if statement and does not constrain a
// zone, so the clock is loaded as a double and compared with a double instruction.
TEST(QueryClockComparisons, InsideAFunctionAClockIsComparedAsADouble)
{
    CompiledModel model("clock x;\nint i;\nvoid f() { if (x <= 5) { i = 1; } }\n");
    ASSERT_EQ(model.problem(), "");
    std::vector<std::string> all;
    for (int32_t address = 0; address < model.program->size();) {
        const auto op = static_cast<bytecode::Opcode>(model.program->getOpcode(address));
        all.emplace_back(bytecode::name(op));
        // Instructions differ in length: one cell for the opcode plus its arguments. An opcode
        // with two arguments moves the address by 3; a fixed step of 1 would read arguments as
        // opcodes.
        address += 1 + bytecode::argumentCount(op);
    }
    EXPECT_NE(std::find(all.begin(), all.end(), "clockLoad"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "doubleLE"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "cexpr"), all.end());
}

TEST_F(QueryExpressionsTest, DeadlockStandsForTheCallersExpression)
{
    const QOVA::expression_t guard = model.parse("x > 3");
    const QOVA::position_t where = guard.getPosition();
    const QOVA::expression_t formula = QOVA::expression_t::createBinary(
        QOVA::OR, guard, QOVA::expression_t::createDeadlock(where), where,
        QOVA::type_t::createPrimitive(QOVA::CONSTRAINT, where));
    // The value 0 plays no part in this test. What matters is having an object whose address can
    // be recognised in the result.
    const auto deadlock = model.compiler->constantExpression(0);
    const auto disjunctionHeld = model.compiler->compileConstraint(formula, deadlock);
    auto* disjunction = as<OrExpr>(disjunctionHeld);
    ASSERT_NE(disjunction, nullptr);
    // Identity is compared, not value. The DEADLOCK case returns the caller's object before
    // stampPosition is reached, so it is neither copied nor given the position of this formula.
    EXPECT_EQ(disjunction->getRhs().get(), deadlock.get());
    // Without one, deadlock cannot be built.
    EXPECT_THROW(model.compiler->compileConstraint(formula, nullptr), CompileError);
}

TEST_F(QueryExpressionsTest, SupAndInfNameTheClocksTheyMayRead)
{
    const int32_t xc = model.clock("x");
    // designatedClocks keeps the clock indices among the cells the expression may name. For plain
    // x that is its own index, and y must not appear.
    const auto sup = model.compiler->compileSup(model.parse("x"));
    auto* supremum = as<ClockSupExpr>(sup);
    ASSERT_NE(supremum, nullptr);
    EXPECT_EQ(dynamic_cast<ClockInfExpr*>(sup.get()), nullptr);
    EXPECT_EQ(valueOf(supremum->getValue()), xc);
    EXPECT_TRUE(supremum->getClockRanges().contains(xc));
    EXPECT_FALSE(supremum->getClockRanges().contains(model.clock("y")));

    // The index depends on k, which is unknown at compile time. k % 2 can be 0 or 1, so both
    // clocks of the array must be in the set, whichever one a given state selects.
    const auto inf = model.compiler->compileInf(model.parse("c[k % 2]"));
    auto* infimum = as<ClockInfExpr>(inf);
    ASSERT_NE(infimum, nullptr);
    EXPECT_TRUE(inf->isClockDependent());
    // compileInf sets this flag itself, whatever the value expression reports.
    EXPECT_TRUE(inf->clockDependent);
    const int32_t c0 = model.clock("c[0]");
    const int32_t c1 = model.clock("c[1]");
    EXPECT_TRUE(infimum->getClockRanges().contains(c0));
    EXPECT_TRUE(infimum->getClockRanges().contains(c1));
    EXPECT_FALSE(infimum->getClockRanges().contains(xc));
}

// ---- clock rates ------------------------------------------------------------------------------

TEST(QueryClockRates, RateEquationInAnInvariantRegistersTheRate)
{
    struct Case
    {
        const char* invariant;
        double rate;
        bool floatRates;
    };
    // The constant 2 leaves floatClockRates unset, while the double variable d sets it. The second
    // invariant also shows that a rate equation can stand beside an ordinary clock bound in one
    // conjunction.
    for (const Case& c : std::vector<Case>{{"w' == 2", 2.0, false}, {"w' == d && w <= 5", 2.5, true}}) {
        SCOPED_TRACE(c.invariant);
        const std::string text = std::string("clock w;\ndouble d = 2.5;\nprocess P() {\nstate A { ") + c.invariant +
                                 " };\ninit A;\n}\nsystem P;\n";
        // The compiler is given a pointer to the document, so the document is declared first and
        // is destroyed after it.
        QOVA::Document document;
        ASSERT_TRUE(QOVA::loadXTA(text.c_str(), document, true))
            << (document.errors.empty() ? "" : document.errors.front().toString());
        CompilerVisitor compiler(&document);
        const auto system = compiler.compileSystem(0);
        ASSERT_NE(system, nullptr);
        auto* w = dynamic_cast<ClockVariable*>(system->findVariable("w").get());
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(system->locations.size(), 1u);
        Location* location = system->locations.get(0);
        ASSERT_NE(location, nullptr);
        // compileComparison adds the rate to the current location and returns the constant 1, so
        // the equation itself restricts nothing. One entry means that the equation was compiled
        // once for this location and that w <= 5 added no rate.
        ASSERT_EQ(location->clockRates.size(), 1u);
        StateWithClocks state(*system, std::vector<double>(system->clocks.size(), 0.0));
        // d is set by hand in both cases, so the expected 2.5 does not depend on how the state was
        // initialised. The first invariant does not read it.
        ASSERT_TRUE(system->findVariable("d")->setDoubleValue(state.context, 2.5));
        EXPECT_EQ(location->clockRates[0].clock->evaluate(state.context), w->getClockIndex());
        // The rate is compiled as a double expression even when it is written as an integer, so 2
        // arrives as 2.0 in doubleResult.
        location->clockRates[0].rate->evaluate(state.context);
        EXPECT_EQ(state.context.doubleResult, c.rate);
        EXPECT_EQ(system->floatClockRates, c.floatRates);
    }
}

}  // namespace
