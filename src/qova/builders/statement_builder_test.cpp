// Declaration building: the search list, array and struct types, type names,
// variables and their reports, braced initialisers, parameters and the
// dependencies that restrict template parameters.

#include "qova/builders/statement_builder_test_util.h"

#include <filesystem>
#include <string>
#include <vector>

namespace QOVA::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(StatementBuilderConstruction, SearchListIsEmptyPathCurrentDirectoryThenConfigured)
{
    Document document;
    std::vector<std::filesystem::path> paths{"/a", "/b"};
    // The vector is moved into the builder, so the expected list below is written out afresh. The
    // configured directories must keep their order, since the search stops at the first that
    // works.
    TestStatementBuilder builder(document, std::move(paths));
    const std::vector<std::filesystem::path> expected{"", std::filesystem::current_path(), "/a", "/b"};
    EXPECT_EQ(builder.getLibrarySearchPaths(), expected);
    EXPECT_TRUE(builder.getParameterFrame().empty());
    EXPECT_EQ(builder.getCurrentFunction(), nullptr);
    EXPECT_EQ(builder.openBlocks(), 0u);
}

// ---- arrays ------------------------------------------------------------------

class ArrayTest : public StatementBuilderTest
{
protected:
    /** int x followed by the suffix calls; declares x and answers its type. */
    std::string declare(const Call& suffix)
    {
        // The suffix turns the duplicate into an array and declVar consumes it. The original stays
        // below, as it would for further variables of the same declaration, until typePop removes
        // it.
        act([](auto& b) { b.typeInt(0); });
        act([](auto& b) { b.typeDuplicate(); });
        suffix(builder);
        act([](auto& b) { b.declVar("x", false); });
        act([](auto& b) { b.typePop(); });
        symbol_t x;
        EXPECT_TRUE(builder.resolve("x", x));
        return typeShape(x.getType());
    }
    // The shape typeInt gives without a prefix. It is the element type in the array shapes below.
    static constexpr const char* intShape = "RANGE[-32768,32767](INT)";
};

TEST_F(ArrayTest, SizeGivesRangeFromZeroToSizeMinusOne)
{
    // The upper bound stays an expression and is not folded: size 3 gives the range from 0 to "3 -
    // 1", not to 2.
    const std::string shape = declare([&](auto& b) {
        b.exprNar(3);
        b.typeArrayOfSize(0);
    });
    EXPECT_EQ(shape, std::string("ARRAY(") + intShape + ", RANGE[0,3 - 1](INT))");
    EXPECT_TRUE(errors().empty());
    expectBalanced();
}

TEST_F(ArrayTest, SizeThenTypeAndTypeThenSizeNestAsWritten)
{
    // x[4][bool-range] : the inner dimension (the type) completes first.
    const std::string sizeThenType = declare([&](auto& b) {
        // The 4 waits on the expression stack while 0 and 1 are used up by the bounded index type.
        // typeArrayOfType builds the inner array first, and typeArrayOfSize then finds the 4 and
        // wraps the outer dimension around it.
        b.exprNar(4);
        b.exprNar(0);
        b.exprNar(1);
        b.typeBoundedInt(0);
        b.typeArrayOfType(1);
        b.typeArrayOfSize(0);
    });
    EXPECT_EQ(sizeThenType, std::string("ARRAY(ARRAY(") + intShape + ", RANGE[0,1](INT)), RANGE[0,4 - 1](INT))");

    // y[int[0,1]][4]: the size's range goes on top of the pending index type.
    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.typeDuplicate(); });
    num(0);
    num(1);
    act([](auto& b) { b.typeBoundedInt(0); });
    num(4);
    // The pending index type int[0,1] lies on top, so the element type is one place down and the
    // depth is 1, not 0. The array of 4 is formed beneath the index type, which typeArrayOfType
    // then takes for the outer dimension.
    act([](auto& b) { b.typeArrayOfSize(1); });
    act([](auto& b) { b.typeArrayOfType(1); });
    act([](auto& b) { b.declVar("y", false); });
    act([](auto& b) { b.typePop(); });
    symbol_t y;
    ASSERT_TRUE(builder.resolve("y", y));
    EXPECT_EQ(typeShape(y.getType()), std::string("ARRAY(ARRAY(") + intShape +
                                          ", RANGE[0,4 - 1](INT)), RANGE[0,1](INT))");
    EXPECT_TRUE(errors().empty());
    expectBalanced();
}

// One candidate index type. pushIndexType must leave exactly one type on the stack and use up the
// expressions it pushes, because the loop counts the types afterwards.
struct IndexCase
{
    const char* what;
    std::function<void(TestStatementBuilder&)> pushIndexType;
    bool reported;
};

// A bad index type is reported, but the array is built all the same, so the calls that follow
// still find the type they expect. A bool is refused although it has only two values, and so is an
// int with the const prefix.
TEST_F(ArrayTest, IndexMustBeAnIntegerRangeOrAScalarSet)
{
    const std::vector<IndexCase> cases = {
        {"int[0,4]", [](auto& b) { b.exprNar(0); b.exprNar(4); b.typeBoundedInt(0); }, false},
        {"scalar[3]", [](auto& b) { b.exprNar(3); b.typeScalar(0); }, false},
        {"double", [](auto& b) { b.typeDouble(0); }, true},
        {"bool", [](auto& b) { b.typeBool(0); }, true},
        {"const int", [](auto& b) { b.typeInt(1); }, true},
        {"clock", [](auto& b) { b.typeClock(0); }, true},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.what);
        document.errors.clear();
        act([](auto& b) { b.typeInt(0); });
        act([](auto& b) { b.typeDuplicate(); });
        act(c.pushIndexType);
        act([](auto& b) { b.typeArrayOfType(1); });
        // The index type has been consumed. What remains is the original int and, above it, the
        // array made from the duplicate; the two pops at the end of the round remove them.
        ASSERT_EQ(builder.getTypes().size(), 2u);
        EXPECT_EQ(builder.getTypes().back().getKind(), ARRAY);  // made either way
        EXPECT_EQ(errors().size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(errors()[0], "$Array_must_be_defined_over_an_integer_range_or_a_scalar_set");
        }
        act([](auto& b) { b.typePop(); });
        act([](auto& b) { b.typePop(); });
    }
}

TEST_F(ArrayTest, DepthBeyondTheTypeStackChangesNothingBelow)
{
    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.typeBool(0); });  // the index type
    // Depth 5 reaches past the two types on the stack. The bool on top is still consumed as the
    // index type, but the int below it is neither changed nor removed.
    act([](auto& b) { b.typeArrayOfType(5); });
    ASSERT_EQ(builder.getTypes().size(), 1u);
    EXPECT_EQ(typeShape(builder.getTypes().back()), intShape);
    act([](auto& b) { b.typeArrayOfType(1); });  // empty after one more pop: nothing to do
    act([](auto& b) { b.typeArrayOfType(1); });
    EXPECT_TRUE(builder.getTypes().empty());
}

TEST_F(ArrayTest, IndexBoundsRestrictTheTemplateParametersTheyReadTransitively)
{
    // const int M = N + 1 with N a template parameter; x[M] inside the template.
    frame_t params = frame_t::createFrame();
    // N needs only a type and a place in the frame. It has no value, so what is recorded must come
    // from the names an expression reads and not from a computed size.
    symbol_t n = params.add("N", intType(), position_t(1, 2), nullptr);
    template_t& t = document.addTemplate("P", params, position_t(1, 2));
    // Two separate preparations: the current template is where restrictions are collected, and its
    // frame on the scope stack is what makes the name N resolve.
    builder.currentTemplate = &t;
    builder.pushFrame(t.frame);
    act([](auto& b) { b.typeInt(1); });
    act([](auto& b) { b.typeDuplicate(); });
    id("N");
    num(1);
    act([](auto& b) { b.exprBinary(PLUS); });
    act([](auto& b) { b.declVar("M", true); });
    act([](auto& b) { b.typePop(); });
    symbol_t m;
    ASSERT_TRUE(builder.resolve("M", m));

    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.typeDuplicate(); });
    id("M");
    act([](auto& b) { b.typeArrayOfSize(0); });
    act([](auto& b) { b.declVar("x", false); });
    act([](auto& b) { b.typePop(); });
    // The size of x names only M. M's initialiser is N + 1, so following it adds N as well, and M
    // itself stays in the set.
    EXPECT_EQ(t.restricted, (std::set<symbol_t>{m, n}));
    EXPECT_TRUE(errors().empty());
    // Undoes the pushFrame above, so the scope stack ends as the fixture set it up.
    builder.popFrame();
}

// ---- structs -------------------------------------------------------------------

class StructTest : public StatementBuilderTest
{
protected:
    /** One field: its type pushed by push, duplicated and named. */
    void field(const char* name, const Call& push, uint32_t start = 10)
    {
        // structField consumes the duplicate and typePop the original, so a field leaves nothing
        // on the type stack. The start position matters where a struct's own range must enclose
        // some fields and not others.
        act(start, start + 5, push);
        act(start, start + 5, [](auto& b) { b.typeDuplicate(); });
        act(start, start + 5, [&](auto& b) { b.structField(name); });
        act(start, start + 5, [](auto& b) { b.typePop(); });
    }
};

TEST_F(StructTest, FieldsInOrderAndTheReportsOfBadFieldTypes)
{
    struct FieldCase
    {
        const char* name;
        Call push;
        Strings reports;
    };
    const std::vector<FieldCase> cases = {
        {"i", [](auto& b) { b.typeInt(0); }, {}},
        {"c", [](auto& b) { b.typeInt(1); }, {"$Constant_fields_not_allowed_in_struct"}},
        {"d", [](auto& b) { b.typeDouble(0); }, {"$Invalid_type_in_structure"}},
        {"k", [](auto& b) { b.typeClock(0); }, {"$Invalid_type_in_structure"}},
        {"h", [](auto& b) { b.typeChannel(0); }, {"$Invalid_type_in_structure"}},
        {"b", [](auto& b) { b.typeBool(0); }, {}},
        {"s", [](auto& b) { b.exprNar(2); b.typeScalar(0); }, {}},
    };
    // Errors are cleared in each round so that every field answers for its own reports. The fields
    // themselves pile up over the rounds, for the one typeStruct call after the loop.
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        document.errors.clear();
        field(c.name, c.push);
        EXPECT_EQ(errors(), c.reports);
    }
    // The const prefix wraps the result: the outer type is CONSTANT and the record is its first
    // child. That is why the checks below look into record[0].
    act([&](auto& b) { b.typeStruct(prefix::CONST, static_cast<uint32_t>(cases.size())); });
    ASSERT_EQ(builder.getTypes().size(), 1u);
    const type_t record = builder.getTypes().back();
    EXPECT_EQ(record.getKind(), CONSTANT);
    ASSERT_EQ(record[0].getKind(), RECORD);
    ASSERT_EQ(record[0].size(), cases.size());
    for (uint32_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(record[0].getLabel(i), cases[i].name);  // reported fields stay
    EXPECT_TRUE(builder.structFieldTypes.empty());
}

TEST_F(StructTest, ArrayOfIntsIsAValidFieldAndNestedStructsTakeTheirOwnFields)
{
    field("a", [](auto& b) { b.typeInt(0); });
    // struct { bool x; } s[2];
    field("x", [](auto& b) { b.typeBool(0); });
    // Two fields are waiting here, a and x. The count of 1 takes only the latest, x, and leaves a
    // for the outer struct, which later takes a and s with its count of 2.
    act([](auto& b) { b.typeStruct(0, 1); });
    act([](auto& b) { b.typeDuplicate(); });
    num(2);
    act([](auto& b) { b.typeArrayOfSize(0); });
    act([](auto& b) { b.structField("s"); });
    act([](auto& b) { b.typePop(); });
    act([](auto& b) { b.typeStruct(0, 2); });
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(typeShape(builder.getTypes().back()),
              "RECORD(a:RANGE[-32768,32767](INT), s:ARRAY(RECORD(x:BOOL), RANGE[0,2 - 1](INT)))");
}

// Fault mended: a nested struct body that fails to parse arrives as
// typeStruct(0, 0); the fields it collected must not be taken by the
// enclosing struct.
TEST_F(StructTest, FailedInnerBodyDoesNotLeakItsFieldsIntoTheOuterStruct)
{
    // struct { int a; struct { bool b; <error> } s; }: outer 0..100, inner 20..60.
    field("a", [](auto& b) { b.typeInt(0); }, 5);
    field("b", [](auto& b) { b.typeBool(0); }, 30);
    // The count of 0 names no fields, but b at 30 to 35 lies inside this struct's range of 20 to
    // 60 and must be dropped, while a at 5 to 10 lies before it and must stay.
    act(20, 60, [](auto& b) { b.typeStruct(0, 0); });
    act(20, 65, [](auto& b) { b.typeDuplicate(); });
    act(20, 65, [](auto& b) { b.structField("s"); });
    act(20, 65, [](auto& b) { b.typePop(); });
    // The outer struct asks for two fields. Had b been left waiting, the latest two would be b and
    // s, and a would be lost.
    act(0, 100, [](auto& b) { b.typeStruct(0, 2); });
    EXPECT_EQ(typeShape(builder.getTypes().back()), "RECORD(a:RANGE[-32768,32767](INT), s:RECORD)");
    EXPECT_TRUE(builder.structFieldTypes.empty());
}

// ---- type names ------------------------------------------------------------------

TEST_F(StatementBuilderTest, TypedefDeclaresATypeNameAndADuplicateInOneScopeIsThrown)
{
    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.typeDuplicate(); });
    act([](auto& b) { b.declTypeDef("T"); });
    act([](auto& b) { b.typePop(); });
    EXPECT_TRUE(builder.isType("T"));

    // The second definition gets a position of its own, 30 to 40, so the check below can tell that
    // the report points at the duplicate and not at the first T.
    act(30, 40, [](auto& b) { b.typeBool(0); });
    act(30, 40, [](auto& b) { b.typeDuplicate(); });
    act(30, 40, [](auto& b) { b.declTypeDef("T"); });
    act(30, 40, [](auto& b) { b.typePop(); });
    ASSERT_EQ(errors(), Strings{"$Duplicate_definition_of T"});
    EXPECT_EQ(document.errors[0].position, position_t(30, 40));
    symbol_t t;
    ASSERT_TRUE(builder.resolve("T", t));
    EXPECT_EQ(typeShape(t.getType()), "TYPEDEF'T'(RANGE[-32768,32767](INT))");
    // Unlike a duplicate variable, a duplicate type name is not added: the frame keeps one symbol
    // and T keeps its first meaning. The balance check shows that the refused call still consumed
    // its type.
    EXPECT_EQ(document.globals.frame.getSize(), 1u);
    expectBalanced();

    // The same name in an inner scope hides the outer one silently.
    builder.pushFrame(frame_t::createFrame(document.globals.frame));
    act([](auto& b) { b.typeBool(0); });
    act([](auto& b) { b.declTypeDef("T"); });
    ASSERT_TRUE(builder.resolve("T", t));
    EXPECT_EQ(typeShape(t.getType()), "TYPEDEF'T'(BOOL)");
    // Still the one report from the outer scope, as errors were not cleared in between.
    EXPECT_EQ(errors().size(), 1u);
    builder.popFrame();
}

// ---- variables -------------------------------------------------------------------

struct VarCase
{
    // Shown by SCOPED_TRACE when a check fails; it plays no part in the declaration itself.
    const char* what;
    std::function<void(TestStatementBuilder&)> pushType;
    bool withInitialiser;
    bool insideFunction;
    // Compared as a whole, so both the reports and their order count. An empty list means that the
    // declaration is accepted without a report.
    Strings reports;
};

TEST_F(StatementBuilderTest, VariableReportsAndTheVariableIsAddedAnyway)
{
    // The double is reported when the field is added, and again in effect at the variable, because
    // a record with a double in it cannot take an initialiser.
    auto mixedStruct = [](auto& b) {
        b.typeInt(0);
        b.structField("i");
        b.typeDouble(0);
        b.structField("d");
        b.typeStruct(0, 2);
    };
    // The struct has no const prefix itself. Its const field is enough to make a variable of this
    // type require an initialiser, which is why the case expects two reports.
    auto constFieldStruct = [](auto& b) {
        b.typeInt(0);
        b.structField("i");
        b.typeInt(1);
        b.structField("c");
        b.typeStruct(0, 2);
    };
    const std::vector<VarCase> cases = {
        {"int x", [](auto& b) { b.typeInt(0); }, false, false, {}},
        {"const int x", [](auto& b) { b.typeInt(1); }, false, false, {"$Constants_must_have_an_initialiser"}},
        {"const int x = 1", [](auto& b) { b.typeInt(1); }, true, false, {}},
        {"struct with a const field", constFieldStruct, false, false,
         {"$Constant_fields_not_allowed_in_struct", "$Constants_must_have_an_initialiser"}},
        {"struct {int; double} = init", mixedStruct, true, false,
         {"$Invalid_type_in_structure", "$Cannot_have_initialiser"}},
        {"chan c = init", [](auto& b) { b.typeChannel(0); }, true, false, {"$Cannot_have_initialiser"}},
        {"local chan c", [](auto& b) { b.typeChannel(0); }, false, true, {"$Type_is_not_allowed_in_functions"}},
        {"local chan c = init", [](auto& b) { b.typeChannel(0); }, true, true,
         {"$Cannot_have_initialiser", "$Type_is_not_allowed_in_functions"}},
        {"local clock x", [](auto& b) { b.typeClock(0); }, false, true, {}},
        {"local double d[3]", [](auto& b) { b.typeDouble(0); b.exprNar(3); b.typeArrayOfSize(0); }, false, true, {}},
        {"local scalar[2] s", [](auto& b) { b.exprNar(2); b.typeScalar(0); }, false, true,
         {"$Type_is_not_allowed_in_functions"}},
        {"string array = init", [](auto& b) { b.typeString(1); b.exprNar(2); b.typeArrayOfSize(0); }, true, false,
         {}},
    };
    int n = 0;
    for (const VarCase& c : cases) {
        SCOPED_TRACE(c.what);
        document.errors.clear();
        // A new name for each round, v0, v1 and so on, since a repeated one would add a duplicate
        // report to the expected list.
        const std::string name = "v" + std::to_string(n++);
        // The open function makes the variable a local one. The void type pushed first is its
        // return type, and declFuncBegin takes it before the variable's type arrives.
        if (c.insideFunction) {
            act([](auto& b) { b.typeVoid(); });
            act([&](auto& b) { b.declFuncBegin(("f" + name).c_str()); });
        }
        act(c.pushType);
        // The flag passed to declVar and the expression on the stack must agree: declVar takes an
        // expression only when told that there is one.
        if (c.withInitialiser)
            num(1);
        act([&](auto& b) { b.declVar(name.c_str(), c.withInitialiser); });
        EXPECT_EQ(errors(), c.reports);
        symbol_t v;
        EXPECT_TRUE(builder.resolve(name, v));
        if (c.insideFunction) {
            ASSERT_NE(builder.getCurrentFunction(), nullptr);
            // Each local case opens its own function, so exactly one variable is expected, even
            // where its type was reported as not allowed.
            EXPECT_EQ(builder.getCurrentFunction()->variables.size(), 1u);
            act([](auto& b) { b.declFuncEnd(); });
        }
        expectBalanced();
    }
}

TEST_F(StatementBuilderTest, DuplicateVariablePassesTheDocumentsExceptionAfterAddingIt)
{
    for (int i = 0; i < 2; ++i) {
        act([](auto& b) { b.typeInt(0); });
        act([](auto& b) { b.declVar("x", false); });
    }
    EXPECT_EQ(errors(), Strings{"$Duplicate_definition_of x"});
    // Both variables are in the list although the second name was refused. The exception arrives
    // only after the variable was added and its type consumed, so the stacks are balanced too.
    EXPECT_EQ(document.globals.variables.size(), 2u);
    expectBalanced();
}

TEST_F(StatementBuilderTest, BracedInitialiserBecomesAListOverALabelledRecord)
{
    // { 1, y: true }
    act([](auto& b) { b.exprNar(1); });
    // An empty name marks an element written without a field name; it becomes an unlabelled field
    // of the record type.
    act([](auto& b) { b.declFieldInit(""); });
    act([](auto& b) { b.exprTrue(); });
    act([](auto& b) { b.declFieldInit("y"); });
    act(5, 30, [](auto& b) { b.declInitialieserList(2); });
    ASSERT_EQ(builder.getExpressions().size(), 1u);
    const expression_t list = builder.getExpressions().back();
    EXPECT_EQ(list.getKind(), LIST);
    EXPECT_EQ(list.getPosition(), position_t(5, 30));
    ASSERT_EQ(list.getSize(), 2u);
    // The field names are kept in the type of the list. Naming an element y does not alter the
    // element, whose type is still a plain BOOL.
    EXPECT_EQ(typeShape(list.getType()), "RECORD(INT, y:BOOL)");
    EXPECT_EQ(typeShape(list[0].getType()), "INT");  // elements keep their own types
    EXPECT_EQ(typeShape(list[1].getType()), "BOOL");

    // More elements asked for than the stack holds: takes what is there.
    act([](auto& b) { b.declInitialieserList(3); });
    // The only expression left was the list built above, so the new list holds that list as its
    // single element.
    ASSERT_EQ(builder.getExpressions().size(), 1u);
    EXPECT_EQ(builder.getExpressions().back().getSize(), 1u);
}

// Initialiser lists of one shape (element types by identity, written field
// names) share one record type, without a position of its own; lists of
// another shape get their own. The shapes are written out by hand.
TEST_F(StatementBuilderTest, BracedInitialisersOfOneShapeShareTheirRecordType)
{
    struct Case
    {
        const char* what;
        Call elements;  ///< pushes the elements (each under declFieldInit)
        // The number of elements the list is asked to take; it must equal the number that elements
        // pushes.
        uint32_t count;
        const char* shape;
    };
    // Builds a call that pushes a value and then names it. Name and value are captured by copy
    // because the returned call runs later, when these parameters are gone; the name pointers
    // refer to string literals, which last.
    auto field = [](const char* name, Call value) {
        return [name, value](TestStatementBuilder& b) {
            value(b);
            b.declFieldInit(name);
        };
    };
    const Call one = [](TestStatementBuilder& b) { b.exprNar(1); };
    const Call two = [](TestStatementBuilder& b) { b.exprNar(2); };
    const Call yes = [](TestStatementBuilder& b) { b.exprTrue(); };
    auto both = [](Call first, Call second) {
        return [first, second](TestStatementBuilder& b) {
            first(b);
            second(b);
        };
    };
    // Equal shapes are written with different values and kept apart from each other, such as { 1,
    // 2 } and { 2, 1 } with { 2 } between them. Neither the values nor being the latest list may
    // decide whether a type is shared.
    const Case cases[] = {
        {"{ 1, y: true }", both(field("", one), field("y", yes)), 2, "RECORD(INT, y:BOOL)"},
        {"{ 2, y: true }", both(field("", two), field("y", yes)), 2, "RECORD(INT, y:BOOL)"},
        {"{ 1, z: true }", both(field("", one), field("z", yes)), 2, "RECORD(INT, z:BOOL)"},
        {"{ 1, true }", both(field("", one), field("", yes)), 2, "RECORD(INT, BOOL)"},
        {"{ 1, 2 }", both(field("", one), field("", two)), 2, "RECORD(INT, INT)"},
        {"{ 2 }", field("", two), 1, "RECORD(INT)"},
        {"{ 2, 1 }", both(field("", two), field("", one)), 2, "RECORD(INT, INT)"},
        {"{ 2, z: true }", both(field("", two), field("z", yes)), 2, "RECORD(INT, z:BOOL)"},
    };
    std::vector<type_t> types;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        act([&](TestStatementBuilder& b) { c.elements(b); });
        act(5, 30, [&](TestStatementBuilder& b) { b.declInitialieserList(c.count); });
        ASSERT_EQ(builder.getExpressions().size(), 1u);
        const expression_t list = builder.getExpressions().back();
        // The list was copied out first. Clearing the stack lets the next round again expect
        // exactly one expression.
        builder.getExpressions().clear();
        EXPECT_EQ(list.getPosition(), position_t(5, 30));
        EXPECT_EQ(typeShape(list.getType()), c.shape);
        // Several lists share the record type, so it cannot carry the position of any one of them.
        // The position 5 to 30 is kept by the list expression.
        EXPECT_TRUE(list.getType().getPosition().isUnknown());
        // Kept so that every pair can be compared after the loop. Eight cases make 28 pairs, of
        // which three have equal shapes: the two with y, the two with z and the two of plain INT,
        // INT.
        types.push_back(list.getType());
    }
    // Same shape: same type; another shape: another type.
    for (std::size_t i = 0; i < types.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(types[i] == types[j], std::string(cases[i].shape) == cases[j].shape)
                << cases[j].what << " and " << cases[i].what;
    EXPECT_TRUE(errors().empty());
}

// ---- parameters -------------------------------------------------------------------

TEST_F(StatementBuilderTest, ParametersCollectInOrderAndTheLaterOfOneNameHides)
{
    act([](auto& b) { b.typeInt(0); });
    act([](auto& b) { b.declParameter("a", false); });
    act([](auto& b) { b.typeBool(0); });
    // The second argument asks for a reference parameter, which is why the type below is wrapped
    // in REF.
    act([](auto& b) { b.declParameter("a", true); });
    const frame_t& params = builder.getParameterFrame();
    ASSERT_EQ(params.getSize(), 2u);
    // Both parameters stay in the frame, at 0 and 1, so the count still matches what was written.
    // Only the search by name prefers the later one.
    EXPECT_EQ(params.getIndexOf("a"), 1);
    EXPECT_EQ(typeShape(params[1].getType()), "REF(BOOL)");
    EXPECT_EQ(typeShape(params[0].getType()), "RANGE[-32768,32767](INT)");
    // Each declParameter consumes the type pushed for it; one left over could be mistaken for the
    // return type of a function declared next.
    EXPECT_TRUE(builder.getTypes().empty());
}

TEST_F(StatementBuilderTest, TypeTests)
{
    const type_t i = intType();
    const type_t c = type_t::createPrimitive(CLOCK);
    const type_t d = type_t::createPrimitive(DOUBLE);
    const type_t s = type_t::createPrimitive(STRING);
    const type_t ch = type_t::createPrimitive(CHANNEL);
    // A scalar set of three values, written as a range from 0 to 2 over SCALAR. It serves as the
    // index type that makes an array impossible to initialise.
    const type_t scalar = type_t::createRange(type_t::createPrimitive(SCALAR), expression_t::createConstant(0),
                                              expression_t::createConstant(2));
    const type_t constInt = type_t::createPrefix(CONSTANT, i);
    struct Case
    {
        const char* what;
        type_t type;
        bool initialisable;
        bool constantPart;
    };
    // The same type can answer differently by place: a double may be initialised alone or as an
    // array element, but not inside a record. An empty record passes, having no field to object.
    // The search for a constant part goes down through records and arrays, so one const field or
    // element is enough.
    const std::vector<Case> cases = {
        {"int", i, true, false},
        {"clock", c, true, false},
        {"double", d, true, false},
        {"string", s, true, false},
        {"chan", ch, false, false},
        {"const int", constInt, true, true},
        {"record{int, string}", type_t::createRecord({i, s}, {"a", "b"}), true, false},
        {"record{int, double}", type_t::createRecord({i, d}, {"a", "b"}), false, false},
        {"record{clock, clock}", type_t::createRecord({c, c}, {"a", "b"}), true, false},
        {"record{}", type_t::createRecord({}, {}), true, false},
        {"record{int, const int}", type_t::createRecord({i, constInt}, {"a", "b"}), true, true},
        {"int[scalar]", type_t::createArray(i, scalar), false, false},
        {"double[int]", type_t::createArray(d, i), true, false},
        {"const int[int]", type_t::createArray(constInt, i), true, true},
        {"chan[int]", type_t::createArray(ch, i), false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both questions are static and depend on the type alone, so no declaration has to be
        // built to ask them.
        EXPECT_EQ(StatementBuilder::isInitialisable(k.type), k.initialisable);
        EXPECT_EQ(StatementBuilder::hasConstantPart(k.type), k.constantPart);
    }
}

}  // namespace
}  // namespace QOVA::testing
