#pragma once
// The first concrete builder and the base of all others. It owns the working
// state that the builder operations share: the expression stack and the type
// stack on which the callers leave operands (the last operand on top), the
// stack of scopes in which names are looked up (the document's global frame at
// the bottom), the current source range, and the document that receives
// errors, warnings and positions. It builds types, expressions, quantifiers,
// built-in calls, query expressions and dynamic-template expressions.
//
// Every operation that meets an error still leaves the stacks as the grammar
// expects: its operands are removed and one placeholder (a false constant or a
// void type) stands in for its result.

#include "qova/builders/abstract_builder.h"
#include "qova/document/document.h"
#include "qova/document/expression.h"
#include "qova/document/symbol.h"
#include "qova/document/type.h"
#include "qova/document/type_exception.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QOVA {

namespace expression_builder_text {
/** An expression nested deeper than the builders keep. */
inline constexpr const char* TOO_DEEP = "$Expression_is_nested_too_deeply";
/** A type nested deeper, or holding more nodes, than the builders keep. */
inline constexpr const char* TYPE_TOO_LARGE = "$Type_is_too_large";
/** A probability test against a bound outside [0, 1] (%1%: the bound as written). */
inline constexpr const char* PROBABILITY_BOUND = "Invalid probability bound %1%: a probability lies between 0 and 1";
}  // namespace expression_builder_text

/** Deepest expression tree the builders keep: room for long chains such as
 * sums over a few thousand terms, while the recursive walks over a tree (type
 * checks, printing, copying, release) stay far from the end of the stack. */
inline constexpr uint32_t maxExpressionDepth = 4000;

/** Deepest and largest type the builders keep. Typedefs let a type grow a
 * level (or double its size, with two fields of the previous type) per
 * declaration, while the walks over a type recurse once per level and visit
 * every use of a shared part. */
inline constexpr uint32_t maxTypeDepth = 1000;
inline constexpr uint64_t maxTypeNodes = 100'000;

class ExpressionBuilder : public AbstractBuilder
{
public:
    explicit ExpressionBuilder(Document& document);
    ~ExpressionBuilder() override;

    ExpressionBuilder(const ExpressionBuilder&) = delete;
    ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

    // ---- positions and errors ------------------------------------------
    void addPosition(uint32_t position, uint32_t offset, uint32_t line, const std::string& path) override;
    /** Records what() of the exception as a document error at the current range. */
    void handleError(const std::exception& error) override;
    /** Records what() of the exception as a document warning at the current range. */
    void handleWarning(const std::exception& warning) override;
    /** True when the name resolves to a type name (a symbol of kind TYPEDEF). */
    bool isType(const char* name) override;

    // ---- types (arrays and records are the statement builder's) ----------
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
    void typeScalar(int32_t prefix) override;
    void typeName(int32_t prefix, const char* name) override;

    // ---- expressions ---------------------------------------------------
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
    void exprForAllBegin(const char* name) override;
    void exprForAllEnd(const char* name) override;
    void exprExistsBegin(const char* name) override;
    void exprExistsEnd(const char* name) override;
    void exprSumBegin(const char* name) override;
    void exprSumEnd(const char* name) override;

    // ---- query expressions and built-in functions ------------------------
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
    void exprMitlDiamond(int32_t lower, int32_t upper) override;
    void exprMitlBox(int32_t lower, int32_t upper) override;

    // ---- dynamic-template expressions ------------------------------------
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

    // ---- own virtual operation -------------------------------------------
    /** Whether identifiers may name processes; false here. */
    virtual bool allowProcessReferences();

    // ---- shared operations -------------------------------------------------
    /** Looks the name up in the innermost scope and its ancestors; stores the
     * symbol in out and answers true when found, leaves out unchanged else. */
    bool resolve(const std::string& name, symbol_t& out) const;
    /** An integer constant at the current range. */
    expression_t makeConstant(int32_t value) const;
    /** The type wrapped in the prefix types the prefix bits stand for
     * (1 const, 2 urgent, 4 broadcast, 6 broadcast over urgent, 8 meta,
     * 16 hybrid; any other value leaves the type unchanged). */
    type_t applyPrefix(uint32_t prefix, type_t type) const;
    /** Removes the top count entries of the expression stack. */
    void popExpressions(uint32_t count);
    /** The expression stack (its last entry is the top). */
    std::vector<expression_t>& getExpressions() { return expressionStack; }
    const std::vector<expression_t>& getExpressions() const { return expressionStack; }
    /** The type stack (its last entry is the top). */
    const std::vector<type_t>& getTypes() const { return typeStack; }
    /** The scope stack, the global frame first, the innermost scope last. */
    const std::deque<frame_t>& getScopes() const { return scopeStack; }
    /** Pushes the frame as the new innermost scope. */
    void pushFrame(frame_t frame);
    /** Removes the innermost scope; the global frame is never removed. */
    void popFrame();
    /** Number of scopes open, the global frame included. */
    std::size_t scopeDepth() const { return scopeStack.size(); }
    /** Closes scopes (and forgets the dynamic bindings made in them) until
     * depth scopes remain; for callers that unwind after an aborted parse. */
    void truncateScopes(std::size_t depth);
    /** Sizes of the three stacks, for callers that must undo an aborted parse. */
    struct Depths
    {
        std::size_t expressions{0};
        std::size_t types{0};
        std::size_t scopes{1};
    };
    /** The current sizes of the expression, type and scope stacks. */
    Depths depths() const { return {expressionStack.size(), typeStack.size(), scopeStack.size()}; }
    /** Drops what was pushed above the given sizes (entries below them are
     * kept; a stack already smaller is left alone) and closes the scopes
     * opened since, with their dynamic bindings. */
    void restoreDepths(const Depths& depths);
    /** The process variables bound by quantifiers over dynamic templates. */
    const std::map<std::string, frame_t>& getDynamicFrames() const { return dynamicFrames; }

    /** True for the MITL kinds MITL_FORMULA (191) to MITL_FORALL (199). */
    static bool isMitlFormula(const expression_t& expression);
    /** MITL_ATOM over the expression, with no position and no type. */
    static expression_t makeMitlAtom(const expression_t& expression);
    /** The expression unchanged when it is an MITL formula, else its atom. */
    static expression_t liftToMitl(const expression_t& expression);

    /** SCENARIO_BOUNDS (the leads-to of a scenario) from the observer process
     * being in its location "lmin" to its being in "lmax"; the observer is
     * the process named by the document's observerName. Leaves the stacks
     * alone. */
    expression_t makeLminLmaxExpression();

    /** The model the builder fills. */
    Document& getDocument() { return document; }

protected:
    // ---- stack helpers for this builder and the ones derived from it ------
    // They check the depth and throw Bug on underflow (a fault of the caller,
    // never reached from well-formed grammar input).

    /** Throws Bug unless the expression stack holds at least count entries. */
    void requireExpressions(std::size_t count) const;
    /** Throws Bug unless the type stack holds at least count entries. */
    void requireTypes(std::size_t count) const;
    /** Pushes an expression; one nested deeper than the builder keeps is
     * reported and replaced as limitDepth does. */
    void pushExpression(expression_t expression);
    /** Removes and answers the top expression. */
    expression_t popExpression();
    /** The top expression (writable handle), bounded by limitDepth first:
     * operations that change the top in place deepen it one level. */
    expression_t& topExpression();
    /** Replaces an expression nested deeper than maxExpressionDepth by a
     * false constant and reports it. Left-associative chains (a + b + ...,
     * a[0][0]..., i++++...) grow trees without growing the parser stack, and
     * every later walk over a tree recurses once per level. A chain that goes
     * on growing over that constant and passes the limit again is the same
     * expression: it is cut again but not reported again. */
    void limitDepth(expression_t& expression);
    /** The expression depth places below the top (0 is the top). */
    expression_t& expressionAt(std::size_t depth);
    /** Pushes a type; one deeper or larger than the builder keeps is
     * reported and replaced as limitSize does. */
    void pushType(type_t type);
    /** Removes and answers the top type. */
    type_t popType();
    /** The top type (writable handle), bounded by limitSize first. */
    type_t& topType();
    /** Replaces a type deeper than maxTypeDepth or with more nodes than
     * maxTypeNodes by a void type and reports it. */
    void limitSize(type_t& type);
    /** The innermost scope. */
    const frame_t& innermostFrame() const { return scopeStack.back(); }
    /** Hands a TypeException with the text to handleError and goes on. */
    void report(const std::string& text);
    /** Removes count operands and pushes a false constant in their place, so
     * that a failing operation leaves the stack as its success would. */
    void replaceByPlaceholder(std::size_t count);
    /** The model text of an expression for a message; never throws. */
    static std::string textOf(const expression_t& expression);
    /** A false constant at the current range (what exprFalse pushes). */
    expression_t makeFalse() const;
    /** True when the symbol's declared object is a variable record (a
     * variable_t): symbols of functions, type names, templates, instances,
     * processes, locations and branch points carry other records (or none). */
    static bool denotesVariable(const symbol_t& symbol);

    std::vector<expression_t> expressionStack;
    std::vector<type_t> typeStack;
    std::deque<frame_t> scopeStack;
    Document& document;
    /** The template whose body is being read; null outside templates. The
     * document builder sets and clears it. */
    template_t* currentTemplate{nullptr};
    /** Number of scalar sets made so far; names them "#scalarset" n. */
    int32_t scalarSetCount{0};
    /** Process variable name -> frame of its dynamic template. */
    std::map<std::string, frame_t> dynamicFrames;

private:
    /** What a dynamic quantifier's Begin found for its name, so that its End
     * restores an outer binding of the same name instead of erasing it. */
    struct DynamicBinding
    {
        std::string name;
        bool hadEntry{false};
        frame_t previous;
        std::size_t scopeDepth{0};  ///< scope stack size after the Begin opened its scope
    };

    void dynamicBegin(const char* name, const char* templateName);
    /** Builds kind(identifier, template, body) over the two top entries and
     * closes the quantifier's scope and binding. */
    void dynamicEnd(int32_t kind, type_t type, expression_t body);
    /** Closes the innermost dynamic quantifier binding, restoring what its
     * name meant before. */
    void closeDynamicBinding();
    /** exprDot on a process variable. */
    void dotProcessVariable(const char* name);
    /** Adds the symbols the bound depends on to the current template's
     * restricted symbols. */
    void restrictDependencies(const expression_t& bound);

    std::vector<DynamicBinding> dynamicBindings;
    /** The constants that stand for reported too-deep expressions. */
    std::set<expression_t> tooDeepPlaceholders;
};

}  // namespace QOVA
