/*
 * Supplies the fallback layer between the ParserBuilder interface and concrete builders: a call
 * made through the interface lands in the most derived override, and ends up here when no subclass
 * handles it. The refusing defaults leave position alone, so it still holds the range last set
 * when the exception arrives. Each operation falls back on its own, so a subclass that takes on a
 * begin operation has to take on the matching end and the operations between them too. The
 * operations left pure keep this class abstract and turn a missing error or position handler into
 * a compile error.
 */
#pragma once
// Defaults of the builder interface, so that a builder implements only the
// groups of operations it supports: an operation without an implementation
// throws NotSupportedException naming itself, which ends the parse. A few
// harmless operations have real defaults (setPosition stores the range,
// isType answers false, done and expectationComment do nothing).

#include "qova/builders/parser_builder.h"
#include "qova/document/position.h"

namespace QOVA {

// The range is the one data member added here, so the defaults have no place of their own to note
// earlier calls, and the order of operations is a matter for the subclass. Every operation below
// is marked override, so a signature that drifts from ParserBuilder fails to compile instead of
// becoming a new, unrelated function.
class AbstractBuilder : public ParserBuilder
{
public:
    /** The range of the construct being handled; unknown until the first
     * setPosition. */
    position_t position;

    // Leaves position to its own default constructor, which yields the unknown range: isUnknown()
    // is true and start is 2147483647, not 0.
    AbstractBuilder() = default;
    // The override compiles because ParserBuilder has a virtual destructor, so destroying a
    // builder through a ParserBuilder pointer also runs the subclass destructors.
    ~AbstractBuilder() override = default;

    // addPosition, handleError, handleWarning, exprMitlDiamond and exprMitlBox
    // stay pure.
    void setPosition(uint32_t start, uint32_t end) override;
    // Answers instead of throwing, so merely asking a builder without types whether a name is a
    // type does not end the parse. The answer is false for an empty name as well.
    bool isType(const char* name) override;
    // The text of a refusal is built from the operation, here "typeDuplicate is not supported".
    // The tests compare it in full, so a changed wording has to be changed there too.
    void typeDuplicate() override;
    void typePop() override;
    void typeBool(int32_t prefix) override;
    void typeInt(int32_t prefix) override;
    void typeString(int32_t prefix) override;
    void typeDouble(int32_t prefix) override;
    void typeBoundedInt(int32_t prefix) override;
    void typeChannel(int32_t prefix) override;
    void typeClock(int32_t prefix) override;
    void typeVoid() override;
    void typeArrayOfSize(uint32_t pending) override;
    void typeArrayOfType(uint32_t pending) override;
    void typeScalar(int32_t prefix) override;
    void typeName(int32_t prefix, const char* name) override;
    void typeStruct(int32_t prefix, uint32_t fields) override;
    void structField(const char* name) override;
    void declTypeDef(const char* name) override;
    void declVar(const char* name, bool hasInitialiser) override;
    // The spelling is part of the interface: override ties it to ParserBuilder, so it can be
    // changed only in the interface and all builders together.
    void declInitialieserList(uint32_t count) override;
    void declFieldInit(const char* name) override;
    void declProgress(bool hasGuard) override;
    // The gantt operations form one group. DocumentBuilder keeps a pending chart from here to
    // ganttDeclEnd and remembers the scope depths of the chart and its entry, so implementing only
    // some of them leaves a chart that cannot be completed.
    void ganttDeclStart(const char* name) override;
    void ganttDeclSelect(const char* name) override;
    void ganttDeclEnd() override;
    void ganttStart() override;
    void ganttEntrySelect(const char* name) override;
    void ganttEntryEnd() override;
    void declParameter(const char* name, bool isReference) override;
    void declFuncBegin(const char* name) override;
    void declFuncEnd() override;
    void dynamicLoad(const char* text) override;
    void declExternalFunc(const char* name, const char* alias) override;
    // Opens what the following proc operations fill. DocumentBuilder notes its stack depths here
    // and returns to them in procEnd, so the two calls have to be implemented as a pair.
    void lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType, const std::string& chartMode) override;
    void procEnd() override;
    // The flags tell which label expressions were read before this call. DocumentBuilder takes the
    // rate from the top of the stack and the invariant beneath it, so with both flags set the
    // invariant has to be pushed first.
    void procState(const char* name, bool hasInvariant, bool hasExponentialRate) override;
    void procStateCommit(const char* name) override;
    void procStateUrgent(const char* name) override;
    void procStateInit(const char* name) override;
    // In DocumentBuilder the edge counts as open from here to procEdgeEnd even if it could not be
    // made, so labels after a failed begin are consumed without reaching an earlier edge.
    void procEdgeBegin(const char* source, const char* target, bool controllable, const char* action) override;
    void procEdgeEnd(const char* source, const char* target) override;
    void procSelect(const char* name) override;
    void procGuard() override;
    void procSync(int32_t kind) override;
    void procUpdate() override;
    void procProb() override;
    void procBranchpoint(const char* name) override;
    void procInstanceLine() override;
    void instanceName(const char* name, bool hasArguments) override;
    void instanceNameBegin(const char* templateName) override;
    void instancNameEnd(const char* templateName, std::size_t arguments) override;
    // Overloaded with the one-argument form below. A subclass that declares only one of them hides
    // the other for calls made on the subclass type, while calls through ParserBuilder still reach
    // both.
    void procMessage(const char* source, const char* target, int32_t yLocation, bool inPrechart) override;
    void procMessage(int32_t kind) override;
    void procCondition(const std::vector<std::string>& anchors, int32_t yLocation, bool inPrechart, bool hot) override;
    void procCondition() override;
    void procLscUpdate(const char* anchor, int32_t yLocation, bool inPrechart) override;
    void procLscUpdate() override;
    void hasPrechart(bool value) override;
    void blockBegin() override;
    void blockEnd() override;
    void emptyStatement() override;
    void forBegin() override;
    void forEnd() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void whileBegin() override;
    void whileEnd() override;
    void doWhileBegin() override;
    void doWhileEnd() override;
    void ifBegin() override;
    void ifCondition() override;
    void ifThen() override;
    void ifThenElse(bool hasElse) override;
    void breakStatement() override;
    void continueStatement() override;
    void switchStatement() override;
    void switchEnd() override;
    void caseBegin() override;
    void caseEnd() override;
    void defaultBegin() override;
    void defaultEnd() override;
    void exprStatement() override;
    void returnStatement(bool hasValue) override;
    void assertStatement() override;
    void exprFalse() override;
    void exprTrue() override;
    void exprDouble(double value) override;
    void exprString(const char* text) override;
    void exprId(const char* name) override;
    void exprLocation() override;
    void exprNar(int32_t value) override;
    void exprCallBegin() override;
    void exprCallEnd(uint32_t arguments) override;
    void exprArray() override;
    void exprPostIncrement() override;
    void exprPreIncrement() override;
    void exprPostDecrement() override;
    void exprPreDecrement() override;
    void exprAssignment(int32_t kind) override;
    void exprUnary(int32_t kind) override;
    void exprBinary(int32_t kind) override;
    void exprNary(int32_t kind, uint32_t count) override;
    void exprScenario(const char* name) override;
    void exprTernary(int32_t kind, bool firstIsTrue) override;
    void exprInlineIf() override;
    void exprComma() override;
    void exprDot(const char* name) override;
    void exprDeadlock() override;
    // Begin and end default separately: overriding only the begin lets a quantifier start and then
    // fails at exprForAllEnd.
    void exprForAllBegin(const char* name) override;
    void exprForAllEnd(const char* name) override;
    void exprExistsBegin(const char* name) override;
    void exprExistsEnd(const char* name) override;
    void exprSumBegin(const char* name) override;
    void exprSumEnd(const char* name) override;
    void exprProbaQualitative(int32_t pathType, int32_t comparison, double probability) override;
    void exprProbaQuantitative(int32_t pathType) override;
    void exprProbaCompare(int32_t pathType1, int32_t pathType2) override;
    void exprProbaExpected(const char* aggregate) override;
    void exprSimulate(int32_t expressions, int32_t withPredicate, int32_t count) override;
    void exprBuiltinFunction1(int32_t kind) override;
    void exprBuiltinFunction2(int32_t kind) override;
    void exprBuiltinFunction3(int32_t kind) override;
    void exprMinMaxExp(int32_t quantifier, int32_t variant, int32_t pathType) override;
    void exprLoadStrategy() override;
    void exprSaveStrategy() override;
    void exprMitlFormula() override;
    void exprMitlUntil(int32_t lower, int32_t upper) override;
    void exprMitlRelease(int32_t lower, int32_t upper) override;
    void exprMitlDisj() override;
    void exprMitlConj() override;
    void exprMitlNext() override;
    void exprMitlAtom() override;
    void exprOptimize() override;
    void instantiationBegin(const char* name, std::size_t parameters, const char* templateName) override;
    void instantiationEnd(const char* name, std::size_t parameters, const char* templateName, std::size_t arguments) override;
    void process(const char* name) override;
    void processListEnd() override;
    // Does nothing, so a builder with no finishing work need not override it.
    void done() override;
    void expectationComment(const char* text) override;
    // DocumentBuilder replaces this refusal with a recorded error and clears its expression and
    // type stacks, so a query inside model text does not stop its parse.
    void property() override;
    void scenario(const char* name) override;
    void parse(const char* text) override;
    void strategyDeclaration(const char* name) override;
    void subjection(const char* name) override;
    void imitation(const char* name) override;
    void beforeUpdate() override;
    void afterUpdate() override;
    void beginChanPriority() override;
    void addChanPriority(char separator) override;
    void defaultChanPriority() override;
    void incProcPriority() override;
    void procPriority(const std::string& name) override;
    void declDynamicTemplate(const std::string& name) override;
    void exprSpawn(int32_t arguments) override;
    void exprExit() override;
    void exprNumOf() override;
    void exprForAllDynamicBegin(const char* name, const char* templateName) override;
    void exprForAllDynamicEnd(const char* name) override;
    void exprExistsAllDynamicBegin(const char* name, const char* templateName) override;
    void exprExistsAllDynamicEnd(const char* name) override;
    void exprSumDynamicBegin(const char* name, const char* templateName) override;
    void exprSumDynamicEnd(const char* name) override;
    void exprForeachDynamicBegin(const char* name, const char* templateName) override;
    void exprForeachDynamicEnd(const char* name) override;
    void exprMITLDynamicForAllBegin(const char* name, const char* templateName) override;
    void exprMITLDynamicForAllEnd(const char* name) override;
    void exprMITLDynamicExistsBegin(const char* name, const char* templateName) override;
    void exprMITLDynamicExistsEnd(const char* name) override;
    void exprDynamicProcessExpr(int32_t kind) override;
    void modelOption(const char* key, const char* value) override;
    // DocumentBuilder holds a query under construction from here to queryEnd; the formula,
    // comment, option and expectation calls belong between the two.
    void queryBegin() override;
    void queryFormula(const char* formula, const char* location) override;
    void queryComment(const char* text) override;
    void queryOption(const char* key, const char* value) override;
    void expectationBegin() override;
    void expectationEnd() override;
    void expectationValue(const char* outcome, const char* type, const char* value) override;
    void expectResource(const char* name, const char* value, const char* unit) override;
    void queryResultsBegin() override;
    void queryResultsEnd() override;
    void queryEnd() override;
};

}  // namespace QOVA
