// Typing of compound assignments and of increments and decrements on every
// kind of variable: integers (plain, bounded, array element, record field),
// booleans, doubles, clocks, costs and constants. The expectations are written
// per variable class from the rules of the operators, one table per rule:
//   +=           the target must be an integer or a cost and the value integral,
//                else a report at the node that still types it; then the target
//                must be writable, else a report at the target that still types it;
//   -= *= ...    target and value integral, else a report at the node and a
//                failure; then writable, else a report at the target and a failure;
//   ++ --        writable, else a report at the target; then an integer (a
//                boolean or a cost is refused), else a report at the node; INT.

#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

struct Variable
{
    const char* text;
    const char* kind;  // base kind of its type
    bool integer;      // base kind INT
    bool integral;     // INT or BOOL
    bool cost;
    bool writable;
};

const Variable variables[] = {
    {"i", "INT", true, true, false, true},
    {"r", "INT", true, true, false, true},  // bounded
    {"a[1]", "INT", true, true, false, true},
    {"rec.p", "INT", true, true, false, true},
    {"b", "BOOL", false, true, false, true},
    {"rec.q", "BOOL", false, true, false, true},
    {"d", "DOUBLE", false, false, false, true},
    {"da[1]", "DOUBLE", false, false, false, true},
    {"x", "CLOCK", false, false, false, true},
    {"xs[1]", "CLOCK", false, false, false, true},
    {"cst", "COST", false, false, true, true},
    {"k", "INT", true, true, false, false},     // constant
    {"cd", "DOUBLE", false, false, false, false},  // constant
};

const char* const otherCompoundOperators[] = {"-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};

class CompoundAssignmentTyping : public TypingTest
{
protected:
    void SetUp() override
    {
        declare(standardDeclarations());
        // Cost variables have no declaration syntax of their own; the symbol is
        // declared directly, as the document offers it to the grammar.
        document->globals.frame.add("cst", type_t::createPrimitive(COST), position_t(0, 1));
    }

    // Types the text and compares the outcome: kind "-" means the check fails.
    void expectTyping(const std::string& text, const std::string& kind, const std::vector<std::string>& errs)
    {
        SCOPED_TRACE(text);
        expression_t e = typed(text);
        const bool succeeds = kind != "-";
        EXPECT_EQ(lastResult, succeeds);
        if (succeeds) {
            EXPECT_EQ(kindOf(e), kind);
        }
        EXPECT_EQ(errors(), errs);
        EXPECT_EQ(warnings(), std::vector<std::string>{});
    }
};

TEST_F(CompoundAssignmentTyping, PlusAssignOnEveryVariable)
{
    for (const Variable& v : variables) {
        const std::string text = std::string(v.text) + " += 1";
        std::vector<std::string> errs;
        if (!(v.integer || v.cost))
            errs.push_back("$Increment_operator_can_only_be_used_for_integers_and_cost_variables@" + text);
        else if (!v.writable)
            errs.push_back(std::string("$Left_hand_side_value_expected@") + v.text);
        // Both reports leave the node typed as its target.
        expectTyping(text, v.kind, errs);
    }
}

TEST_F(CompoundAssignmentTyping, OtherCompoundOperatorsOnEveryVariable)
{
    for (const char* op : otherCompoundOperators)
        for (const Variable& v : variables) {
            const std::string text = std::string(v.text) + " " + op + " 1";
            if (!v.integral)
                expectTyping(text, "-", {"$Non-integer_types_must_use_regular_assignment_operator@" + text});
            else if (!v.writable)
                expectTyping(text, "-", {std::string("$Left_hand_side_value_expected@") + v.text});
            else
                expectTyping(text, v.kind, {});
        }
}

TEST_F(CompoundAssignmentTyping, IncrementsAndDecrementsOnEveryVariable)
{
    for (const Variable& v : variables) {
        // A prefix operator binds tighter than a subscript or a member selection:
        // the element or field stands in parentheses.
        const std::string name = v.text;
        const bool simple = name.find_first_of("[.") == std::string::npos;
        const std::string operand = simple ? name : "(" + name + ")";
        const std::string texts[] = {name + "++", name + "--", "++" + operand, "--" + operand};
        for (const std::string& text : texts) {
            if (!v.writable)
                expectTyping(text, "-", {std::string("$Left_hand_side_value_expected@") + v.text});
            else if (!v.integer)
                expectTyping(text, "-", {"$Integer_expected@" + text});
            else
                expectTyping(text, "INT", {});
        }
    }
}

// The class of the value on the right: integral values (booleans included) are
// taken by every compound operator; doubles and clocks by none.
TEST_F(CompoundAssignmentTyping, ValuesOnTheRight)
{
    struct Case
    {
        const char* text;
        const char* kind;
        std::vector<std::string> errors;
    } cases[] = {
        {"i += b", "INT", {}},
        {"i += d", "INT", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@i += d"}},
        {"i += x", "INT", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@i += x"}},
        {"cst += i", "COST", {}},
        {"cst += d", "COST", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@cst += d"}},
        {"k += d", "INT", {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables@k += d"}},
        {"i -= b", "INT", {}},
        {"b &= i", "BOOL", {}},
        {"i *= d", "-", {"$Non-integer_types_must_use_regular_assignment_operator@i *= d"}},
        {"i <<= x", "-", {"$Non-integer_types_must_use_regular_assignment_operator@i <<= x"}},
        {"k %= d", "-", {"$Non-integer_types_must_use_regular_assignment_operator@k %= d"}},
        {"a[i] ^= rec.p", "INT", {}},
    };
    for (const Case& c : cases)
        expectTyping(c.text, c.kind, c.errors);
}

}  // namespace
}  // namespace QOVA::testing
