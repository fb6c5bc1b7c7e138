#pragma once
// The semantic pass over a parsed document: it types every expression of
// declarations, templates, edges, chart elements, processes, instances and
// queries, rewrites initialisers and invariants into their checked form,
// records facts that later stages read as document flags, and reports every
// fault as a positioned error or warning with the context "(typechecking)".
// Faults never throw: each check reports and the walk goes on.
//
// The class is implemented across several files of this folder:
//   type_checker.cpp        construction, walk hooks, reporting
//   type_relations.cpp      equivalence, assignability, lvalues, parameters
//   compile_time_values.cpp computability and fixed references
//   expression_typing.cpp   checkExpression frame and the type predicates
//   operator_typing.cpp     operators, comparisons, inline if, comma
//   assignment_typing.cpp   assignments, subscripts, calls, dynamic processes
//   builtin_typing.cpp      built-in functions, quantifiers, sums
//   query_typing.cpp        query expression kinds and their operand checks
//   declaration_checks.cpp, process_checks.cpp, io_checks.cpp,
//   location_checks.cpp, edge_checks.cpp, system_checks.cpp,
//   statement_checks.cpp, chart_checks.cpp   declaration/element checks
//   property_checks.cpp     checkProperty and observation constraints

#include <cstdint>
#include <string>

#include "qova/checking/compile_time_values.h"
#include "qova/document/document.h"
#include "qova/document/statement.h"
#include "qova/document/statement_visitor.h"
#include "qova/document/system_visitor.h"

namespace QOVA {

/** Kind 209: the type of a sum over dynamic processes whose body is an
 * invariant or a guard (the document names the number DYNAMIC_SUM_TYPE). */
inline constexpr kind_t DYNAMIC_GUARD_SUM = DYNAMIC_SUM_TYPE;

/** The context text of every error and warning of the type checker. */
inline constexpr const char* typecheckingContext = "(typechecking)";

/** The primitive type of the kind at no position: the types the checker gives to what it types. */
inline type_t primitive(kind_t kind) { return type_t::createPrimitive(kind, position_t::unknown()); }

// ---- type classes of expressions (implemented in expression_typing.cpp) ----
bool isIntegral(const expression_t& e);
bool isInvariant(const expression_t& e);
/** isInvariant, or the type is INVARIANT_WITH_RATE (looking through prefixes). */
bool isInvariantWithRate(const expression_t& e);
bool isGuard(const expression_t& e);
bool isConstraint(const expression_t& e);
bool isFormula(const expression_t& e);
/** Base kind INT (BOOL is not enough). */
bool isInteger(const expression_t& e);
bool isCost(const expression_t& e);
bool isClock(const expression_t& e);
bool isDiff(const expression_t& e);
bool isVoid(const expression_t& e);
bool isIntOrDouble(const expression_t& e);
/** DOUBLE, clock or clock difference. */
bool isDoubleValued(const expression_t& e);
/** Double-valued or integral. */
bool isNumber(const expression_t& e);
/** The node itself is a CONSTANT and its type has base kind INT. */
bool isIntConstant(const expression_t& e);
/** Clock, int, double, string, bool, scalar, cost, arrays and records of them. */
bool isValueType(const type_t& t);

// ---- strict clock bounds (implemented in edge_checks.cpp) ----
bool hasStrictLowerBound(const expression_t& e);
bool hasStrictUpperBound(const expression_t& e);

// ---- queries (implemented in property_checks.cpp) ----
/** The expression or a sub-expression at any depth is MITL_EXISTS or MITL_FORALL. */
bool containsMitlQuantifier(const expression_t& e);

class TypeChecker : public SystemVisitor, public AbstractStatementVisitor
{
public:
    /** Fills the compile-time set from the whole document, then types the
     * before-update and after-update expressions. */
    explicit TypeChecker(Document& document, bool refinementWarnings = false);
    ~TypeChecker() override;
    TypeChecker(const TypeChecker&) = delete;
    TypeChecker& operator=(const TypeChecker&) = delete;

    // ---- walk of the document (SystemVisitor) ----
    void visitSystemAfter(Document* document) override;          // system_checks.cpp
    void visitVariable(variable_t& variable) override;           // declaration_checks.cpp
    bool visitTemplateBefore(template_t& templ) override;        // type_checker.cpp
    void visitTemplateAfter(template_t& templ) override;         // type_checker.cpp
    void visitLocation(location_t& location) override;           // location_checks.cpp
    void visitEdge(edge_t& edge) override;                       // edge_checks.cpp
    void visitInstance(instance_t& instance) override;           // process_checks.cpp
    void visitProcess(instance_t& process) override;             // process_checks.cpp
    void visitFunction(function_t& function) override;           // process_checks.cpp
    void visitIODecl(iodecl_t& decl) override;                   // io_checks.cpp
    void visitProgressMeasure(progress_t& progress) override;    // chart_checks.cpp
    void visitGanttChart(gantt_t& gantt) override;               // chart_checks.cpp
    void visitInstanceLine(instanceLine_t& line) override;       // type_checker.cpp
    void visitMessage(message_t& message) override;              // chart_checks.cpp
    void visitCondition(condition_t& condition) override;        // chart_checks.cpp
    void visitUpdate(update_t& update) override;                 // chart_checks.cpp

    /** Checks one query; every finding is a document error. */
    virtual void checkProperty(expression_t query);              // property_checks.cpp
    /** Types an expression that must denote a clock. */
    virtual void checkClockReference(expression_t expr);         // system_checks.cpp

    // ---- statements of function bodies (StatementVisitor) ----
    int32_t visitEmptyStatement(EmptyStatement* stat) override;             // type_checker.cpp
    int32_t visitExprStatement(ExprStatement* stat) override;               // statement_checks.cpp
    int32_t visitAssertStatement(AssertStatement* stat) override;           // statement_checks.cpp
    int32_t visitForStatement(ForStatement* stat) override;                 // statement_checks.cpp
    int32_t visitIterationStatement(IterationStatement* stat) override;     // statement_checks.cpp
    int32_t visitWhileStatement(WhileStatement* stat) override;             // statement_checks.cpp
    int32_t visitDoWhileStatement(DoWhileStatement* stat) override;         // statement_checks.cpp
    int32_t visitBlockStatement(BlockStatement* stat) override;             // statement_checks.cpp
    int32_t visitIfStatement(IfStatement* stat) override;                   // statement_checks.cpp
    int32_t visitReturnStatement(ReturnStatement* stat) override;           // statement_checks.cpp

    // ---- reporting (type_checker.cpp) ----
    void handleError(const type_t& type, const std::string& message);
    void handleError(const expression_t& expr, const std::string& message);
    void handleWarning(const expression_t& expr, const std::string& message);

    // ---- expression typing (expression_typing.cpp and the *_typing.cpp files) ----
    /** Types the expression and all its sub-expressions; false when a fault
     * was reported for it or below it. An empty expression is well typed. */
    bool checkExpression(expression_t expr);
    /** Reports "$Incompatible_argument" at the argument when parameterAccepts refuses. */
    bool checkParameterCompatible(const type_t& parameter, const expression_t& argument);

    // ---- operand checks of query expressions (query_typing.cpp) ----
    bool checkNrOfRuns(const expression_t& e);
    bool checkBoundValue(const expression_t& e);
    bool checkBoundKind(const expression_t& e);
    bool checkPredicate(const expression_t& e);
    bool checkProbabilityBound(const expression_t& e);
    bool checkGoalOperand(kind_t queryKind, const expression_t& e);
    bool checkPathQuantifier(const expression_t& e);
    bool checkAggregationOperator(const expression_t& e);
    bool checkValueExpression(const expression_t& e);

    // ---- rules of checkExpression by group of kinds. Each answers false after
    // reporting a failure; otherwise it leaves the result type in `result`
    // (an empty result makes checkExpression report "$Type_error").
    bool typeOperatorExpression(const expression_t& e, type_t& result);    // operator_typing.cpp
    bool typeAssignmentExpression(const expression_t& e, type_t& result);  // assignment_typing.cpp
    bool typeBuiltinExpression(const expression_t& e, type_t& result);     // builtin_typing.cpp
    bool typeQueryExpression(const expression_t& e, type_t& result);       // query_typing.cpp
    /** Argument checks of FUNCALL and FUNCALL_EXT (the node keeps its type). */
    bool checkCallArguments(const expression_t& e);                         // assignment_typing.cpp

    // ---- type relations (type_relations.cpp) ----
    bool typesEquivalent(const type_t& a, const type_t& b) const;
    bool scalarTypesMatch(const type_t& a, const type_t& b) const;
    bool canAssign(const type_t& target, const type_t& value, bool initialiser) const;
    bool branchTypesCompatible(const type_t& a, const type_t& b) const;
    bool equalityComparable(const type_t& a, const type_t& b) const;
    bool isWritableLValue(const expression_t& expr) const;
    bool parameterAccepts(const type_t& parameter, const expression_t& argument) const;
    /** Warns "$Expression_does_not_have_any_effect" at the part without effect (an effect writes
     * a variable, or starts or ends a dynamic process: `spawn D(4)`, `exit()`). */
    void warnIfWithoutEffect(const expression_t& expr);

    // ---- compile-time values (compile_time_values.cpp) ----
    bool computableAtCompileTime(const expression_t& expr) const;
    bool isFixedReference(const expression_t& expr) const;

    // ---- declarations (declaration_checks.cpp) ----
    void checkDeclaredType(const type_t& type, bool inConstOrMeta, bool inRecord);
    expression_t matchInitialiser(const type_t& type, const expression_t& init);

    // ---- processes, instances, functions (process_checks.cpp) ----
    bool hasDefaultIntRange(const type_t& type) const;
    bool returnTypeAllowed(const type_t& type) const;
    bool checkNoDynamicConstructs(Statement* statement);

    // ---- edges (edge_checks.cpp) ----
    /** True when the expression may serve as an update. */
    bool checkAssignmentExpression(expression_t expr);

    // ---- statements (statement_checks.cpp) ----
    /** Integral or constraint class; else "$Boolean_expected". Assumes typed. */
    bool checkCondition(const expression_t& expr);

    // ---- queries (property_checks.cpp) ----
    void checkObservationConstraints(const expression_t& expr);

    // ---- members implemented by tc-decl ----
    // ---- end tc-decl ----

    // ---- members implemented by tc-query ----
    // ---- end tc-query ----

    // Members, in this order.
    Document* document;                                   ///< not owned
    CompileTimeComputableValues compileTimeComputableValues;
    function_t* currentFunction{nullptr};                 ///< set while a body is checked
    bool refinementWarnings;
    int32_t syncStyle{0};                                 ///< 0 none, 1 IO, 2 CSP, -1 mixed
    template_t* currentTemplate{nullptr};                 ///< set while a template is walked
};

}  // namespace QOVA
