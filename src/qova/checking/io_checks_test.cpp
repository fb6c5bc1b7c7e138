// IO declarations and the synchronisation style they fix.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using Strings = std::vector<std::string>;

// Each test adds IO declarations to the globals of one loaded model, runs the check over them and
// compares the findings, written as message@start. Expressions are built by hand at positions
// counted up from 100, so the number after the @ tells which one was reported.
class IODeclTest : public ::testing::Test
{
protected:
    IODeclTest()
    {
        EXPECT_EQ(model.errors(), Strings{});
        lookup("c", c);
        lookup("ca", ca);
        lookup("i", i);
        lookup("b", b);
        lookup("N", n);
    }
    // ASSERT_TRUE returns from the function it stands in, which must return void, so it is kept
    // here and not in the constructor.
    void lookup(const char* name, symbol_t& out) { ASSERT_TRUE(model.document->globals.frame.resolve(name, out)); }
    /** Each expression at its own position, so that findings can be told apart. */
    position_t take()
    {
        const position_t p(next, next + 1);
        ++next;
        return p;
    }
    expression_t id(const symbol_t& s) { return expression_t::createIdentifier(s, take()); }
    /** The index (made by the caller) comes first, then the subscript, then the array. */
    expression_t element(const symbol_t& array, expression_t index)
    {
        // Taken before id(array) runs: with next at 103, element(ca, id(n)) gives the index 103,
        // the subscript 104 and the array 105.
        const position_t p = take();
        return expression_t::createBinary(ARRAY, id(array), index, p);
    }
    /** Runs the IO check of every declaration added, as the walk does. */
    Strings check()
    {
        // One checker visits all declarations, so the style set by one is what the next is judged
        // by.
        TypeChecker checker(*model.document, false);
        model.document->errors.clear();
        for (iodecl_t& decl : model.document->globals.iodecl) checker.visitIODecl(decl);
        Strings out;
        for (const auto& e : model.document->errors) out.push_back(e.message + "@" + std::to_string(e.position.start));
        return out;
    }

    QOVA::testing::CheckedModel model = checkModel(
        "const int N = 1; int i; bool b; chan c; chan ca[2];\nprocess P() { state A; init A; }\nsystem P;");
    symbol_t c, ca, i, b, n;
    uint32_t next{100};
};

TEST_F(IODeclTest, StyleIsFixedByTheFirstDeclarationAndMixingIsReported)
{
    iodecl_t& first = model.document->globals.addIODecl();
    first.inputs.push_back(id(c));  // 100
    iodecl_t& second = model.document->globals.addIODecl();
    second.csp.push_back(id(c));  // 101
    iodecl_t& third = model.document->globals.addIODecl();
    third.outputs.push_back(id(c));  // 102
    // The first declaration sets style 1. The second is reported and turns the style to -1, after
    // which the third is reported too, although its output alone would have matched style 1.
    EXPECT_EQ(check(), (Strings{"$CSP_and_IO_synchronisations_cannot_be_mixed@101",
                                "$CSP_and_IO_synchronisations_cannot_be_mixed@102"}));
    EXPECT_EQ(model.document->syncStyle, -1);
}

TEST_F(IODeclTest, EmptyDeclarationKeepsStyleNone)
{
    model.document->globals.addIODecl();
    EXPECT_EQ(check(), Strings{});
    EXPECT_EQ(model.document->syncStyle, 0);
}

TEST_F(IODeclTest, CspOnlyDeclarationFixesCsp)
{
    model.document->globals.addIODecl().csp.push_back(id(c));
    EXPECT_EQ(check(), Strings{});
    EXPECT_EQ(model.document->syncStyle, 2);
}

TEST_F(IODeclTest, ParametersAndChannels)
{
    iodecl_t& decl = model.document->globals.addIODecl();
    decl.param.push_back(id(b));                    // 100: bool
    decl.param.push_back(id(i));                    // 101: not constant
    decl.param.push_back(id(n));                    // 102: fine
    decl.inputs.push_back(element(ca, id(n)));      // index 103: constant
    decl.inputs.push_back(element(ca, id(i)));      // index 106: variable
    decl.outputs.push_back(id(i));                  // 109: not a channel
    decl.outputs.push_back(id(ca));                 // 110: a whole array of channels
    // Findings come in the order parameters, inputs, outputs. Position 110 is absent because array
    // types are peeled off before the channel test.
    EXPECT_EQ(check(), (Strings{"$Integer_expected@100", "$Must_be_computable_at_compile_time@101",
                                "$Must_be_computable_at_compile_time@106", "$Channel_expected@109"}));
    EXPECT_EQ(model.document->syncStyle, 1);
}

}  // namespace
