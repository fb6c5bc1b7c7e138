/*
 * Declares the abstract interface between the readers of a model and whatever is built from it,
 * together with the prefix and synchronisation codes passed through it. Data travels by order of
 * calls: an operand or type is reported first, and a later operation consumes it, so int[0,5]
 * arrives as exprNar(0), exprNar(5), typeBoundedInt(0). In the shown builders the intermediate
 * results wait on separate expression and type stacks, and counts passed as arguments say how many
 * of them belong together. The position set last applies to the operations that follow.
 */
#pragma once
// The callback interface through which the grammar, the lexer and the XML
// model reader report what they read. The parser builds nothing itself: it
// calls these operations in source order, and the object behind the interface
// decides what is built (a document, a query, a single expression).
//
// The operations are declared in a fixed order (the order of the groups
// below, each group in row order) because derived builders outside this
// library rely on the layout staying put; add new operations only after the
// last one.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

/** Raised by an operation that a builder does not implement. It is not a
 * model error: the grammar does not turn it into a document error, it ends
 * the parse and the load. */
class NotSupportedException : public std::exception
{
public:
    // Null becomes an empty text, because constructing a std::string from a null pointer is
    // undefined.
    explicit NotSupportedException(const char* text): message(text != nullptr ? text : "") {}
    // Takes the text by value and moves it, so a temporary message is not copied again.
    explicit NotSupportedException(std::string text): message(std::move(text)) {}
    // The pointer leads into the member string, so it is valid only as long as this exception
    // object lives.
    const char* what() const noexcept override { return message.c_str(); }

private:
    // An owned copy, so the text passed in need not outlive the throw.
    std::string message;
};

/** Declaration prefix bits passed with the type operations. */
namespace prefix {
// No bit set: the type is used as written, though a plain int still gets its default range from
// typeInt.
inline constexpr int32_t NONE = 0;
// typeInt and typeString compare the whole prefix with 1 and do not mask this bit.
inline constexpr int32_t CONST = 1;
inline constexpr int32_t URGENT = 2;
inline constexpr int32_t BROADCAST = 4;
// The two bits together, 2 + 4 = 6. For a channel both wrappers appear, as
// BROADCAST(URGENT(CHANNEL)).
inline constexpr int32_t URGENT_BROADCAST = 6;
inline constexpr int32_t META = 8;
// The values are powers of two, apart from the combined one, so a further prefix would need a bit
// of its own, 32 being the next.
inline constexpr int32_t HYBRID = 16;
}  // namespace prefix

/** Synchronisation kinds of procSync and procMessage(kind). */
namespace sync_kind {
// These are plain codes and not bits: they exclude one another and must not be combined.
inline constexpr int32_t RECEIVE = 0;  ///< channel followed by "?"
inline constexpr int32_t SEND = 1;     ///< channel followed by "!"
inline constexpr int32_t CSP = 2;      ///< channel alone
}  // namespace sync_kind

// Every operation is pure virtual, so a concrete builder has to implement or inherit all of them,
// and a new operation stops each concrete builder from compiling until it does. Reordering
// compiles without complaint, but moves the virtual table slots that separately built derived
// classes were compiled against.
class ParserBuilder
{
public:
    /** Names of chart templates, entered by the XML reader before it reports
     * such a template. */
    std::vector<std::string> lscTemplateNames;

    // Virtual, so that a builder may be destroyed through a pointer to this interface.
    virtual ~ParserBuilder() = default;

    // ---- positions and errors ------------------------------------------
    virtual void addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path) = 0;
    // Has to come before the operation it describes, since types, symbols and errors take the
    // current range. The range is half open for typeStruct, which tests a field's start against
    // start <= field < end.
    virtual void setPosition(uint32_t start, uint32_t end) = 0;
    // Takes the standard base class, so the caller can hand on what it caught without knowing the
    // exact class.
    virtual void handleError(const std::exception& error) = 0;
    virtual void handleWarning(const std::exception& warning) = 0;
    // The one operation that returns a value: the reader needs the answer while it is reading, so
    // it can depend on the declarations reported up to that point.
    virtual bool isType(const char* name) = 0;

    // ---- types ---------------------------------------------------------
    virtual void typeDuplicate() = 0;
    // Drops the top type, for instance the copy that typeDuplicate left for a declaration.
    virtual void typePop() = 0;
    virtual void typeBool(int32_t prefix) = 0;
    // Without the constant prefix the result is bounded to -32768 to 32767, not an unlimited
    // integer.
    virtual void typeInt(int32_t prefix) = 0;
    // Any prefix other than 1 is an error in the expression builder, which still leaves a void
    // type behind.
    virtual void typeString(int32_t prefix) = 0;
    virtual void typeDouble(int32_t prefix) = 0;
    // Expects two expressions, the lower bound reported before the upper.
    virtual void typeBoundedInt(int32_t prefix) = 0;
    virtual void typeChannel(int32_t prefix) = 0;
    virtual void typeClock(int32_t prefix) = 0;
    // Takes no prefix, unlike the other basic types.
    virtual void typeVoid() = 0;
    // Expects the size as an expression. The argument counts the types lying above the element
    // type: with INT and one more type above it on the stack, 1 selects INT and 0 the upper one.
    virtual void typeArrayOfSize(uint32_t pending) = 0;
    // Here the index type is itself on the type stack and counts as one of the entries above the
    // element, so 1 selects the type directly beneath it.
    virtual void typeArrayOfType(uint32_t pending) = 0;
    // Expects one expression, the number of elements; the resulting range runs from 0 to that
    // number minus one.
    virtual void typeScalar(int32_t prefix) = 0;
    virtual void typeName(int32_t prefix, const char* name) = 0;
    // Closes the fields reported last, as many as the count says. Nested structs work because the
    // inner one is closed before the outer goes on. A count of zero also stands for a body that
    // failed to parse.
    virtual void typeStruct(int32_t prefix, uint32_t fields) = 0;
    // Consumes the top type, so a list of fields sharing one written type needs that type
    // duplicated beforehand.
    virtual void structField(const char* name) = 0;

    // ---- declarations --------------------------------------------------
    virtual void declTypeDef(const char* name) = 0;
    // With the flag set, the initialiser must be the top expression; the type is consumed in
    // either case.
    virtual void declVar(const char* name, bool hasInitialiser) = 0;
    // Replaces the given number of expressions by a single list expression, so nested lists are
    // reported from the inside out.
    virtual void declInitialieserList(uint32_t count) = 0;
    // Names the expression reported last, and therefore has to come after that value and before
    // the list is closed.
    virtual void declFieldInit(const char* name) = 0;
    virtual void declProgress(bool hasGuard) = 0;
    virtual void ganttDeclStart(const char* name) = 0;
    virtual void ganttDeclSelect(const char* name) = 0;
    virtual void ganttDeclEnd() = 0;
    virtual void ganttStart() = 0;
    virtual void ganttEntrySelect(const char* name) = 0;
    virtual void ganttEntryEnd() = 0;
    // Consumes the top type like a variable does, but the symbol is collected in a separate
    // parameter frame.
    virtual void declParameter(const char* name, bool isReference) = 0;
    virtual void declFuncBegin(const char* name) = 0;
    virtual void declFuncEnd() = 0;
    virtual void dynamicLoad(const char* text) = 0;
    virtual void declExternalFunc(const char* name, const char* alias) = 0;

    // ---- templates, locations and edges --------------------------------
    virtual void lscProcBegin(const char* name, bool isAutomaton, const std::string& chartType,
                              const std::string& chartMode) = 0;
    virtual void procEnd() = 0;
    virtual void procState(const char* name, bool hasInvariant, bool hasExponentialRate) = 0;
    virtual void procStateCommit(const char* name) = 0;
    virtual void procStateUrgent(const char* name) = 0;
    virtual void procStateInit(const char* name) = 0;
    virtual void procEdgeBegin(const char* source, const char* target, bool controllable, const char* action) = 0;
    // The endpoint names are passed again, so an implementation need not keep them from the
    // opening call.
    virtual void procEdgeEnd(const char* source, const char* target) = 0;
    virtual void procSelect(const char* name) = 0;
    virtual void procGuard() = 0;
    // Expects one of the sync_kind codes.
    virtual void procSync(int32_t kind) = 0;
    virtual void procUpdate() = 0;
    virtual void procProb() = 0;
    virtual void procBranchpoint(const char* name) = 0;

    // ---- chart elements ------------------------------------------------
    virtual void procInstanceLine() = 0;
    virtual void instanceName(const char* name, bool hasArguments) = 0;
    virtual void instanceNameBegin(const char* templateName) = 0;
    virtual void instancNameEnd(const char* templateName, std::size_t arguments) = 0;
    // Overloaded with the form below, as are procCondition and procLscUpdate. A derived class that
    // declares just one of the two hides the other for calls made through its own type, so both
    // should be overridden or brought in with a using declaration.
    virtual void procMessage(const char* source, const char* target, int32_t yLocation, bool inPrechart) = 0;
    virtual void procMessage(int32_t kind) = 0;
    virtual void procCondition(const std::vector<std::string>& anchors, int32_t yLocation, bool inPrechart,
                               bool hot) = 0;
    virtual void procCondition() = 0;
    virtual void procLscUpdate(const char* anchor, int32_t yLocation, bool inPrechart) = 0;
    virtual void procLscUpdate() = 0;
    virtual void hasPrechart(bool value) = 0;

    // ---- statements ----------------------------------------------------
    virtual void blockBegin() = 0;
    virtual void blockEnd() = 0;
    virtual void emptyStatement() = 0;
    virtual void forBegin() = 0;
    virtual void forEnd() = 0;
    virtual void iterationBegin(const char* name) = 0;
    virtual void iterationEnd(const char* name) = 0;
    virtual void whileBegin() = 0;
    virtual void whileEnd() = 0;
    virtual void doWhileBegin() = 0;
    virtual void doWhileEnd() = 0;
    virtual void ifBegin() = 0;
    virtual void ifCondition() = 0;
    virtual void ifThen() = 0;
    virtual void ifThenElse(bool hasElse) = 0;
    virtual void breakStatement() = 0;
    virtual void continueStatement() = 0;
    virtual void switchStatement() = 0;
    virtual void switchEnd() = 0;
    virtual void caseBegin() = 0;
    virtual void caseEnd() = 0;
    virtual void defaultBegin() = 0;
    virtual void defaultEnd() = 0;
    virtual void exprStatement() = 0;
    virtual void returnStatement(bool hasValue) = 0;
    virtual void assertStatement() = 0;

    // ---- expressions ---------------------------------------------------
    virtual void exprFalse() = 0;
    virtual void exprTrue() = 0;
    virtual void exprDouble(double value) = 0;
    virtual void exprString(const char* text) = 0;
    virtual void exprId(const char* name) = 0;
    virtual void exprLocation() = 0;
    // The value may be negative: the lower bound of int[-1,5] arrives as exprNar(-1).
    virtual void exprNar(int32_t value) = 0;
    virtual void exprCallBegin() = 0;
    // The called function is reported as an expression before its arguments, and the count leaves
    // it out: f() is exprId("f") followed by a count of 0.
    virtual void exprCallEnd(uint32_t arguments) = 0;
    virtual void exprArray() = 0;
    virtual void exprPostIncrement() = 0;
    virtual void exprPreIncrement() = 0;
    virtual void exprPostDecrement() = 0;
    virtual void exprPreDecrement() = 0;
    virtual void exprAssignment(int32_t kind) = 0;
    virtual void exprUnary(int32_t kind) = 0;
    // The left operand is reported first: 4, then 1, then MINUS gives 4 - 1. Kinds travel as
    // int32_t, which keeps this header free of the expression headers.
    virtual void exprBinary(int32_t kind) = 0;
    virtual void exprNary(int32_t kind, uint32_t count) = 0;
    virtual void exprScenario(const char* name) = 0;
    virtual void exprTernary(int32_t kind, bool firstIsTrue) = 0;
    virtual void exprInlineIf() = 0;
    virtual void exprComma() = 0;
    virtual void exprDot(const char* name) = 0;
    virtual void exprDeadlock() = 0;
    virtual void exprForAllBegin(const char* name) = 0;
    virtual void exprForAllEnd(const char* name) = 0;
    virtual void exprExistsBegin(const char* name) = 0;
    virtual void exprExistsEnd(const char* name) = 0;
    virtual void exprSumBegin(const char* name) = 0;
    virtual void exprSumEnd(const char* name) = 0;

    // ---- query expressions and built-in functions ------------------------
    virtual void exprProbaQualitative(int32_t pathType, int32_t comparison, double probability) = 0;
    virtual void exprProbaQuantitative(int32_t pathType) = 0;
    virtual void exprProbaCompare(int32_t pathType1, int32_t pathType2) = 0;
    virtual void exprProbaExpected(const char* aggregate) = 0;
    virtual void exprSimulate(int32_t expressions, int32_t withPredicate, int32_t count) = 0;
    virtual void exprBuiltinFunction1(int32_t kind) = 0;
    virtual void exprBuiltinFunction2(int32_t kind) = 0;
    virtual void exprBuiltinFunction3(int32_t kind) = 0;
    virtual void exprMinMaxExp(int32_t quantifier, int32_t variant, int32_t pathType) = 0;
    virtual void exprLoadStrategy() = 0;
    virtual void exprSaveStrategy() = 0;
    virtual void exprMitlFormula() = 0;
    virtual void exprMitlUntil(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlRelease(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlDisj() = 0;
    virtual void exprMitlConj() = 0;
    virtual void exprMitlNext() = 0;
    virtual void exprMitlAtom() = 0;
    virtual void exprMitlDiamond(int32_t lower, int32_t upper) = 0;
    virtual void exprMitlBox(int32_t lower, int32_t upper) = 0;
    /** An optimisation query; no builder of the model library gives it a meaning. */
    virtual void exprOptimize() = 0;

    // ---- system line and completion --------------------------------------
    virtual void instantiationBegin(const char* name, std::size_t parameters, const char* templateName) = 0;
    // The number of arguments is passed only here, since they are reported after the opening call.
    virtual void instantiationEnd(const char* name, std::size_t parameters, const char* templateName,
                                  std::size_t arguments) = 0;
    virtual void process(const char* name) = 0;
    virtual void processListEnd() = 0;
    virtual void done() = 0;
    virtual void expectationComment(const char* text) = 0;

    // ---- queries -------------------------------------------------------
    virtual void property() = 0;
    virtual void scenario(const char* name) = 0;
    virtual void parse(const char* text) = 0;
    virtual void strategyDeclaration(const char* name) = 0;
    virtual void subjection(const char* name) = 0;
    virtual void imitation(const char* name) = 0;

    // ---- system declarations -------------------------------------------
    virtual void beforeUpdate() = 0;
    virtual void afterUpdate() = 0;
    virtual void beginChanPriority() = 0;
    virtual void addChanPriority(char separator) = 0;
    virtual void defaultChanPriority() = 0;
    virtual void incProcPriority() = 0;
    virtual void procPriority(const std::string& name) = 0;
    virtual void declDynamicTemplate(const std::string& name) = 0;

    // ---- dynamic-template expressions ------------------------------------
    virtual void exprSpawn(int32_t arguments) = 0;
    virtual void exprExit() = 0;
    virtual void exprNumOf() = 0;
    virtual void exprForAllDynamicBegin(const char* name, const char* templateName) = 0;
    // The template name was given at the start and is not repeated, so an implementation that
    // needs it here must keep it.
    virtual void exprForAllDynamicEnd(const char* name) = 0;
    virtual void exprExistsAllDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprExistsAllDynamicEnd(const char* name) = 0;
    virtual void exprSumDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprSumDynamicEnd(const char* name) = 0;
    virtual void exprForeachDynamicBegin(const char* name, const char* templateName) = 0;
    virtual void exprForeachDynamicEnd(const char* name) = 0;
    /** MITL quantifiers over dynamic instances; no builder of the model
     * library implements them. */
    virtual void exprMITLDynamicForAllBegin(const char* name, const char* templateName) = 0;
    virtual void exprMITLDynamicForAllEnd(const char* name) = 0;
    virtual void exprMITLDynamicExistsBegin(const char* name, const char* templateName) = 0;
    virtual void exprMITLDynamicExistsEnd(const char* name) = 0;
    virtual void exprDynamicProcessExpr(int32_t kind) = 0;

    // ---- document queries and model options ------------------------------
    virtual void modelOption(const char* key, const char* value) = 0;
    virtual void queryBegin() = 0;
    virtual void queryFormula(const char* formula, const char* location) = 0;
    virtual void queryComment(const char* text) = 0;
    virtual void queryOption(const char* key, const char* value) = 0;
    virtual void expectationBegin() = 0;
    virtual void expectationEnd() = 0;
    // All three parts are passed as text, which leaves any conversion to the implementation.
    virtual void expectationValue(const char* outcome, const char* type, const char* value) = 0;
    virtual void expectResource(const char* name, const char* value, const char* unit) = 0;
    virtual void queryResultsBegin() = 0;
    virtual void queryResultsEnd() = 0;
    // The last slot in the layout; new operations go after it.
    virtual void queryEnd() = 0;
};

}  // namespace QOVA
