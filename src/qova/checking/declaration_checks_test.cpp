// Declared types and variables with their initialisers.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using QOVA::testing::modelText;
using Strings = std::vector<std::string>;

// ---- declared types built directly: each node at its own position ---------

class DeclaredTypeTest : public ::testing::Test
{
protected:
    // No text is parsed in this fixture, so the position entry is added by hand.
    DeclaredTypeTest() { document.addPosition(0, 0, 1, "/nta"); }

    /** "message@start" of every error. */
    Strings errors() const
    {
        // Identifying a report by its start offset tells which node of a nested type raised it.
        Strings out;
        for (const QOVA::error_t& e : document.errors) out.push_back(e.message + "@" + std::to_string(e.position.start));
        return out;
    }
    // Each node gets a one-unit span, so distinct values of p give distinct offsets in the
    // expected strings.
    static position_t at(uint32_t p) { return position_t(p, p + 1); }
    static type_t prim(kind_t kind, uint32_t p) { return type_t::createPrimitive(kind, at(p)); }
    static type_t prefix(kind_t kind, type_t child, uint32_t p) { return type_t::createPrefix(kind, child, at(p)); }
    static type_t range(expression_t lo, expression_t hi, uint32_t p)
    {
        // The base INT has no position of its own; the check does not descend into the base of a
        // range, so no report can point there.
        return type_t::createRange(type_t::createPrimitive(INT), lo, hi, at(p));
    }
    static type_t range(int lo, int hi, uint32_t p)
    {
        // The bounds sit at 90 and 91, away from the small offsets of the type nodes, so a report
        // on a bound cannot be mistaken for one on a type.
        return range(expression_t::createConstant(lo, at(90)), expression_t::createConstant(hi, at(91)), p);
    }

    // Must stay declared before checker: members are initialised in declaration order, and checker
    // is constructed from this document.
    Document document;
    TypeChecker checker{document, false};
};

// Pins which node each rule reports at, and that the walk continues below a faulty prefix. The
// expected strings stand in the order of the walk, outermost node first.
TEST_F(DeclaredTypeTest, PrefixRulesReportAtEachLevel)
{
    struct Case
    {
        const char* name;
        type_t type;
        Strings expected;
    };
    // Shared by several cases and placed at 2 in each of them. In the record with a clock and a
    // channel both fields therefore report at 2, once for each field.
    const type_t chan = prim(CHANNEL, 2);
    // For the const clock, offset 1 is the prefix and 2 the clock itself. An urgent broadcast
    // channel passes because the urgent test finds the channel beneath the inner prefix. In the
    // array without a range index, the wrong index is reported at 1 and the element is still
    // walked, giving 2 and 3.
    const Case cases[] = {
        {"const clock", prefix(CONSTANT, prim(CLOCK, 2), 1),
         {"$Prefix_const_not_allowed_for_clocks@1", "$This_type_cannot_be_declared_const_or_meta@2"}},
        {"meta clock", prefix(META, prim(CLOCK, 2), 1),
         {"$Prefix_meta_not_allowed_for_clocks@1", "$This_type_cannot_be_declared_const_or_meta@2"}},
        {"urgent int", prefix(URGENT, prim(INT, 2), 1), {"$Prefix_urgent_only_allowed_for_locations_and_channels@1"}},
        {"urgent broadcast chan", prefix(URGENT, prefix(BROADCAST, chan, 3), 1), {}},
        {"committed chan", prefix(COMMITTED, chan, 1), {"$Prefix_committed_only_allowed_for_locations@1"}},
        {"broadcast int", prefix(BROADCAST, prim(INT, 2), 1), {"$Prefix_broadcast_only_allowed_for_channels@1"}},
        {"hybrid int", prefix(HYBRID, prim(INT, 2), 1), {"$Prefix_hybrid_only_allowed_for_clocks@1"}},
        {"hybrid clock[2]", prefix(HYBRID, type_t::createArray(prim(CLOCK, 3), range(0, 1, 4), at(2)), 1), {}},
        {"array of hybrid clock",
         type_t::createArray(prefix(HYBRID, prim(CLOCK, 3), 2), range(0, 1, 4), at(1)), {}},
        {"const chan", prefix(CONSTANT, chan, 1), {"$This_type_cannot_be_declared_const_or_meta@2"}},
        {"const double", prefix(CONSTANT, prim(DOUBLE, 2), 1), {}},
        {"ref to process", prefix(REF, prim(PROCESS, 2), 1), {"$Reference_to_this_type_not_allowed@1"}},
        {"ref to clock", prefix(REF, prim(CLOCK, 2), 1), {}},
        {"array without range index, element still checked",
         type_t::createArray(prefix(CONSTANT, prim(CLOCK, 3), 2), prim(INT, 4), at(1)),
         {"$Invalid_array_size@1", "$Prefix_const_not_allowed_for_clocks@2",
          "$This_type_cannot_be_declared_const_or_meta@3"}},
        {"record with double", type_t::createRecord({prim(INT, 2), prim(DOUBLE, 3)}, {"a", "d"}, at(1)),
         {"$This_type_cannot_be_declared_inside_a_struct@3"}},
        {"record with clock and chan", type_t::createRecord({prim(CLOCK, 2), chan}, {"x", "c"}, at(1)),
         {"$This_type_cannot_be_declared_const_or_meta@2", "$This_type_cannot_be_declared_const_or_meta@2"}},
        {"record with bounded int array",
         type_t::createRecord({type_t::createArray(range(0, 5, 3), range(0, 2, 4), at(2))}, {"a"}, at(1)), {}},
        {"range over double", type_t::createRange(prim(DOUBLE, 2), expression_t::createConstant(0, at(90)),
                                                  expression_t::createConstant(1, at(91)), at(1)),
         {"$Range_over_this_type_not_allowed@1"}},
    };
    for (const Case& c : cases) {
        // All cases share the fixture's document, so reports of the previous case have to go
        // first.
        document.errors.clear();
        checker.checkDeclaredType(c.type, false, false);
        EXPECT_EQ(errors(), c.expected) << c.name;
    }
}

TEST_F(DeclaredTypeTest, ArrayIndexIsCheckedAsTopLevelType)
{
    // The index type is checked without the const context of the array:
    // a const array over a range has no const-related error at the index.
    const type_t array = type_t::createArray(prim(INT, 3), range(0, 2, 4), at(2));
    // The const prefix is at 1, the array at 2, the element at 3 and the index range at 4; both
    // INT and the range are legal there, so the list stays empty.
    checker.checkDeclaredType(prefix(CONSTANT, array, 1), false, false);
    EXPECT_EQ(errors(), Strings{});
}

// ---- declared types in model text -------------------------------------------

TEST(DeclarationChecks, RangeBoundsMustBeCompileTimeIntegers)
{
    struct Case
    {
        const char* declarations;
        Strings expected;
    };
    // Expected strings name the faulty expression instead of an offset. A call counts as known
    // when what the function reads is known: f() returning the constant M may be a bound, f()
    // returning the variable m may not. The type T reports once for each of a, b and c, hence
    // three equal entries.
    const Case cases[] = {
        {"int n; int[0,n] a;", {"$Must_be_computable_at_compile_time@n"}},
        {"int[0,true] a;", {"$Integer_expected@true"}},
        {"const int N = 3; int[0,N] a; int b[N];", {}},
        {"const int M = 2; int f() { return M; } int[0,f()] a;", {}},
        {"int m = 2; int f() { return m; } int[0,f()] a;", {"$Must_be_computable_at_compile_time@f()"}},
        // a faulty type definition reports at every use and not by itself
        {"int n; typedef int[0,n] T; T a; T b; T c;",
         {"$Must_be_computable_at_compile_time@n", "$Must_be_computable_at_compile_time@n",
          "$Must_be_computable_at_compile_time@n"}},
        {"int n; typedef int[0,n] T;", {}},
    };
    for (const Case& c : cases) {
        auto m = checkModel(modelText(c.declarations));
        EXPECT_EQ(m.errors(), c.expected) << c.declarations;
    }
}

TEST(DeclarationChecks, Initialisers)
{
    struct Case
    {
        const char* declarations;
        Strings expected;
    };
    // Each list is matched on its own level: in { { 1, 2 }, { 3 } } the outer list fills the
    // array, the first inner list fills both fields, and only { 3 } is incomplete. { 1, 2, 3 }
    // gets a single report, because both fields were filled before the third value was refused.
    const Case cases[] = {
        {"double d = 1; clock c = 0; bool b = 5; int i;", {}},
        {"int i = 1.5;", {"$Invalid_initialiser@1.5"}},
        {"int j; int i = j;", {"$Must_be_computable_at_compile_time@j"}},
        {"int g; int f() { g = 1; return 1; } int i = f();", {"$Must_be_computable_at_compile_time@f()"}},
        {"int a[3] = { 1, 2 };", {}},
        {"typedef struct { int a; int b; } Rec; Rec r = { 1 };", {"$Incomplete_initialiser@{ 1 }"}},
        {"typedef struct { int a; int b; } Rec; Rec r = { 1, 2, 3 };", {"$Too_many_elements_in_initialiser@3"}},
        {"typedef struct { int a; int b; } Rec; Rec r = { c: 1 };",
         {"$Unknown_field@1", "$Incomplete_initialiser@{ c: 1 }"}},
        {"typedef struct { int a; int b; } Rec; Rec r = { a: 1, a: 2 };",
         {"$Multiple_initialisers_for_field@2", "$Incomplete_initialiser@{ a: 1, a: 2 }"}},
        {"typedef struct { int a; int b; } Rec; Rec rs[2] = { { 1, 2 }, { 3 } };", {"$Incomplete_initialiser@{ 3 }"}},
        {"typedef struct { int a; int b; } Rec; Rec r = { b: 1, 2 };",
         {"$Too_many_elements_in_initialiser@2", "$Incomplete_initialiser@{ b: 1, 2 }"}},
        // Lists of one shape share their record type: each report still
        // points into its own list.
        {"typedef struct { int a; int b; } Rec; Rec r = { 1, 2 }; Rec s = { 3 }; Rec t = { 4 };",
         {"$Incomplete_initialiser@{ 3 }", "$Incomplete_initialiser@{ 4 }"}},
        {"typedef struct { int a; int b; } Rec; Rec r = { c: 1 }; Rec s = { c: 2 };",
         {"$Unknown_field@1", "$Incomplete_initialiser@{ c: 1 }", "$Unknown_field@2",
          "$Incomplete_initialiser@{ c: 2 }"}},
        {"int a[2] = { 1, 2 }; int b[2] = { x: 5, 6 }; int c[2] = { x: 7, 8 };",
         {"$Field_name_not_allowed_in_array_initialiser@5", "$Field_name_not_allowed_in_array_initialiser@7"}},
    };
    for (const Case& c : cases) {
        // Every case gets a new model, so declarations and reports do not carry over from one to
        // the next.
        auto m = checkModel(modelText(c.declarations));
        EXPECT_EQ(m.errors(), c.expected) << c.declarations;
    }
}

// r is written with its names in reverse and p without names; both must come out as lists in field
// order. For r, the name b selects slot 1 and the name a then goes back to slot 0.
TEST(DeclarationChecks, RecordInitialiserIsRewrittenIntoFieldOrder)
{
    auto m = checkModel(modelText("typedef struct { int a; int b; } Rec; Rec r = { b: 2, a: 1 }; Rec p = { 5, 6 };"));
    ASSERT_EQ(m.errors(), Strings{});
    for (const char* name : {"r", "p"}) {
        const variable_t& v = m.global(name);
        // The kind and size are asserted, not merely expected, because the element reads after the
        // loop depend on a list of two.
        ASSERT_EQ(v.init.getKind(), LIST) << name;
        ASSERT_EQ(v.init.getSize(), 2u) << name;
        // Carrying the declared type shows that the list was rebuilt and not kept as written.
        EXPECT_TRUE(v.init.getType() == v.uid.getType()) << name;
    }
    // Field a comes first although it was written second.
    EXPECT_EQ(m.global("r").init[0].getValue(), 1);
    EXPECT_EQ(m.global("r").init[1].getValue(), 2);
    EXPECT_EQ(m.global("p").init[0].getValue(), 5);
}

TEST(DeclarationChecks, MatchingListStaysAsWritten)
{
    // Naming every field in order with equivalent values matches the list's
    // own record type: the initialiser is kept, typed as written.
    auto m = checkModel(modelText("typedef struct { int a; int b; } Rec; Rec r = { a: 1, b: 2 };"));
    ASSERT_EQ(m.errors(), Strings{});
    const variable_t& r = m.global("r");
    // The types differ because matchInitialiser returned the list at its first canAssign test,
    // before any rebuilding could give it the declared type.
    EXPECT_FALSE(r.init.getType() == r.uid.getType());
}

TEST(DeclarationChecks, NamedElementInArrayInitialiser)
{
    auto m = checkModel(modelText("int a[3] = { x: 1, 2 };"));
    // Only the named element is reported, and the report points at its value 1, not at the name x.
    EXPECT_EQ(m.errors(), Strings{"$Field_name_not_allowed_in_array_initialiser@1"});
    EXPECT_EQ(m.global("a").init.getSize(), 2u);  // matched all the same
}

}  // namespace
