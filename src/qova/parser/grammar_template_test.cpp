// Templates, processes, chart labels, instantiations and the system line:
// the builder calls each text makes, in order, with the builder recording
// them instead of building.
#include "qova/parser/parse_state.h"
#include "qova/parser/parser.h"
#include "qova/parser/recording_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QOVA;
using QOVA::testing::RecordingBuilder;

// One row of a golden table: the input first, then what parseXTA must return, record and report
// for it. Rows are filled by position, so moving or inserting a field changes the meaning of the
// initialisers in all three tables.
struct PartGolden
{
    // Ends up in the test name through caseName, so it must be unique within its table and use
    // letters, digits or underscores, as GoogleTest rejects duplicate or otherwise malformed
    // names.
    const char* name;
    // Picks the grammar entry the text is parsed with, which lets a bare fragment stand alone:
    // "c?" goes in as PART_SYNC, "i : T, j : int[0,2]" as PART_SELECT.
    xta_part_t part;
    // Picks the new or the old syntax, which can judge similar text differently: a process header
    // without parentheses gives -1 when this is true and 0 when it is false.
    bool newSyntax;
    const char* text;
    // The return value of parseXTA. Zero does not mean error-free: a text whose errors were
    // recovered from also returns 0, as in GuardErrorStillAttachesTheGuard with its two messages.
    // The failing rows expect -1, where the parser found no way to go on.
    int result;
    // The whole log, joined with "; ". Calls made before an error stay in it, since the builder
    // has already received them; LabelsOutOfOrder, for example, has a procEdgeBegin without a
    // matching procEdgeEnd.
    const char* calls;
    // The messages in the order they were reported, joined with " | "; empty when the text must
    // parse without any. The $ words are compared literally.
    const char* errors;
};

// Passed to each instantiation below, so that a failure shows the row's name instead of its index.
std::string caseName(const ::testing::TestParamInfo<PartGolden>& info) { return info.param.name; }

// The fixture holds no state. Each row gets its own builder inside the test body, so rows cannot
// affect one another through the log.
class TemplateGrammar : public ::testing::TestWithParam<PartGolden>
{};

// Runs once per row of the three tables. A new case therefore needs a row and no new test code.
TEST_P(TemplateGrammar, MakesTheCallsInOrder)
{
    const PartGolden& c = GetParam();
    RecordingBuilder builder;
    // Must be set before the parse: it makes T count as a type, so that "i : T" and "T &t" yield
    // typeName(0,T). A row that uses another type name would need it added here.
    builder.typeNames = {"T"};
    // The three checks are EXPECT rather than ASSERT, so a wrong return value still lets the call
    // log and the messages be compared, which usually show where the parse went off.
    EXPECT_EQ(parseXTA(c.text, &builder, c.newSyntax, c.part, ""), c.result);
    EXPECT_EQ(builder.calls(), c.calls);
    EXPECT_EQ(builder.errorMessages(), c.errors);
}

// Operands come before their operator: "x <= 5" is exprId(x); exprNar(5); exprBinary(LE), then the
// call that consumes it. In procState the two numbers tell whether an invariant and a rate were
// given: "A { ; 2 }" gives (A,0,1), "B { y <= 3; 1 : 4 }" gives (B,1,1), and the broken "C { 1 +
// }" gives (C,0,0). The third argument of procEdgeBegin is 1 for "->" and 0 for "-u->". Old-syntax
// parameters are declared with 1 unless const, new ones with 1 when marked "&".
const PartGolden processCases[] = {
    {"ProcessWithOneTransition", PART_DECLARATION, true,
     "process P(int a) { state A { x <= 5 }, B; init A; trans A -> B { guard x > 1; sync c!; assign x = 0; }; }", 0,
     "typeInt(0); declParameter(a,0); lscProcBegin(P,1,,); exprId(x); exprNar(5); exprBinary(LE); procState(A,1,0); "
     "procState(B,0,0); procStateInit(A); procEdgeBegin(A,B,1,); exprId(x); exprNar(1); exprBinary(GT); procGuard(); "
     "exprId(c); procSync(1); exprId(x); exprNar(0); exprAssignment(ASSIGN); procUpdate(); procEdgeEnd(A,B); "
     "procEnd()",
     ""},
    {"EmptyBody", PART_DECLARATION, true, "process P() { }", 0, "lscProcBegin(P,1,,); procEnd()", ""},
    {"LocalsRatesBranchpointsAndFlags", PART_DECLARATION, true,
     "process P() { clock y; int f() { return 1; } typedef int[0,1] b_t; "
     "state A { ; 2 }, B { y <= 3; 1 : 4 }, C { 1 + }, D; branchpoint X, Y; commit A; urgent B, C; commit D; "
     "init A; trans A -> X { }, X -> B { probability 3; }; }",
     0,
     "lscProcBegin(P,1,,); typeClock(0); typeDuplicate(); declVar(y,0); typePop(); typeInt(0); declFuncBegin(f); "
     "exprNar(1); returnStatement(1); declFuncEnd(); exprNar(0); exprNar(1); typeBoundedInt(0); typeDuplicate(); "
     "declTypeDef(b_t); typePop(); exprNar(2); procState(A,0,1); exprId(y); exprNar(3); exprBinary(LE); exprNar(1); exprNar(4); "
     "exprBinary(FRACTION); procState(B,1,1); exprNar(1); procState(C,0,0); procState(D,0,0); procBranchpoint(X); "
     "procBranchpoint(Y); procStateCommit(A); procStateUrgent(B); procStateUrgent(C); procStateCommit(D); "
     "procStateInit(A); procEdgeBegin(A,X,1,); procEdgeEnd(A,X); procEdgeBegin(X,B,1,); exprNar(3); procProb(); "
     "procEdgeEnd(X,B); procEnd()",
     "$syntax_error: $unexpected '}'"},
    // A continuation takes the source of the last full transition of the list.
    {"TransitionLists", PART_DECLARATION, true,
     "process P() { state A, B, C; init A; "
     "trans A -> B { select i : T, j : T; sync c?; }, -> C { sync c; }, B -u-> C { }, -> A { }; }",
     0,
     "lscProcBegin(P,1,,); procState(A,0,0); procState(B,0,0); procState(C,0,0); procStateInit(A); "
     "procEdgeBegin(A,B,1,); typeName(0,T); procSelect(i); typeName(0,T); procSelect(j); exprId(c); procSync(0); "
     "procEdgeEnd(A,B); procEdgeBegin(A,C,1,); exprId(c); procSync(2); procEdgeEnd(A,C); procEdgeBegin(B,C,0,); "
     "procEdgeEnd(B,C); procEdgeBegin(B,A,1,); procEdgeEnd(B,A); procEnd()",
     ""},
    {"GuardErrorStillAttachesTheGuard", PART_DECLARATION, true,
     "process P() { state A; init A; trans A -> A { guard x y; sync c z!; }; }", 0,
     "lscProcBegin(P,1,,); procState(A,0,0); procStateInit(A); procEdgeBegin(A,A,1,); exprId(x); procGuard(); "
     "exprId(c); procSync(1); procEdgeEnd(A,A); procEnd()",
     "$syntax_error: $unexpected T_ID | $syntax_error: $unexpected T_ID"},
    {"NewProcessNeedsParentheses", PART_DECLARATION, true, "process P { }", -1, "",
     "$syntax_error: $unexpected '{', $expecting '('"},
    // The transition section resynchronises at the ';' after the guard; the
    // rest of the text then finds no recovery point.
    {"LabelsOutOfOrder", PART_DECLARATION, true,
     "process P() { state A; init A; trans A -> A { sync c!; guard x; }; }", -1,
     "lscProcBegin(P,1,,); procState(A,0,0); procStateInit(A); procEdgeBegin(A,A,1,); exprId(c); procSync(1); "
     "procEnd()",
     "$syntax_error: $unexpected T_GUARD, $expecting T_ASSIGN $or T_PROBABILITY $or '}'"},
    {"ContinuationFirst", PART_DECLARATION, true, "process P() { state A; init A; trans -> A { }; }", 0,
     "lscProcBegin(P,1,,); procState(A,0,0); procStateInit(A); procEnd()", "$syntax_error: $unexpected T_ARROW"},
    {"ContinuationHasNoProbability", PART_DECLARATION, true,
     "process P() { state A; init A; trans A -> A { }, -> A { probability 1; }; }", -1,
     "lscProcBegin(P,1,,); procState(A,0,0); procStateInit(A); procEdgeBegin(A,A,1,); procEdgeEnd(A,A); "
     "procEdgeBegin(A,A,1,); procEnd()",
     "$syntax_error: $unexpected T_PROBABILITY"},
    {"XtaProcessPart", PART_XTA_PROCESS, true, "process Q(T &t) { state S; init S; }", 0,
     "typeName(0,T); declParameter(t,1); lscProcBegin(Q,1,,); procState(S,0,0); procStateInit(S); procEnd()", ""},
    {"OldProcess", PART_DECLARATION, false,
     "process P(int a, b[2]; const c, d) { clock y; const k 1; state S { x <= 5, y <= 3 }, Z; commit Z; "
     "init S; trans S -> Z { guard x > 1, y < 2; sync c!; assign x = 0; }, -> S { }; }",
     0,
     "typeInt(0); typeDuplicate(); declParameter(a,1); typeDuplicate(); exprNar(2); typeArrayOfSize(0); "
     "declParameter(b,1); typePop(); typeInt(1); declParameter(c,0); typeInt(1); declParameter(d,0); "
     "lscProcBegin(P,1,,); typeClock(0); typeDuplicate(); declVar(y,0); typePop(); typeInt(1); typeDuplicate(); "
     "exprNar(1); declVar(k,1); typePop(); exprId(x); exprNar(5); exprBinary(LE); exprId(y); exprNar(3); "
     "exprBinary(LE); exprBinary(AND); procState(S,1,0); procState(Z,0,0); procStateCommit(Z); procStateInit(S); "
     "procEdgeBegin(S,Z,1,); exprId(x); exprNar(1); exprBinary(GT); exprId(y); exprNar(2); exprBinary(LT); "
     "exprBinary(AND); procGuard(); exprId(c); procSync(1); exprId(x); exprNar(0); exprAssignment(ASSIGN); "
     "procUpdate(); procEdgeEnd(S,Z); procEdgeBegin(S,S,1,); procEdgeEnd(S,S); procEnd()",
     ""},
    {"OldProcessWithoutParameters", PART_DECLARATION, false, "process P { state S; init S; }", 0,
     "lscProcBegin(P,1,,); procState(S,0,0); procStateInit(S); procEnd()", ""},
    {"OldHeaderErrorWithoutName", PART_DECLARATION, false, "process { state S; init S; }", 0,
     "lscProcBegin(_,1,,); procState(S,0,0); procStateInit(S); procEnd()", "$syntax_error: $unexpected '{'"},
    {"OldHeaderErrorAfterParameters", PART_DECLARATION, false, "process P(int a) junk { state S; init S; }", 0,
     "typeInt(0); typeDuplicate(); declParameter(a,1); typePop(); lscProcBegin(P,1,,); procState(S,0,0); "
     "procStateInit(S); procEnd()",
     "$syntax_error: $unexpected T_ID, $expecting '{'"},
    {"OldHeaderErrorAfterName", PART_DECLARATION, false, "process P junk { state S; init S; }", 0,
     "lscProcBegin(P,1,,); procState(S,0,0); procStateInit(S); procEnd()",
     "$syntax_error: $unexpected T_ID, $expecting '(' $or '{'"},
    {"OldSyntaxHasNoUncontrollableArrow", PART_DECLARATION, false,
     "process P { state S; init S; trans S -u-> S { }; }", 0,
     "lscProcBegin(P,1,,); procState(S,0,0); procStateInit(S); procEnd()",
     "$syntax_error: $unexpected T_UNCONTROL_ARROW, $expecting T_ARROW"},
};

// The first argument prefixes the test names, giving
// Processes/TemplateGrammar.MakesTheCallsInOrder/EmptyBody, so each instantiation of this fixture
// needs a different one.
INSTANTIATE_TEST_SUITE_P(Processes, TemplateGrammar, ::testing::ValuesIn(processCases), caseName);

// Single labels, parsed without a process around them. procSync gets 0 for "?", 1 for "!" and 2
// for a bare channel. Old-syntax commas fold from the left: "a, b, c" joins a and b with AND, then
// joins that result with c, and procGuard follows once. Rate and invariant parts leave just the
// expression calls, with no closing proc call. In instantiationEnd the last number counts the
// arguments: 1 for "P(1)", 0 for "P()".
const PartGolden labelCases[] = {
    {"SelectPart", PART_SELECT, true, "i : T, j : int[0,2]", 0,
     "typeName(0,T); procSelect(i); exprNar(0); exprNar(2); typeBoundedInt(0); procSelect(j)", ""},
    {"SyncSend", PART_SYNC, true, "c[1]!", 0, "exprId(c); exprNar(1); exprArray(); procSync(1)", ""},
    {"SyncReceive", PART_SYNC, true, "c?", 0, "exprId(c); procSync(0)", ""},
    {"SyncBare", PART_SYNC, true, "c", 0, "exprId(c); procSync(2)", ""},
    {"SyncWithJunkBeforeTheMark", PART_SYNC, true, "c d?", 0, "exprId(c); procSync(0)",
     "$syntax_error: $unexpected T_ID"},
    {"ExponentialRate", PART_EXPONENTIALRATE, true, "3", 0, "exprNar(3)", ""},
    {"ExponentialRateFraction", PART_EXPONENTIALRATE, true, "1 : 2", 0, "exprNar(1); exprNar(2); exprBinary(FRACTION)",
     ""},
    {"OldInvariant", PART_INVARIANT, false, "x <= 5, y <= 3", 0,
     "exprId(x); exprNar(5); exprBinary(LE); exprId(y); exprNar(3); exprBinary(LE); exprBinary(AND)", ""},
    {"OldGuard", PART_GUARD, false, "a, b, c", 0,
     "exprId(a); exprId(b); exprBinary(AND); exprId(c); exprBinary(AND); procGuard()", ""},
    {"OldParameters", PART_PARAMETERS, false, "int a; const b", 0,
     "typeInt(0); typeDuplicate(); declParameter(a,1); typePop(); typeInt(1); declParameter(b,0)", ""},
    {"OldInstantiations", PART_INST, false, "A = P(1); B = P();", 0,
     "instantiationBegin(A,0,P); exprNar(1); instantiationEnd(A,0,P,1); instantiationBegin(B,0,P); "
     "instantiationEnd(B,0,P,0)",
     ""},
    {"InstanceLineName", PART_INSTANCELINE, true, "P", 0, "instanceName(P,0)", ""},
    {"InstanceLineWithArguments", PART_INSTANCELINE, true, "T2(1, x)", 0,
     "instanceNameBegin(T2); exprNar(1); exprId(x); instancNameEnd(T2,2)", ""},
    {"Message", PART_MESSAGE, true, "m[2]", 0, "exprId(m); exprNar(2); exprArray(); procMessage(0)", ""},
    // The message is still made; nothing after the error fits.
    {"MessageWithJunk", PART_MESSAGE, true, "m n", -1, "exprId(m); procMessage(0)", "$syntax_error: $unexpected T_ID"},
};

// ValuesIn copies the rows, but their text fields are plain pointers; that works because they
// point to string literals, which live as long as the program.
INSTANTIATE_TEST_SUITE_P(Labels, TemplateGrammar, ::testing::ValuesIn(labelCases), caseName);

// addChanPriority receives the separator before the entry as its character code, 44 for ',' and 60
// for '<'; the first entry has none and goes to beginChanPriority. On a system line "<" becomes
// incProcPriority between two process calls, while a comma makes no call. In instantiationBegin
// the number counts the new template's own parameters, so "R(int n) = P(n, 2)" begins with 1 and
// ends with 2 arguments. A gantt entry with "for" calls ganttStart before its select and
// expressions; one without calls it after them.
const PartGolden systemCases[] = {
    {"Instantiations", PART_INST, true, "Q = P(); R(int n) = P(n, 2); S() = P(1);", 0,
     "instantiationBegin(Q,0,P); instantiationEnd(Q,0,P,0); typeInt(0); declParameter(n,0); "
     "instantiationBegin(R,1,P); exprId(n); exprNar(2); instantiationEnd(R,1,P,2); instantiationBegin(S,0,P); "
     "exprNar(1); instantiationEnd(S,0,P,1)",
     ""},
    {"ArgumentParenthesesAreRequired", PART_INST, true, "Q = P;", 0, "",
     "$syntax_error: $unexpected ';', $expecting '('"},
    {"ChannelPriorities", PART_DECLARATION, true, "chan priority a, b[1] < default < c;", 0,
     "exprId(a); beginChanPriority(); exprId(b); exprNar(1); exprArray(); addChanPriority(44); "
     "defaultChanPriority(); addChanPriority(60); exprId(c); addChanPriority(60)",
     ""},
    {"DefaultFirst", PART_DECLARATION, true, "chan priority default < c; chan priority 1; int x;", 0,
     "defaultChanPriority(); beginChanPriority(); exprId(c); addChanPriority(60); typeInt(0); typeDuplicate(); "
     "declVar(x,0); typePop()",
     "$syntax_error: $unexpected T_NAT"},
    {"SystemLineWithPriorities", PART_SYSTEM, true, "system A, B < C, D;", 0,
     "process(A); process(B); incProcPriority(); process(C); process(D); processListEnd()", ""},
    {"PrioritiesTwice", PART_SYSTEM, true, "system A < B < C;", 0,
     "process(A); incProcPriority(); process(B); incProcPriority(); process(C); processListEnd()", ""},
    {"SystemLineErrorStillEndsTheList", PART_SYSTEM, true, "system A, 1; progress { }", 0,
     "process(A); processListEnd()", "$syntax_error: $unexpected T_NAT"},
    {"SystemPartWithDeclarations", PART_SYSTEM, true, "Q = P(); int x; system Q;", 0,
     "instantiationBegin(Q,0,P); instantiationEnd(Q,0,P,0); typeInt(0); typeDuplicate(); declVar(x,0); typePop(); "
     "process(Q); processListEnd()",
     ""},
    {"NoSystemLine", PART_SYSTEM, true, "int x;", -1, "typeInt(0); typeDuplicate(); declVar(x,0); typePop()",
     "$syntax_error: $unexpected end of file"},
    {"ProgressAndGantt", PART_SYSTEM, true,
     "system A; progress { x : y; z; } "
     "gantt { G(i : int[0,3]) : x[i] > 0 -> 1, for (j : int[0,2]) y[i] == j -> j; H : a -> b; }",
     0,
     "process(A); processListEnd(); exprId(x); exprId(y); declProgress(1); exprId(z); declProgress(0); "
     "ganttDeclStart(G); exprNar(0); exprNar(3); typeBoundedInt(0); ganttDeclSelect(i); exprId(x); exprId(i); "
     "exprArray(); exprNar(0); exprBinary(GT); exprNar(1); ganttStart(); ganttEntryEnd(); ganttStart(); exprNar(0); "
     "exprNar(2); typeBoundedInt(0); ganttEntrySelect(j); exprId(y); exprId(i); exprArray(); exprId(j); "
     "exprBinary(EQ); exprId(j); ganttEntryEnd(); ganttDeclEnd(); ganttDeclStart(H); exprId(a); exprId(b); "
     "ganttStart(); ganttEntryEnd(); ganttDeclEnd()",
     ""},
    {"EmptySections", PART_SYSTEM, true, "system A; progress { } gantt { }", 0, "process(A); processListEnd()", ""},
    {"GanttBeforeProgress", PART_SYSTEM, true, "system A; gantt { } progress { }", -1, "process(A); processListEnd()",
     "$syntax_error: $unexpected T_PROGRESS, $expecting end of file $or T_QUERY"},
    {"ProgressBeforeSystem", PART_SYSTEM, true, "progress { } system A;", -1, "",
     "$syntax_error: $unexpected T_PROGRESS"},
    {"QueryBlocks", PART_SYSTEM, true, "system A; query { A[] true } query { }", 0,
     "process(A); processListEnd(); exprTrue(); exprUnary(AG); property()", ""},
    // The error inside the first block resynchronises at its brace.
    {"QueryBlockError", PART_SYSTEM, true, "system A; query { A[] p q } query { E<> r }", 0,
     "process(A); processListEnd(); exprId(p); exprId(r); exprUnary(EF); property()",
     "$syntax_error: $unexpected T_ID"},
    {"OldSystemIsTheEnd", PART_SYSTEM, false, "system A; progress { }", -1, "process(A); processListEnd()",
     "$syntax_error: $unexpected T_ID, $expecting end of file $or T_PROGRESS $or T_QUERY $or T_GANTT"},
};

// Section order is part of what these rows fix: progress comes after the system line and before
// gantt, and query blocks may repeat. Swapping progress with either neighbour must return -1.
INSTANTIATE_TEST_SUITE_P(System, TemplateGrammar, ::testing::ValuesIn(systemCases), caseName);

// Leaves out the part argument, so a complete model is parsed. Unlike the table rows, the log then
// also holds the built-in declarations and a closing done().
TEST(WholeModelText, NewSyntaxRunsBuiltinsThenTheModelAndEndsWithDone)
{
    RecordingBuilder builder;
    const char* text = "chan c;\n"
                       "process P() { state A; init A; trans A -> A { sync c!; }; }\n"
                       "Q = P();\n"
                       "system Q;\n";
    // Stops the test on failure, as the log of a broken parse would only add misleading mismatches
    // below.
    ASSERT_EQ(parseXTA(text, &builder, true), 0);
    EXPECT_EQ(builder.errorMessages(), "");
    const std::string calls = builder.calls();
    // The built-in declarations come first; the model's own calls follow.
    const auto modelStart = calls.find("typeChannel(0)");
    // Has to be an ASSERT: with npos, the substr call below would throw std::out_of_range instead
    // of reporting a failed check.
    ASSERT_NE(modelStart, std::string::npos);
    // Looks for one built-in type as a sign that the built-ins ran at all; the next check then
    // fixes their place before the model.
    EXPECT_NE(calls.find("declTypeDef(int32_t)"), std::string::npos);
    EXPECT_LT(calls.find("declTypeDef(int32_t)"), modelStart);
    // Compares just the tail, so built-ins can change without touching this text. That holds as
    // long as they make no typeChannel(0) call themselves, since the search takes the first match
    // as the model's "chan c".
    EXPECT_EQ(calls.substr(modelStart),
              "typeChannel(0); typeDuplicate(); declVar(c,0); typePop(); lscProcBegin(P,1,,); procState(A,0,0); "
              "procStateInit(A); procEdgeBegin(A,A,1,); exprId(c); procSync(1); procEdgeEnd(A,A); procEnd(); "
              "instantiationBegin(Q,0,P); instantiationEnd(Q,0,P,0); process(Q); processListEnd(); done()");
}

// The old syntax expects declarations and processes, then instantiations, then the system line.
// One text keeps that order, the other breaks it.
TEST(WholeModelText, OldSyntaxPlacesInstantiationsAfterAllDeclarations)
{
    RecordingBuilder accepted;
    ASSERT_EQ(parseXTA("int x; process P { state S; init S; } A = P(); system A;", &accepted, false), 0);
    EXPECT_EQ(accepted.errorMessages(), "");
    // The full log is compared from its first call, which also shows that no built-in declarations
    // are recorded ahead of an old-syntax model.
    EXPECT_EQ(accepted.calls(),
              "typeInt(0); typeDuplicate(); declVar(x,0); typePop(); lscProcBegin(P,1,,); procState(S,0,0); "
              "procStateInit(S); procEnd(); instantiationBegin(A,0,P); instantiationEnd(A,0,P,0); process(A); "
              "processListEnd(); done()");

    // A second builder, because the first still holds the calls of the accepted text.
    RecordingBuilder rejected;
    parseXTA("A = P(); int x; system A;", &rejected, false);
    // "A = P();" has already closed the declarations, so the "int" after it is the token reported.
    EXPECT_EQ(rejected.errorMessages(), "$syntax_error: $unexpected T_INT");
}

// A declaration alone is not a model: the parser reaches the end of the text still needing a
// system line, and nothing is left to recover with.
TEST(WholeModelText, MissingSystemLineIsAnErrorAtTheEnd)
{
    RecordingBuilder builder;
    EXPECT_EQ(parseXTA("int x;", &builder, true), -1);
    EXPECT_EQ(builder.errorMessages(), "$syntax_error: $unexpected end of file");
    // A failed parse must not tell the builder that the model is complete; find gives a null
    // pointer when no recorded call has this text.
    EXPECT_EQ(builder.find("done()"), nullptr);
}

// Ranges: a location covers its name and braces, an edge begins at its
// source and a continuation at its arrow.
TEST(TemplateRanges, CoverTheirSymbols)
{
    RecordingBuilder builder;
    //               0         1         2         3         4         5         6
    //               0123456789012345678901234567890123456789012345678901234567890123456789
    const char* t = "process P() { state A { x }; init A; trans A -> A { }, -> A { }; }";
    ASSERT_EQ(parseXTA(t, &builder, true, PART_DECLARATION, ""), 0);
    // Recorded positions need not start at 0 for a text, so the columns of the ruler above are
    // added to the position of its first line.
    const uint32_t base = builder.lines.at(0).position;
    // The 1 in the searched text stands for the invariant "x"; dropping it from the state would
    // make this lookup return null.
    const auto* state = builder.find("procState(A,1,0)");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->start, base + 20);
    // The end is exclusive: the closing brace is in column 26, so the range runs from the name in
    // column 20 up to 27.
    EXPECT_EQ(state->end, base + 27);
    const auto* first = builder.find("procEdgeBegin(A,A,1,)");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->start, base + 43);
    // The edge's range stops after its target, the A in column 48, and leaves out the braces with
    // the labels.
    EXPECT_EQ(first->end, base + 49);
    // Guards the indexing below. The nine calls are the process begin, exprId(x), the state, its
    // init, two begin and end pairs for the edges, and the process end.
    ASSERT_EQ(builder.log.size(), 9u);
    // Both edges record the same text and find returned the earlier one, so the continuation is
    // reached by index.
    EXPECT_EQ(builder.log[6].text, "procEdgeBegin(A,A,1,)");
    // Column 55 is the arrow. The source A is taken over from the previous transition and has no
    // place of its own in this text, so the range cannot begin there.
    EXPECT_EQ(builder.log[6].start, base + 55);
    EXPECT_EQ(builder.log[6].end, base + 59);
}

// Continuations reuse the source of an earlier transition, so the parser keeps that name while it
// reads a list. This checks that it does not survive into a later parseXTA call.
TEST(TemplateRanges, TheSavedSourceDoesNotLeakIntoTheNextParse)
{
    RecordingBuilder first;
    // Leaves A as the last source seen. The assertion matters because a failed parse might never
    // have reached the transition.
    ASSERT_EQ(parseXTA("process P() { state A; init A; trans A -> A { }; }", &first, true, PART_DECLARATION, ""), 0);
    RecordingBuilder second;
    // The list opens with a continuation, and this text declares no A, so an edge from A could
    // come only from the parse before.
    parseXTA("process P() { state B; init B; trans -> B { }; }", &second, true, PART_DECLARATION, "");
    EXPECT_EQ(second.find("procEdgeBegin(A,B,1,)"), nullptr);
}

}  // namespace
