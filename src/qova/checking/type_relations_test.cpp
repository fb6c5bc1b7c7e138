// Relations between declared types (equivalence, assignability, parameter
// passing) and the lvalue rule, on types read from model declarations.

#include "qova/checking/expression_typing_test_util.h"

namespace QOVA::testing {
namespace {

// The relation tests name a type by a global declared with it, so a table row holds names instead
// of types built by hand. Names not declared in SetUp, such as i, k or rec, come from
// standardDeclarations().
class TypeRelations : public TypingTest
{
protected:
    void SetUp() override
    {
        // The added text uses N and S without declaring them, so it must follow the standard
        // declarations in the same string. recName changes one field name of rec2 and recOrder
        // swaps its two fields, so a failing row shows which property of a record was compared.
        declare(std::string(standardDeclarations()) +
                "int[0,5] r5, r5b;\n"
                "int[0,6] r6;\n"
                "int[0,N-1] rn;\n"
                "int[0,2] r2;\n"
                "int a3[3];\n"
                "int an[N];\n"
                "int a3b[3];\n"
                "bool ba[3];\n"
                "urgent broadcast chan ubc;\n"
                "broadcast chan bc2;\n"
                "struct { int p; bool q; } rec2;\n"
                "struct { int p; bool z; } recName;\n"
                "struct { bool q; int p; } recOrder;\n"
                "struct { int p; bool q; } recArr[2];\n"
                "S s2;\n"
                "void refS(S &v) { }\n"
                "void refInt(int &v) { }\n"
                "void refConstInt(const int &v) { }\n"
                "void byChan(chan &v) { }\n"
                "void byUrgent(urgent chan &v) { }\n"
                "void byBroadcast(broadcast chan &v) { }\n");
    }
    // Serves functions as well as variables: a function's type holds its first parameter at index
    // 1, which parameterOf relies on.
    type_t typeOf(const std::string& name) { return global(name).getType(); }
    /** The first parameter type of a declared function. */
    type_t parameterOf(const std::string& function) { return typeOf(function)[1]; }
    // Passes the names on in the order given, so a caller can test both directions of the
    // relation.
    bool equivalent(const std::string& a, const std::string& b)
    {
        return checker->typesEquivalent(typeOf(a), typeOf(b));
    }
};

// Each row changes as little as possible between its two types, so it pins down one property:
// range bounds, array size, element type, channel kind, record fields or the identity of a scalar
// set.
TEST_F(TypeRelations, Equivalence)
{
    struct Case { const char* a; const char* b; bool equivalent; };
    const Case cases[] = {
        {"i", "k", true},        // the default int range against a constant without range
        {"i", "r5", false},
        {"r5", "r5b", true},
        {"r5", "r6", false},
        {"rn", "r2", false},     // bounds are compared as written
        {"i", "b", false},
        {"x", "y", true},
        {"d", "cd", true},
        {"a3", "a3b", true},
        {"a3", "an", false},     // sizes written 3 and N
        {"a3", "ba", false},
        {"ubc", "uc", true},     // both urgent: broadcast is not compared
        {"uc", "c", false},
        {"bc", "bc2", true},
        {"bc", "c", false},
        {"rec", "rec2", true},
        {"rec", "recName", false},
        {"rec", "recOrder", false},
        {"s", "s2", true},       // one type name
        {"s", "t", false},       // two scalar sets declared separately
        {"sa", "sa", true},
        {"c", "i", false},
    };
    // Both orders are checked because equivalence must be symmetric. A comparison that looked for
    // a range on one side only could pass for i against r5 and still fail for r5 against i.
    for (const Case& c : cases) {
        EXPECT_EQ(equivalent(c.a, c.b), c.equivalent) << c.a << " ~ " << c.b;
        EXPECT_EQ(equivalent(c.b, c.a), c.equivalent) << c.b << " ~ " << c.a;
    }
}

// Assignability has a direction, target first, and depends on whether the value is an initialiser.
// The pair d and x appears with both flags to show that the flag alone changes the answer.
TEST_F(TypeRelations, Assignability)
{
    struct Case { const char* target; const char* value; bool initialiser; bool accepted; };
    const Case cases[] = {
        {"d", "x", true, false},   // a double is not initialised from a clock ...
        {"d", "x", false, true},   // ... but may be assigned a clock's value
        {"x", "i", true, true},
        {"x", "d", true, true},
        {"x", "y", true, true},
        {"d", "b", true, true},
        {"i", "b", false, true},   // both integral
        {"b", "i", false, true},
        {"i", "d", false, false},
        {"rec", "rec2", false, true},
        {"rec", "recOrder", false, false},
        {"c", "c", false, true},
        {"x", "c", false, false},
    };
    // Rows are not repeated in reverse, since the relation need not be symmetric; a pair that
    // holds both ways, like i and b, has a row for each direction.
    for (const Case& c : cases)
        EXPECT_EQ(checker->canAssign(typeOf(c.target), typeOf(c.value), c.initialiser), c.accepted)
            << c.target << " <- " << c.value << (c.initialiser ? " (initialiser)" : "");
    // The table lets i and b be assigned to each other, yet the two types are not equivalent.
    // Reference parameters depend on this difference, as ParameterPassing shows with refConstInt
    // and b.
    EXPECT_FALSE(checker->typesEquivalent(typeOf("i"), typeOf("b")));
}

// Two further relations, each with its own rule: neither can be replaced by canAssign or
// typesEquivalent.
TEST_F(TypeRelations, BranchAndEqualityCompatibility)
{
    // Branches may mix int and bool although these types are not equivalent.
    EXPECT_TRUE(checker->branchTypesCompatible(typeOf("i"), typeOf("b")));
    EXPECT_TRUE(checker->branchTypesCompatible(typeOf("d"), typeOf("cd")));
    // A double and an int do not mix as branches, whereas the double d and its constant
    // counterpart cd do.
    EXPECT_FALSE(checker->branchTypesCompatible(typeOf("d"), typeOf("i")));
    EXPECT_TRUE(checker->equalityComparable(typeOf("r5"), typeOf("b")));
    // A clock may be initialised from an int, as the Assignability table shows, but the two are
    // not comparable under this rule.
    EXPECT_FALSE(checker->equalityComparable(typeOf("x"), typeOf("i")));
}

// A conditional is writable only when both branches can be written and fit together: "b ? i : j"
// passes, while "b ? i : k" fails because k is a constant. Pre-increment yields the variable
// itself, post-increment only its old value.
TEST_F(TypeRelations, WritableLValues)
{
    struct Case { const char* text; bool writable; };
    const Case cases[] = {
        {"i", true}, {"k", false}, {"a[1]", true}, {"rec.p", true}, {"i = 1", true}, {"++i", true},
        {"i++", false}, {"1", false}, {"f(1)", false}, {"b ? i : j", true}, {"b ? i : r", false},
        {"b ? i : k", false},
    };
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        // The expression must type-check first; otherwise a false answer could come from a typing
        // failure instead of the lvalue rule.
        ASSERT_TRUE(lastResult) << c.text;
        EXPECT_EQ(checker->isWritableLValue(e), c.writable) << c.text;
    }
}

// The three kinds of parameter follow different rules. A plain reference needs a writable argument
// of an equivalent type, a constant reference also takes a non-lvalue of an assignable type, and a
// value parameter needs assignability only. Hence b is refused by refConstInt but accepted by f.
// Among channels, c fits all three channel parameters, while uc is refused by byChan and
// byBroadcast.
TEST_F(TypeRelations, ParameterPassing)
{
    struct Case { const char* function; const char* argument; bool accepted; };
    const Case cases[] = {
        {"refInt", "i", true},
        {"refInt", "k", false},          // a constant
        {"refInt", "1", false},          // a literal
        {"refInt", "i++", false},        // a post-increment
        {"refInt", "r5", false},         // writable, but not of an equivalent type
        {"refConstInt", "1", true},      // a non-lvalue whose type is assignable
        {"refConstInt", "true", true},
        {"refConstInt", "b", false},     // a writable variable needs an equivalent type
        {"refConstInt", "i", true},
        {"refConstInt", "1.5", false},
        {"refS", "s", true},
        {"refS", "s2", true},
        {"refS", "t", false},
        {"byChan", "c", true},
        {"byChan", "uc", false},
        {"byChan", "bc", false},
        {"byUrgent", "c", true},
        {"byUrgent", "ubc", true},
        {"byBroadcast", "bc", true},
        {"byBroadcast", "c", true},
        {"byBroadcast", "uc", false},
        {"f", "b", true},                // by value: assignability
        {"f", "d", false},
    };
    for (const Case& c : cases) {
        expression_t argument = typed(c.argument);
        // Arguments have to be well typed on their own, so that a refusal comes from
        // parameterAccepts.
        ASSERT_TRUE(lastResult) << c.argument;
        EXPECT_EQ(checker->parameterAccepts(parameterOf(c.function), argument), c.accepted)
            << c.function << "(" << c.argument << ")";
    }
}

// A warning can arise while the expression is typed or in the explicit check of the whole
// expression afterwards. The rows cover both, and a call such as setI(i) counts as having an
// effect.
TEST_F(TypeRelations, NoEffectWarnings)
{
    struct Case { const char* text; std::vector<std::string> warnings; };
    const Case cases[] = {
        {"update: i", {"$Expression_does_not_have_any_effect@i"}},
        {"update: i = 1", {}},
        {"update: i = 1, j", {"$Expression_does_not_have_any_effect@j"}},
        {"update: j, i = 1", {"$Expression_does_not_have_any_effect@j"}},  // from the comma rule
        {"update: setI(i)", {}},
    };
    // The full warning list is compared, so a row passes only when nothing is left over from the
    // row before: the second row expects an empty list right after one that expects a warning.
    for (const Case& c : cases) {
        expression_t e = typed(c.text);
        checker->warnIfWithoutEffect(e);
        EXPECT_EQ(warnings(), c.warnings) << c.text;
    }
}

}  // namespace
}  // namespace QOVA::testing
