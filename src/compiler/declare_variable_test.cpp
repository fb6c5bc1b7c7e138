// Variable declaration and state layout: the variable table, clocks, channels,
// process cell sets and declaration errors of small models, derived by hand
// from the model text.

#include "compiler/system_test_util.h"

namespace {

using namespace system_testing;

TEST(DeclareVariable, GlobalsAreLaidOutDepthFirstInDeclarationOrder)
{
    auto c = system_testing::compile("int[3,7] x;\n"
                     "int[-7,-2] z;\n"
                     "int[-5,5] y;\n"
                     "const int K = 4;\n"
                     "bool flag = true;\n"
                     "clock c;\n"
                     "chan ch[3];\n"
                     "urgent broadcast chan u;\n"
                     "double d = 1.5;\n"
                     "meta int[0,9] m = 2;\n"
                     "int a[2] = {4, 5};\n"
                     "bool bits[3] = {true, false, true};\n"
                     "const bool cb[2] = {true, false};\n"
                     "typedef struct { int[1,2] f; bool g; } Rec;\n"
                     "Rec r[2];\n"
                     "process P() {\nint[0,1] own = 1;\nstate A;\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(c);
    const System& s = *c->system;
    using V = Variable;
    EXPECT_EQ(s.variables[0]->getName(), "#t(0)");
    EXPECT_EQ(s.variables[1]->getName(), "#time");
    const size_t first = firstModelEntry(s, "x");
    expectTable(s, first, {
                       {"x", V::kState, 3, 3, 7},
                       {"z", V::kState, -7, -7, -2},
                       {"y", V::kState, 0, -5, 5},
                       {"K", V::kConstant, 4, 0, 0},
                       {"flag", V::kState, 1, 0, 1},
                       {"c", V::kClock, 0, 0, 0},
                       {"ch[0]", V::kConstant, 1, 0, 0},
                       {"ch[1]", V::kConstant, 2, 0, 0},
                       {"ch[2]", V::kConstant, 3, 0, 0},
                       {"u", V::kConstant, 4, 0, 0},
                       {"d", V::kFP, 1.5, 0, 0},
                       {"m", V::kSystemMeta, 2, 0, 9},
                       {"a[0]", V::kState, 4, -32768, 32767},
                       {"a[1]", V::kState, 5, -32768, 32767},
                       {"bits[0]", V::kStateBit, 1, 0, 0},
                       {"bits[1]", V::kStateBit, 0, 0, 0},
                       {"bits[2]", V::kStateBit, 1, 0, 0},
                       {"cb[0]", V::kConstant, 1, 0, 0},
                       {"cb[1]", V::kConstant, 0, 0, 0},
                       {"r[0].f", V::kState, 1, 1, 2},
                       {"r[0].g", V::kState, 0, 0, 1},
                       {"r[1].f", V::kState, 1, 1, 2},
                       {"r[1].g", V::kState, 0, 0, 1},
                       // the process: its index constant, its own variable, its location
                       {"", V::kConstant, 0, 0, 0},
                       {"P.own", V::kState, 1, 0, 1},
                       {"A", V::kLocation, 0, 0, 0},
                   });
    // Clock numbers: the model's first clock is clock 2.
    EXPECT_EQ(static_cast<ClockVariable&>(*s.variables[first + 5]).getClockIndex(), 2);
    // Channels: ids from 1, urgent and broadcast flags from the prefixes.
    ASSERT_EQ(s.channelCount(), 4u);
    EXPECT_EQ(s.channelById(1).name, "ch[0]");
    EXPECT_EQ(s.channelById(3).name, "ch[2]");
    EXPECT_EQ(s.channelById(4).name, "u");
    EXPECT_FALSE(s.channelById(1).urgent);
    EXPECT_TRUE(s.channelById(4).urgent);
    EXPECT_TRUE(s.channelById(4).broadcast);
    // The three bits share one integer slot: x, z, y, flag, a[0], a[1], bits,
    // r[0].f, r[0].g, r[1].f, r[1].g, P.own.
    EXPECT_EQ(s.intCount, 12u);
    EXPECT_EQ(s.doubleCount, 1u);
    EXPECT_TRUE(s.hasSharedState);
    // The process's own cells.
    const Process& p = *s.processes[0];
    const auto own = static_cast<int32_t>(first + 24);
    EXPECT_EQ(p.localIntegers, (IntervalSet{{own, own}}));
    EXPECT_TRUE(p.parameterIntegers.empty());
}

TEST(DeclareVariable, DeclarationErrorsNameTheirKeyAndPosition)
{
    struct Case
    {
        const char* globals;
        const char* message;
        const char* at; ///< the text the error points at
    };
    const Case cases[] = {
        {"int[0,3] x = 5;", "$Initial_value_out_of_range", "5"},
        {"int[5,2] x;", "$Upper_bound_must_be_larger_than_lower_bound", "int[5,2]"},
        {"const int L = 5; int[L,2] x = 5;", "$Upper_bound_must_be_larger_than_lower_bound", "int[L,2]"},
        {"int a[2] = {1};", "$Incomplete_initialiser", "{1}"},
        {"meta int[1,4] m = 0;", "$Initial_value_out_of_range", "0"},
        {"const int[0,1] k = 2;", "$Initial_value_out_of_range", "2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.globals);
        const std::string model = withGlobals(test.globals);
        auto c = system_testing::load(model);
        ASSERT_TRUE(c);
        const Refusal r = refusalOf(*c);
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.message, test.message);
        expectPlace(*c->document, r.position, model, test.at);
    }
}

/** The number after "those before it " in a refusal (-1 when there is none). */
long cellsBefore(const std::string& message)
{
    const std::string head = "those before it ";
    const std::size_t at = message.find(head);
    return at == std::string::npos ? -1 : std::stol(message.substr(at + head.size()));
}

// A model past its cells is refused at the declaration that takes it past the limit, before
// the declaration's initial values or cells are made (int a[268435456] took gigabytes). The
// cells before the first declaration are the built-in constants; the same count comes before
// each case's big declaration, plus what the case declared before it by hand.
TEST(DeclareVariable, AModelPastItsCellsIsRefusedAtTheDeclaration)
{
    struct Case
    {
        const char* globals;
        const char* takes;  ///< "<name> takes <cells> cells"
        long declaredBefore;  ///< cells the case declares before it
        const char* at;
    };
    const Case cases[] = {
        {"int a[268435456];", "a takes 268435456 cells", 0, "[268435456]"},
        {"int a[65536][65536];", "a takes 4294967296 cells", 0, "[65536]"},  // the outer size
        // A record of 1 + 200000 cells, twice.
        {"struct { int x; int y[200000]; } s[2];", "s takes 400002 cells", 0, "[2]"},
        {"int a[200000]; bool b[62144];", "b takes 62144 cells", 200000, "[62144]"},
        {"int x; clock c; chan h; const int k = 1; int a[262144];", "a takes 262144 cells", 4, "[262144]"},
    };
    long builtIn = -1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.globals);
        const std::string model = withGlobals(test.globals);
        auto c = system_testing::load(model);
        ASSERT_TRUE(c);
        const Refusal r = refusalOf(*c);
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.message.rfind(std::string("The model is too large: the declaration of ") + test.takes, 0), 0u)
            << r.message;
        EXPECT_NE(r.message.find("a model may declare at most 262144"), std::string::npos) << r.message;
        if (builtIn < 0)
            builtIn = cellsBefore(r.message);
        EXPECT_EQ(cellsBefore(r.message), builtIn + test.declaredBefore);
        expectPlace(*c->document, r.position, model, test.at);
    }
    EXPECT_GT(builtIn, 0);
}

// Sizes are counted in 64 bits: a record whose fields pass 2^31 cells took gigabytes (its
// 32-bit sum wrapped to a small or negative size); a function's locals, a process set's
// members count like the other declarations, before any of their cells is made. The cells
// are derived by hand: 2^30 = 1073741824 per field, 2^31 = 2147483648.
TEST(DeclareVariable, SizesPastThirtyTwoBitsAndLocalsAndProcessSetsAreRefusedAtOnce)
{
    const std::string half = "int a[1073741824]; int b[1073741824];";  // 2^31 cells
    const std::string tail = "\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n";
    struct Case
    {
        std::string model;
        std::string takes;  ///< "<name> takes <cells> cells"
        long declaredBefore;
        const char* at;  ///< the text the error's position covers; null: only known
    };
    const Case cases[] = {
        {"typedef struct { " + half + " } S; S s;" + tail, "s takes 2147483648 cells", 0, nullptr},
        {"struct { " + half + " } s;" + tail, "s takes 2147483648 cells", 0, nullptr},
        // 4 * 2^30 + 1 = 4294967297, which a 32-bit sum wraps to 1
        {"struct { " + half + " int c[1073741824]; int d[1073741824]; int e; } s;" + tail,
         "s takes 4294967297 cells", 0, nullptr},
        {"typedef struct { " + half + " } S; S s[1000];" + tail, "s takes 2147483648000 cells", 0, "[1000]"},
        {"int x; typedef struct { " + half + " } S; S s[2][2];" + tail, "s takes 8589934592 cells", 1, nullptr},
        // 2147483647^3 is past 2^63: held there, and said so
        {"int a[2147483647][2147483647][2147483647];" + tail, "a takes at least 9223372036854775807 cells", 0,
         "[2147483647]"},
        // a template's own record, in each of two instances: the first is refused
        {"typedef struct { " + half + " } S;\nprocess T() {\nS s;\nstate A;\ninit A;\n}\nP = T();\nQ = T();\n"
         "system P, Q;\n",
         "P.s takes 2147483648 cells", 0, nullptr},
        // a function's locals and parameters
        {"int g; void f() { int a[100000000]; a[0] = 1; }" + tail, "f::a takes 100000000 cells", 1, "[100000000]"},
        {"void f() { int a[2147483647]; a[0] = 1; }" + tail, "f::a takes 2147483647 cells", 0, "[2147483647]"},
        {"bool f(int x) { int y; bool a[300000]; return a[x]; }" + tail, "f::a takes 300000 cells", 2, "[300000]"},
        {"void f() { struct { " + half + " } r; r.a[0] = 1; }" + tail, "f::r takes 2147483648 cells", 0, nullptr},
        {"process T() {\nvoid f() { int a[100000000]; a[0] = 1; }\nstate A;\ninit A;\n}\nP = T();\nsystem P;\n",
         "P.f::a takes 100000000 cells", 0, "[100000000]"},
        // a set of a million members, each with its parameter and a clock: 2 cells each at least
        {"process P(const int[0,999999] i) {\nclock c;\nstate A;\ninit A;\n}\nsystem P;\n",
         "P (1000000 processes) takes at least 2000000 cells", 0, "const int[0,999999]"},
        {"int x[200000];\nprocess P(const int[0,99] i, const int[0,999] j) {\nstate A;\ninit A;\n}\nsystem P;\n",
         "P (100000 processes) takes at least 200000 cells", 200000, "const int[0,99]"},
    };
    long builtIn = -1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.model);
        auto c = system_testing::load(test.model);
        ASSERT_TRUE(c);
        const Refusal r = refusalOf(*c);
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(r.message.rfind("The model is too large: the declaration of " + test.takes + ", those before it ", 0),
                  0u)
            << r.message;
        if (builtIn < 0)
            builtIn = cellsBefore(r.message);
        EXPECT_EQ(cellsBefore(r.message), builtIn + test.declaredBefore);
        EXPECT_FALSE(r.position.isUnknown());
        if (test.at != nullptr)
            expectPlace(*c->document, r.position, test.model, test.at);
    }
    EXPECT_GT(builtIn, 0);
}

// A process set that fits is made whole: the check before its members counts no more than
// they take (two members of three cells each after 262138 cells fit exactly).
TEST(DeclareVariable, AProcessSetThatFitsIsMadeWhole)
{
    const std::string model =
        "int x[262144 - 6 - 25];\nprocess P(const int[0,1] i) {\nclock c; int y;\nstate A;\ninit A;\n}\nsystem P;\n";
    auto c = system_testing::load(model);
    ASSERT_TRUE(c);
    const Refusal r = refusalOf(*c);
    EXPECT_FALSE(r.thrown) << r.message;
}

TEST(DeclareVariable, GlobalInitialiserWithValuesLeftOverIsRefusedAtTheInitialiser)
{
    // The checker refuses a brace list for a scalar; build the document such a
    // list would give and let the compiler find the extra value.
    const std::string model = withGlobals("int x = 7;");
    auto c = system_testing::load(model);
    ASSERT_TRUE(c);
    QOVA::variable_t& x = c->document->globals.variables.back();
    const QOVA::position_t at = x.init.getPosition();
    auto list = QOVA::expression_t::createNary(
        QOVA::LIST, {QOVA::expression_t::createConstant(1, at), QOVA::expression_t::createConstant(2, at)}, at);
    list.setType(x.init.getType());
    x.init = list;
    const Refusal r = refusalOf(*c);
    ASSERT_TRUE(r.thrown);
    EXPECT_EQ(r.message, "$Incomplete_initialiser");
    expectPlace(*c->document, r.position, model, "7");
}

TEST(DeclareVariable, ClockStartValuesSetTheFloatingPointFlagOnlyWhenNotIntegral)
{
    const struct
    {
        const char* globals;
        bool floating;
        double start;
    } cases[] = {
        {"clock c = 0.5;", true, 0.5},
        {"clock c = 2.0;", false, 2.0},
        {"clock c = 3;", false, 3.0},
        {"clock c;", false, 0.0},
        {"clock c = 5e9;", true, 5e9},
        {"clock c = -0.25;", true, -0.25},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.globals);
        auto c = system_testing::compile(withGlobals(test.globals));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->system->floatClockBounds, test.floating);
        ASSERT_EQ(c->system->clocks.size(), 3u);
        EXPECT_EQ(c->system->clocks[2]->getFPInitial(), test.start);
    }
}

TEST(DeclareVariable, HybridClocksCountDownFromTheHybridBase)
{
    auto c = system_testing::load(withGlobals("hybrid clock h; clock c; hybrid clock k;"));
    ASSERT_TRUE(c);
    c->system = c->compiler->compileSystem(10);
    const System& s = *c->system;
    ASSERT_EQ(s.clocks.size(), 3u);
    ASSERT_EQ(s.hybridClocks.size(), 2u);
    EXPECT_EQ(s.clocks[2]->getName(), "c");
    EXPECT_EQ(s.clocks[2]->getClockIndex(), 2);
    EXPECT_EQ(s.hybridClocks[0]->getName(), "h");
    EXPECT_EQ(s.hybridClocks[0]->getClockIndex(), 9);
    EXPECT_EQ(s.hybridClocks[1]->getName(), "k");
    EXPECT_EQ(s.hybridClocks[1]->getClockIndex(), 8);
}

TEST(DeclareVariable, MetaAndConstantBooleansTakeNoStateSlot)
{
    auto c = system_testing::compile(withGlobals("meta int[0,5] m = 3; meta bool mb = true; const bool cb = true; "
                                 "meta bool mbits[2] = {true, false}; bool plain;"));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    const size_t first = firstModelEntry(s, "m");
    using V = Variable;
    expectTable(s, first,
                {
                    {"m", V::kSystemMeta, 3, 0, 5},
                    {"mb", V::kSystemMeta, 1, 0, 1},
                    {"", V::kConstant, 1, 0, 0},
                    {"mbits[0]", V::kSystemMeta, 1, 0, 1},
                    {"mbits[1]", V::kSystemMeta, 0, 0, 1},
                    {"plain", V::kState, 0, 0, 1},
                    {"", V::kConstant, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"B", V::kLocation, 0, 0, 0},
                });
    EXPECT_EQ(s.intCount, 1u);
    EXPECT_TRUE(s.hasSharedState);
}

TEST(DeclareVariable, OnlyGlobalStateVariablesMakeSharedState)
{
    const struct
    {
        const char* globals;
        bool shared;
    } cases[] = {
        {"", false},
        {"const int N = 3; clock x; chan c; meta int m;", false},
        {"int i;", true},
        {"double d;", true},
        {"bool b[2];", true},
        {"int[0,1] a[2][2];", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.globals);
        auto c = system_testing::compile(withGlobals(test.globals));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->system->hasSharedState, test.shared);
    }
    // A template's own variable is no shared state.
    auto local = system_testing::compile("process P() {\nint i;\nstate A;\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->system->hasSharedState);
}

TEST(DeclareVariable, ElementNamesAreNeverCut)
{
    const std::string longName(300, 'v');
    auto c = system_testing::compile(withGlobals("int " + longName + "[2];"));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    EXPECT_NE(s.findVariable(longName + "[0]"), nullptr);
    EXPECT_NE(s.findVariable(longName + "[1]"), nullptr);
}

TEST(DeclareVariable, MultiDimensionalArraysRunTheLastIndexFastest)
{
    auto c = system_testing::compile(withGlobals("int[0,9] a[2][3] = {{1,2,3},{4,5,6}}; bool b[2][2] = {{true,false},{false,true}};"));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    const size_t first = firstModelEntry(s, "a[0][0]");
    using V = Variable;
    expectTable(s, first,
                {
                    {"a[0][0]", V::kState, 1, 0, 9},
                    {"a[0][1]", V::kState, 2, 0, 9},
                    {"a[0][2]", V::kState, 3, 0, 9},
                    {"a[1][0]", V::kState, 4, 0, 9},
                    {"a[1][1]", V::kState, 5, 0, 9},
                    {"a[1][2]", V::kState, 6, 0, 9},
                    {"b[0][0]", V::kStateBit, 1, 0, 0},
                    {"b[0][1]", V::kStateBit, 0, 0, 0},
                    {"b[1][0]", V::kStateBit, 0, 0, 0},
                    {"b[1][1]", V::kStateBit, 1, 0, 0},
                    {"", V::kConstant, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"B", V::kLocation, 0, 0, 0},
                });
}

TEST(DeclareVariable, ConstantAndMetaRecordsPassTheirPrefixToEveryField)
{
    auto c = system_testing::compile(withGlobals("typedef struct { int[0,9] a; bool f; } S;\n"
                                 "const S cs[2] = {{1, true}, {2, false}};\n"
                                 "meta S ms = {3, true};\n"
                                 "const bool cb[2] = {false, true};\n"));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    const size_t first = firstModelEntry(s, "ms.a") - 4;
    using V = Variable;
    expectTable(s, first,
                {
                    {"", V::kConstant, 1, 0, 0},
                    {"", V::kConstant, 1, 0, 0},
                    {"", V::kConstant, 2, 0, 0},
                    {"", V::kConstant, 0, 0, 0},
                    {"ms.a", V::kSystemMeta, 3, 0, 9},
                    {"ms.f", V::kSystemMeta, 1, 0, 1},
                    {"", V::kConstant, 0, 0, 0},
                    {"", V::kConstant, 1, 0, 0},
                    {"", V::kConstant, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"B", V::kLocation, 0, 0, 0},
                });
    EXPECT_EQ(s.intCount, 0u);
    EXPECT_FALSE(s.hasSharedState);
}

TEST(DeclareVariable, ProcessCellsAreSortedIntoParameterLocalDoubleAndClockSets)
{
    auto c = system_testing::compile("int[0,5] g;\nprocess P(int[0,5] &r, const int k) {\nint[0,5] own;\nclock x;\n"
                     "double d;\nbool bits[2];\nstate A;\ninit A;\n}\nQ = P(g, 3);\nsystem Q;\n");
    ASSERT_TRUE(c);
    const System& s = *c->system;
    const auto g = s.findVariable("g")->getIndex();
    using V = Variable;
    // g, the process index constant, the reference (holding g's index), the
    // constant k, then the template's own declarations and its location.
    expectTable(s, static_cast<size_t>(g),
                {
                    {"g", V::kState, 0, 0, 5},
                    {"", V::kConstant, 0, 0, 0},
                    {"", V::kConstant, static_cast<double>(g), 0, 0},
                    {"", V::kConstant, 3, 0, 0},
                    {"Q.own", V::kState, 0, 0, 5},
                    {"Q.x", V::kClock, 0, 0, 0},
                    {"Q.d", V::kFP, 0, 0, 0},
                    {"Q.bits[0]", V::kStateBit, 0, 0, 0},
                    {"Q.bits[1]", V::kStateBit, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                });
    const Process& q = *s.processes[0];
    EXPECT_EQ(q.name, "Q");
    EXPECT_EQ(q.parameterIntegers, (IntervalSet{{g + 2, g + 3}}));
    EXPECT_EQ(q.localIntegers, (IntervalSet{{g + 4, g + 4}, {g + 7, g + 8}}));
    EXPECT_EQ(q.localClocks, (IntervalSet{{g + 5, g + 5}}));
    EXPECT_EQ(q.localDoubles, (IntervalSet{{g + 6, g + 6}}));
}

TEST(DeclareVariable, ScalarsetVariablesAndArraysAreOrdinaryCells)
{
    // Symmetry reduction is not built yet: scalarset types compile as their
    // ranges, one process per value.
    auto c = system_testing::compile("typedef scalar[3] S;\nS owner;\nint[0,1] flag[S];\nprocess P(const S s) {\nstate A;\n"
                     "init A;\ntrans A -> A { guard flag[s] == 0; assign owner = s, flag[s] = 1; };\n}\n"
                     "system P;\n");
    ASSERT_TRUE(c);
    const System& s = *c->system;
    const size_t first = firstModelEntry(s, "owner");
    using V = Variable;
    expectTable(s, first,
                {
                    {"owner", V::kState, 0, 0, 2},
                    {"flag[0]", V::kState, 0, 0, 1},
                    {"flag[1]", V::kState, 0, 0, 1},
                    {"flag[2]", V::kState, 0, 0, 1},
                    {"", V::kConstant, 0, 0, 0}, // P(0): index, s, location
                    {"", V::kConstant, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"", V::kConstant, 1, 0, 0},
                    {"", V::kConstant, 1, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"", V::kConstant, 2, 0, 0},
                    {"", V::kConstant, 2, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                });
    ASSERT_EQ(s.processes.size(), 3u);
    EXPECT_EQ(s.processes[2]->name, "P(2)");
}

TEST(DeclareVariable, StringAndDoubleConstantsAndMetaDoubles)
{
    auto c = system_testing::compile(withGlobals("const string greeting = \"hello\";\nconst double half = 0.5;\n"
                                 "meta double md = 1.25;\ndouble plain = -3.5;\n"));
    ASSERT_TRUE(c);
    const System& s = *c->system;
    // The string constant holds the index of its text in the string table.
    ASSERT_NE(s.findVariable("plain"), nullptr);
    const size_t plain = static_cast<size_t>(s.findVariable("plain")->getIndex());
    Variable& greeting = *s.variables[plain - 3];
    ASSERT_EQ(greeting.getKind(), Variable::kConstant);
    const int32_t text = greeting.getValue(defaultEvaluationContext());
    ASSERT_GE(text, 0);
    ASSERT_LT(static_cast<size_t>(text), s.strings.size());
    EXPECT_EQ(s.strings[static_cast<size_t>(text)], "hello");
    EXPECT_EQ(s.strings, c->document->strings);
    using V = Variable;
    expectTable(s, plain - 2,
                {
                    {"", V::kConstantFP, 0.5, 0, 0},
                    {"md", V::kSystemMetaFP, 1.25, 0, 0},
                    {"plain", V::kFP, -3.5, 0, 0},
                    {"", V::kConstant, 0, 0, 0},
                    {"A", V::kLocation, 0, 0, 0},
                    {"B", V::kLocation, 0, 0, 0},
                });
    EXPECT_EQ(s.doubleCount, 1u);
    EXPECT_TRUE(s.hasSharedState);
}

} // namespace
