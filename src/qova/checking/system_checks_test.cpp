// Channel priorities and clock references.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using Strings = std::vector<std::string>;

TEST(SystemChecks, ChannelPriorities)
{
    struct Case
    {
        const char* priorities;
        Strings errors;
    };
    // The row with ca2[i][j] expects j before i because subscripts are checked from the outside
    // in. ca[N] passes since N is a constant, and ca and ca2 pass without subscripts because their
    // element type is a channel.
    const Case cases[] = {
        {"chan priority default;", {}},
        {"chan priority c < default;", {}},
        {"chan priority n;", {"$Channel_expected@n"}},
        {"chan priority ca;", {}},
        {"chan priority ca2;", {}},
        {"chan priority ca[i];", {"$Must_be_computable_at_compile_time@i"}},
        {"chan priority ca[N], c;", {}},
        {"chan priority c < ca2[i][j];",
         {"$Must_be_computable_at_compile_time@j", "$Must_be_computable_at_compile_time@i"}},
    };
    for (const Case& c : cases) {
        // n is the name that is no channel, and i and j are variables and so not computable at
        // compile time. The process does nothing and only completes the model.
        auto m = checkModel(std::string("const int N = 1; int n; int i; int j; chan c; chan ca[2]; chan ca2[2][2];\n"
                                        "process P() { state A; init A; }\n") +
                            c.priorities + "\nsystem P;");
        ASSERT_EQ(m.parseErrors, Strings{}) << c.priorities;
        EXPECT_EQ(m.errors(), c.errors) << c.priorities;
    }
}

TEST(SystemChecks, PriorityErrorsComeAfterTemplateErrors)
{
    // The double d is refused as an invariant while the template is walked; the priority is looked
    // at after that walk, so its error must come second.
    auto m = checkModel(
        "int n; double d;\nprocess P() { state A { d }; init A; }\nchan priority n;\nsystem P;");
    EXPECT_EQ(m.errors(), (Strings{"$Expression_of_type (double) $cannot_be_used_as_an_invariant@d",
                                   "$Channel_expected@n"}));
}

TEST(SystemChecks, ClockReference)
{
    auto m = checkModel("clock x; clock xs[2]; int i;\nprocess P() { state A; init A; }\nsystem P;");
    ASSERT_EQ(m.errors(), Strings{});
    symbol_t xSymbol, iSymbol, xsSymbol;
    // The symbols are fetched by name from the global frame, and each lookup must succeed before
    // an expression is built from its symbol.
    ASSERT_TRUE(m.document->globals.frame.resolve("x", xSymbol));
    ASSERT_TRUE(m.document->globals.frame.resolve("i", iSymbol));
    ASSERT_TRUE(m.document->globals.frame.resolve("xs", xsSymbol));
    // A second checker is made on the document that checkModel already processed, so that
    // checkClockReference can be called directly. Its reports land in the same document, whose
    // error list was empty so far.
    TypeChecker checker(*m.document, false);
    const position_t p(0, 1);
    checker.checkClockReference(expression_t::createIdentifier(xSymbol, p));
    EXPECT_TRUE(m.document->errors.empty());
    checker.checkClockReference(expression_t::createIdentifier(iSymbol, p));
    // The subscripted expression xs[i++] has the type clock, so it gets past the clock test and is
    // reported only for its side effect. The plain int i stops at $Clock_expected.
    const expression_t inc = expression_t::createUnary(POSTINCREMENT, expression_t::createIdentifier(iSymbol, p), p);
    checker.checkClockReference(expression_t::createBinary(ARRAY, expression_t::createIdentifier(xsSymbol, p), inc, p));
    std::vector<std::string> messages;
    // Only the texts are collected, since the expressions all share the position p.
    for (const auto& e : m.document->errors) messages.push_back(e.message);
    EXPECT_EQ(messages, (Strings{"$Clock_expected", "$Index_must_be_side-effect_free"}));
}

}  // namespace
