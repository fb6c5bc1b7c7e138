/*
 * Turns parser callbacks into short texts, so that a test can compare a whole parse with one
 * string. Most operations format their arguments and pass the result to record, which adds the
 * current range and may throw on request. Position entries, errors, warnings, type-name questions
 * and expectation texts go to lists of their own. The answers of isType steer the parse, so
 * typeNames has to be filled beforehand or by a typedef in the text. The lists only grow; use a
 * new object for each parse that is read separately.
 */
#pragma once
// A builder for the parser tests that records every call the lexer and the
// grammar make, each with its arguments and the range set before it, instead
// of building anything.

#include "qova/builders/abstract_builder.h"
#include "qova/document/kind.h"
#include "qova/document/type_exception.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace QOVA::testing {

// Checks nothing about the order or meaning of calls: declaring e0 twice simply gives two entries.
// An operation not overridden here falls back to AbstractBuilder.
class RecordingBuilder : public AbstractBuilder
{
public:
    // Serves errors and warnings too; there text holds the message instead of an operation.
    struct Call
    {
        std::string text;  ///< operation and arguments, e.g. "exprBinary(PLUS)"
        uint32_t start;    ///< range set before the call
        uint32_t end;
    };
    // addPosition fills this from a brace list, so the order of the fields must stay the same as
    // the order of its arguments.
    struct Line
    {
        uint32_t position, offset, line;
        std::string path;
    };

    std::vector<Call> log;           ///< every operation except the position calls
    std::vector<Line> lines;         ///< addPosition entries
    std::vector<Call> errors;        ///< handleError messages with their ranges
    std::vector<Call> warnings;      ///< handleWarning messages
    std::vector<std::string> expectations;  ///< expectationComment texts
    // declTypeDef adds to this set during a parse, so it may hold more names afterwards than the
    // test put in.
    std::set<std::string> typeNames; ///< names isType answers true for
    // Every name isType was asked about, in order and with repeats, whatever the answer was.
    std::vector<std::string> isTypeQueries;
    // Compared with the recorded text before its first parenthesis, so it takes "exprNar", not
    // "exprNar(1)". Left empty, it has no effect. The operation throws each time it is called, not
    // just the first.
    std::string throwOn;             ///< an operation (name) that throws a TypeException
    // Unlike throwOn, this also works for expectationComment, which does not go through record. If
    // both name the same operation, throwOn is tested first and its exception is the one raised.
    std::string throwOtherOn;        ///< an operation (name) that throws a std::runtime_error

    /** The calls as "a; b; c", without ranges. */
    std::string calls() const
    {
        // Arguments are not escaped, so a string holding "; " looks like two calls here; compare
        // log when that matters.
        std::string out;
        for (const auto& call : log) {
            if (!out.empty()) out += "; ";
            out += call.text;
        }
        return out;
    }

    /** The error messages as "m1 | m2". */
    std::string errorMessages() const
    {
        std::string out;
        for (const auto& error : errors) {
            if (!out.empty()) out += " | ";
            out += error.text;
        }
        return out;
    }

    /** The first call whose text is the given one, or null. */
    const Call* find(const std::string& text) const
    {
        // Needs the full text with arguments: "declVar(x,1)" is found, "declVar" is not. The
        // pointer refers into log and becomes invalid if a later call makes the vector grow.
        for (const auto& call : log) {
            if (call.text == text) return &call;
        }
        return nullptr;
    }

    // Positions and errors.
    void addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path) override
    {
        lines.push_back({position, offset, line, path});
    }
    void setPosition(uint32_t start, uint32_t end) override
    {
        // The base call must stay: record and the error handlers read the inherited position, and
        // nothing in this class writes it.
        AbstractBuilder::setPosition(start, end);
        ++setPositionCount;
    }
    void handleError(const std::exception& error) override
    {
        // Keeps a copy of the message, because the exception object may be gone after the call.
        // The range is the last one set, and the normal return lets the caller go on.
        errors.push_back({error.what(), position.start, position.end});
    }
    void handleWarning(const std::exception& warning) override
    {
        warnings.push_back({warning.what(), position.start, position.end});
    }
    bool isType(const char* name) override
    {
        // Lookups are listed apart from log, so calls shows the operations without these
        // questions.
        isTypeQueries.emplace_back(name);
        return typeNames.count(name) != 0;
    }
    void expectationComment(const char* text) override
    {
        expectations.emplace_back(text);
        // The text is stored first, so it can be checked even when the call throws. The comparison
        // is written out here because this method bypasses record; throwOn has no effect on it.
        if (throwOtherOn == "expectationComment") throw std::runtime_error("expectationComment failed");
    }
    void done() override { record("done()"); }

    // Types.
    void typeDuplicate() override { record("typeDuplicate()"); }
    void typePop() override { record("typePop()"); }
    // The prefix is printed as a number, here and in the type operations below, so plain "int" is
    // recorded as "typeInt(0)".
    void typeBool(int32_t prefix) override { record("typeBool(" + num(prefix) + ")"); }
    void typeInt(int32_t prefix) override { record("typeInt(" + num(prefix) + ")"); }
    void typeString(int32_t prefix) override { record("typeString(" + num(prefix) + ")"); }
    void typeDouble(int32_t prefix) override { record("typeDouble(" + num(prefix) + ")"); }
    void typeBoundedInt(int32_t prefix) override { record("typeBoundedInt(" + num(prefix) + ")"); }
    void typeChannel(int32_t prefix) override { record("typeChannel(" + num(prefix) + ")"); }
    void typeClock(int32_t prefix) override { record("typeClock(" + num(prefix) + ")"); }
    void typeVoid() override { record("typeVoid()"); }
    void typeArrayOfSize(uint32_t pending) override { record("typeArrayOfSize(" + num(pending) + ")"); }
    void typeArrayOfType(uint32_t pending) override { record("typeArrayOfType(" + num(pending) + ")"); }
    void typeScalar(int32_t prefix) override { record("typeScalar(" + num(prefix) + ")"); }
    void typeName(int32_t prefix, const char* name) override
    {
        record("typeName(" + num(prefix) + "," + name + ")");
    }
    void typeStruct(int32_t prefix, uint32_t fields) override
    {
        record("typeStruct(" + num(prefix) + "," + num(fields) + ")");
    }
    // The literal has to become a std::string first, since two character pointers cannot be added;
    // the same wrapping recurs below. A null name must not be passed, because appending one is
    // undefined.
    void structField(const char* name) override { record(std::string("structField(") + name + ")"); }

    // Declarations.
    void declTypeDef(const char* name) override
    {
        // Makes the new name a type at once, so text after the typedef can use it: once uint16_t
        // is declared, isType answers true for it. The name is added even if record throws.
        typeNames.insert(name);
        record(std::string("declTypeDef(") + name + ")");
    }
    void declVar(const char* name, bool hasInitialiser) override
    {
        // Flags are written as 1 or 0. "int x = 1;" gives "declVar(x,1)", and a variable without
        // an initialiser ends in 0.
        record(std::string("declVar(") + name + "," + (hasInitialiser ? "1" : "0") + ")");
    }
    // The spelling has to match the base class, or override will not compile; the recorded text
    // uses the same spelling, so expected strings must too.
    void declInitialieserList(uint32_t count) override { record("declInitialieserList(" + num(count) + ")"); }
    void declFieldInit(const char* name) override { record(std::string("declFieldInit(") + name + ")"); }
    void declParameter(const char* name, bool isReference) override
    {
        record(std::string("declParameter(") + name + "," + (isReference ? "1" : "0") + ")");
    }
    void declFuncBegin(const char* name) override { record(std::string("declFuncBegin(") + name + ")"); }
    void declFuncEnd() override { record("declFuncEnd()"); }
    void dynamicLoad(const char* text) override { record(std::string("dynamicLoad(") + text + ")"); }
    void declExternalFunc(const char* name, const char* alias) override
    {
        record(std::string("declExternalFunc(") + name + "," + alias + ")");
    }
    void beforeUpdate() override { record("beforeUpdate()"); }
    void afterUpdate() override { record("afterUpdate()"); }
    void declDynamicTemplate(const std::string& name) override { record("declDynamicTemplate(" + name + ")"); }

    // Edge labels and chart labels.
    void procGuard() override { record("procGuard()"); }
    // The empty parentheses are part of the text: expected strings need "procGuard()", while
    // throwOn takes "procGuard".
    void procUpdate() override { record("procUpdate()"); }
    void procProb() override { record("procProb()"); }
    void procCondition() override { record("procCondition()"); }
    void procLscUpdate() override { record("procLscUpdate()"); }

    // Statements.
    void blockBegin() override { record("blockBegin()"); }
    void blockEnd() override { record("blockEnd()"); }
    void emptyStatement() override { record("emptyStatement()"); }
    void forBegin() override { record("forBegin()"); }
    void forEnd() override { record("forEnd()"); }
    void iterationBegin(const char* name) override { record(std::string("iterationBegin(") + name + ")"); }
    void iterationEnd(const char* name) override { record(std::string("iterationEnd(") + name + ")"); }
    void whileBegin() override { record("whileBegin()"); }
    void whileEnd() override { record("whileEnd()"); }
    void doWhileBegin() override { record("doWhileBegin()"); }
    void doWhileEnd() override { record("doWhileEnd()"); }
    void ifBegin() override { record("ifBegin()"); }
    void ifCondition() override { record("ifCondition()"); }
    void ifThen() override { record("ifThen()"); }
    void ifThenElse(bool hasElse) override { record(std::string("ifThenElse(") + (hasElse ? "1" : "0") + ")"); }
    void exprStatement() override { record("exprStatement()"); }
    void returnStatement(bool hasValue) override
    {
        record(std::string("returnStatement(") + (hasValue ? "1" : "0") + ")");
    }
    void assertStatement() override { record("assertStatement()"); }

    // Expressions.
    void exprFalse() override { record("exprFalse()"); }
    void exprTrue() override { record("exprTrue()"); }
    void exprDouble(double value) override
    {
        // A stream is used because std::to_string writes six decimals and would turn 1e-9 into
        // 0.000000. With 17 significant digits different finite doubles give different texts: 0.5
        // stays "0.5", 0.1 becomes "0.10000000000000001", and 1.0 is written as "1".
        std::ostringstream out;
        out.precision(17);
        out << "exprDouble(" << value << ")";
        record(out.str());
    }
    // The text goes in unchanged, line feeds and parentheses included. Parentheses in it do not
    // disturb throwOn, since record cuts at the first one, which belongs to the operation.
    void exprString(const char* text) override { record(std::string("exprString(") + text + ")"); }
    void exprId(const char* name) override { record(std::string("exprId(") + name + ")"); }
    void exprLocation() override { record("exprLocation()"); }
    void exprNar(int32_t value) override { record("exprNar(" + num(value) + ")"); }
    void exprCallBegin() override { record("exprCallBegin()"); }
    void exprCallEnd(uint32_t arguments) override { record("exprCallEnd(" + num(arguments) + ")"); }
    void exprArray() override { record("exprArray()"); }
    void exprPostIncrement() override { record("exprPostIncrement()"); }
    void exprPreIncrement() override { record("exprPreIncrement()"); }
    void exprPostDecrement() override { record("exprPostDecrement()"); }
    void exprPreDecrement() override { record("exprPreDecrement()"); }
    // Operators are written by name where kindName knows one, so such expected strings do not
    // depend on the numeric values of the kinds.
    void exprAssignment(int32_t kind) override { record("exprAssignment(" + kindText(kind) + ")"); }
    void exprUnary(int32_t kind) override { record("exprUnary(" + kindText(kind) + ")"); }
    void exprBinary(int32_t kind) override { record("exprBinary(" + kindText(kind) + ")"); }
    void exprInlineIf() override { record("exprInlineIf()"); }
    void exprComma() override { record("exprComma()"); }
    void exprDot(const char* name) override { record(std::string("exprDot(") + name + ")"); }
    void exprDeadlock() override { record("exprDeadlock()"); }
    void exprForAllBegin(const char* name) override { record(std::string("exprForAllBegin(") + name + ")"); }
    void exprForAllEnd(const char* name) override { record(std::string("exprForAllEnd(") + name + ")"); }
    void exprExistsBegin(const char* name) override { record(std::string("exprExistsBegin(") + name + ")"); }
    void exprExistsEnd(const char* name) override { record(std::string("exprExistsEnd(") + name + ")"); }
    void exprSumBegin(const char* name) override { record(std::string("exprSumBegin(") + name + ")"); }
    void exprSumEnd(const char* name) override { record(std::string("exprSumEnd(") + name + ")"); }
    void exprBuiltinFunction1(int32_t kind) override { record("exprBuiltinFunction1(" + kindText(kind) + ")"); }
    void exprBuiltinFunction2(int32_t kind) override { record("exprBuiltinFunction2(" + kindText(kind) + ")"); }
    void exprBuiltinFunction3(int32_t kind) override { record("exprBuiltinFunction3(" + kindText(kind) + ")"); }
    // AbstractBuilder leaves this and exprMitlBox pure, so both are needed before the class can be
    // instantiated. The bounds are plain numbers, lower first.
    void exprMitlDiamond(int32_t lower, int32_t upper) override
    {
        record("exprMitlDiamond(" + num(lower) + "," + num(upper) + ")");
    }
    void exprMitlBox(int32_t lower, int32_t upper) override
    {
        record("exprMitlBox(" + num(lower) + "," + num(upper) + ")");
    }

    // Dynamic templates.
    void exprSpawn(int32_t arguments) override { record("exprSpawn(" + num(arguments) + ")"); }
    void exprExit() override { record("exprExit()"); }
    void exprNumOf() override { record("exprNumOf()"); }
    void exprForAllDynamicBegin(const char* name, const char* templateName) override
    {
        record(std::string("exprForAllDynamicBegin(") + name + "," + templateName + ")");
    }
    void exprForAllDynamicEnd(const char* name) override { record(std::string("exprForAllDynamicEnd(") + name + ")"); }
    void exprExistsAllDynamicBegin(const char* name, const char* templateName) override
    {
        record(std::string("exprExistsAllDynamicBegin(") + name + "," + templateName + ")");
    }
    void exprExistsAllDynamicEnd(const char* name) override
    {
        record(std::string("exprExistsAllDynamicEnd(") + name + ")");
    }
    void exprSumDynamicBegin(const char* name, const char* templateName) override
    {
        record(std::string("exprSumDynamicBegin(") + name + "," + templateName + ")");
    }
    void exprSumDynamicEnd(const char* name) override { record(std::string("exprSumDynamicEnd(") + name + ")"); }
    void exprForeachDynamicBegin(const char* name, const char* templateName) override
    {
        record(std::string("exprForeachDynamicBegin(") + name + "," + templateName + ")");
    }
    void exprForeachDynamicEnd(const char* name) override
    {
        record(std::string("exprForeachDynamicEnd(") + name + ")");
    }

    // Templates, locations and edges.
    void lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType,
                      const std::string& chartMode) override
    {
        // Chart type and mode are written even when empty, so the commas stay in place: two empty
        // strings give "lscProcBegin(A,0,,)".
        record(std::string("lscProcBegin(") + name + "," + (isAutomaton ? "1" : "0") + "," + chartType + "," +
               chartMode + ")");
    }
    void procEnd() override { record("procEnd()"); }
    void procState(const char* name, bool hasInvariant, bool hasRate) override
    {
        // Two flags in a fixed order, invariant and then rate: "procState(L,1,0)" has an invariant
        // but no rate.
        record(std::string("procState(") + name + "," + (hasInvariant ? "1" : "0") + "," + (hasRate ? "1" : "0") +
               ")");
    }
    void procStateCommit(const char* name) override { record(std::string("procStateCommit(") + name + ")"); }
    void procStateUrgent(const char* name) override { record(std::string("procStateUrgent(") + name + ")"); }
    void procStateInit(const char* name) override { record(std::string("procStateInit(") + name + ")"); }
    void procBranchpoint(const char* name) override { record(std::string("procBranchpoint(") + name + ")"); }
    void procEdgeBegin(const char* source, const char* target, bool controllable, const char* action) override
    {
        // Source, target, flag and action are joined by commas, for example
        // "procEdgeBegin(A,B,1,a)" for a controllable edge. The action is appended like the names
        // and must not be null.
        record(std::string("procEdgeBegin(") + source + "," + target + "," + (controllable ? "1" : "0") + "," +
               action + ")");
    }
    void procEdgeEnd(const char* source, const char* target) override
    {
        record(std::string("procEdgeEnd(") + source + "," + target + ")");
    }
    void procSelect(const char* name) override { record(std::string("procSelect(") + name + ")"); }
    // Written with num, not kindText, so an expected string needs the number here and in
    // procMessage, although the argument is called a kind.
    void procSync(int32_t kind) override { record("procSync(" + num(kind) + ")"); }
    void procMessage(int32_t kind) override { record("procMessage(" + num(kind) + ")"); }
    void instanceName(const char* name, bool hasArguments) override
    {
        record(std::string("instanceName(") + name + "," + (hasArguments ? "1" : "0") + ")");
    }
    void instanceNameBegin(const char* name) override { record(std::string("instanceNameBegin(") + name + ")"); }
    // As with declInitialieserList, the spelling is that of the base class and of the recorded
    // text.
    void instancNameEnd(const char* name, std::size_t arguments) override
    {
        record(std::string("instancNameEnd(") + name + "," + num(arguments) + ")");
    }

    // Instantiation, system line, priorities, progress and gantt charts.
    void instantiationBegin(const char* name, std::size_t parameters, const char* templateName) override
    {
        record(std::string("instantiationBegin(") + name + "," + num(parameters) + "," + templateName + ")");
    }
    void instantiationEnd(const char* name, std::size_t parameters, const char* templateName,
                          std::size_t arguments) override
    {
        // Four values in parameter order: "instantiationEnd(P,2,T,3)" stands for two parameters,
        // template name T and three arguments. The two counts are recorded as given and not
        // compared.
        record(std::string("instantiationEnd(") + name + "," + num(parameters) + "," + templateName + "," +
               num(arguments) + ")");
    }
    void process(const char* name) override { record(std::string("process(") + name + ")"); }
    void processListEnd() override { record("processListEnd()"); }
    void incProcPriority() override { record("incProcPriority()"); }
    void beginChanPriority() override { record("beginChanPriority()"); }
    // Records the character code instead of the character, so a comma gives "addChanPriority(44)"
    // and cannot be mistaken for a comma between arguments.
    void addChanPriority(char separator) override { record("addChanPriority(" + num(int(separator)) + ")"); }
    void defaultChanPriority() override { record("defaultChanPriority()"); }
    void declProgress(bool hasGuard) override { record(std::string("declProgress(") + (hasGuard ? "1" : "0") + ")"); }
    void ganttDeclStart(const char* name) override { record(std::string("ganttDeclStart(") + name + ")"); }
    void ganttDeclSelect(const char* name) override { record(std::string("ganttDeclSelect(") + name + ")"); }
    void ganttDeclEnd() override { record("ganttDeclEnd()"); }
    void ganttStart() override { record("ganttStart()"); }
    void ganttEntrySelect(const char* name) override { record(std::string("ganttEntrySelect(") + name + ")"); }
    void ganttEntryEnd() override { record("ganttEntryEnd()"); }

    // Queries.
    void property() override { record("property()"); }
    void scenario(const char* name) override { record(std::string("scenario(") + name + ")"); }
    void strategyDeclaration(const char* name) override
    {
        record(std::string("strategyDeclaration(") + name + ")");
    }
    void subjection(const char* name) override { record(std::string("subjection(") + name + ")"); }
    void imitation(const char* name) override { record(std::string("imitation(") + name + ")"); }
    void exprNary(int32_t kind, uint32_t count) override
    {
        record("exprNary(" + kindText(kind) + "," + num(count) + ")");
    }
    void exprScenario(const char* name) override { record(std::string("exprScenario(") + name + ")"); }
    void exprTernary(int32_t kind, bool firstIsTrue) override
    {
        record("exprTernary(" + kindText(kind) + "," + (firstIsTrue ? "1" : "0") + ")");
    }
    void exprProbaQualitative(int32_t path, int32_t comparison, double probability) override
    {
        // Uses the same 17 digits as exprDouble, so a probability of 0.95 is recorded as
        // 0.94999999999999996. Path and comparison go through kindText.
        std::ostringstream out;
        out.precision(17);
        out << "exprProbaQualitative(" << kindText(path) << "," << kindText(comparison) << "," << probability << ")";
        record(out.str());
    }
    void exprProbaQuantitative(int32_t path) override { record("exprProbaQuantitative(" + kindText(path) + ")"); }
    void exprProbaCompare(int32_t path1, int32_t path2) override
    {
        record("exprProbaCompare(" + kindText(path1) + "," + kindText(path2) + ")");
    }
    void exprProbaExpected(const char* aggregate) override
    {
        record(std::string("exprProbaExpected(") + aggregate + ")");
    }
    void exprSimulate(int32_t expressions, int32_t withPredicate, int32_t count) override
    {
        // Three plain numbers in parameter order; withPredicate is an int32_t and is printed as
        // given, not reduced to 1 or 0 like the bool flags.
        record("exprSimulate(" + num(expressions) + "," + num(withPredicate) + "," + num(count) + ")");
    }
    void exprMinMaxExp(int32_t quantifier, int32_t variant, int32_t path) override
    {
        // Quantifier and path are written as kinds, but variant as a plain number.
        record("exprMinMaxExp(" + kindText(quantifier) + "," + num(variant) + "," + kindText(path) + ")");
    }
    void exprLoadStrategy() override { record("exprLoadStrategy()"); }
    void exprSaveStrategy() override { record("exprSaveStrategy()"); }
    void exprMitlFormula() override { record("exprMitlFormula()"); }
    void exprMitlUntil(int32_t lower, int32_t upper) override
    {
        record("exprMitlUntil(" + num(lower) + "," + num(upper) + ")");
    }
    void exprMitlRelease(int32_t lower, int32_t upper) override
    {
        record("exprMitlRelease(" + num(lower) + "," + num(upper) + ")");
    }
    void exprMitlNext() override { record("exprMitlNext()"); }

    // Ranges leave no entry of their own, so this count still shows a setPosition call that no
    // operation or error followed.
    std::size_t setPositionCount{0};

private:
    void record(std::string text)
    {
        // "exprNar(1)" gives "exprNar". The name has to be taken before the next line moves text
        // away.
        const std::string name = text.substr(0, text.find('('));
        // Stored before either throw, so the failing operation is the last entry of log when the
        // exception leaves.
        log.push_back({std::move(text), position.start, position.end});
        if (!throwOn.empty() && name == throwOn) throw TypeException("$test_failure");
        if (!throwOtherOn.empty() && name == throwOtherOn) throw std::runtime_error(name + " failed");
    }
    template <typename T>
    static std::string num(T value)
    {
        return std::to_string(value);
    }
    static std::string kindText(int32_t kind)
    {
        const auto name = kindName(kind);
        // A kind without a name falls back to its number, so the argument is not left blank and
        // two unnamed kinds stay distinct.
        return name.empty() ? std::to_string(kind) : std::string(name);
    }
};

}  // namespace QOVA::testing
