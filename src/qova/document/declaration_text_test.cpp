#include <gtest/gtest.h>

#include "qova/document/document.h"
#include "qova/document/statement.h"

// Once the model parser exists, a round-trip test belongs here: the text of
// every function and declaration of a parsed model must parse back to an
// equal document (the scenario translation relies on it).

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
    // A local of a nested block is still written at the top of the function.
    auto inner = std::make_unique<BlockStatement>(frame_t::createFrame(scope));
    variable_t* m = doc.addVariableToFunction(f, inner->frame, boolType, "m", expression_t(), position_t());
    inner->push(std::make_unique<ExprStatement>(expression_t::createBinary(ASSIGN, id(m->uid), num(1))));
    f.body->push(std::move(inner));
    f.body->push(std::make_unique<ReturnStatement>(expression_t::createBinary(PLUS, id(a), id(l->uid))));

    EXPECT_EQ(f.toString(), "int f(int a, bool b)\n{\n    int l = 1;\n    bool m;\n\tm = 1;\n\n\treturn a + l;\n}");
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
