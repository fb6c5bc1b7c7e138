// Typing of expressions: result classes of operators and comparisons, the
// reports of ill-typed nodes, and the frame's rule that a fault is reported
// once, at the innermost place.

#include "base/test_param_name.h"
#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

// Runs expression texts through the type checker and compares the outcome with what is expected.
// Most cases are table rows: each becomes one test that declares the shared globals into a new
// document, types the text through typed(), and compares success, result kind, errors and
// warnings. Findings are counted from the start of the latest parse, so they have to be read
// before another expression is parsed. Separate tests cover what a row cannot express, such as
// type sharing, predicates and compile-time computability.
struct TypingCase
{
    // May begin with "update: " or "query: "; parse() strips that and picks the grammar by it, so
    // reported positions refer to the remaining text.
    const char* text;
    const char* kind;                   ///< base kind of the result; "-": the check fails
    // Compared as a whole list, so the order and number of reports matter too.
    std::vector<std::string> errors;    ///< "key@text"
    std::vector<std::string> warnings;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypingCase; failures then show the expression instead of raw bytes.
void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.text; }

class ExpressionTyping : public TypingTest, public ::testing::WithParamInterface<TypingCase>
{
protected:
    // Runs anew for each row, so findings cannot carry over. If declare() fails fatally,
    // GoogleTest skips the body, which would otherwise use a null checker.
    void SetUp() override { declare(standardDeclarations()); }
};

TEST_P(ExpressionTyping, TypesAndReports)
{
    const TypingCase& c = GetParam();
    expression_t e = typed(c.text);
    // Converting to std::string compares characters; two const char* values would compare
    // addresses.
    const bool succeeds = std::string(c.kind) != "-";
    EXPECT_EQ(lastResult, succeeds);
    // A node that fails the check may still carry a type, so the kind is compared for successful
    // checks alone.
    if (succeeds) {
        EXPECT_EQ(kindOf(e), c.kind);
    }
    // Stays outside the branch because a check can succeed and still report: "a[1.5]" expects INT
    // together with an error at 1.5.
    EXPECT_EQ(errors(), c.errors);
    EXPECT_EQ(warnings(), c.warnings);
}

// Neighbouring rows pin the borders between classes. "x >= 3" is an INVARIANT, "x >= 2.5" a GUARD,
// and "x - y >= 2.5" a BOOL. A disjunction keeps the class of its clock side when the other side
// is a plain boolean, but two clock sides, as in "x < 3 || y < 2", drop to CONSTRAINT.
const TypingCase operatorCases[] = {
    // Arithmetic over clocks: the asymmetries are deliberate.
    {"x + 1", "CLOCK", {}, {}},
    {"1 + x", "CLOCK", {}, {}},
    {"x - 1", "CLOCK", {}, {}},
    {"1 - x", "DOUBLE", {}, {}},
    {"x + 1.5", "DOUBLE", {}, {}},
    {"x * 2", "DOUBLE", {}, {}},
    {"-x", "DOUBLE", {}, {}},
    {"-i", "INT", {}, {}},
    {"x - y", "DIFF", {}, {}},
    {"(x - y) + 1", "DIFF", {}, {}},
    {"i + b", "INT", {}, {}},
    {"i / d", "DOUBLE", {}, {}},
    {"i % 2", "INT", {}, {}},
    {"d % 2", "-", {"$Type_error@d % 2"}, {}},
    {"i << 2", "INT", {}, {}},
    {"c + 1", "-", {"$Type_error@c + 1"}, {}},
    // Comparisons decide the clock-constraint class.
    {"1 + 2 < 3", "BOOL", {}, {}},
    {"x < 3", "INVARIANT", {}, {}},
    {"x - y < 3", "INVARIANT", {}, {}},
    {"x - y > 3", "INVARIANT", {}, {}},
    {"x < y + 1", "INVARIANT", {}, {}},
    {"5 < x", "INVARIANT", {}, {}},
    {"x <= 2.5", "INVARIANT", {}, {}},
    {"x >= 2.5", "GUARD", {}, {}},
    {"x >= 3", "INVARIANT", {}, {}},
    {"x - y >= 2.5", "BOOL", {}, {}},
    {"true < x", "GUARD", {}, {}},
    {"x == 5", "GUARD", {}, {}},
    {"x == y", "GUARD", {}, {}},
    {"x != 5", "CONSTRAINT", {}, {}},
    {"x != 2.5", "BOOL", {}, {}},
    {"i == j", "BOOL", {}, {}},
    {"d == i", "BOOL", {}, {}},
    {"c == c", "BOOL", {}, {}},
    {"c == 1", "-", {"$Type_error@c == 1"}, {}},
    {"x' == 2", "INVARIANT_WITH_RATE", {}, {}},
    {"2 == x'", "INVARIANT_WITH_RATE", {}, {}},
    {"i' == 2", "-", {"$Type_error@i'"}, {}},
    // Logical operators.
    {"!(x < 5)", "CONSTRAINT", {}, {}},
    {"!b", "BOOL", {}, {}},
    {"x < 3 && y < 2", "INVARIANT", {}, {}},
    {"x < 3 && x' == 0", "INVARIANT_WITH_RATE", {}, {}},
    {"x == 3 && y < 2", "GUARD", {}, {}},
    {"x != 3 && y < 2", "CONSTRAINT", {}, {}},
    {"x < 3 || i == 1", "INVARIANT", {}, {}},
    {"x == 3 || b", "GUARD", {}, {}},
    {"x < 3 || y < 2", "CONSTRAINT", {}, {}},
    {"x' == 0 || b", "INVARIANT_WITH_RATE", {}, {}},
    {"b xor i", "BOOL", {}, {}},
    // Inline if and comma.
    {"b ? 1 : 2", "INT", {}, {}},
    {"x > 2 ? 1 : 2", "INT", {}, {}},
    {"b ? d : 2", "-", {"$Incompatible_arguments_to_inline_if@b ? d : 2"}, {}},
    {"1.5 ? 1 : 2", "-", {"$First_argument_of_inline_if_must_be_an_integer@1.5 ? 1 : 2"}, {}},
    {"update: i = 1, j", "INT", {}, {}},
    {"update: i, j = 1", "INT", {}, {"$Expression_does_not_have_any_effect@i"}},
    {"update: c, i", "-", {"$Incompatible_type_for_comma_expression@c"}, {}},
    {"update: g(), i = 2", "INT", {}, {"$Expression_does_not_have_any_effect@g()"}},
    // A fault is reported once, at the innermost place.
    {"(i + c) * (j + c)", "-", {"$Type_error@i + c", "$Type_error@j + c"}, {}},
    {"!(c + 1 < 2)", "-", {"$Type_error@c + 1"}, {}},
    // Leaves keep the builder's type.
    {"rec.q", "BOOL", {}, {}},
    {"xs", "ARRAY", {}, {}},
};

// GoogleTest needs unique names of letters, digits and underscores, which a text such as "x + 1"
// is not, so names are derived from text and index.
INSTANTIATE_TEST_SUITE_P(Operators, ExpressionTyping, ::testing::ValuesIn(operatorCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// An error does not always mean failure: "d += 1" reports and still yields DOUBLE, while "d -= 1"
// fails. An inline if can be assigned to when its branches match, as i and j do, but not with r,
// whose type is int[0,5]. For the reference parameter of setI, a constant, a literal and a bool
// are each refused.
const TypingCase assignmentCases[] = {
    {"i = 2", "INT", {}, {}},
    {"i = 2.5", "-", {"$Incompatible_types@i = 2.5"}, {}},
    {"5 = i", "-", {"$Left_hand_side_value_expected@5"}, {}},
    {"k = 1", "-", {"$Left_hand_side_value_expected@k"}, {}},
    {"d = x", "DOUBLE", {}, {}},
    {"x = 1.5", "CLOCK", {}, {}},
    {"b = 5", "BOOL", {}, {}},
    {"rec.p = 1", "INT", {}, {}},
    {"(b ? i : j) = 1", "INT", {}, {}},
    {"(b ? i : r) = 1", "-", {"$Left_hand_side_value_expected@b ? i : r"}, {}},
    {"i += 2", "INT", {}, {}},
    {"d += 1", "DOUBLE", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@d += 1"}, {}},
    {"k += 1", "INT", {"$Left_hand_side_value_expected@k"}, {}},
    {"d -= 1", "-", {"$Non-integer_types_must_use_regular_assignment_operator@d -= 1"}, {}},
    {"i *= 2", "INT", {}, {}},
    {"k <<= 1", "-", {"$Left_hand_side_value_expected@k"}, {}},
    {"i++", "INT", {}, {}},
    {"--i", "INT", {}, {}},
    {"b++", "-", {"$Integer_expected@b++"}, {}},
    {"k++", "-", {"$Left_hand_side_value_expected@k"}, {}},
    {"i++ = 2", "-", {"$Left_hand_side_value_expected@i++"}, {}},
    {"++i = 2", "INT", {}, {}},
    // Subscripts.
    {"a[1]", "INT", {}, {}},
    {"a[true]", "INT", {}, {}},
    {"a[1.5]", "INT", {"$Incompatible_type@1.5"}, {}},
    {"i[1]", "-", {"$Array_expected@i"}, {}},
    {"sa[s]", "INT", {}, {}},
    {"sa[t]", "-", {"$Incompatible_type@t"}, {}},
    {"sa[1]", "INT", {"$Incompatible_type@1"}, {}},
    {"xs[1] < 3", "INVARIANT", {}, {}},
    // Calls: every incompatible argument is reported; the node keeps its type.
    {"f(1)", "INT", {}, {}},
    {"f2(1.5, 2.5)", "-", {"$Incompatible_argument@1.5", "$Incompatible_argument@2.5"}, {}},
    {"setI(i)", "VOID", {}, {}},
    {"setI(k)", "-", {"$Incompatible_argument@k"}, {}},
    {"setI(1)", "-", {"$Incompatible_argument@1"}, {}},
    {"setI(b)", "-", {"$Incompatible_argument@b"}, {}},
    {"readC(true)", "VOID", {}, {}},
    {"readC(b)", "-", {"$Incompatible_argument@b"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Assignments, ExpressionTyping, ::testing::ValuesIn(assignmentCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

// "pow(c, uc)" has two bad arguments, yet just the second is reported. A quantifier or sum over an
// ill-typed body gives two errors, one at the body and one at the whole node. The range int[0,2]
// matches the three elements of xs, a and da.
const TypingCase builtinCases[] = {
    {"sqrt(x)", "DOUBLE", {}, {}},
    {"sqrt(i)", "DOUBLE", {}, {}},
    {"sqrt(c)", "-", {"$Number_expected@c"}, {}},
    {"abs(2.5)", "-", {"$Integer_expected@2.5"}, {}},
    {"abs(-3)", "INT", {}, {}},
    {"fint(2.5)", "INT", {}, {}},
    {"floor(d)", "DOUBLE", {}, {}},
    {"ldexp(1.0, 2)", "DOUBLE", {}, {}},
    {"ldexp(1.0, 2.5)", "-", {"$Integer_expected@2.5"}, {}},
    {"ldexp(c, 2)", "-", {"$Number_expected@c"}, {}},
    {"pow(c, uc)", "-", {"$Number_expected@uc"}, {}},
    {"pow(c, 2)", "-", {"$Number_expected@c"}, {}},
    {"fma(1, 2, c)", "-", {"$Number_expected@c"}, {}},
    {"fma(c, 2, 3)", "-", {"$Number_expected@c"}, {}},
    {"isnan(d)", "BOOL", {}, {}},
    {"random(2)", "DOUBLE", {}, {}},
    // Quantifiers and sums.
    {"forall (q : int[0,2]) xs[q] < 5", "INVARIANT", {}, {}},
    {"forall (q : int[0,2]) xs[q] == 5", "GUARD", {}, {}},
    {"forall (q : int[0,2]) xs[q] != 5", "CONSTRAINT", {}, {}},
    {"forall (q : int[0,2]) xs[q]' == 0", "INVARIANT_WITH_RATE", {}, {}},
    {"forall (q : int[0,2]) a[q] > 0", "BOOL", {}, {}},
    {"exists (q : int[0,2]) xs[q] < 5", "CONSTRAINT", {}, {}},
    {"exists (q : int[0,2]) a[q] > 0", "BOOL", {}, {}},
    {"forall (q : int[0,2]) d", "-", {"$Boolean_expected@d", "$Type_error@forall (q : int[0,2]) d"}, {}},
    {"sum (q : int[0,2]) a[q]", "INT", {}, {}},
    {"sum (q : int[0,2]) da[q]", "DOUBLE", {}, {}},
    {"sum (q : int[0,2]) c", "-", {"$Number_expected@c", "$Type_error@sum (q : int[0,2]) c"}, {}},
    {"sum (q : int[0,2]) (i = q)", "INT", {"$Expression_must_be_side-effect_free@i = q"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Builtins, ExpressionTyping, ::testing::ValuesIn(builtinCases),
                         [](const auto& info) { return base::testParamName(info.param.text, info.index); });

class ExpressionFrame : public TypingTest
{
protected:
    void SetUp() override { declare(standardDeclarations()); }
};

TEST_F(ExpressionFrame, EmptyExpressionIsWellTypedAndSilent)
{
    // Calls the checker directly because typed() treats an empty expression as a test failure.
    EXPECT_TRUE(checker->checkExpression(expression_t()));
    // The whole list can be examined here, since declare() has already required it to be empty.
    EXPECT_TRUE(document->errors.empty());
}

TEST_F(ExpressionFrame, CreatedTypesAreFreshPrimitivesAtTheUnknownPosition)
{
    expression_t e = typed("x < 3");
    // Reads the kind without strip(), unlike kindOf(), so a prefix or label around the primitive
    // would make this fail.
    EXPECT_EQ(e.getType().getKind(), INVARIANT);
    EXPECT_TRUE(e.getType().getPosition().isUnknown());
}

TEST_F(ExpressionFrame, OperandTypeIsSharedByInlineIf)
{
    expression_t e = typed("b ? r : i");
    // Child 0 is the condition, so e[1] is r; its int[0,5] type has to reach the result, not the
    // plain int of i.
    EXPECT_TRUE(e.getType() == e[1].getType());
}

TEST_F(ExpressionFrame, QuantifiedVariableBecomesComputableOnlyWhenTheNodeIsTyped)
{
    expression_t e = typed("sum (q : int[0,2]) q");
    EXPECT_EQ(kindOf(e), "INT");
    // Must be asked after typed(), because parsing alone does not make q computable.
    EXPECT_TRUE(checker->computableAtCompileTime(e));

    // A quantifier whose body fails to type never reaches its rule.
    expression_t bad = typed("sum (z : int[0,2]) z + c");
    EXPECT_FALSE(lastResult);
    EXPECT_FALSE(checker->computableAtCompileTime(bad));
}

TEST_F(ExpressionFrame, PredicatesFollowTheNestedClasses)
{
    expression_t inv = typed("x < 3");
    expression_t rate = typed("x' == 1");
    expression_t guard = typed("x >= 2.5");
    expression_t integral = typed("i < 3");
    // The classes widen from invariant to formula, so the narrowest one satisfies each wider
    // predicate.
    EXPECT_TRUE(isInvariant(inv) && isGuard(inv) && isConstraint(inv) && isFormula(inv));
    EXPECT_FALSE(isIntegral(inv));
    EXPECT_TRUE(isInvariantWithRate(rate));
    EXPECT_FALSE(isGuard(rate));
    EXPECT_FALSE(isInvariant(guard));
    // A plain integer comparison involves no clock and so fits the clock classes as well.
    EXPECT_TRUE(isInvariantWithRate(integral));
    EXPECT_TRUE(isIntConstant(parse("3")));
    EXPECT_FALSE(isIntConstant(parse("true")));
    // k is a const int, but a name is not a literal, whatever its value.
    EXPECT_FALSE(isIntConstant(parse("k")));
}

// The deadlock predicate is built as a CONSTRAINT, so it joins clock
// constraints under both conjunction and disjunction.
TEST_F(ExpressionFrame, DeadlockPredicateIsAConstraint)
{
    const std::pair<const char*, const char*> cases[] = {
        {"deadlock && x > 1", "CONSTRAINT"},
        {"deadlock || x > 1", "CONSTRAINT"},
        {"deadlock || b", "CONSTRAINT"},
        {"forall (q : int[0,2]) deadlock", "CONSTRAINT"},
        {"exists (q : int[0,2]) deadlock", "CONSTRAINT"},
    };
    for (const auto& [text, kind] : cases) {
        // The prefix selects the query grammar, and the parentheses keep a whole disjunction such
        // as "deadlock || b" under the E<> operator.
        expression_t query = typed(std::string("query: E<> (") + text + ")");
        EXPECT_TRUE(lastResult) << text;
        EXPECT_EQ(errors(), std::vector<std::string>{}) << text;
        // Looks at the operand of E<>, not at the query node around it.
        EXPECT_EQ(kindOf(query[0]), kind) << text;
    }
}

TEST(ValueTypes, ValueTypesAndTheirCompounds)
{
    const type_t intType = type_t::createPrimitive(INT);
    const type_t chan = type_t::createPrimitive(CHANNEL);
    EXPECT_TRUE(isValueType(intType));
    EXPECT_TRUE(isValueType(intType.createPrefix(CONSTANT)));
    EXPECT_TRUE(isValueType(type_t::createArray(intType, intType)));
    // Differs from the line above in the element type alone, so it is the element that decides.
    EXPECT_FALSE(isValueType(type_t::createArray(chan, intType)));
    EXPECT_TRUE(isValueType(type_t::createRecord({intType, type_t::createPrimitive(CLOCK)}, {"a", "b"})));
    EXPECT_FALSE(isValueType(type_t::createRecord({intType, chan}, {"a", "b"})));
    // With no fields there is none that could disqualify the record.
    EXPECT_TRUE(isValueType(type_t::createRecord({}, {})));
    EXPECT_FALSE(isValueType(chan));
    EXPECT_FALSE(isValueType(type_t::createPrimitive(VOID)));
    EXPECT_FALSE(isValueType(type_t()));
}

}  // namespace
}  // namespace QOVA::testing
