#include <gtest/gtest.h>

#include "qova/document/document.h"
#include "qova/document/statement.h"

// The round trip of parsed texts through these printers is tested with the
// parser (qova/parser/round_trip_test.cpp).

namespace {

using namespace QOVA;

class DeclarationTextTest : public ::testing::Test
{
protected:
    Document doc;
    type_t intType = type_t::createPrimitive(INT);
    type_t boolType = type_t::createPrimitive(BOOL);
    type_t voidType = type_t::createPrimitive(VOID);

    expression_t num(int v) const { return expression_t::createConstant(v); }
    expression_t id(const symbol_t& s) const { return expression_t::createIdentifier(s); }

    /** Declares a function in the globals with an empty body over the function's frame. */
    function_t& declare(type_t type, const std::string& name)
    {
        function_t* f = nullptr;
        EXPECT_TRUE(doc.globals.addFunction(type, name, position_t(), f));
        f->body = std::make_unique<BlockStatement>(frame_t::createFrame(doc.globals.frame));
        return *f;
    }
};

TEST_F(DeclarationTextTest, FunctionWithParametersAndLocals)
{
    function_t& f = declare(type_t::createFunction(intType, {intType, boolType}, {"a", "b"}), "f");
    frame_t& scope = f.body->frame;
    symbol_t a = scope.add("a", intType, position_t(), nullptr);
    variable_t* l = doc.addVariableToFunction(f, scope, intType, "l", num(1), position_t());
    // A local of a nested block stays in its block, which is braced: written
    // at the top it would run its initialiser before the statements ahead of
    // the block and collide with a local of the same name in another block.
    auto inner = std::make_unique<BlockStatement>(frame_t::createFrame(scope));
    variable_t* m = doc.addVariableToFunction(f, inner->frame, boolType, "m", expression_t(), position_t());
    inner->push(std::make_unique<ExprStatement>(expression_t::createBinary(ASSIGN, id(m->uid), num(1))));
    f.body->push(std::move(inner));
    f.body->push(std::make_unique<ReturnStatement>(expression_t::createBinary(PLUS, id(a), id(l->uid))));

    EXPECT_EQ(f.toString(),
              "int f(int a, bool b)\n{\n    int l = 1;\n\t{\n\t\tbool m;\n\t\tm = 1;\n\t}\n\treturn a + l;\n}");
}

TEST_F(DeclarationTextTest, FunctionWithoutParametersOrLocals)
{
    function_t& g = declare(type_t::createFunction(voidType, {}, {}), "g");
    g.body->push(std::make_unique<ReturnStatement>());
    EXPECT_EQ(g.toString(), "void g()\n{\n\treturn ;\n}");
}

TEST_F(DeclarationTextTest, ArrayParameterReadsBackAsAnArray)
{
    type_t array = type_t::createArray(intType, intType.createRange(num(0), num(2)));
    function_t& h = declare(type_t::createFunction(voidType, {array}, {"a"}), "h");
    std::string text = h.toString();
    EXPECT_EQ(text.substr(0, text.find('\n')), "void h(int a[3])");
}

TEST_F(DeclarationTextTest, VariablesWithInitialisersAndArrays)
{
    type_t bounded = intType.createRange(num(0), num(5));
    type_t size = intType.createRange(num(0), num(2));
    struct Case
    {
        type_t type;
        std::string name;
        expression_t init;
        std::string text;
    };
    const Case cases[] = {
        {intType, "x", num(3), "int x = 3"},
        {boolType, "b", expression_t(), "bool b"},
        {type_t::createArray(intType, size), "a", expression_t(), "int a[3]"},
        // The bounds of the element type stay with the type, the size goes after the name.
        {type_t::createArray(bounded, size), "r", expression_t(), "int[0,5] r[3]"},
    };
    for (const Case& c : cases) {
        variable_t* v = doc.addVariable(doc.globals, c.type, c.name, c.init, position_t());
        EXPECT_EQ(v->toString(), c.text);
    }
}

// Initialiser lists are written in braces, nested lists in braces of their
// own, and record fields with the names they were given: the list text of the
// expression alone ("1, 2") would not read back as an initialiser.
TEST_F(DeclarationTextTest, InitialiserListsAreWrittenInBraces)
{
    auto list = [](std::vector<expression_t> elements, std::vector<std::string> names) {
        std::vector<type_t> types;
        for (const expression_t& e : elements)
            types.push_back(e.getType());
        return expression_t::createNary(LIST, std::move(elements), position_t(), type_t::createRecord(types, names));
    };
    type_t size2 = intType.createRange(num(0), num(1));
    type_t record = type_t::createRecord({intType, type_t::createArray(boolType, size2)}, {"x", "b"});
    struct Case
    {
        type_t type;
        expression_t init;
        std::string text;
    };
    const Case cases[] = {
        {type_t::createArray(intType, size2), list({num(1), num(-2)}, {"", ""}), "int v[2] = {1, -2}"},
        {type_t::createArray(type_t::createArray(intType, size2), size2),
         list({list({num(1), num(2)}, {"", ""}), list({num(3), num(4)}, {"", ""})}, {"", ""}),
         "int v[2][2] = {{1, 2}, {3, 4}}"},
        {record, list({num(4), list({num(1), num(0)}, {"", ""})}, {"x", "b"}),
         "struct { int x; bool b[2]; } v = {x: 4, b: {1, 0}}"},
        {record, list({num(4), list({num(1), num(0)}, {"", ""})}, {"", ""}),
         "struct { int x; bool b[2]; } v = {4, {1, 0}}"},
    };
    for (const Case& c : cases) {
        Document fresh;
        variable_t* v = fresh.addVariable(fresh.globals, c.type, "v", c.init, position_t());
        EXPECT_EQ(v->toString(), c.text);
    }
}

// The variable of a loop over a range is declared by the loop itself; written
// among the locals it would be a constant without initialiser, which does not
// read back.
TEST_F(DeclarationTextTest, LoopVariableIsDeclaredByItsLoopOnly)
{
    function_t& f = declare(type_t::createFunction(voidType, {}, {}), "f");
    frame_t scope = frame_t::createFrame(f.body->frame);
    type_t range = intType.createRange(num(0), num(2));
    variable_t* i = doc.addVariableToFunction(f, scope, range.createPrefix(CONSTANT), "i", expression_t(), position_t());
    variable_t* k = doc.addVariableToFunction(f, f.body->frame, intType, "k", expression_t(), position_t());
    auto loop = std::make_unique<IterationStatement>(i->uid, scope);
    loop->body = std::make_unique<ExprStatement>(expression_t::createBinary(ASSPLUS, id(k->uid), id(i->uid)));
    f.body->push(std::move(loop));
    EXPECT_EQ(f.toString(), "void f()\n{\n    int k;\n\tfor (i : int[0,2])\n{\n\t\tk += i;}\n}");
}

// Two blocks may declare locals of the same name; each keeps its own.
TEST_F(DeclarationTextTest, LocalsOfSiblingBlocksKeepTheirBlocks)
{
    function_t& f = declare(type_t::createFunction(voidType, {}, {}), "f");
    for (int value : {1, 2}) {
        auto block = std::make_unique<BlockStatement>(frame_t::createFrame(f.body->frame));
        doc.addVariableToFunction(f, block->frame, intType, "t", num(value), position_t());
        f.body->push(std::move(block));
    }
    EXPECT_EQ(f.toString(), "void f()\n{\n\t{\n\t\tint t = 1;\n\t}\n\t{\n\t\tint t = 2;\n\t}\n}");
    // A statement written on its own (not within its function) keeps the
    // form without declarations.
    EXPECT_EQ(f.body->statements[0]->toString("\t"), "");
}

TEST_F(DeclarationTextTest, AssignmentInsideInitialiserReadsAsPlainAssignment)
{
    variable_t* y = doc.addVariable(doc.globals, intType, "y", expression_t(), position_t());
    variable_t* z =
        doc.addVariable(doc.globals, intType, "z", expression_t::createBinary(ASSIGN, id(y->uid), num(2)), position_t());
    EXPECT_EQ(z->toString(), "int z = y = 2");
}

TEST_F(DeclarationTextTest, SectionsOfDeclarations)
{
    doc.addVariable(doc.globals, intType.createPrefix(CONSTANT), "N", num(5), position_t());
    EXPECT_EQ(doc.globals.toString(), "// constants\nconst int N = 5;\n\n\n// variables\n\n");

    doc.addVariable(doc.globals, intType, "x", expression_t(), position_t());
    function_t& g = declare(type_t::createFunction(voidType, {}, {}), "g");
    g.body->push(std::make_unique<ReturnStatement>());
    EXPECT_EQ(doc.globals.variablesToString(), "// variables\nint x;\n");
    EXPECT_EQ(doc.globals.functionsToString(), "// functions\nvoid g()\n{\n\treturn ;\n}\n\n");
    EXPECT_EQ(doc.globals.typeDefinitionsToString(), "");
}

// A constant of a defined type is written after the type definitions (with
// the variables): ahead of its type's definition it would not read back.
TEST_F(DeclarationTextTest, ConstantOfADefinedTypeFollowsTheDefinitions)
{
    type_t range = intType.createRange(num(0), num(3));
    doc.globals.frame.add("r_t", type_t::createTypeDef("r_t", range), position_t(), nullptr);
    doc.addVariable(doc.globals, intType.createPrefix(CONSTANT), "N", num(5), position_t());
    variable_t* c =
        doc.addVariable(doc.globals, range.createLabel("r_t").createPrefix(CONSTANT), "c", num(2), position_t());
    // A constant computed from such a constant follows it.
    doc.addVariable(doc.globals, intType.createPrefix(CONSTANT), "M",
                    expression_t::createBinary(PLUS, id(c->uid), num(1)), position_t());
    EXPECT_EQ(doc.globals.toString(), "// constants\nconst int N = 5;\n\n// type definitions\ntypedef int[0,3] r_t;\n\n"
                                      "// variables\nconst r_t c = 2;\nconst int M = c + 1;\n\n");
}

TEST_F(DeclarationTextTest, TypeDefinitionsSection)
{
    doc.globals.frame.add("id_t", type_t::createTypeDef("id_t", intType.createRange(num(0), num(3))), position_t(),
                          nullptr);
    std::string text = doc.globals.typeDefinitionsToString();
    EXPECT_EQ(text.rfind("// type definitions\n", 0), 0u) << text;
    EXPECT_NE(text.find("typedef"), std::string::npos) << text;
    EXPECT_NE(text.find("id_t;\n"), std::string::npos) << text;
}

TEST_F(DeclarationTextTest, ParameterLists)
{
    frame_t params = frame_t::createFrame();
    params.add("a", intType, position_t(), nullptr);
    params.add("b", boolType.createPrefix(CONSTANT), position_t(), nullptr);
    template_t& t = doc.addTemplate("P", params, position_t());
    EXPECT_EQ(t.parametersToString(), "int a, const bool b");
    template_t& empty = doc.addTemplate("Q", frame_t::createFrame(), position_t());
    EXPECT_EQ(empty.parametersToString(), "");
}

}  // namespace
