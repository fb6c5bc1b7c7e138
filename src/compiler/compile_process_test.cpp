// Processes, locations and edges: small models written here are compiled end
// to end and the processes, locations and edges of the System are compared
// with what the model text gives by hand.

#include "compiler/model_test_util.h"

#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "qova/checking/model_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace model_testing;

// ---- processes ----------------------------------------------------------------

TEST(CompileProcess, UnboundParametersMakeOneProcessPerValue)
{
    // The set has one unbound parameter, so compileProcess starts with no values, walks the range
    // from 0 to 2 and calls itself on the member symbol with the value pushed. The member then
    // puts its values in parentheses after the name, which gives T(0), T(1) and T(2).
    auto m = compile("process T(const int[0,2] id) {\nstate A;\ninit A;\n}\nsystem T;\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(processNames(*m->system), (std::vector<std::string>{"T(0)", "T(1)", "T(2)"}));
    for (int32_t i = 0; i < 3; ++i) {
        const Process& p = *m->system->processes[static_cast<size_t>(i)];
        SCOPED_TRACE(p.name);
        // The index follows the order in which the members are added, and it is also the operand
        // of the code that loads the process's current location.
        EXPECT_EQ(p.index, i);
        EXPECT_EQ(p.templateName, "T");
        ASSERT_EQ(p.arguments.size(), 1u);
        EXPECT_EQ(p.arguments[0].parameter, "id");
        // For a constant integral parameter passed by value, parameterText evaluates the bound
        // value and prints it in decimal, so the text of id in T(2) is "2".
        EXPECT_EQ(p.arguments[0].value, std::to_string(i));
        EXPECT_FALSE(p.arguments[0].reference);
        EXPECT_TRUE(p.arguments[0].constant);
        EXPECT_NE(p.locationExpression, nullptr);
    }
}

// Each level of the set takes the parameter at position values.size(). With no values that is a,
// with one value it is b, so b runs through its whole range before a advances: 0 with 1 and 2,
// then 1 with 1 and 2.
TEST(CompileProcess, SeveralUnboundParametersFirstOneOutermost)
{
    auto m = compile("process U(const int[0,1] a, const int[1,2] b) {\nstate A;\ninit A;\n}\nsystem U;\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(processNames(*m->system), (std::vector<std::string>{"U(0,1)", "U(0,2)", "U(1,1)", "U(1,2)"}));
    // Process 1 is U(0,2), and the arguments keep the parameter order, so argument 1 is b.
    EXPECT_EQ(m->system->processes[1]->arguments[1].value, "2");
}

// Because i has no symbol among the members, childFor finds nothing and its value is substituted
// into the argument of id instead: i + 1 becomes 0 + 1 and 1 + 1. R has no unbound parameter, so
// its name gets no suffix and id keeps its argument 4.
TEST(CompileProcess, InstanceParametersBoundThroughArguments)
{
    // Q's own parameter i only occurs in the argument of T's parameter id.
    auto m = compile("process T(const int[0,5] id) {\nstate A;\ninit A;\n}\n"
                     "Q(const int[0,1] i) = T(i + 1);\nR = T(4);\nsystem Q, R;\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(processNames(*m->system), (std::vector<std::string>{"Q(0)", "Q(1)", "R"}));
    const char* ids[] = {"1", "2", "4"};
    // The names show the value of i while the arguments show the value of id, which is why Q(0)
    // goes with "1" and Q(1) with "2".
    for (size_t i = 0; i < 3; ++i) {
        const Process& p = *m->system->processes[i];
        ASSERT_EQ(p.arguments.size(), 1u) << p.name;
        EXPECT_EQ(p.arguments[0].value, ids[i]) << p.name;
    }
}

// The priority is looked up by the finished process name. The "<" raises the level by one and the
// comma keeps it, so P gets 0 while Q and R share 1.
TEST(CompileProcess, PrioritiesOfTheSystemLine)
{
    auto m = compile("process P() {\nstate A;\ninit A;\n}\nprocess Q() {\nstate A;\ninit A;\n}\n"
                     "process R() {\nstate A;\ninit A;\n}\nsystem P < Q, R;\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(processNames(*m->system), (std::vector<std::string>{"P", "Q", "R"}));
    EXPECT_EQ(m->system->processes[0]->priority, 0);
    EXPECT_EQ(m->system->processes[1]->priority, 1);
    EXPECT_EQ(m->system->processes[2]->priority, 1);
}

// With upper 1 below lower 2, the loop over the values would run zero times and the process would
// vanish from the system without a word. The bounds are therefore compared before any member is
// made.
TEST(CompileProcess, EmptyParameterRangeIsRefused)
{
    const std::string text = "process T(const int[2,1] id) {\nstate A;\ninit A;\n}\nsystem T;\n";
    QOVA::Document document;
    // Loading has to succeed, so that the refusal tested below comes from the compiler and not
    // from the parser.
    ASSERT_TRUE(QOVA::loadXTA(text.c_str(), document, true)) << firstError(document);
    CompilerVisitor compiler(&document);
    try {
        compiler.compileSystem(0);
        // Reached when nothing is thrown; without it the test would pass in that case.
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), compiler_messages::upper_below_lower);
        // The error points at the type of the parameter, where the range is written, because the
        // symbol of a set level carries that type.
        EXPECT_EQ(e.getPosition(), document.templates.front().parameters[0].getType().getPosition());
    }
}

TEST(CompileProcess, ParameterTextsNameTheBoundStorage)
{
    // Each reference parameter is bound to the first cell of its storage; the
    // text names the storage itself, whatever its indices and fields.
    auto m = compile("typedef struct { int[0,3] f; bool g; } S;\n"
                     "int m[12][3]; chan c[2]; S s; S rs[2]; int v; int big[12];\n"
                     "process T(int &x, int &row[3], int &all[12][3], chan &ch, chan &chs[2], S &rec, S &recs[2], "
                     "int &cell, const int k, const double w, const bool b, int n) {\nstate A;\ninit A;\n}\n"
                     "Q = T(v, m[10], m, c[1], c, s, rs, big[10], 5, 0.1, true, 3);\nsystem Q;\n");
    ASSERT_TRUE(m);
    const Process& q = *m->system->processes.at(0);
    struct Expected
    {
        const char* parameter;
        const char* value;
        bool reference;
    };
    // The referenced cell is the first of its storage, and storageName strips one suffix per
    // level, innermost first. For row, m[10][0] loses "[0]" and gives m[10]; for recs, rs[0].f
    // loses ".f" and then "[0]" and gives rs. A plain int has no levels, so big[10] keeps its
    // index. The constant b is evaluated and printed as 1, while n, neither reference nor
    // constant, has an empty text.
    const Expected expected[] = {
        {"x", "v", true},      {"row", "m[10]", true}, {"all", "m", true},       {"ch", "c[1]", true},
        {"chs", "c", true},    {"rec", "s", true},    {"recs", "rs", true},     {"cell", "big[10]", true},
        {"k", "5", false},     {"w", "0.1", false},   {"b", "1", false},        {"n", "", false},
    };
    // The count comes first because the loop indexes the arguments by position, in the order of
    // the parameters.
    ASSERT_EQ(q.arguments.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].parameter);
        EXPECT_EQ(q.arguments[i].parameter, expected[i].parameter);
        EXPECT_EQ(q.arguments[i].value, expected[i].value);
        EXPECT_EQ(q.arguments[i].reference, expected[i].reference);
    }
}

// Sixteen significant digits keep 0.1 readable, where seventeen would print 0.10000000000000001.
// The %g format also drops trailing zeros, so 2.0 becomes "2", and changes to an exponent for
// large magnitudes.
TEST(CompileProcess, DoubleParameterTextHasSixteenDigits)
{
    EXPECT_EQ(CompilerVisitor::formatDouble(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(CompilerVisitor::formatDouble(0.1), "0.1");
    EXPECT_EQ(CompilerVisitor::formatDouble(2.0), "2");
    EXPECT_EQ(CompilerVisitor::formatDouble(-1e300), "-1e+300");
}

TEST(CompileProcess, ChannelReferenceWithoutChannelIsRefused)
{
    // A channel reference whose referenced cell holds no channel id (0 here)
    // is refused at its position instead of reading outside the channel table.
    auto m = compile("chan c;\nprocess P() {\nstate A;\ninit A;\n}\nsystem P;\n");
    ASSERT_TRUE(m);
    System& system = *m->system;
    // parameterText goes through two cells: the parameter's own cell holds the index of the
    // referenced cell, and that one holds the channel id. Ids start at 1, so 0 fails the lower
    // bound.
    const int32_t zero = system.addIntConstant(0, false)->getIndex();
    const int32_t beyond = system.addIntConstant(2, false)->getIndex();  // there is one channel only
    // An index past the last variable, so the refusal must come before a channel id is read. The
    // margin of 1000 keeps it outside even though the loop below adds further constants.
    const auto outside = static_cast<int32_t>(system.variableCount() + 1000);
    for (int32_t referenced : {zero, beyond, outside}) {
        SCOPED_TRACE(referenced);
        // This cell holds the index of the referenced variable, not its value, just as a bound
        // reference parameter does.
        auto cell = system.addIntConstant(referenced, false);
        Symbol parameter;
        parameter.name = "ch";
        parameter.ref = true;
        parameter.isBoundParameter = true;
        // The channel type selects the branch that checks the id against the channel table;
        // another type would go to the branch that returns the name of the referenced variable.
        parameter.type = QOVA::type_t::createPrimitive(QOVA::CHANNEL).createPrefix(QOVA::REF);
        // The absolute offset is what parameterText uses to find the parameter's cell, so it has
        // to be set before the call.
        parameter.setAbsoluteOffset(cell->getIndex());
        try {
            m->compiler->parameterText(parameter);
            ADD_FAILURE() << "no error";
        } catch (const CompileError& e) {
            EXPECT_STREQ(e.what(), compiler_messages::cannot_build_expression);
        }
    }
}

// ---- locations ------------------------------------------------------------------

TEST(CompileLocation, InvariantsFlagsAndCostRates)
{
    auto m = compile(oneTemplate("clock x;", "state A { x <= 5 }, B, C, D { x <= 2.5 };\nurgent B;\ncommit C;\n"
                                             "init B;\ntrans A -> B {}, B -> C {}, C -> D {};"));
    ASSERT_TRUE(m);
    const System& system = *m->system;
    const Process& p = *system.processes.at(0);
    // Checked before the loop, which indexes four locations.
    ASSERT_EQ(p.locations.size(), 4u);
    const char* names[] = {"A", "B", "C", "D"};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_NE(p.locations[i], nullptr);
        EXPECT_EQ(p.locations[i]->name, names[i]);
        // A location is stored in the slot of its number in the template, so the slot, the local
        // index and the order of declaration agree.
        EXPECT_EQ(p.locations[i]->localIndex, static_cast<int32_t>(i));
        EXPECT_EQ(p.locations[i]->processIndex, 0u);
        // Without cost rate: the shared constant 0.
        EXPECT_EQ(p.locations[i]->costRate, m->compiler->constantExpression(0)) << names[i];
        // The location's cell holds its location variable, named after it.
        const auto& cell = system.findVariable(names[i]);
        ASSERT_TRUE(cell) << names[i];
    }
    // The initial location is found through the template's init and its number. B is number 1, so
    // a compiler that just took the first location would fail here.
    EXPECT_EQ(p.initialLocation, p.locations[1]);
    EXPECT_FALSE(p.locations[0]->urgent);
    EXPECT_TRUE(p.locations[1]->urgent);
    EXPECT_FALSE(p.locations[1]->committed);
    EXPECT_TRUE(p.locations[2]->committed);
    // No invariant: the constant 1, and no source text.
    EXPECT_TRUE(p.locations[1]->invariantSource.empty());
    // A missing invariant is compiled as the constant 1, so there is code that evaluates to true,
    // while the source expression stays empty.
    EXPECT_EQ(evaluate(p.locations[1]->invariant), 1);
    // The source is the document's own expression and not a rebuilt one, hence the comparison by
    // data instead of by text.
    EXPECT_TRUE(p.locations[0]->invariantSource.sameData(m->document->templates.front().locations[0].invariant));
    EXPECT_TRUE(p.locations[0]->invariant->isClockDependent());
    // A non-integral bound in an invariant makes the bounds floating point.
    EXPECT_TRUE(system.floatClockBounds);
}

// R is declared but not named in the system line, so it gives no process; the three processes come
// from the set T and from U.
TEST(CompileLocation, LocationExpressionGivesTheCurrentLocation)
{
    auto m = compile("process T(const int[0,1] id) {\nstate A, B, C;\ninit C;\n}\nR = T(1);\n"
                     "process U() {\nstate D, E;\ninit E;\n}\nsystem T, U;\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(processNames(*m->system), (std::vector<std::string>{"T(0)", "T(1)", "U"}));
    // The code of the expression: the location of process i, then halt.
    const Program& program = *m->compiler->getProgram();
    for (int32_t i = 0; i < 3; ++i) {
        const auto* code = dynamic_cast<const BytecodeExpression*>(m->system->processes[static_cast<size_t>(i)]
                                                                       ->locationExpression.get());
        ASSERT_NE(code, nullptr);
        // The code takes three places from here: the opcode, its operand at start + 1, and the
        // halt at start + 2.
        const int32_t start = code->getStart();
        EXPECT_EQ(program.getOpcode(start), static_cast<int16_t>(bytecode::Opcode::loadL));
        // The operand is the process index, so the otherwise equal code of T(0) and T(1) differs
        // just here.
        EXPECT_EQ(program.getArgument(start + 1), i);
        EXPECT_EQ(program.getOpcode(start + 2), static_cast<int16_t>(bytecode::Opcode::halt));
    }
    StateOf s(*m->system);
    // The values are location numbers within the template: C is number 2 of A, B, C, and E is
    // number 1 of D, E.
    const int32_t initial[] = {2, 2, 1};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m->system->processes[i]->locationExpression->evaluate(s.context), initial[i]) << i;
}

// The expression after the first semicolon in a state is its exit rate. A and B have one, the
// second written with a colon, and C has none.
TEST(CompileLocation, ExitRates)
{
    auto m = compile(oneTemplate("clock x;", "state A { x <= 4 ; 3 }, B { x <= 4; 1 : 2 }, C;\ninit A;"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    const auto& declared = m->document->templates.front().locations;
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_NE(p.locations[i]->exitRate, nullptr) << i;
        EXPECT_TRUE(p.locations[i]->exitRateSource.sameData(declared[i].exponentialRate)) << i;
    }
    // Without a declared rate compileLocation sets nothing, so the pointer stays null and a reader
    // has to test it. A missing cost rate differs: it becomes the constant 0.
    EXPECT_EQ(p.locations[2]->exitRate, nullptr);
    EXPECT_TRUE(p.locations[2]->exitRateSource.empty());
    // The bounds x <= 4 are integral and x is no hybrid clock, so nothing sets the flag.
    EXPECT_FALSE(m->system->floatClockBounds);
}

// An exit rate bounds no clock: a decimal one (written 0.5, or as a double expression) leaves
// the clock bounds integral, so the symbolic queries and the games may check the model; a
// decimal invariant bound does not.
TEST(CompileLocation, DecimalExitRatesKeepBoundsIntegral)
{
    struct Case
    {
        const char* locations;
        bool floating;
    };
    // In the last case the invariant bound 2.5 sets the flag and the rate 0.5 beside it has no
    // part in that; the second case has the same shape with the integral bound 4 and leaves the
    // flag unset.
    for (const Case c : {Case{"state A { ; 0.5 }, B;\ninit A;", false}, Case{"state A { x <= 4 ; 1.5 };\ninit A;", false},
                         Case{"state A { ; 2.0 }, B { ; 0.25 };\ninit A;", false},
                         Case{"state A { x <= 2.5 ; 0.5 };\ninit A;", true}}) {
        SCOPED_TRACE(c.locations);
        auto m = compile(oneTemplate("clock x;", c.locations));
        ASSERT_TRUE(m);
        // Shows that the rate was compiled; otherwise a flag left unset could merely mean that the
        // rate had been dropped.
        EXPECT_NE(m->system->processes.at(0)->locations[0]->exitRate, nullptr);
        EXPECT_EQ(m->system->floatClockBounds, c.floating);
    }
}

// The counterpart of the 2.5 bound: x <= 5 uses no floating point and no hybrid clock, so neither
// condition in compileLocation holds.
TEST(CompileLocation, IntegralInvariantsKeepBoundsIntegral)
{
    auto m = compile(oneTemplate("clock x;", "state A { x <= 5 };\ninit A;"));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->system->floatClockBounds);
}

// ---- edges ----------------------------------------------------------------------

TEST(CompileEdge, GuardsUpdatesAndSynchronisations)
{
    auto m = compile(oneTemplate("clock x; int[0,9] v; chan c[3]; int[0,2] k;",
                                 "state A, B;\ninit A;\n"
                                 "trans A -> B { guard x > 1 && v == 0; sync c[1]!; assign v = 2; },\n"
                                 "      B -> A { sync c[k]?; },\n"
                                 "      A -> A { guard v < 3; };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    // setEdgeList leaves the compiled edges here in template order, so the position in the list
    // equals the edge number as long as no select or branch point multiplies edges.
    ASSERT_EQ(p.pendingEdges.size(), 3u);
    const Edge& e0 = *p.pendingEdges[0];
    EXPECT_EQ(e0.source, p.locations[0]);
    EXPECT_EQ(e0.target, p.locations[1]);
    // The textual model gives these edges no action name, so they take no number from the action
    // table.
    EXPECT_EQ(e0.actionId, Edge::no_action);
    // An edge outside a branch point has group 0. Branch edges use the number of the incoming edge
    // plus one, so even edge 0 cannot collide with it.
    EXPECT_EQ(e0.branchGroup, 0);
    EXPECT_EQ(identities(e0), (std::vector<Edge::Identity>{{0, {}}}));
    // The source keeps the whole guard, although the clock part x > 1 is also compiled separately
    // as the clock guard.
    EXPECT_EQ(e0.guardSource.toString(), "x > 1 && v == 0");
    EXPECT_EQ(e0.updateSource.toString(), "v = 2");
    EXPECT_EQ(evaluate(e0.sync), 2);  // c[1] is channel 2, sent
    EXPECT_EQ(e0.syncValues, (IntervalSet{{2, 2}}));
    // Receiving on c[k]: any of the three channels, negated.
    const Edge& e1 = *p.pendingEdges[1];
    // The analyser gives the cells c[k] may name; with k in 0 to 2 these hold the ids 1, 2 and 3.
    // A receive negates each id, which gives the one interval from -3 to -1.
    EXPECT_EQ(e1.syncValues, (IntervalSet{{-3, -1}}));
    // No synchronisation: the constant 0 and no values.
    const Edge& e2 = *p.pendingEdges[2];
    // Zero cannot be mistaken for a channel, since a send has a value of at least 1 and a receive
    // one of at most -1.
    EXPECT_EQ(evaluate(e2.sync), 0);
    EXPECT_TRUE(e2.syncValues.empty());
    EXPECT_EQ(e2.syncSource.toString(), "0");
    // A guard without clocks gives the clock guard true.
    EXPECT_EQ(evaluate(e2.clockGuard), 1);
    EXPECT_TRUE(m->document->errors.empty());
}

TEST(CompileEdge, ClockPartOfGuards)
{
    auto m = compile(oneTemplate("clock x, y; int[0,9] v; bool b;", "state A;\ninit A;"));
    ASSERT_TRUE(m);
    struct Case
    {
        const char* guard;
        const char* clockPart;  // "" when none
        // The kind expected for the extracted part; UNKNOWN in a row means that the type is not
        // compared.
        QOVA::kind_t type;
    };
    // In the first row the side v == 0 yields nothing, so x > 1 and y < 2 are joined in a new
    // conjunction. Its kind is the weaker of the two: INVARIANT there, but GUARD in the second row
    // because of x == 1. When both sides come back unchanged, as in y < 2 && x <= 3, the original
    // guard is returned. A disjunction is not taken apart, so x > 1 || v == 0 is kept whole, data
    // part included.
    const Case cases[] = {
        {"x > 1 && v == 0 && y < 2", "x > 1 && y < 2", QOVA::INVARIANT},
        {"x == 1 && v == 0 && y < 2", "x == 1 && y < 2", QOVA::GUARD},
        {"v == 0 && y < 2", "y < 2", QOVA::INVARIANT},
        {"y < 2 && x <= 3", "y < 2 && x <= 3", QOVA::INVARIANT},
        {"v == 0", "", QOVA::UNKNOWN},
        {"v == 0 && b", "", QOVA::UNKNOWN},
        {"x > 1 || v == 0", "x > 1 || v == 0", QOVA::UNKNOWN},
        {"x - y > 1", "x - y > 1", QOVA::UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guard);
        // Parsed against the compiled document so that x, y, v and b resolve to its declarations
        // and the parts get their types, on which the extraction depends.
        const QOVA::expression_t guard = QOVA::parseExpression(c.guard, *m->document, true);
        ASSERT_FALSE(guard.empty());
        const QOVA::expression_t part = m->compiler->extractClockGuard(guard);
        // A guard without clocks gives an empty expression, which has no type to compare;
        // compileEdge puts the constant 1 in its place.
        if (*c.clockPart == '\0') {
            EXPECT_TRUE(part.empty()) << part.toString();
            continue;
        }
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.toString(), c.clockPart);
        if (c.type != QOVA::UNKNOWN) {
            EXPECT_EQ(part.getType().stripPrefixes().getKind(), c.type);
        }
    }
}

// The non-convex guard is added to the errors of the document instead of being thrown, so
// compilation goes on and both edges exist afterwards.
TEST(CompileEdge, NonConvexClockGuardIsReportedAndKept)
{
    auto m = compile(oneTemplate("clock x; int[0,9] v;", "state A, B;\ninit A;\n"
                                                        "trans A -> B { guard x > 1 || v == 0; }, B -> A { };"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->document->errors.size(), 1u);
    const QOVA::edge_t& declared = m->document->templates.front().edges.at(0);
    EXPECT_EQ(m->document->errors[0].message, compiler_messages::non_convex_clock_guard);
    // The position is that of the whole guard, because the extracted clock part may be a newly
    // built expression.
    EXPECT_EQ(m->document->errors[0].position, declared.guard.getPosition());
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 2u);
    EXPECT_FALSE(p.pendingEdges[0]->clockGuard->convex);
    // The edge without a guard has the constant 1 as its clock guard, which is convex, so the
    // single error belongs to the first edge.
    EXPECT_TRUE(p.pendingEdges[1]->clockGuard->convex);
}

// An action gets the next number when its name is first seen, and the table is shared by the
// processes. P gives go 0, stop 1 and SKIP 2, then go is 0 again; Q finds stop as 1 and adds new
// as 3. A group is the number plus one, so new is in group 4 and no edge has group 3.
TEST(CompileEdge, ActionsNumberedInOrderOfFirstAppearance)
{
    const std::string xml = R"(<nta><declaration>int v;</declaration>
<template><name>P</name>
<location id="a"><name>A</name></location><location id="b"><name>B</name></location><init ref="a"/>
<transition action="go"><source ref="a"/><target ref="b"/></transition>
<transition action="stop"><source ref="b"/><target ref="a"/></transition>
<transition><source ref="a"/><target ref="a"/></transition>
<transition action="go"><source ref="b"/><target ref="b"/></transition>
</template>
<template><name>Q</name>
<location id="c"><name>C</name></location><init ref="c"/>
<transition action="stop"><source ref="c"/><target ref="c"/></transition>
<transition action="new"><source ref="c"/><target ref="c"/></transition>
</template>
<system>system P, Q;</system></nta>)";
    auto m = compileXML(xml);
    ASSERT_TRUE(m);
    std::vector<int32_t> actions, groups;
    for (const auto& p : m->system->processes)
        for (const auto& e : p->pendingEdges) {
            actions.push_back(e->actionId);
            groups.push_back(e->actionGroup);
        }
    // The model reader names the action of an edge without one "SKIP".
    EXPECT_EQ(actions, (std::vector<int32_t>{0, 1, 2, 0, 1, 3}));
    // Learning groups edges by the names written in the model: the default name groups
    // nothing (group 0), so every unnamed edge is an action of its own.
    EXPECT_EQ(groups, (std::vector<int32_t>{1, 2, 0, 1, 2, 4}));
    // The position in this list is the action id, so SKIP keeps its place although its edges have
    // group 0.
    EXPECT_EQ(m->system->actionNames, (std::vector<std::string>{"go", "stop", "SKIP", "new"}));
}

// ---- branch points ------------------------------------------------------------------

TEST(BranchEdges, OneEdgePerBranchInTheOrderOfTheBranches)
{
    auto m = compile(oneTemplate("int[0,9] v; int[0,9] w; chan a;",
                                 "state A, B;\nbranchpoint C;\ninit A;\n"
                                 "trans A -> C { sync a!; assign v = 1; },\n"
                                 "      C -> B { assign w = 2; probability 2; },\n"
                                 "      C -> A { probability 3; };"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->document->errors.empty()) << firstError(*m->document);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 2u);
    // The incoming edge is combined with the outgoing ones in template order, so the branch to B
    // comes before the branch to A.
    const Edge& toB = *p.pendingEdges[0];
    const Edge& toA = *p.pendingEdges[1];
    EXPECT_EQ(toB.source, p.locations[0]);
    EXPECT_EQ(toB.target, p.locations[1]);
    EXPECT_EQ(toA.target, p.locations[0]);
    for (const Edge* e : {&toB, &toA}) {
        EXPECT_EQ(e->branchGroup, 1);  // the edge into C is edge 0
        // Neither branch synchronises, so both keep a! of the incoming edge; a is channel 1.
        EXPECT_EQ(evaluate(e->sync), 1);
        EXPECT_EQ(e->syncSource.toString(), "a!");
    }
    // compileProcess records the outgoing edge before the incoming one. The list compared here has
    // the incoming edge 0 first, so its order is that of the helper and not of the field itself.
    EXPECT_EQ(identities(toB), (std::vector<Edge::Identity>{{0, {}}, {1, {}}}));
    EXPECT_EQ(identities(toA), (std::vector<Edge::Identity>{{0, {}}, {2, {}}}));
    // The probability is taken from the outgoing edge and replaces that of the incoming one; it is
    // the weight as written, not a share of the sum 5.
    EXPECT_EQ(evaluate(toB.probability), 2);
    EXPECT_EQ(evaluate(toA.probability), 3);
    // Both updates, the one into the branch point first.
    EXPECT_EQ(toB.updateSource.toString(), "v = 1, w = 2");
    // Running the joined update once must change both variables, which shows that the code and not
    // just the source text holds the two assignments.
    StateOf s(*m->system);
    toB.update->evaluate(s.context);
    EXPECT_EQ(s.valueOf(*m->system, "v"), 1);
    EXPECT_EQ(s.valueOf(*m->system, "w"), 2);
}

TEST(BranchEdges, SelectsOnBothSidesCombine)
{
    auto m = compile(oneTemplate("", "state A, B;\nbranchpoint C;\ninit A;\n"
                                     "trans A -> C { select i : int[0,1]; },\n"
                                     "      C -> B { select j : int[5,7]; probability 1; };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    // Two copies of the incoming edge times three of the outgoing edge.
    ASSERT_EQ(p.pendingEdges.size(), 6u);
    size_t n = 0;
    for (int32_t i = 0; i <= 1; ++i)
        for (int32_t j = 5; j <= 7; ++j) {
            SCOPED_TRACE(n);
            // The incoming copies form the outer loop, so the edge for i and j is at 3 * i + (j -
            // 5): i = 1 and j = 6 are found at 4.
            EXPECT_EQ(identities(*p.pendingEdges[n++]), (std::vector<Edge::Identity>{{0, {i}}, {1, {j}}}));
        }
}

TEST(BranchEdges, SynchronisationsAfterTheBranchPointAreReported)
{
    struct Case
    {
        const char* edges;
        std::vector<std::string> errors;
        int32_t sync;  // value of the combined synchronisation
    };
    // With a! before the branch point and b! after it, a! wins and the second one is reported.
    // With none before, the one after is used: b! gives 2, as b is the second channel. A receive
    // after the branch point is reported too, yet still carried over, which gives -2.
    const Case cases[] = {
        {"A -> C { sync a!; }, C -> B { sync b!; probability 1; }",
         {compiler_messages::branch_out_synchronization}, 1},
        {"A -> C { }, C -> B { sync b!; probability 1; }", {}, 2},
        {"A -> C { }, C -> B { sync b?; probability 1; }", {compiler_messages::receiving_synchronization}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edges);
        auto m = compile(oneTemplate("chan a, b;", std::string("state A, B;\nbranchpoint C;\ninit A;\ntrans ") +
                                                       c.edges + ";"));
        ASSERT_TRUE(m);
        std::vector<std::string> errors;
        for (const auto& e : m->document->errors)
            errors.push_back(e.message);
        // The messages are compared as a whole list, so a missing, additional or repeated error
        // fails as well.
        EXPECT_EQ(errors, c.errors);
        const Process& p = *m->system->processes.at(0);
        // The combined edge is built despite a reported error; these cases do not throw.
        ASSERT_EQ(p.pendingEdges.size(), 1u);
        EXPECT_EQ(evaluate(p.pendingEdges[0]->sync), c.sync);
    }
}

// Combining A -> C with C -> D leaves an edge whose target is a branch point and no location.
// compileBranchEdge throws on this, since an edge of the System needs a target location.
TEST(BranchEdges, BranchPointIntoBranchPointIsRefused)
{
    auto m = std::make_unique<Model>();
    ASSERT_TRUE(QOVA::loadXTA(oneTemplate("", "state A, B;\nbranchpoint C, D;\ninit A;\n"
                                              "trans A -> C { }, C -> D { probability 1; }, "
                                              "D -> B { probability 1; };")
                                  .c_str(),
                              *m->document, true))
        << firstError(*m->document);
    CompilerVisitor compiler(m->document.get());
    try {
        compiler.compileSystem(0);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), compiler_messages::cannot_build_expression);
        // The position is that of D, the branch point led into, which is the second one declared.
        EXPECT_EQ(e.getPosition(), m->document->templates.front().branchpoints.at(1).uid.getPosition());
    }
}

// The edge into C is paired with the edges out of C, and there are none, so it contributes
// nothing. The remaining edge keeps its template number 1 although it is now first in the list.
TEST(BranchEdges, BranchPointWithoutBranchesGivesNoEdge)
{
    auto m = compile(oneTemplate("", "state A, B;\nbranchpoint C;\ninit A;\ntrans A -> C { }, A -> B { };"));
    ASSERT_TRUE(m);
    const Process& p = *m->system->processes.at(0);
    ASSERT_EQ(p.pendingEdges.size(), 1u);
    EXPECT_EQ(identities(*p.pendingEdges[0]), (std::vector<Edge::Identity>{{1, {}}}));
}

// ---- synchronisation values ---------------------------------------------------------

TEST(SyncValues, ThroughChannelReferenceParameters)
{
    // d is channel 1, c[0..2] are 2..4.
    auto m = compile("chan d; chan c[3];\nprocess T(chan &ch, chan &all[3]) {\nint[0,2] k;\nstate A;\ninit A;\n"
                     "trans A -> A { sync ch!; }, A -> A { sync all[k]?; }, A -> A { sync all[2]!; };\n}\n"
                     "Q = T(c[1], c);\nR = T(d, c);\nsystem Q, R;\n");
    ASSERT_TRUE(m);
    // For Q, ch names c[1], which is channel 3; for R it is d, channel 1. In both, all[k] may be
    // any cell of c, so the ids 2 to 4 are negated to -4 to -2, and all[2] is exactly channel 4.
    const IntervalSet expected[2][3] = {
        {{{3, 3}}, {{-4, -2}}, {{4, 4}}},
        {{{1, 1}}, {{-4, -2}}, {{4, 4}}},
    };
    for (size_t p = 0; p < 2; ++p) {
        const Process& process = *m->system->processes.at(p);
        SCOPED_TRACE(process.name);
        ASSERT_EQ(process.pendingEdges.size(), 3u);
        for (size_t e = 0; e < 3; ++e)
            EXPECT_EQ(process.pendingEdges[e]->syncValues, expected[p][e]) << e;
        EXPECT_EQ(process.arguments.at(0).value, p == 0 ? "c[1]" : "d");
        EXPECT_EQ(process.arguments.at(1).value, "c");
    }
}

TEST(SyncValues, ChannelCellsGiveTheirIds)
{
    auto m = compile(oneTemplate("int[0,5] u; chan c[3]; chan d;", "state A;\ninit A;"));
    ASSERT_TRUE(m);
    const int32_t c0 = cellOf(*m->compiler, "c");
    const int32_t d = cellOf(*m->compiler, "d");
    const int32_t u = cellOf(*m->compiler, "u");
    IntervalSet cells;
    // Both ends belong to the interval and the cells of an array are adjacent, so c0 to c0 + 2
    // covers c[0], c[1] and c[2] with the ids 1 to 3.
    cells.insert(c0, c0 + 2);
    EXPECT_EQ(m->compiler->syncValueSet(cells, false), (IntervalSet{{1, 3}}));
    EXPECT_EQ(m->compiler->syncValueSet(cells, true), (IntervalSet{{-3, -1}}));
    // The cell of d gives -4 and that of c[1] gives -2. The cell of u is state and not a constant,
    // so it is skipped before its value is read. As -3 is missing, two separate intervals remain.
    IntervalSet mixed;
    mixed.insert(d);
    mixed.insert(u);
    mixed.insert(c0 + 1);
    // Cells that hold no channel contribute nothing.
    EXPECT_EQ(m->compiler->syncValueSet(mixed, true), (IntervalSet{{-4, -4}, {-2, -2}}));
}

// ---- compiling twice -------------------------------------------------------------

TEST(CompileProcess, CompilingTwiceGivesTheSameProcessesAndEdges)
{
    auto m = compile("int[0,9] v; chan c[2];\nprocess T(const int[0,1] id, int[0,9] &r) {\nstate A, B;\nbranchpoint C;\n"
                     "init A;\ntrans A -> B { select i : int[0,1]; sync c[i]!; assign r = i; },\n"
                     "      B -> C { }, C -> A { probability 1; }, C -> B { probability 2; };\n}\n"
                     "Q(const int[0,1] k) = T(k, v);\nsystem Q;\n");
    ASSERT_TRUE(m);
    // The two systems consist of different objects, so pointers cannot be compared; the text uses
    // names, indexes, ids and values instead.
    auto describe = [](const System& system) {
        std::ostringstream out;
        for (const auto& p : system.processes) {
            out << p->name << " " << p->index << " (";
            for (const auto& a : p->arguments)
                out << a.parameter << "=" << a.value << " ";
            out << ")\n";
            for (const auto& e : p->pendingEdges) {
                out << "  " << e->source->id << "->" << e->target->id << " g" << e->branchGroup << " a"
                    << e->actionId << " " << e->syncValues << " [";
                for (const auto& id : identities(*e)) {
                    out << id.edgeNumber << ":";
                    for (int32_t v : id.selectValues)
                        out << v << ",";
                    out << " ";
                }
                out << "]\n";
            }
        }
        return out.str();
    };
    // Taken before the second run, so nothing that run does can alter the text it is compared
    // with.
    const std::string first = describe(*m->system);
    // The same compiler runs again: process indexes, location ids or channel ids that carried on
    // from the first run would show up as different text.
    auto second = m->compiler->compileSystem(0);
    EXPECT_EQ(describe(*second), first);
    // Two processes of six edges: two selected, one A -> B, B -> C twice.
    EXPECT_EQ(m->system->processes.size(), 2u);
    // Four edges in each process: A -> B once for each i in 0 to 1, and the edge into C once for
    // each of its two branches.
    EXPECT_EQ(m->system->processes[0]->pendingEdges.size(), 4u);
    EXPECT_EQ(m->system->processes[1]->arguments.at(1).value, "v");
}

// ---- layout recording -------------------------------------------------------------

/** The lines of one section of the layout dump (after its "#" header). */
std::vector<std::string> section(const std::string& dump, const std::string& name)
{
    std::istringstream in(dump);
    std::string line;
    // Skips to the line that equals the name. If the section is absent, the stream is used up, the
    // later reads fail too, and the result is empty.
    while (std::getline(in, line) && line != name) {}
    std::getline(in, line);  // the "#..." header
    std::vector<std::string> lines;
    // A section ends at the first empty line or at the end of the dump.
    while (std::getline(in, line) && !line.empty())
        lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    // "0:5:P" gives the three fields 0, 5 and P. An empty field in the middle is kept, but a colon
    // at the end adds no empty field.
    while (std::getline(in, field, ':'))
        fields.push_back(field);
    return fields;
}

TEST(LayoutRecording, LocationEdgeAndInitialLocationLines)
{
    auto m = std::make_unique<Model>();
    ASSERT_TRUE(QOVA::loadXTA("int[0,3] v;\nprocess P() {\nstate A, B;\ninit B;\ntrans A -> B { assign v = 1; };\n}\n"
                              "process Q() {\nstate C;\ninit C;\n}\nsystem P, Q;\n",
                              *m->document, true));
    CompilerVisitor compiler(m->document.get());
    // Has to be set before compileSystem, because the lines are recorded while the locations and
    // edges are being compiled.
    compiler.setLayoutRecording(true);
    auto system = compiler.compileSystem(0);
    std::ostringstream out;
    compiler.writeLayoutDump(out);
    const std::string dump = out.str();
    const int32_t a = system->findVariable("A")->getIndex();
    const int32_t b = system->findVariable("B")->getIndex();
    const int32_t c = system->findVariable("C")->getIndex();

    const auto processes = section(dump, "processes");
    // Each line holds the process index, the cell of the initial location and the name. P starts
    // in B, so its line has the cell of B and not that of A, the first location.
    EXPECT_EQ(processes, (std::vector<std::string>{"0:" + std::to_string(b) + ":P", "1:" + std::to_string(c) + ":Q"}));

    const auto locations = section(dump, "locations");
    ASSERT_EQ(locations.size(), 3u);
    // The cell of each location and the index of its process, in the order in which the locations
    // are compiled.
    const int32_t expected[][2] = {{a, 0}, {b, 0}, {c, 1}};
    const int32_t codeSize = compiler.getProgram()->size();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(locations[i]);
        const auto fields = split(locations[i]);
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[0], std::to_string(expected[i][0]));
        EXPECT_EQ(fields[1], std::to_string(expected[i][1]));
        // While recording, compileLocation compiles the invariant once more and notes where that
        // code begins, so the address lies inside the program even for a location without an
        // invariant.
        const int32_t address = std::stoi(fields[2]);
        EXPECT_GE(address, 0);
        EXPECT_LT(address, codeSize);
    }

    const auto edges = section(dump, "edges");
    // Just P has an edge; Q adds no line.
    ASSERT_EQ(edges.size(), 1u);
    const auto fields = split(edges[0]);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], std::to_string(a));
    EXPECT_EQ(fields[2], std::to_string(b));
    // Guard, update and synchronisation code in this order, each at its own address.
    const int32_t guard = std::stoi(fields[3]);
    // The line names the synchronisation address before the update address, whereas compileEdge
    // emits the update code first. Field 4 is therefore larger than field 5.
    const int32_t sync = std::stoi(fields[4]);
    const int32_t update = std::stoi(fields[5]);
    EXPECT_LT(guard, update);
    EXPECT_LT(update, sync);
    EXPECT_LT(sync, codeSize);
}

}  // namespace
