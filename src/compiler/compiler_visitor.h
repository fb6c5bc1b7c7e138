#pragma once
// CompilerVisitor: the model compiler. It turns one type-checked QOVA::Document
// into the run-time network System and compiles every guard, invariant, update,
// rate, probability and function body of the model into one bytecode Program.
// It also turns query expressions into engine Expression objects.
//
// One class, implemented in several files of this folder:
//   compiler_visitor.cpp     construction, scopes, constants, variable access
//   compile_system.cpp       compileSystem, channel priorities, progress measures, flags
//   declare_variable.cpp     declareVariable and the state layout
//   layout_dump.cpp          the compile-only layout dump
//   compile_process.cpp      processes, locations, edges
//   select_expansion.cpp     select expansion of edges
//   initial_values.cpp       initial values and channel lists
//   compile_function.cpp     function compilation and hooks
//   function_calls.cpp       calls, storage allocation, layout of symbols
//   statements.cpp           statement code (the StatementVisitor operations)
//   emit_expression.cpp      expression code generation, static quantifiers
//   emit_double.cpp          double values, built-ins, clock-constraint lowering
//   query_expressions.cpp    evaluate, compileExpression, compileConstraint, ...
//   dynamic_processes.cpp    spawn, exit, numOf, member access, quantifiers over
//                            live instances of dynamic templates, spawning
//
// Emitting conventions: every emit* operation appends code at the end of the
// Program. An expression leaves either a value (one int, one double on the
// double stack, or one value per element for a brace list) or a reference (the
// variable index of the first cell of the storage it designates, with the
// Symbol describing that storage as the operation's result).

#include "compiler/compiler_messages.h"
#include "compiler/expression_analyser.h"
#include "compiler/opcodes.h"
#include "compiler/scalarset_info.h"
#include "compiler/symbol.h"
#include "model/network/interval_set.h"
#include "qova/document/document.h"
#include "qova/document/expression.h"
#include "qova/document/position.h"
#include "qova/document/statement_visitor.h"
#include "qova/document/type.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Edge;
class EvaluationContext;
class Expression;
class Location;
class MitlExpr;
class Process;
class Program;
class System;
class Variable;

class CompilerVisitor : public QOVA::StatementVisitor, public ExpressionAnalyser::CompilerServices
{
public:
    using indexrange_t = ExpressionAnalyser::indexrange_t;
    using Opcode = bytecode::Opcode;

    /** One pending initial value of the declaration being processed. */
    struct InitialValue
    {
        QOVA::position_t position = QOVA::position_t::unknown(); ///< where the value came from
        int32_t intValue = 0;                                     ///< the value (INT32_MIN for a double entry)
        bool isInt = true;                                        ///< an integer entry
        double doubleValue = std::numeric_limits<double>::quiet_NaN(); ///< the value of a double entry

        InitialValue() = default;
        /** An integer entry. */
        InitialValue(int32_t value, QOVA::position_t position):
            position(position), intValue(value), isInt(true),
            doubleValue(std::numeric_limits<double>::quiet_NaN())
        {}
        /** A double entry. */
        InitialValue(QOVA::position_t position, double value):
            position(position), intValue(std::numeric_limits<int32_t>::min()), isInt(false), doubleValue(value)
        {}
        /** The value as an integer (a double truncated toward zero). */
        int32_t asInt() const { return isInt ? intValue : static_cast<int32_t>(doubleValue); }
        /** The value as a double (an integer converted exactly). */
        double asDouble() const { return isInt ? static_cast<double>(intValue) : doubleValue; }
    };

    /** The slots of one clock-difference constraint: plus - minus below / at most
     * bound. An empty clock slot is the reference clock 0, an empty bound 0. */
    struct DifferenceForm
    {
        QOVA::expression_t plus;  ///< the clock on the positive side
        QOVA::expression_t minus; ///< the clock on the negative side
        QOVA::expression_t bound; ///< the bound (integer or double typed)
    };

    /** A bound process variable of a dynamic quantifier (not built yet). */
    using ProcessBinding = std::pair<Variable*, QOVA::template_t*>;

    // ==== compiler_visitor.cpp (owner cA) =======================================

    /** A compiler for the document (not owned); nothing is compiled yet. */
    explicit CompilerVisitor(QOVA::Document* document);
    ~CompilerVisitor() override;
    CompilerVisitor(const CompilerVisitor&) = delete;
    CompilerVisitor& operator=(const CompilerVisitor&) = delete;

    /** The document being compiled. */
    QOVA::Document* getDocument() const noexcept { return document; }
    /** The System of the last compilation (null before the first). */
    const std::shared_ptr<System>& getSystem() const noexcept { return system; }
    /** The Program of the last compilation (null before the first). */
    const std::shared_ptr<Program>& getProgram() const noexcept { return program; }
    /** Pieces of code the compiler made on demand and keeps for later use (constants,
     * instances of dynamic templates): while the count is unchanged, code compiled since
     * a checkpoint of the program is addressed by nobody but its own expressions. */
    size_t keptCodeCount() const noexcept
    {
        return constantExpressions.size() + dynamicInstances.size() + dynamicMembers.size();
    }
    /** The range analyser of the last compilation (null before the first). */
    ExpressionAnalyser* getAnalyser() const noexcept { return analyser.get(); }
    /** The scope in which names resolve now. */
    Symbol* getCurrentScope() const noexcept { return currentScope.get(); }
    /** The global scope of the last compilation. */
    Symbol* getRootScope() const noexcept { return rootScope.get(); }
    /** The symmetry information of the last compilation. */
    ScalarsetInfo& getScalarsetInfo() noexcept { return scalarsetInfo; }
    /** True when the last compilation recorded scalarsets. */
    bool hasScalarsets() const noexcept { return !scalarsetInfo.isEmpty(); }

    /** Makes the symbol the current scope (in the analyser too); the symbol must
     * be owned by a shared pointer (std::bad_weak_ptr otherwise). */
    void enterScope(Symbol& symbol);
    /** The cached run-time expression of an integer constant (code push value; halt). */
    std::shared_ptr<Expression> constantExpression(int32_t value);
    /** Number of variable-table cells: static ones, plus the dynamic ones when
     * dynamic is set. */
    int32_t variableCount(bool dynamic) const;
    /** variableCount(dynamicMode). */
    int32_t variableCount() const { return variableCount(dynamicMode); }

    // CompilerServices of the range analysis
    /** The variable-table entry at index (static part first, then dynamic); null
     * outside the table. */
    Variable* getVariable(int32_t index) override;
    /** The cells the function (qualified or plain name) reads; null without entry. (cD) */
    const indexrange_t* getFunctionReads(const std::string& name) override;
    /** The cells the function (qualified or plain name) writes; null without entry. (cD) */
    const indexrange_t* getFunctionWrites(const std::string& name) override;

    // ==== compile_system.cpp (owner cC) =========================================

    /** Compiles the whole document with the hybrid clock base; answers the new
     * System. Every per-compilation member is reset first, so compiling twice
     * gives the same System. Throws CompileError, Bug. */
    std::shared_ptr<System> compileSystem(int64_t hybridClockBase);
    /** True when an edge update of some process assigns a non-zero value (or a
     * double) to a clock. */
    bool hasNonZeroClockAssignments();
    /** True when the expression, or a sub-expression, assigns a non-zero or
     * double value to a clock (a clock-to-clock copy does not count). */
    bool assignsNonZeroToClock(const QOVA::expression_t& expression);
    /** Compiles the progress measures into the System. */
    void compileProgressMeasures(const std::list<QOVA::progress_t>& measures);
    /** Compiles the channel-priority declarations into the System's matrix. */
    void compileChannelPriorities();
    /** Records the input/output/CSP channels of IO declarations on their
     * processes; a declaration naming no process is skipped with a warning. */
    void compileIODeclarations(const std::list<QOVA::iodecl_t>& declarations);
    /** Compiles the Gantt charts (expanded over their parameters and the
     * select values of their entries) into the System. */
    void compileGanttCharts(const std::list<QOVA::gantt_t>& charts);

    // ==== layout_dump.cpp (owner cC) ============================================

    /** Writes the compile-only layout dump of the last compilation (recorded
     * when VELTRA_COMPILE_ONLY is set, or after setLayoutRecording(true)). */
    void writeLayoutDump(std::ostream& out) const;
    /** True when VELTRA_COMPILE_ONLY is present (read once). */
    static bool recordingLayout() noexcept;
    /** Switches recording of the layout of later compilations on or off. */
    void setLayoutRecording(bool on) noexcept { layoutRecording = on; }
    /** True when compilations record their layout. */
    bool isRecordingLayout() const noexcept { return layoutRecording; }
    /** Records one expression line (callers test isRecordingLayout()): start
     * address, read cells, written cells, the expression's text. */
    void recordExpressionLine(int32_t start, const indexrange_t& reads, const indexrange_t& writes,
                              const QOVA::expression_t& expression);

    // ==== declare_variable.cpp (owner cC) =======================================

    /** Declares the symbol's cells in the variable table (name = prefix + name);
     * true when a state variable was created and process is null. */
    bool declareVariable(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic);
    /** Removes and answers the first pending initial value; CompileError
     * "$Incomplete_initialiser" at position when none is left. */
    InitialValue nextInitialValue(QOVA::position_t position);
    /** The position of the symbol's initialiser, else of its type. */
    QOVA::position_t declarationPosition(const Symbol& symbol) const;
    /** The type of the innermost element of an array symbol. */
    QOVA::type_t elementType(const Symbol& symbol) const;

    // ==== compile_process.cpp (owner cE) ========================================

    /** Compiles a process (or, with unbound parameters, one per value); values
     * are the bound parameter values (extended and shrunk in place). Answers
     * the process, or null for a set of processes. */
    std::shared_ptr<Process> compileProcess(const std::string& name, Symbol& symbol, std::vector<int32_t>& values,
                                            bool dynamic);
    /** Creates the location of a LOCATION symbol with invariant, rates and cost. */
    void compileLocation(Symbol& symbol, bool dynamic, Process* process);
    /** Compiles one (select-expanded) template edge of the process. */
    std::shared_ptr<Edge> compileEdge(Process& process, const QOVA::edge_t& edge);
    /** Compiles the combination of an edge into a branch point and one out of it. */
    std::shared_ptr<Edge> compileBranchEdge(Process& process, const QOVA::edge_t& into, const QOVA::edge_t& out);
    /** The clock-constraint conjuncts of a guard (empty when none). */
    QOVA::expression_t extractClockGuard(const QOVA::expression_t& guard);
    /** The synchronisation values of the channel cells (negated when asked). */
    IntervalSet syncValueSet(const IntervalSet& cells, bool negate);
    /** The value text of a process parameter symbol. */
    std::string parameterText(Symbol& parameter);
    /** A double with 16 significant digits. */
    static std::string formatDouble(double value);

    // ==== select_expansion.cpp (owner cE) =======================================

    /** One copy of the edge per combination of select values (first select
     * varying fastest), the select names replaced by constants. */
    std::deque<QOVA::edge_t> expandSelect(const QOVA::edge_t& edge);

    // ==== initial_values.cpp (owner cE) =========================================

    /** Replaces the pending initial values by those of the symbol's initialiser
     * (or default). */
    void computeInitialValues(Symbol& symbol, bool dynamic = false);
    /** Evaluates a (nested) brace list element by element into the pending
     * values; 1 when asReference and the expression designates storage. */
    int32_t evaluateInitialiserList(const QOVA::expression_t& expression, bool asReference);
    /** Evaluates one initialiser now into the pending values; as above. */
    int32_t evaluateInitialiser(const QOVA::expression_t& expression, bool asReference);
    /** The default initialiser of the symbol's type. */
    QOVA::expression_t defaultInitialiser(Symbol& symbol);
    /** Appends the channel ids the expression denotes (0 for empty) to list and
     * sets their bits in set (bit i of word i / 32). */
    void compileChannelList(const QOVA::expression_t& expression, std::vector<int32_t>& list,
                            std::vector<uint32_t>& set);
    /** Appends first.. for a channel or (nested) channel array type; answers the next id. */
    int32_t collectChannelIndices(int32_t first, const QOVA::type_t& type, std::vector<int32_t>& list,
                                  std::vector<uint32_t>& set);

    // ==== compile_function.cpp (owner cD) =======================================

    /** Compiles a function symbol (prefix: "" or process name + "."). */
    void compileFunction(Symbol& symbol, bool dynamic, const std::string& prefix);

    // ==== function_calls.cpp (owner cD) =========================================

    /** Emits a call (FUNCALL; FUNCALL_EXT is refused for now); answers the
     * result symbol (reference) or null (void: the value 0). */
    Symbol* emitFunctionCall(const QOVA::expression_t& call);
    /** Creates the system-held cells of a parameter, local or result symbol. */
    void allocateVariables(const std::string& prefix, Symbol& symbol, bool dynamic);
    /** Computes sizes, record offsets and array bounds of the symbol's tree; answers its
     * cells in 64 bits (held at INT64_MAX). A symbol past INT32_MAX cells keeps the size
     * INT32_MAX and must be refused (countModelCells, requireLayoutFits) before use. */
    int64_t computeLayout(Symbol& symbol);
    /** Counts the cells of a declaration just laid out (cells: what computeLayout
     * answered) into the model's total; a model beyond compiler_messages::max_model_cells
     * is refused at the declaration that goes past it, before any of its cells is made. */
    void countModelCells(const Symbol& symbol, const std::string& prefix, int64_t cells);
    /** Counts cells of the named part of the model (a declaration, a chart's rows) into
     * the total, refusing the model when they take it past the limit. */
    void countCells(const std::string& name, int64_t cells, const QOVA::position_t& position);
    /** Refuses the model when the named part, which takes at least `cells` cells (a lower
     * bound known before any of them is made), cannot fit in the cells left. */
    void refuseCellsPastLimit(const std::string& name, int64_t cells, const QOVA::position_t& position);
    /** Refuses a process set (name, symbol, instance) whose members cannot fit in the
     * cells left, before any member is made; the error stands at its first parameter's type. */
    void refuseProcessSetPastLimit(const std::string& name, const Symbol& set, const QOVA::instance_t& instance);
    /** Refuses a gantt chart whose rows (a combination of its parameters' values, low to
     * high each) cannot fit in the cells left, before any row is made. */
    void refuseRowsPastLimit(const QOVA::gantt_t& chart, const std::vector<int64_t>& low,
                             const std::vector<int64_t>& high);
    /** Refuses a layout past INT32_MAX cells (a type whose cells are not declared here). */
    void requireLayoutFits(const Symbol& symbol, const std::string& name, int64_t cells);
    /** The most cells a model may declare, for every compilation of the process from now on
     * (at most, and by default, compiler_messages::max_model_cells): a server keeps its loads
     * within its memory budget. */
    static void setModelCellLimit(int64_t limit) noexcept
    {
        modelCellLimit() = std::min(limit, compiler_messages::max_model_cells);
    }
    static int64_t& modelCellLimit() noexcept
    {
        static int64_t limit = compiler_messages::max_model_cells;
        return limit;
    }

    // ==== statements.cpp (owner cD) =============================================

    int32_t visitEmptyStatement(QOVA::EmptyStatement* stat) override;
    int32_t visitExprStatement(QOVA::ExprStatement* stat) override;
    int32_t visitAssertStatement(QOVA::AssertStatement* stat) override;
    int32_t visitForStatement(QOVA::ForStatement* stat) override;
    int32_t visitIterationStatement(QOVA::IterationStatement* stat) override;
    int32_t visitWhileStatement(QOVA::WhileStatement* stat) override;
    int32_t visitDoWhileStatement(QOVA::DoWhileStatement* stat) override;
    int32_t visitBlockStatement(QOVA::BlockStatement* stat) override;
    int32_t visitSwitchStatement(QOVA::SwitchStatement* stat) override;
    int32_t visitCaseStatement(QOVA::CaseStatement* stat) override;
    int32_t visitDefaultStatement(QOVA::DefaultStatement* stat) override;
    int32_t visitIfStatement(QOVA::IfStatement* stat) override;
    int32_t visitBreakStatement(QOVA::BreakStatement* stat) override;
    int32_t visitContinueStatement(QOVA::ContinueStatement* stat) override;
    int32_t visitReturnStatement(QOVA::ReturnStatement* stat) override;
    /** Code giving a block's local variable its initial value. */
    void emitInitialisation(Symbol& symbol, const QOVA::expression_t& initialiser);

    // ==== emit_expression.cpp (owner cA) ========================================

    /** Emits the expression; answers the Symbol of the storage for a reference,
     * null for a value. */
    Symbol* emitExpression(const QOVA::expression_t& expression);
    /** emitExpression; Bug "Expression does not evaluate to a reference" for a value. */
    Symbol* emitReference(const QOVA::expression_t& expression);
    /** emitExpression, then loadN of the storage size for a reference. */
    void emitValue(const QOVA::expression_t& expression);
    /** A binary operator: int opcode on two integral operands, else the double
     * opcode on converted doubles; then extra unless it is nop. */
    void emitArithmetic(const QOVA::expression_t& expression, Opcode intOpcode, Opcode doubleOpcode,
                        Opcode extraOpcode);
    /** Compiles code run for its effect (updates, hooks): expression; halt. */
    std::shared_ptr<Expression> compileProgramExpression(const QOVA::expression_t& expression);
    /** A copy in which every identifier of the symbol is the constant value. */
    QOVA::expression_t substitute(const QOVA::expression_t& expression, const QOVA::symbol_t& symbol,
                                  int32_t value);

    // ==== emit_double.cpp (owner cB) ============================================

    /** Leaves the expression's value on the double stack (one per cell of a
     * double array); convert: integral values are converted. */
    void emitDouble(const QOVA::expression_t& expression, bool convert);
    /** Emits one clock-difference constraint plus - minus (<, <=) bound; all
     * instructions without position. */
    void emitClockConstraint(const QOVA::expression_t& plus, const QOVA::expression_t& minus, bool negate,
                             const QOVA::expression_t& bound, bool strict);
    /** Emits a comparison over clocks outside function bodies as clock-difference constraints. */
    void emitClockComparison(const QOVA::expression_t& expression);
    /** Collects an operand of a clock comparison into the difference form. */
    void collectDifference(const QOVA::expression_t& operand, bool positive, DifferenceForm& form);
    /** Emits a call of a built-in function (abs, maths, pow, ldexp, random draws). */
    void emitBuiltinFunction(const QOVA::expression_t& expression);
    /** True for a clock-typed leaf, array element or record field. */
    bool designatesClock(const QOVA::expression_t& expression);
    /** True when the expression's value lives on the double stack. */
    bool isDoubleValued(const QOVA::expression_t& expression);

    // ==== query_expressions.cpp (owner cB) ======================================

    /** The integer value of the expression computed now (scratch code, cut away again). */
    int32_t evaluate(const QOVA::expression_t& expression) override;
    /** The double value of the expression computed now. */
    double evaluateDouble(const QOVA::expression_t& expression);
    /** A run-time expression for the value (as a double when asked), position stamped. */
    std::shared_ptr<Expression> compileExpression(const QOVA::expression_t& expression, bool asDouble = false);
    /** A run-time expression for a formula over clock constraints; deadlock
     * stands for DEADLOCK (may be empty). */
    std::shared_ptr<Expression> compileConstraint(const QOVA::expression_t& expression,
                                                  const std::shared_ptr<Expression>& deadlock);
    /** A ClockExpr, DoubleClockExpr, constant or constraint for a comparison. */
    std::shared_ptr<Expression> compileComparison(const QOVA::expression_t& expression);
    /** The MITL formula tree of a query formula (mitl_compile.cpp); every node it builds
     * carries the position of the sub-formula it came from. */
    std::shared_ptr<MitlExpr> compileMitlFormula(const QOVA::expression_t& expression);
    /** A ClockSupExpr for a sup query. */
    std::shared_ptr<Expression> compileSup(const QOVA::expression_t& expression);
    /** A ClockInfExpr for an inf query. */
    std::shared_ptr<Expression> compileInf(const QOVA::expression_t& expression);

    // ==== dynamic_processes.cpp (owner dyn) =====================================

    /** Makes an instance of dynamic template number templateNumber active in the
     * context's concrete state, with the argument values in parameter order: an
     * inactive compiled instance is reused, else a new one is compiled. Answers
     * its process index. Compile errors come out as CannotEvaluateExpression
     * (at their own position, else at position). */
    int32_t spawn(int32_t templateNumber, const std::vector<int32_t>& values, EvaluationContext& context,
                  const QOVA::position_t& position);
    /** Compiles a new instance of the dynamic template into the dynamic part of the System. */
    std::shared_ptr<Process> instantiateDynamic(QOVA::template_t& templ, const std::vector<int32_t>& values);
    /** Compiles the member expressions of the template recorded since the
     * process was last brought up to date, in the process's scope. */
    void compileDynamicEvaluations(Process& process, int32_t templateNumber);
    /** The member expressions recorded for a dynamic template in this compilation. */
    const std::vector<QOVA::expression_t>& getDynamicMembers(int32_t templateNumber) { return dynamicMembers[templateNumber]; }

private:
    /** Code of SPAWN, EXIT, NUMOF, DYNAMIC_EVAL, the dynamic quantifiers and process variables. */
    Symbol* emitDynamicExpression(const QOVA::expression_t& expression);
    /** FORALL_DYNAMIC, EXISTS_DYNAMIC, SUM_DYNAMIC as loops over the live instances. */
    void emitDynamicQuantifier(const QOVA::expression_t& expression);
    /** EXISTS_DYNAMIC and FORALL_DYNAMIC over a body that compares clocks as an
     * InstanceQuantifierExpr whose body is a clock formula (so that the delays at which it
     * holds are found operand by operand); over any other body as compileExpression does. */
    std::shared_ptr<Expression> compileInstanceQuantifier(const QOVA::expression_t& expression);
    /** The query forms FOREACH_DYNAMIC and SUM_DYNAMIC. */
    std::shared_ptr<Expression> compileDynamicQuery(const QOVA::expression_t& expression);
    /** A new variable of the dynamic part of the state that holds a process index or -1
     * (none; never a process number at the start): the bound variables and counters of the
     * quantifiers and sums over live instances. */
    std::shared_ptr<Variable> addProcessIndexVariable(const std::string& name);
    /** The dynamic template the identifier names; Bug(missing) when none. */
    QOVA::template_t* dynamicTemplateOf(const QOVA::expression_t& name, const char* missing);
    /** The innermost binding of a process variable. */
    const ProcessBinding& bindingOf(const QOVA::expression_t& variable);
    void bindProcessVariable(const std::string& name, Variable* variable, QOVA::template_t* templ);
    void unbindProcessVariable(const std::string& name);
    /** A process variable bound to a state variable while the object lives (a quantifier's
     * body is compiled within it), unbound also when an exception passes. */
    class ProcessVariableScope
    {
    public:
        ProcessVariableScope(CompilerVisitor& visitor, std::string name, Variable* variable, QOVA::template_t* templ):
            visitor(visitor), name(std::move(name))
        {
            visitor.bindProcessVariable(this->name, variable, templ);
        }
        ~ProcessVariableScope() { visitor.unbindProcessVariable(name); }
        ProcessVariableScope(const ProcessVariableScope&) = delete;
        ProcessVariableScope& operator=(const ProcessVariableScope&) = delete;

    private:
        CompilerVisitor& visitor;
        std::string name;
    };
    std::map<int32_t, std::vector<QOVA::expression_t>> dynamicMembers;   ///< per template number: member expressions
    /** A compiled instance of a dynamic template: its scope and the argument
     * values its code was compiled with (constants may be folded into it). */
    struct DynamicInstance
    {
        std::shared_ptr<Symbol> scope;
        std::vector<int32_t> arguments;
    };
    std::map<const Process*, DynamicInstance> dynamicInstances; ///< every compiled instance

    // ---- helpers of compiler_visitor.cpp / emit_expression.cpp (owner cA) ----
    /** Static FORALL / EXISTS / SUM, unrolled over the bound's range. */
    void emitQuantifier(const QOVA::expression_t& expression);
    /** Assignment (ASSIGN) to int, bool, clock, double, string, record or array. */
    Symbol* emitAssignment(const QOVA::expression_t& expression);
    /** Compound assignments, increments and decrements. */
    Symbol* emitCompoundAssignment(const QOVA::expression_t& expression);
    /** Conditional a ? b : c. */
    Symbol* emitConditional(const QOVA::expression_t& expression);
    /** EQ / NEQ of values, records, arrays or strings. */
    void emitEquality(const QOVA::expression_t& expression);
    /** The compiler Symbol of an identifier, searched from the current scope outwards. */
    Symbol* lookupSymbol(const QOVA::expression_t& identifier);
    // ---- end cA ----

    // ---- helpers of compile_system.cpp (owner cC) ----
public:
    /** Ranks unmentioned channels below every mentioned one and refuses more than
     * one priority declaration (VELTRA_FORCE_FULL_PRIORITY_ORDER by default). */
    void setForceFullPriorityOrder(bool on) noexcept { forceFullPriorityOrder = on; }

private:
    /** True when VELTRA_FORCE_FULL_PRIORITY_ORDER is present (read once). */
    static bool forceFullPriorityOrderByEnvironment() noexcept;
    /** Forgets everything of the previous compilation (maps, caches, queues, layout record). */
    void resetCompilationState();
    /** The number of locations of all processes the process symbols stand for. */
    size_t countLocations(const std::vector<Symbol*>& processSymbols);
    bool forceFullPriorityOrder = forceFullPriorityOrderByEnvironment(); ///< see setForceFullPriorityOrder
    // ---- end cC ----

    // ---- helpers of declare_variable.cpp (owner cC) ----
    /** declareVariable for a symbol inside a constant or meta record or array
     * (the enclosing prefix applies to every cell below it). */
    bool declareCells(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic, bool constant,
                      bool meta);
    // ---- end cC ----

    // ---- helpers of layout_dump.cpp (owner cC) ----
    /** Records one location line: location variable, process index, invariant address. */
    void recordLocationLine(int32_t locationVariable, int32_t processIndex, int32_t invariantAddress);
    /** Records one edge line: process, source and target location variables, and the
     * guard, synchronisation and update addresses. */
    void recordEdgeLine(int32_t processIndex, int32_t sourceVariable, int32_t targetVariable,
                        int32_t guardAddress, int32_t syncAddress, int32_t updateAddress);
    /** Records the variable index of a compiled process's initial location. */
    void recordInitialLocation(int32_t locationVariable);
    /** Forgets the recorded layout (the start of a compilation). */
    void clearLayoutDump();
    bool layoutRecording = recordingLayout(); ///< record the layout of compilations
    // ---- end cC ----

    // ---- helpers of compile_process.cpp (owner cE) ----
    // ---- end cE ----

    // ---- helpers of select_expansion.cpp (owner cE) ----
    // ---- end cE ----

    // ---- helpers of initial_values.cpp (owner cE) ----
    // ---- end cE ----

    // ---- helpers of compile_function.cpp (owner cD) ----
    /** The function symbols whose bodies are being compiled, outermost first:
     * a call of one of them is a recursive call (refused). */
    std::vector<Symbol*> functionsInCompilation;
    /** Adds the cells the declared document symbols designate in the current scope. */
    void collectSymbolCells(const std::set<QOVA::symbol_t>& symbols, indexrange_t& cells);
    /** True for an integer symbol whose range has its upper bound below its lower one. */
    bool hasEmptyRange(const Symbol& symbol);
    /** Compiles the call of a hook function and appends it to the System's hook list. */
    void compileHook(Symbol& symbol, const std::string& name);
    // ---- end cD ----

    // ---- helpers of function_calls.cpp (owner cD) ----
    // ---- end cD ----

    // ---- helpers of statements.cpp (owner cD) ----
    /** Emits the expression for its effect and drops its result (int or double). */
    void emitDiscarded(const QOVA::expression_t& expression);
    // ---- end cD ----

    // ---- helpers of emit_double.cpp (owner cB) ----
    /** collectDifference of one term; a refused term (a second clock on one
     * side) is reported at the comparison's position. */
    void collectDifferenceTerm(const QOVA::expression_t& term, bool positive, DifferenceForm& form,
                               const QOVA::expression_t& comparison);
    // ---- end cB ----

    // ---- helpers of query_expressions.cpp (owner cB) ----
    /** The values low..high of a quantifier's bound variable (evaluated now). */
    std::pair<int32_t, int32_t> quantifierBounds(const QOVA::expression_t& quantifier);
    /** The clock indices among the cells the expression may designate. */
    IntervalSet designatedClocks(const QOVA::expression_t& expression);
    /** Stamps the position on a compiled expression unless the object is
     * shared beyond this compilation (cached constants, variables). */
    static void stampPosition(Expression& compiled, const QOVA::position_t& position);
    /** Compile-time run: emitCode appends scratch code at the end of the
     * program, a halt follows and the code runs at once on the default context.
     * The scratch code is cut away again whatever happens; when something
     * throws, so are the cells its compilation created (call results and
     * temporaries). Answers the int-stack index of the result; cells receives
     * the cell count from before, for dropScratchCells. */
    int32_t runScratchCode(const std::function<void()>& emitCode, const QOVA::position_t& position,
                           int32_t& cells);
    /** Removes the cells created since the count was taken. */
    void dropScratchCells(int32_t cells);
    // ---- end cB ----

    // ==== the compilation state ================================================
    bool dynamicMode = false;                    ///< a dynamic template is being instantiated
    ScalarsetInfo scalarsetInfo;                 ///< symmetry information of the last compilation
    QOVA::Document* document = nullptr;          ///< the model (not owned)
    std::shared_ptr<System> system;              ///< the network under construction
    std::shared_ptr<Program> program;            ///< the one bytecode program
    std::unique_ptr<ExpressionAnalyser> analyser; ///< range analysis over the current scope
    std::shared_ptr<Symbol> currentScope;        ///< where names resolve
    std::shared_ptr<Symbol> rootScope;           ///< the global scope
    std::shared_ptr<Symbol> timeClock;           ///< the built-in clock "#time"
    std::shared_ptr<Symbol> referenceClock;      ///< the built-in clock "#t(0)"
    std::deque<InitialValue> initialValues;      ///< pending initial values of the declaration in hand
    int64_t modelCells = 0;                      ///< cells of the declarations counted so far
    Location* currentLocation = nullptr;         ///< location whose invariant is being compiled
    std::map<std::string, int32_t> actionIds;    ///< action name -> id
    int32_t actionCount = 0;                     ///< the next action id
    std::map<std::string, std::vector<ProcessBinding>> processBindings; ///< bound process variables
    Process* currentDynamicProcess = nullptr;    ///< the dynamic process being instantiated
    std::map<std::string, std::pair<indexrange_t, indexrange_t>> functionEffects; ///< name -> {reads, writes}
    std::map<int32_t, std::shared_ptr<Expression>> constantExpressions; ///< cached integer constants

    // compile-only layout of the last compilation (filled only while isRecordingLayout())
    std::string dumpLocationLines;               ///< one line per location
    std::string dumpEdgeLines;                   ///< one line per edge
    std::string dumpExpressionLines;             ///< one line per compiled expression
    std::vector<int32_t> dumpInitialLocations;   ///< per process, the initial location's variable index
};
