// Defaults of the builder interface: a builder that implements nothing but
// the five operations without default throws NotSupportedException naming the
// operation for every other one, and leaves its state untouched.

#include "qova/builders/abstract_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace QOVA {
namespace {

/** Implements only what AbstractBuilder leaves pure, and counts those calls. */
class MinimalBuilder : public AbstractBuilder
{
public:
    // Parameters stay unnamed because only the fact of the call matters. Without any one of these
    // five overrides MinimalBuilder would still be abstract and could not be created below, so a
    // sixth operation left pure in AbstractBuilder shows up here as a compile error.
    void addPosition(uint32_t, uint32_t, uint32_t, const std::string&) override { ++calls; }
    // Counting makes a wrong kind of refusal visible: a default that reported its exception here
    // instead of throwing it would raise calls and fail the zero check in the tests.
    void handleError(const std::exception&) override { ++calls; }
    // Shares the counter with the other four overrides, so a default that downgraded its refusal
    // to a warning is noticed in the same way.
    void handleWarning(const std::exception&) override { ++calls; }
    // This operation and exprMitlBox have no default, unlike the other Mitl operations such as
    // exprMitlUntil, which is why neither has a row in the table of refusals.
    void exprMitlDiamond(int32_t, int32_t) override { ++calls; }
    void exprMitlBox(int32_t, int32_t) override { ++calls; }
    // Total over the five overrides. A value other than 0 proves that a default called back into
    // the builder, but does not tell which of the five it reached.
    int calls = 0;
};

// One row of the table: an operation to call and the complete exception text it has to produce.
struct DefaultCase
{
    // Points at a string literal, which lives as long as the program, so copying rows into the
    // vector needs no ownership. It also labels the failure messages of the loop.
    const char* text;
    // Takes the interface type, not MinimalBuilder, so the call is dispatched virtually as it is
    // for any caller that knows only ParserBuilder. It also avoids name hiding between overloads
    // declared in different classes.
    std::function<void(ParserBuilder&)> call;
};

// Calls each throwing default once and checks that it throws, that the text is exact and that the
// builder looks the same afterwards. The operations with real defaults, namely setPosition,
// isType, done and expectationComment, are left out here and covered by HarmlessDefaults.
TEST(AbstractBuilder, EveryOtherOperationThrowsNamingItself)
{
    // Rows follow the declaration order of AbstractBuilder, so a missing one is found by reading
    // the two lists side by side. Arguments are mere fillers such as 0, false and empty strings,
    // since the expected texts contain no argument. The overloads of procMessage, procCondition
    // and procLscUpdate have a row each with the same text, because the message names the
    // operation and not its signature. Texts are written out in full instead of being derived from
    // the name, as the longer one for queryBegin shows.
    const std::vector<DefaultCase> cases = {
        {"typeDuplicate is not supported", [](ParserBuilder& b) { b.typeDuplicate(); }},
        {"typePop is not supported", [](ParserBuilder& b) { b.typePop(); }},
        {"typeBool is not supported", [](ParserBuilder& b) { b.typeBool(0); }},
        {"typeInt is not supported", [](ParserBuilder& b) { b.typeInt(0); }},
        {"typeString is not supported", [](ParserBuilder& b) { b.typeString(0); }},
        {"typeDouble is not supported", [](ParserBuilder& b) { b.typeDouble(0); }},
        {"typeBoundedInt is not supported", [](ParserBuilder& b) { b.typeBoundedInt(0); }},
        {"typeChannel is not supported", [](ParserBuilder& b) { b.typeChannel(0); }},
        {"typeClock is not supported", [](ParserBuilder& b) { b.typeClock(0); }},
        {"typeVoid is not supported", [](ParserBuilder& b) { b.typeVoid(); }},
        {"typeArrayOfSize is not supported", [](ParserBuilder& b) { b.typeArrayOfSize(0); }},
        {"typeArrayOfType is not supported", [](ParserBuilder& b) { b.typeArrayOfType(0); }},
        {"typeScalar is not supported", [](ParserBuilder& b) { b.typeScalar(0); }},
        {"typeName is not supported", [](ParserBuilder& b) { b.typeName(0, ""); }},
        {"typeStruct is not supported", [](ParserBuilder& b) { b.typeStruct(0, 0); }},
        {"structField is not supported", [](ParserBuilder& b) { b.structField(""); }},
        {"declTypeDef is not supported", [](ParserBuilder& b) { b.declTypeDef(""); }},
        {"declVar is not supported", [](ParserBuilder& b) { b.declVar("", false); }},
        {"declInitialieserList is not supported", [](ParserBuilder& b) { b.declInitialieserList(0); }},
        {"declFieldInit is not supported", [](ParserBuilder& b) { b.declFieldInit(""); }},
        {"declProgress is not supported", [](ParserBuilder& b) { b.declProgress(false); }},
        {"ganttDeclStart is not supported", [](ParserBuilder& b) { b.ganttDeclStart(""); }},
        {"ganttDeclSelect is not supported", [](ParserBuilder& b) { b.ganttDeclSelect(""); }},
        {"ganttDeclEnd is not supported", [](ParserBuilder& b) { b.ganttDeclEnd(); }},
        {"ganttStart is not supported", [](ParserBuilder& b) { b.ganttStart(); }},
        {"ganttEntrySelect is not supported", [](ParserBuilder& b) { b.ganttEntrySelect(""); }},
        {"ganttEntryEnd is not supported", [](ParserBuilder& b) { b.ganttEntryEnd(); }},
        {"declParameter is not supported", [](ParserBuilder& b) { b.declParameter("", false); }},
        {"declFuncBegin is not supported", [](ParserBuilder& b) { b.declFuncBegin(""); }},
        {"declFuncEnd is not supported", [](ParserBuilder& b) { b.declFuncEnd(); }},
        {"dynamicLoad is not supported", [](ParserBuilder& b) { b.dynamicLoad(""); }},
        {"declExternalFunc is not supported", [](ParserBuilder& b) { b.declExternalFunc("", ""); }},
        {"lscProcBegin is not supported", [](ParserBuilder& b) { b.lscProcBegin("", false, std::string(), std::string()); }},
        {"procEnd is not supported", [](ParserBuilder& b) { b.procEnd(); }},
        {"procState is not supported", [](ParserBuilder& b) { b.procState("", false, false); }},
        {"procStateCommit is not supported", [](ParserBuilder& b) { b.procStateCommit(""); }},
        {"procStateUrgent is not supported", [](ParserBuilder& b) { b.procStateUrgent(""); }},
        {"procStateInit is not supported", [](ParserBuilder& b) { b.procStateInit(""); }},
        {"procEdgeBegin is not supported", [](ParserBuilder& b) { b.procEdgeBegin("", "", false, ""); }},
        {"procEdgeEnd is not supported", [](ParserBuilder& b) { b.procEdgeEnd("", ""); }},
        {"procSelect is not supported", [](ParserBuilder& b) { b.procSelect(""); }},
        {"procGuard is not supported", [](ParserBuilder& b) { b.procGuard(); }},
        {"procSync is not supported", [](ParserBuilder& b) { b.procSync(0); }},
        {"procUpdate is not supported", [](ParserBuilder& b) { b.procUpdate(); }},
        {"procProb is not supported", [](ParserBuilder& b) { b.procProb(); }},
        {"procBranchpoint is not supported", [](ParserBuilder& b) { b.procBranchpoint(""); }},
        {"procInstanceLine is not supported", [](ParserBuilder& b) { b.procInstanceLine(); }},
        {"instanceName is not supported", [](ParserBuilder& b) { b.instanceName("", false); }},
        {"instanceNameBegin is not supported", [](ParserBuilder& b) { b.instanceNameBegin(""); }},
        {"instancNameEnd is not supported", [](ParserBuilder& b) { b.instancNameEnd("", 0); }},
        {"procMessage is not supported", [](ParserBuilder& b) { b.procMessage("", "", 0, false); }},
        {"procMessage is not supported", [](ParserBuilder& b) { b.procMessage(0); }},
        {"procCondition is not supported", [](ParserBuilder& b) { b.procCondition(std::vector<std::string>(), 0, false, false); }},
        {"procCondition is not supported", [](ParserBuilder& b) { b.procCondition(); }},
        {"procLscUpdate is not supported", [](ParserBuilder& b) { b.procLscUpdate("", 0, false); }},
        {"procLscUpdate is not supported", [](ParserBuilder& b) { b.procLscUpdate(); }},
        {"hasPrechart is not supported", [](ParserBuilder& b) { b.hasPrechart(false); }},
        {"blockBegin is not supported", [](ParserBuilder& b) { b.blockBegin(); }},
        {"blockEnd is not supported", [](ParserBuilder& b) { b.blockEnd(); }},
        {"emptyStatement is not supported", [](ParserBuilder& b) { b.emptyStatement(); }},
        {"forBegin is not supported", [](ParserBuilder& b) { b.forBegin(); }},
        {"forEnd is not supported", [](ParserBuilder& b) { b.forEnd(); }},
        {"iterationBegin is not supported", [](ParserBuilder& b) { b.iterationBegin(""); }},
        {"iterationEnd is not supported", [](ParserBuilder& b) { b.iterationEnd(""); }},
        {"whileBegin is not supported", [](ParserBuilder& b) { b.whileBegin(); }},
        {"whileEnd is not supported", [](ParserBuilder& b) { b.whileEnd(); }},
        {"doWhileBegin is not supported", [](ParserBuilder& b) { b.doWhileBegin(); }},
        {"doWhileEnd is not supported", [](ParserBuilder& b) { b.doWhileEnd(); }},
        {"ifBegin is not supported", [](ParserBuilder& b) { b.ifBegin(); }},
        {"ifCondition is not supported", [](ParserBuilder& b) { b.ifCondition(); }},
        {"ifThen is not supported", [](ParserBuilder& b) { b.ifThen(); }},
        {"ifThenElse is not supported", [](ParserBuilder& b) { b.ifThenElse(false); }},
        {"breakStatement is not supported", [](ParserBuilder& b) { b.breakStatement(); }},
        {"continueStatement is not supported", [](ParserBuilder& b) { b.continueStatement(); }},
        {"switchStatement is not supported", [](ParserBuilder& b) { b.switchStatement(); }},
        {"switchEnd is not supported", [](ParserBuilder& b) { b.switchEnd(); }},
        {"caseBegin is not supported", [](ParserBuilder& b) { b.caseBegin(); }},
        {"caseEnd is not supported", [](ParserBuilder& b) { b.caseEnd(); }},
        {"defaultBegin is not supported", [](ParserBuilder& b) { b.defaultBegin(); }},
        {"defaultEnd is not supported", [](ParserBuilder& b) { b.defaultEnd(); }},
        {"exprStatement is not supported", [](ParserBuilder& b) { b.exprStatement(); }},
        {"returnStatement is not supported", [](ParserBuilder& b) { b.returnStatement(false); }},
        {"assertStatement is not supported", [](ParserBuilder& b) { b.assertStatement(); }},
        {"exprFalse is not supported", [](ParserBuilder& b) { b.exprFalse(); }},
        {"exprTrue is not supported", [](ParserBuilder& b) { b.exprTrue(); }},
        {"exprDouble is not supported", [](ParserBuilder& b) { b.exprDouble(0.0); }},
        {"exprString is not supported", [](ParserBuilder& b) { b.exprString(""); }},
        {"exprId is not supported", [](ParserBuilder& b) { b.exprId(""); }},
        {"exprLocation is not supported", [](ParserBuilder& b) { b.exprLocation(); }},
        {"exprNar is not supported", [](ParserBuilder& b) { b.exprNar(0); }},
        {"exprCallBegin is not supported", [](ParserBuilder& b) { b.exprCallBegin(); }},
        {"exprCallEnd is not supported", [](ParserBuilder& b) { b.exprCallEnd(0); }},
        {"exprArray is not supported", [](ParserBuilder& b) { b.exprArray(); }},
        {"exprPostIncrement is not supported", [](ParserBuilder& b) { b.exprPostIncrement(); }},
        {"exprPreIncrement is not supported", [](ParserBuilder& b) { b.exprPreIncrement(); }},
        {"exprPostDecrement is not supported", [](ParserBuilder& b) { b.exprPostDecrement(); }},
        {"exprPreDecrement is not supported", [](ParserBuilder& b) { b.exprPreDecrement(); }},
        {"exprAssignment is not supported", [](ParserBuilder& b) { b.exprAssignment(0); }},
        {"exprUnary is not supported", [](ParserBuilder& b) { b.exprUnary(0); }},
        {"exprBinary is not supported", [](ParserBuilder& b) { b.exprBinary(0); }},
        {"exprNary is not supported", [](ParserBuilder& b) { b.exprNary(0, 0); }},
        {"exprScenario is not supported", [](ParserBuilder& b) { b.exprScenario(""); }},
        {"exprTernary is not supported", [](ParserBuilder& b) { b.exprTernary(0, false); }},
        {"exprInlineIf is not supported", [](ParserBuilder& b) { b.exprInlineIf(); }},
        {"exprComma is not supported", [](ParserBuilder& b) { b.exprComma(); }},
        {"exprDot is not supported", [](ParserBuilder& b) { b.exprDot(""); }},
        {"exprDeadlock is not supported", [](ParserBuilder& b) { b.exprDeadlock(); }},
        {"exprForAllBegin is not supported", [](ParserBuilder& b) { b.exprForAllBegin(""); }},
        {"exprForAllEnd is not supported", [](ParserBuilder& b) { b.exprForAllEnd(""); }},
        {"exprExistsBegin is not supported", [](ParserBuilder& b) { b.exprExistsBegin(""); }},
        {"exprExistsEnd is not supported", [](ParserBuilder& b) { b.exprExistsEnd(""); }},
        {"exprSumBegin is not supported", [](ParserBuilder& b) { b.exprSumBegin(""); }},
        {"exprSumEnd is not supported", [](ParserBuilder& b) { b.exprSumEnd(""); }},
        {"exprProbaQualitative is not supported", [](ParserBuilder& b) { b.exprProbaQualitative(0, 0, 0.0); }},
        {"exprProbaQuantitative is not supported", [](ParserBuilder& b) { b.exprProbaQuantitative(0); }},
        {"exprProbaCompare is not supported", [](ParserBuilder& b) { b.exprProbaCompare(0, 0); }},
        {"exprProbaExpected is not supported", [](ParserBuilder& b) { b.exprProbaExpected(""); }},
        {"exprSimulate is not supported", [](ParserBuilder& b) { b.exprSimulate(0, 0, 0); }},
        {"exprBuiltinFunction1 is not supported", [](ParserBuilder& b) { b.exprBuiltinFunction1(0); }},
        {"exprBuiltinFunction2 is not supported", [](ParserBuilder& b) { b.exprBuiltinFunction2(0); }},
        {"exprBuiltinFunction3 is not supported", [](ParserBuilder& b) { b.exprBuiltinFunction3(0); }},
        {"exprMinMaxExp is not supported", [](ParserBuilder& b) { b.exprMinMaxExp(0, 0, 0); }},
        {"exprLoadStrategy is not supported", [](ParserBuilder& b) { b.exprLoadStrategy(); }},
        {"exprSaveStrategy is not supported", [](ParserBuilder& b) { b.exprSaveStrategy(); }},
        {"exprMitlFormula is not supported", [](ParserBuilder& b) { b.exprMitlFormula(); }},
        {"exprMitlUntil is not supported", [](ParserBuilder& b) { b.exprMitlUntil(0, 0); }},
        {"exprMitlRelease is not supported", [](ParserBuilder& b) { b.exprMitlRelease(0, 0); }},
        {"exprMitlDisj is not supported", [](ParserBuilder& b) { b.exprMitlDisj(); }},
        {"exprMitlConj is not supported", [](ParserBuilder& b) { b.exprMitlConj(); }},
        {"exprMitlNext is not supported", [](ParserBuilder& b) { b.exprMitlNext(); }},
        {"exprMitlAtom is not supported", [](ParserBuilder& b) { b.exprMitlAtom(); }},
        {"exprOptimize is not supported", [](ParserBuilder& b) { b.exprOptimize(); }},
        {"instantiationBegin is not supported", [](ParserBuilder& b) { b.instantiationBegin("", 0, ""); }},
        {"instantiationEnd is not supported", [](ParserBuilder& b) { b.instantiationEnd("", 0, "", 0); }},
        {"process is not supported", [](ParserBuilder& b) { b.process(""); }},
        {"processListEnd is not supported", [](ParserBuilder& b) { b.processListEnd(); }},
        {"property is not supported", [](ParserBuilder& b) { b.property(); }},
        {"scenario is not supported", [](ParserBuilder& b) { b.scenario(""); }},
        {"parse is not supported", [](ParserBuilder& b) { b.parse(""); }},
        {"strategyDeclaration is not supported", [](ParserBuilder& b) { b.strategyDeclaration(""); }},
        {"subjection is not supported", [](ParserBuilder& b) { b.subjection(""); }},
        {"imitation is not supported", [](ParserBuilder& b) { b.imitation(""); }},
        {"beforeUpdate is not supported", [](ParserBuilder& b) { b.beforeUpdate(); }},
        {"afterUpdate is not supported", [](ParserBuilder& b) { b.afterUpdate(); }},
        {"beginChanPriority is not supported", [](ParserBuilder& b) { b.beginChanPriority(); }},
        {"addChanPriority is not supported", [](ParserBuilder& b) { b.addChanPriority(','); }},
        {"defaultChanPriority is not supported", [](ParserBuilder& b) { b.defaultChanPriority(); }},
        {"incProcPriority is not supported", [](ParserBuilder& b) { b.incProcPriority(); }},
        {"procPriority is not supported", [](ParserBuilder& b) { b.procPriority(std::string()); }},
        {"declDynamicTemplate is not supported", [](ParserBuilder& b) { b.declDynamicTemplate(std::string()); }},
        {"exprSpawn is not supported", [](ParserBuilder& b) { b.exprSpawn(0); }},
        {"exprExit is not supported", [](ParserBuilder& b) { b.exprExit(); }},
        {"exprNumOf is not supported", [](ParserBuilder& b) { b.exprNumOf(); }},
        {"exprForAllDynamicBegin is not supported", [](ParserBuilder& b) { b.exprForAllDynamicBegin("", ""); }},
        {"exprForAllDynamicEnd is not supported", [](ParserBuilder& b) { b.exprForAllDynamicEnd(""); }},
        {"exprExistsAllDynamicBegin is not supported", [](ParserBuilder& b) { b.exprExistsAllDynamicBegin("", ""); }},
        {"exprExistsAllDynamicEnd is not supported", [](ParserBuilder& b) { b.exprExistsAllDynamicEnd(""); }},
        {"exprSumDynamicBegin is not supported", [](ParserBuilder& b) { b.exprSumDynamicBegin("", ""); }},
        {"exprSumDynamicEnd is not supported", [](ParserBuilder& b) { b.exprSumDynamicEnd(""); }},
        {"exprForeachDynamicBegin is not supported", [](ParserBuilder& b) { b.exprForeachDynamicBegin("", ""); }},
        {"exprForeachDynamicEnd is not supported", [](ParserBuilder& b) { b.exprForeachDynamicEnd(""); }},
        {"exprMITLDynamicForAllBegin is not supported", [](ParserBuilder& b) { b.exprMITLDynamicForAllBegin("", ""); }},
        {"exprMITLDynamicForAllEnd is not supported", [](ParserBuilder& b) { b.exprMITLDynamicForAllEnd(""); }},
        {"exprMITLDynamicExistsBegin is not supported", [](ParserBuilder& b) { b.exprMITLDynamicExistsBegin("", ""); }},
        {"exprMITLDynamicExistsEnd is not supported", [](ParserBuilder& b) { b.exprMITLDynamicExistsEnd(""); }},
        {"exprDynamicProcessExpr is not supported", [](ParserBuilder& b) { b.exprDynamicProcessExpr(0); }},
        {"modelOption is not supported", [](ParserBuilder& b) { b.modelOption("", ""); }},
        {"queryBegin not implemented is not supported", [](ParserBuilder& b) { b.queryBegin(); }},
        {"queryFormula is not supported", [](ParserBuilder& b) { b.queryFormula("", ""); }},
        {"queryComment is not supported", [](ParserBuilder& b) { b.queryComment(""); }},
        {"queryOption is not supported", [](ParserBuilder& b) { b.queryOption("", ""); }},
        {"expectationBegin is not supported", [](ParserBuilder& b) { b.expectationBegin(); }},
        {"expectationEnd is not supported", [](ParserBuilder& b) { b.expectationEnd(); }},
        {"expectationValue is not supported", [](ParserBuilder& b) { b.expectationValue("", "", ""); }},
        {"expectResource is not supported", [](ParserBuilder& b) { b.expectResource("", "", ""); }},
        {"queryResultsBegin is not supported", [](ParserBuilder& b) { b.queryResultsBegin(); }},
        {"queryResultsEnd is not supported", [](ParserBuilder& b) { b.queryResultsEnd(); }},
        {"queryEnd is not supported", [](ParserBuilder& b) { b.queryEnd(); }},
    };
    // Guards against a row lost in editing: 187 - 5 - 4 = 178, with each overload counted as an
    // operation. The number is compared with the table and not with the class, so a new throwing
    // default needs both a new row and a higher number. ASSERT leaves the test at once, before the
    // loop runs on an incomplete table.
    ASSERT_EQ(cases.size(), 178u);  // 187 operations less the 5 pure and 4 with real defaults
    for (const DefaultCase& c : cases) {
        // A new builder for each row keeps the checks independent: a position or count changed by
        // one operation cannot make a later row fail or hide its effect.
        MinimalBuilder builder;
        // Sets a range that differs from the initial unknown one, so that a default which resets
        // position is caught as well as one which stores something else. With the initial value
        // left in place, a reset would go unnoticed.
        builder.setPosition(3, 4);
        try {
            // Has to throw; control reaches the next line only if the default returned normally.
            c.call(builder);
            // Records the failure without leaving the test, so the state checks of this row and
            // all later rows still run and one run lists every operation that failed to throw.
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const NotSupportedException& e) {
            // Compares characters, not pointers, and the whole text, so a changed suffix fails
            // just as a wrong operation name does. An exception of another type is not caught here
            // and would end the test with the remaining rows unchecked.
            EXPECT_STREQ(e.what(), c.text);
        }
        // Placed after the try block so that it holds for both outcomes. The range set before the
        // call has to survive, since it is what locates the refused construct.
        EXPECT_EQ(builder.position, position_t(3, 4)) << c.text;
        // Refusing means throwing and nothing else: the default must not also report through
        // handleError or handleWarning, or the same problem could be handled twice.
        EXPECT_EQ(builder.calls, 0) << c.text;
        // This list is inherited, as neither MinimalBuilder nor AbstractBuilder declares it. It
        // starts empty and has to stay so, which shows that a refused call leaves no name behind
        // in the base class.
        EXPECT_TRUE(builder.lscTemplateNames.empty()) << c.text;
    }
}

// Covers the defaults that return normally. No exception is expected anywhere in this test, so one
// thrown by any of these calls would escape the body and be reported as a failure.
TEST(AbstractBuilder, HarmlessDefaults)
{
    // One builder serves the whole test, because the later checks depend on the earlier calls: the
    // final count covers everything done to it.
    MinimalBuilder builder;
    // Has to come before the first setPosition, as only an untouched builder shows the initial
    // range.
    EXPECT_TRUE(builder.position.isUnknown());
    // Pins the value that stands for unknown: 2147483647 is the largest signed 32-bit number, not
    // the largest uint32_t. An offset of 0 is therefore free to be an ordinary start.
    EXPECT_EQ(builder.position.start, 2147483647u);
    // Mixes a built-in type name, two plain identifiers and the empty string, to show that the
    // answer does not depend on the name.
    for (const char* name : {"int", "T", "", "x"})
        EXPECT_FALSE(builder.isType(name));
    // Called with no model text processed before it, so the default must not rely on any earlier
    // operation.
    builder.done();
    // Accepted although no expectationBegin came before it, and although expectationBegin itself
    // throws in this builder.
    builder.expectationComment("E<> true");
    builder.setPosition(7, 3);  // stored unchanged, without any check
    // The range is reversed, with start 7 behind end 3. Checking both fields separately shows that
    // they were neither swapped nor clamped, so keeping start at or before end is up to whoever
    // calls setPosition.
    EXPECT_EQ(builder.position.start, 7u);
    EXPECT_EQ(builder.position.end, 3u);
    // A second call replaces the range completely: 7 and 3 are gone and the result is 11 to 12,
    // not a range merged from both.
    builder.setPosition(11, 12);
    EXPECT_EQ(builder.position, position_t(11, 12));
    // Covers all calls above at once: neither storing a range nor the do-nothing defaults may go
    // through addPosition or one of the handlers.
    EXPECT_EQ(builder.calls, 0);
}

// Fixes the place of NotSupportedException in the exception hierarchy: it derives from
// std::exception but not from std::logic_error. Code that catches logic errors to record them and
// continue therefore lets a refusal pass through.
TEST(AbstractBuilder, NotSupportedIsNoTypeException)
{
    MinimalBuilder builder;
    try {
        // Any throwing default would serve here, since they share the exception type; this one
        // needs no arguments.
        builder.typeDuplicate();
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test
        // instead of throwing, so the handlers below cannot swallow it.
        FAIL();
    } catch (const std::logic_error&) {
        // This handler has to stand before the one for std::exception. Handlers are tried in order
        // and std::logic_error derives from std::exception, so the other way round the general one
        // would match first and this check could never fail.
        FAIL() << "a model-error handler must not catch it";
    } catch (const std::exception& e) {
        // The expected path. Reading the text through the base class reference also shows that
        // what() is properly overridden and that the message is not lost when the exact type is
        // unknown to the handler.
        EXPECT_STREQ(e.what(), "typeDuplicate is not supported");
    }
    // A null operation name gives an empty text, without the usual suffix. The constructor must
    // handle this case itself, since building a std::string from a null pointer is undefined
    // behaviour.
    EXPECT_STREQ(NotSupportedException(nullptr).what(), "");
}

}  // namespace
}  // namespace QOVA
