// Templates and instances, processes with free parameters, functions.
#include "qova/checking/declaration_checks_test_util.h"

namespace {

using namespace QOVA;
using QOVA::testing::checkModel;
using Strings = std::vector<std::string>;

struct Case
{
    const char* text;
    // Each entry is the message, an @ and the source text the error points at, in reporting order.
    Strings expected;
};

// Parse errors are compared separately, so a typo in a model cannot pass for a checker result. The
// error list must match exactly, which makes an extra follow-up error fail the case as well.
void expectErrors(const Case& c)
{
    auto m = checkModel(c.text);
    EXPECT_EQ(m.parseErrors, Strings{}) << c.text;
    EXPECT_EQ(m.errors(), c.expected) << c.text;
}

TEST(ProcessChecks, InstanceArguments)
{
    // The variable g is refused for both const int and plain int, because either way the value
    // must be known at compile time. The assignment k = 1 yields only the side-effect error, as
    // the check stops there for that argument. Passing 5 to int[0,3] is accepted: the value is not
    // held against the range.
    const Case cases[] = {
        {"int g;\nprocess P(const int n) { state A; init A; }\nQ = P(1);\nsystem Q;", {}},
        {"int g;\nprocess P(const int n) { state A; init A; }\nQ = P(g);\nsystem Q;",
         {"$Incompatible_argument@g"}},
        {"int g;\nprocess P(int n) { state A; init A; }\nQ = P(g);\nsystem Q;", {"$Incompatible_argument@g"}},
        {"int a[3]; const int K = 1;\nprocess P(int &r) { state A; init A; }\nQ = P(a[K]);\nsystem Q;", {}},
        {"int a[3]; int k;\nprocess P(int &r) { state A; init A; }\nQ = P(a[k]);\nsystem Q;",
         {"$Incompatible_argument@a[k]"}},
        {"const int K = 1;\nprocess P(int &r) { state A; init A; }\nQ = P(K);\nsystem Q;",
         {"$Incompatible_argument@K"}},
        {"int k;\nprocess P(const int n) { state A; init A; }\nQ = P(k = 1);\nsystem Q;",
         {"$Argument_must_be_side-effect_free@k = 1"}},
        {"process P(int[0,3] n) { state A; init A; }\nQ = P(5);\nsystem Q;", {}},
        {"process P(bool b) { state A; init A; }\nQ = P(1.5);\nsystem Q;", {"$Incompatible_argument@1.5"}},
    };
    for (const Case& c : cases) expectErrors(c);
}

TEST(ProcessChecks, FreeProcessParameters)
{
    const char* const bounded = "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar";
    // The const int[0,3] parameter is properly bounded and fails only because the array size i + 1
    // uses it. The plain int and the written-out default range get the same message, each with its
    // own source text.
    const Case cases[] = {
        {"process P(int[0,3] i) { state A; init A; }\nsystem P;", {}},
        {"typedef scalar[3] S;\nprocess P(S s) { state A; init A; }\nsystem P;", {}},
        {"process P(int i) { state A; init A; }\nsystem P;", {std::string(bounded) + "@int"}},
        {"process P(int[-32768,32767] i) { state A; init A; }\nsystem P;",
         {std::string(bounded) + "@int[-32768,32767]"}},
        {"process P(bool b) { state A; init A; }\nsystem P;", {std::string(bounded) + "@bool"}},
        {"int v;\nprocess P(int[0,3] &i) { state A; init A; }\nsystem P;", {std::string(bounded) + "@?"}},
        {"process P(const int[0,3] i) { int a[i + 1]; state A; init A; }\nsystem P;",
         {"$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_array_declaration_or_select_"
          "expression@const int[0,3]"}},
    };
    for (const Case& c : cases) expectErrors(c);
}

TEST(ProcessChecks, ReturnTypes)
{
    // Rec passes because both of its fields, int and bool, are allowed by themselves. A clock or a
    // channel is refused even though the returned variable has the declared type.
    const Case cases[] = {
        {"void f() { }", {}},
        {"int[0,5] f() { return 1; }", {}},
        {"typedef struct { int a; bool b; } Rec;\nRec f() { Rec r; return r; }", {}},
        {"clock x;\nclock f() { return x; }", {"$Invalid_return_type@clock"}},
        {"chan c;\nchan f() { return c; }", {"$Invalid_return_type@chan"}},
    };
    for (const Case& c : cases) {
        // The cases hold declarations only, so a minimal process and system line are appended to
        // make a complete model.
        auto m = checkModel(std::string(c.text) + "\nprocess P() { state A; init A; }\nsystem P;");
        EXPECT_EQ(m.errors(), c.expected) << c.text;
    }
}

// Asks the checker about hand-built types, which reaches combinations without having to write a
// model for each.
TEST(ProcessChecks, ReturnTypeAllowedByOwnKind)
{
    Document document;
    TypeChecker checker(document, false);
    const type_t i = type_t::createPrimitive(INT);
    EXPECT_TRUE(checker.returnTypeAllowed(i));
    EXPECT_TRUE(checker.returnTypeAllowed(type_t::createPrimitive(DOUBLE)));
    // A label is looked through to the int below it, but a constant prefix is not: its own kind is
    // not on the allowed list.
    EXPECT_TRUE(checker.returnTypeAllowed(i.createLabel("T")));
    EXPECT_FALSE(checker.returnTypeAllowed(i.createPrefix(CONSTANT)));
    EXPECT_FALSE(checker.returnTypeAllowed(type_t::createPrimitive(CLOCK)));
    EXPECT_FALSE(checker.returnTypeAllowed(
        type_t::createArray(i, type_t::createRange(i, expression_t::createConstant(0), expression_t::createConstant(1)))));
    // One clock field is enough to refuse the whole record, although the int before it passes.
    EXPECT_FALSE(checker.returnTypeAllowed(type_t::createRecord({i, type_t::createPrimitive(CLOCK)}, {"a", "x"})));
    // the default int range written out, and other ranges
    auto range = [&i](int lo, int hi) {
        return type_t::createRange(i, expression_t::createConstant(lo), expression_t::createConstant(hi));
    };
    // Here the lower bound is a single constant holding -32768, not a minus over a literal, so
    // this covers the other form that hasDefaultIntRange accepts.
    EXPECT_TRUE(checker.hasDefaultIntRange(range(-32768, 32767)));
    EXPECT_FALSE(checker.hasDefaultIntRange(range(0, 32767)));
    EXPECT_FALSE(checker.hasDefaultIntRange(i));
}

TEST(ProcessChecks, FunctionBodiesAndSets)
{
    // The global g is both written and read, so it belongs in both sets, and h is only read. The
    // parameter p and the variable local are used in the body but must be gone from the results,
    // and unused must never appear.
    auto m = checkModel(
        "int g; int h; int unused;\n"
        "int f(int p) { int local = p; g = h + local; return g; }\n"
        "process P() { state A; init A; }\nsystem P;");
    ASSERT_EQ(m.errors(), Strings{});
    const function_t& f = m.function("f");
    Strings changes, depends;
    for (const symbol_t& s : f.changes) changes.push_back(s.getName());
    for (const symbol_t& s : f.depends) depends.push_back(s.getName());
    EXPECT_EQ(changes, Strings{"g"});
    // Sorting makes the comparison independent of the order in which the set yields its symbols;
    // changes has a single entry and needs none.
    std::sort(depends.begin(), depends.end());
    EXPECT_EQ(depends, (Strings{"g", "h"}));
}

TEST(ProcessChecks, DynamicConstructsOnlyOnEdges)
{
    // The spawn sits in a function body, where checkNoDynamicConstructs reports it at the
    // expression itself, not at the enclosing statement.
    auto m = checkModel(
        "dynamic D();\n"
        "void f() { spawn D(); }\n"
        "process D() { state A; init A; }\n"
        "process P() { state A; init A; }\nsystem P;");
    EXPECT_EQ(m.parseErrors, Strings{});
    EXPECT_EQ(m.errors(), Strings{"Dynamic constructs are only allowed on edges!@spawn D()"});
}

TEST(ProcessChecks, DynamicInitialiserIsNotTyped)
{
    // Exactly one error is expected: the spawn is refused as an initialiser, with no second
    // complaint about its type not fitting int.
    auto m = checkModel(
        "dynamic D();\n"
        "process D() { state A; init A; }\n"
        "int n = spawn D();\n"
        "process P() { state A; init A; }\nsystem P;");
    EXPECT_EQ(m.parseErrors, Strings{});
    EXPECT_EQ(m.errors(), Strings{"Dynamic constructions cannot be used as initialisers@spawn D()"});
}

}  // namespace
