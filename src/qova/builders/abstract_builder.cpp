/*
 * Supplies the fallback behaviour of a builder: a concrete builder overrides the operations it
 * handles and inherits the rest from here. Four operations return normally: setPosition records a
 * range, isType answers false, and done and expectationComment do nothing. The others go through
 * notSupported, which throws NotSupportedException with a text naming the operation, so a missing
 * override shows at the first such call. The throwing bodies read none of their arguments and
 * change no member, so position still holds the last range set before the failure.
 */
#include "qova/builders/abstract_builder.h"

namespace QOVA {

namespace {

// Common exit of the unsupported operations. [[noreturn]] tells the compiler that control does not
// come back. The text is handed to the exception as it is, so callers pass a complete sentence.
[[noreturn]] void notSupported(const char* text)
{
    throw NotSupportedException(text);
}

}  // namespace

// Each call replaces the previous range, and both ends are stored as given: nothing checks that
// start lies before end. If this threw like the operations below, a builder would have to override
// it before it could be given a position.
void AbstractBuilder::setPosition(uint32_t start, uint32_t end)
{
    position.start = start;
    position.end = end;
}

// The name is not looked up, so a null pointer also gives false. A builder that records type names
// has to override this, or each of them is reported as not being a type.
bool AbstractBuilder::isType(const char*)
{
    return false;
}

// Returns quietly, so a builder with nothing to finish needs no override.
void AbstractBuilder::done() {}

// Dropped without an error, unlike expectationBegin, expectationValue and expectationEnd: a
// builder that overrides none of them accepts a comment but throws once an expectation is opened.
void AbstractBuilder::expectationComment(const char*) {}

void AbstractBuilder::queryBegin()
{
    // The text departs from the pattern "name is not supported" used below, so code that compares
    // messages has to allow for this one.
    notSupported("queryBegin not implemented is not supported");
}

// Every other operation: not supported by a builder that does not override it.

void AbstractBuilder::typeDuplicate()
{
    // The literal repeats the method name by hand, here and in the bodies that follow. Renaming an
    // operation means changing both, or the exception names an operation that no longer exists.
    notSupported("typeDuplicate is not supported");
}

void AbstractBuilder::typePop()
{
    notSupported("typePop is not supported");
}

// The argument is unnamed and discarded: different values lead to the same exception, and the
// message does not show which one was passed.
void AbstractBuilder::typeBool(int32_t)
{
    notSupported("typeBool is not supported");
}

void AbstractBuilder::typeInt(int32_t)
{
    notSupported("typeInt is not supported");
}

void AbstractBuilder::typeString(int32_t)
{
    notSupported("typeString is not supported");
}

void AbstractBuilder::typeDouble(int32_t)
{
    notSupported("typeDouble is not supported");
}

void AbstractBuilder::typeBoundedInt(int32_t)
{
    notSupported("typeBoundedInt is not supported");
}

void AbstractBuilder::typeChannel(int32_t)
{
    notSupported("typeChannel is not supported");
}

void AbstractBuilder::typeClock(int32_t)
{
    notSupported("typeClock is not supported");
}

void AbstractBuilder::typeVoid()
{
    notSupported("typeVoid is not supported");
}

// Overriding this leaves typeArrayOfType throwing, and the reverse; a builder that receives both
// calls needs both overrides.
void AbstractBuilder::typeArrayOfSize(uint32_t)
{
    notSupported("typeArrayOfSize is not supported");
}

void AbstractBuilder::typeArrayOfType(uint32_t)
{
    notSupported("typeArrayOfType is not supported");
}

void AbstractBuilder::typeScalar(int32_t)
{
    notSupported("typeScalar is not supported");
}

void AbstractBuilder::typeName(int32_t, const char*)
{
    notSupported("typeName is not supported");
}

// Overriding typeStruct alone only moves the failure to the first structField call.
void AbstractBuilder::typeStruct(int32_t, uint32_t)
{
    notSupported("typeStruct is not supported");
}

void AbstractBuilder::structField(const char*)
{
    notSupported("structField is not supported");
}

void AbstractBuilder::declTypeDef(const char*)
{
    notSupported("declTypeDef is not supported");
}

void AbstractBuilder::declVar(const char*, bool)
{
    notSupported("declVar is not supported");
}

// An override has to use this exact spelling. A method spelled otherwise is a new function, and
// calls to this one still land here.
void AbstractBuilder::declInitialieserList(uint32_t)
{
    notSupported("declInitialieserList is not supported");
}

void AbstractBuilder::declFieldInit(const char*)
{
    notSupported("declFieldInit is not supported");
}

void AbstractBuilder::declProgress(bool)
{
    notSupported("declProgress is not supported");
}

// The gantt operations have no common switch. A builder that wants to ignore gantt charts must
// override each of them with an empty body like that of done.
void AbstractBuilder::ganttDeclStart(const char*)
{
    notSupported("ganttDeclStart is not supported");
}

void AbstractBuilder::ganttDeclSelect(const char*)
{
    notSupported("ganttDeclSelect is not supported");
}

void AbstractBuilder::ganttDeclEnd()
{
    notSupported("ganttDeclEnd is not supported");
}

void AbstractBuilder::ganttStart()
{
    notSupported("ganttStart is not supported");
}

void AbstractBuilder::ganttEntrySelect(const char*)
{
    notSupported("ganttEntrySelect is not supported");
}

void AbstractBuilder::ganttEntryEnd()
{
    notSupported("ganttEntryEnd is not supported");
}

void AbstractBuilder::declParameter(const char*, bool)
{
    notSupported("declParameter is not supported");
}

// Begin and End pairs keep no nesting state here: declFuncEnd throws whether or not declFuncBegin
// came before it. Checking the pairing is left to the overriding builder.
void AbstractBuilder::declFuncBegin(const char*)
{
    notSupported("declFuncBegin is not supported");
}

void AbstractBuilder::declFuncEnd()
{
    notSupported("declFuncEnd is not supported");
}

// No library is opened; the name is not even read before the throw.
void AbstractBuilder::dynamicLoad(const char*)
{
    notSupported("dynamicLoad is not supported");
}

void AbstractBuilder::declExternalFunc(const char*, const char*)
{
    notSupported("declExternalFunc is not supported");
}

void AbstractBuilder::lscProcBegin(const char*, bool, const std::string&, const std::string&)
{
    notSupported("lscProcBegin is not supported");
}

void AbstractBuilder::procEnd()
{
    notSupported("procEnd is not supported");
}

void AbstractBuilder::procState(const char*, bool, bool)
{
    notSupported("procState is not supported");
}

// Does not fall back on procState, and neither do procStateUrgent and procStateInit. A builder
// that overrides procState still needs these three if they are called.
void AbstractBuilder::procStateCommit(const char*)
{
    notSupported("procStateCommit is not supported");
}

void AbstractBuilder::procStateUrgent(const char*)
{
    notSupported("procStateUrgent is not supported");
}

void AbstractBuilder::procStateInit(const char*)
{
    notSupported("procStateInit is not supported");
}

// None of the pointers is dereferenced, so a null name ends in the same exception as a real one.
void AbstractBuilder::procEdgeBegin(const char*, const char*, bool, const char*)
{
    notSupported("procEdgeBegin is not supported");
}

void AbstractBuilder::procEdgeEnd(const char*, const char*)
{
    notSupported("procEdgeEnd is not supported");
}

void AbstractBuilder::procSelect(const char*)
{
    notSupported("procSelect is not supported");
}

void AbstractBuilder::procGuard()
{
    notSupported("procGuard is not supported");
}

// No argument value turns this into a no-op; with a builder that lacks the operation, the caller
// has to leave the call out.
void AbstractBuilder::procSync(int32_t)
{
    notSupported("procSync is not supported");
}

void AbstractBuilder::procUpdate()
{
    notSupported("procUpdate is not supported");
}

void AbstractBuilder::procProb()
{
    notSupported("procProb is not supported");
}

void AbstractBuilder::procBranchpoint(const char*)
{
    notSupported("procBranchpoint is not supported");
}

void AbstractBuilder::procInstanceLine()
{
    notSupported("procInstanceLine is not supported");
}

void AbstractBuilder::instanceName(const char*, bool)
{
    notSupported("instanceName is not supported");
}

void AbstractBuilder::instanceNameBegin(const char*)
{
    notSupported("instanceNameBegin is not supported");
}

// Spelled without the e of "instance", in the method and in its message. An override must match
// that name and the std::size_t parameter, or it does not replace this body.
void AbstractBuilder::instancNameEnd(const char*, std::size_t)
{
    notSupported("instancNameEnd is not supported");
}

// One of two overloads. A derived class that declares only one of them hides the other from calls
// made through the derived type, unless it adds a using declaration. The same holds for
// procCondition and procLscUpdate.
void AbstractBuilder::procMessage(const char*, const char*, int32_t, bool)
{
    notSupported("procMessage is not supported");
}

// Gives the same text as the longer overload, so the message alone does not tell which of the two
// was called.
void AbstractBuilder::procMessage(int32_t)
{
    notSupported("procMessage is not supported");
}

// The vector is not examined: an empty list throws just like a filled one.
void AbstractBuilder::procCondition(const std::vector<std::string>&, int32_t, bool, bool)
{
    notSupported("procCondition is not supported");
}

void AbstractBuilder::procCondition()
{
    notSupported("procCondition is not supported");
}

void AbstractBuilder::procLscUpdate(const char*, int32_t, bool)
{
    notSupported("procLscUpdate is not supported");
}

// Does not delegate to the overload with arguments, so overriding that one gives no support for
// this call.
void AbstractBuilder::procLscUpdate()
{
    notSupported("procLscUpdate is not supported");
}

// Returns nothing, although the name reads like a question: the bool passes information into the
// builder, and false throws as well as true.
void AbstractBuilder::hasPrechart(bool)
{
    notSupported("hasPrechart is not supported");
}

void AbstractBuilder::blockBegin()
{
    notSupported("blockBegin is not supported");
}

void AbstractBuilder::blockEnd()
{
    notSupported("blockEnd is not supported");
}

// Even an empty statement is refused, so a builder that accepts blocks also has to override this
// if such statements can occur in them.
void AbstractBuilder::emptyStatement()
{
    notSupported("emptyStatement is not supported");
}

void AbstractBuilder::forBegin()
{
    notSupported("forBegin is not supported");
}

void AbstractBuilder::forEnd()
{
    notSupported("forEnd is not supported");
}

void AbstractBuilder::iterationBegin(const char*)
{
    notSupported("iterationBegin is not supported");
}

void AbstractBuilder::iterationEnd(const char*)
{
    notSupported("iterationEnd is not supported");
}

void AbstractBuilder::whileBegin()
{
    notSupported("whileBegin is not supported");
}

void AbstractBuilder::whileEnd()
{
    notSupported("whileEnd is not supported");
}

void AbstractBuilder::doWhileBegin()
{
    notSupported("doWhileBegin is not supported");
}

void AbstractBuilder::doWhileEnd()
{
    notSupported("doWhileEnd is not supported");
}

// An if is spread over ifBegin, ifCondition, ifThen and ifThenElse, each with its own body.
// Overriding just the first shifts the exception to whichever of the others is called next.
void AbstractBuilder::ifBegin()
{
    notSupported("ifBegin is not supported");
}

void AbstractBuilder::ifCondition()
{
    notSupported("ifCondition is not supported");
}

void AbstractBuilder::ifThen()
{
    notSupported("ifThen is not supported");
}

void AbstractBuilder::ifThenElse(bool)
{
    notSupported("ifThenElse is not supported");
}

void AbstractBuilder::breakStatement()
{
    notSupported("breakStatement is not supported");
}

void AbstractBuilder::continueStatement()
{
    notSupported("continueStatement is not supported");
}

void AbstractBuilder::switchStatement()
{
    notSupported("switchStatement is not supported");
}

void AbstractBuilder::switchEnd()
{
    notSupported("switchEnd is not supported");
}

void AbstractBuilder::caseBegin()
{
    notSupported("caseBegin is not supported");
}

void AbstractBuilder::caseEnd()
{
    notSupported("caseEnd is not supported");
}

// Does not go through caseBegin, so a builder that overrides only the case pair still throws here.
void AbstractBuilder::defaultBegin()
{
    notSupported("defaultBegin is not supported");
}

void AbstractBuilder::defaultEnd()
{
    notSupported("defaultEnd is not supported");
}

void AbstractBuilder::exprStatement()
{
    notSupported("exprStatement is not supported");
}

void AbstractBuilder::returnStatement(bool)
{
    notSupported("returnStatement is not supported");
}

void AbstractBuilder::assertStatement()
{
    notSupported("assertStatement is not supported");
}

void AbstractBuilder::exprFalse()
{
    notSupported("exprFalse is not supported");
}

void AbstractBuilder::exprTrue()
{
    notSupported("exprTrue is not supported");
}

// The number is neither inspected nor reported: NaN takes the same path as 1.0.
void AbstractBuilder::exprDouble(double)
{
    notSupported("exprDouble is not supported");
}

void AbstractBuilder::exprString(const char*)
{
    notSupported("exprString is not supported");
}

void AbstractBuilder::exprId(const char*)
{
    notSupported("exprId is not supported");
}

void AbstractBuilder::exprLocation()
{
    notSupported("exprLocation is not supported");
}

void AbstractBuilder::exprNar(int32_t)
{
    notSupported("exprNar is not supported");
}

void AbstractBuilder::exprCallBegin()
{
    notSupported("exprCallBegin is not supported");
}

// Zero gets no special treatment: exprCallEnd(0) throws exactly as exprCallEnd(3) does.
void AbstractBuilder::exprCallEnd(uint32_t)
{
    notSupported("exprCallEnd is not supported");
}

void AbstractBuilder::exprArray()
{
    notSupported("exprArray is not supported");
}

// The four increment and decrement operations are not expressed through exprAssignment or
// exprUnary, so overriding those two adds no support for these.
void AbstractBuilder::exprPostIncrement()
{
    notSupported("exprPostIncrement is not supported");
}

void AbstractBuilder::exprPreIncrement()
{
    notSupported("exprPreIncrement is not supported");
}

void AbstractBuilder::exprPostDecrement()
{
    notSupported("exprPostDecrement is not supported");
}

void AbstractBuilder::exprPreDecrement()
{
    notSupported("exprPreDecrement is not supported");
}

void AbstractBuilder::exprAssignment(int32_t)
{
    notSupported("exprAssignment is not supported");
}

void AbstractBuilder::exprUnary(int32_t)
{
    notSupported("exprUnary is not supported");
}

void AbstractBuilder::exprBinary(int32_t)
{
    notSupported("exprBinary is not supported");
}

// Independent of the fixed-size forms: a second argument of 2 is not redirected to exprBinary, nor
// 1 to exprUnary.
void AbstractBuilder::exprNary(int32_t, uint32_t)
{
    notSupported("exprNary is not supported");
}

void AbstractBuilder::exprScenario(const char*)
{
    notSupported("exprScenario is not supported");
}

void AbstractBuilder::exprTernary(int32_t, bool)
{
    notSupported("exprTernary is not supported");
}

void AbstractBuilder::exprInlineIf()
{
    notSupported("exprInlineIf is not supported");
}

void AbstractBuilder::exprComma()
{
    notSupported("exprComma is not supported");
}

void AbstractBuilder::exprDot(const char*)
{
    notSupported("exprDot is not supported");
}

void AbstractBuilder::exprDeadlock()
{
    notSupported("exprDeadlock is not supported");
}

void AbstractBuilder::exprForAllBegin(const char*)
{
    notSupported("exprForAllBegin is not supported");
}

// The name is not compared with the one given to exprForAllBegin. A builder that opens a scope in
// Begin has to close it, and do any matching, in its own End.
void AbstractBuilder::exprForAllEnd(const char*)
{
    notSupported("exprForAllEnd is not supported");
}

void AbstractBuilder::exprExistsBegin(const char*)
{
    notSupported("exprExistsBegin is not supported");
}

void AbstractBuilder::exprExistsEnd(const char*)
{
    notSupported("exprExistsEnd is not supported");
}

void AbstractBuilder::exprSumBegin(const char*)
{
    notSupported("exprSumBegin is not supported");
}

void AbstractBuilder::exprSumEnd(const char*)
{
    notSupported("exprSumEnd is not supported");
}

// The double is not range-checked: 0.5 and 1.5 give the same exception.
void AbstractBuilder::exprProbaQualitative(int32_t, int32_t, double)
{
    notSupported("exprProbaQualitative is not supported");
}

void AbstractBuilder::exprProbaQuantitative(int32_t)
{
    notSupported("exprProbaQuantitative is not supported");
}

void AbstractBuilder::exprProbaCompare(int32_t, int32_t)
{
    notSupported("exprProbaCompare is not supported");
}

void AbstractBuilder::exprProbaExpected(const char*)
{
    notSupported("exprProbaExpected is not supported");
}

void AbstractBuilder::exprSimulate(int32_t, int32_t, int32_t)
{
    notSupported("exprSimulate is not supported");
}

// The digit belongs to the name and is not a parameter. A builder that handles only this operation
// still throws for exprBuiltinFunction2 and exprBuiltinFunction3.
void AbstractBuilder::exprBuiltinFunction1(int32_t)
{
    notSupported("exprBuiltinFunction1 is not supported");
}

void AbstractBuilder::exprBuiltinFunction2(int32_t)
{
    notSupported("exprBuiltinFunction2 is not supported");
}

void AbstractBuilder::exprBuiltinFunction3(int32_t)
{
    notSupported("exprBuiltinFunction3 is not supported");
}

void AbstractBuilder::exprMinMaxExp(int32_t, int32_t, int32_t)
{
    notSupported("exprMinMaxExp is not supported");
}

// No strategy is read, and exprSaveStrategy writes none; both throw at once.
void AbstractBuilder::exprLoadStrategy()
{
    notSupported("exprLoadStrategy is not supported");
}

void AbstractBuilder::exprSaveStrategy()
{
    notSupported("exprSaveStrategy is not supported");
}

// The exprMitl operations are overridden one by one. With a partial set the exception can come
// midway through a formula, after the overridden calls have already changed the builder.
void AbstractBuilder::exprMitlFormula()
{
    notSupported("exprMitlFormula is not supported");
}

void AbstractBuilder::exprMitlUntil(int32_t, int32_t)
{
    notSupported("exprMitlUntil is not supported");
}

void AbstractBuilder::exprMitlRelease(int32_t, int32_t)
{
    notSupported("exprMitlRelease is not supported");
}

void AbstractBuilder::exprMitlDisj()
{
    notSupported("exprMitlDisj is not supported");
}

void AbstractBuilder::exprMitlConj()
{
    notSupported("exprMitlConj is not supported");
}

void AbstractBuilder::exprMitlNext()
{
    notSupported("exprMitlNext is not supported");
}

void AbstractBuilder::exprMitlAtom()
{
    notSupported("exprMitlAtom is not supported");
}

void AbstractBuilder::exprOptimize()
{
    notSupported("exprOptimize is not supported");
}

void AbstractBuilder::instantiationBegin(const char*, std::size_t, const char*)
{
    notSupported("instantiationBegin is not supported");
}

// Takes one more std::size_t than instantiationBegin. An override copied from the other without
// adjusting the parameters does not replace this body.
void AbstractBuilder::instantiationEnd(const char*, std::size_t, const char*, std::size_t)
{
    notSupported("instantiationEnd is not supported");
}

void AbstractBuilder::process(const char*)
{
    notSupported("process is not supported");
}

void AbstractBuilder::processListEnd()
{
    notSupported("processListEnd is not supported");
}

void AbstractBuilder::property()
{
    notSupported("property is not supported");
}

void AbstractBuilder::scenario(const char*)
{
    notSupported("scenario is not supported");
}

// The text is not read, and no other builder operation is called before the throw.
void AbstractBuilder::parse(const char*)
{
    notSupported("parse is not supported");
}

void AbstractBuilder::strategyDeclaration(const char*)
{
    notSupported("strategyDeclaration is not supported");
}

void AbstractBuilder::subjection(const char*)
{
    notSupported("subjection is not supported");
}

void AbstractBuilder::imitation(const char*)
{
    notSupported("imitation is not supported");
}

// Not an optional hook like done: without an override, both this and afterUpdate throw.
void AbstractBuilder::beforeUpdate()
{
    notSupported("beforeUpdate is not supported");
}

void AbstractBuilder::afterUpdate()
{
    notSupported("afterUpdate is not supported");
}

void AbstractBuilder::beginChanPriority()
{
    notSupported("beginChanPriority is not supported");
}

// The character is not quoted in the message, so a caller that needs to know which one was refused
// has to record it itself.
void AbstractBuilder::addChanPriority(char)
{
    notSupported("addChanPriority is not supported");
}

void AbstractBuilder::defaultChanPriority()
{
    notSupported("defaultChanPriority is not supported");
}

void AbstractBuilder::incProcPriority()
{
    notSupported("incProcPriority is not supported");
}

// Takes a std::string, so a call with a literal builds a temporary string before the exception is
// raised.
void AbstractBuilder::procPriority(const std::string&)
{
    notSupported("procPriority is not supported");
}

void AbstractBuilder::declDynamicTemplate(const std::string&)
{
    notSupported("declDynamicTemplate is not supported");
}

void AbstractBuilder::exprSpawn(int32_t)
{
    notSupported("exprSpawn is not supported");
}

void AbstractBuilder::exprExit()
{
    notSupported("exprExit is not supported");
}

void AbstractBuilder::exprNumOf()
{
    notSupported("exprNumOf is not supported");
}

// The dynamic forms take two names at the start and one at the end, and do not fall back on
// exprForAllBegin and its relatives. Overriding the plain quantifiers therefore leaves these
// throwing.
void AbstractBuilder::exprForAllDynamicBegin(const char*, const char*)
{
    notSupported("exprForAllDynamicBegin is not supported");
}

void AbstractBuilder::exprForAllDynamicEnd(const char*)
{
    notSupported("exprForAllDynamicEnd is not supported");
}

void AbstractBuilder::exprExistsAllDynamicBegin(const char*, const char*)
{
    notSupported("exprExistsAllDynamicBegin is not supported");
}

void AbstractBuilder::exprExistsAllDynamicEnd(const char*)
{
    notSupported("exprExistsAllDynamicEnd is not supported");
}

void AbstractBuilder::exprSumDynamicBegin(const char*, const char*)
{
    notSupported("exprSumDynamicBegin is not supported");
}

void AbstractBuilder::exprSumDynamicEnd(const char*)
{
    notSupported("exprSumDynamicEnd is not supported");
}

void AbstractBuilder::exprForeachDynamicBegin(const char*, const char*)
{
    notSupported("exprForeachDynamicBegin is not supported");
}

void AbstractBuilder::exprForeachDynamicEnd(const char*)
{
    notSupported("exprForeachDynamicEnd is not supported");
}

// Written with capital MITL, unlike exprMitlFormula and its group. C++ names are case-sensitive,
// so an override in the other form would not replace this one.
void AbstractBuilder::exprMITLDynamicForAllBegin(const char*, const char*)
{
    notSupported("exprMITLDynamicForAllBegin is not supported");
}

void AbstractBuilder::exprMITLDynamicForAllEnd(const char*)
{
    notSupported("exprMITLDynamicForAllEnd is not supported");
}

void AbstractBuilder::exprMITLDynamicExistsBegin(const char*, const char*)
{
    notSupported("exprMITLDynamicExistsBegin is not supported");
}

void AbstractBuilder::exprMITLDynamicExistsEnd(const char*)
{
    notSupported("exprMITLDynamicExistsEnd is not supported");
}

void AbstractBuilder::exprDynamicProcessExpr(int32_t)
{
    notSupported("exprDynamicProcessExpr is not supported");
}

void AbstractBuilder::modelOption(const char*, const char*)
{
    notSupported("modelOption is not supported");
}

// Reached when a builder overrides queryBegin but not the calls that follow it; otherwise a query
// already fails at its beginning.
void AbstractBuilder::queryFormula(const char*, const char*)
{
    notSupported("queryFormula is not supported");
}

void AbstractBuilder::queryComment(const char*)
{
    notSupported("queryComment is not supported");
}

void AbstractBuilder::queryOption(const char*, const char*)
{
    notSupported("queryOption is not supported");
}

// There is nothing to undo after this throw: no expectation is recorded as open, and
// expectationEnd is not called from here.
void AbstractBuilder::expectationBegin()
{
    notSupported("expectationBegin is not supported");
}

void AbstractBuilder::expectationEnd()
{
    notSupported("expectationEnd is not supported");
}

void AbstractBuilder::expectationValue(const char*, const char*, const char*)
{
    notSupported("expectationValue is not supported");
}

void AbstractBuilder::expectResource(const char*, const char*, const char*)
{
    notSupported("expectResource is not supported");
}

void AbstractBuilder::queryResultsBegin()
{
    notSupported("queryResultsBegin is not supported");
}

void AbstractBuilder::queryResultsEnd()
{
    notSupported("queryResultsEnd is not supported");
}

// Throws even after an overridden queryBegin has succeeded, so a builder that accepts queries has
// to override both ends.
void AbstractBuilder::queryEnd()
{
    notSupported("queryEnd is not supported");
}

}  // namespace QOVA
