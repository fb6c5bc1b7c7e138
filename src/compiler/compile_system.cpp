// compileSystem: the walk through a checked document that builds the System
// and its Program - built-in clocks, global declarations, processes, actions,
// progress measures, update hooks, channel priorities and the document flags -
// and the questions asked of a compiled system afterwards.
//
// Every compilation starts from a clean compiler: the action map, the function
// effects, the constant cache, the pending initial values, the bindings and the
// recorded layout belong to one compilation, so compiling the same document
// twice (as the model checker does, the second time with the hybrid clock base)
// gives the same System, and the recorded layout is that of the last one.

#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "base/words.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <cstdlib>
#include <iostream>
#include <limits>

using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;

namespace {

bool environmentFlag(const char* name) { return std::getenv(name) != nullptr; }

/** VELTRA_DEBUG_VM: print symbols, variables and program after each compilation. */
bool debugVirtualMachine()
{
    static const bool on = environmentFlag("VELTRA_DEBUG_VM");
    return on;
}

/** The symbol that holds a process's members: for a set of processes the
 * innermost of its nested levels (one per unbound parameter). */
Symbol* memberHolder(Symbol* process)
{
    const void* declaration = process->declaration;
    while (process->firstChild && process->firstChild->declaration == declaration &&
           process->firstChild->type == process->type && process->firstChild->name == process->name)
        process = process->firstChild.get();
    return process;
}

} // namespace

bool CompilerVisitor::forceFullPriorityOrderByEnvironment() noexcept
{
    static const bool on = environmentFlag("VELTRA_FORCE_FULL_PRIORITY_ORDER");
    return on;
}

void CompilerVisitor::resetCompilationState()
{
    scalarsetInfo = ScalarsetInfo(this);
    initialValues.clear();
    modelCells = 0;
    actionIds.clear();
    actionCount = 0;
    functionEffects.clear();
    constantExpressions.clear();
    processBindings.clear();
    dynamicMembers.clear();
    dynamicInstances.clear();
    functionsInCompilation.clear(); // an earlier compilation may have stopped inside a function
    currentLocation = nullptr;
    currentDynamicProcess = nullptr;
    dynamicMode = false;
    clearLayoutDump();
}

std::shared_ptr<System> CompilerVisitor::compileSystem(int64_t hybridClockBase)
{
    if (document == nullptr)
        throw Bug("No document to compile");

    // 1-5: a fresh compiler state, System, Program, analyser and global scope.
    resetCompilationState();
    system = std::make_shared<System>();
    system->setHybridClockBase(hybridClockBase);
    program = std::make_shared<Program>(system);
    program->setCompiler(this);
    analyser = std::make_unique<ExpressionAnalyser>(this);
    rootScope = std::make_shared<Symbol>();
    enterScope(*rootScope);

    // 6-7: dynamic templates and string literals.
    system->dynamicTemplates = document->getDynamicTemplates();
    system->strings = document->strings;

    // 8-9: the built-in clocks: the zero reference "#t(0)" is clock 0 and the
    // global time "#time" clock 1.
    initialValues.emplace_back(0, position_t::unknown());
    referenceClock = std::make_shared<Symbol>();
    referenceClock->name = "#t(0)";
    referenceClock->type = type_t::createPrimitive(QOVA::CLOCK);
    declareVariable(nullptr, "", *referenceClock, false);
    initialValues.emplace_back(0, position_t::unknown());
    timeClock = std::make_shared<Symbol>();
    timeClock->name = "#time";
    timeClock->type = type_t::createPrimitive(QOVA::CLOCK);
    declareVariable(nullptr, "", *timeClock, false);
    initialValues.clear();

    // 10-11: the global names, and the symbols of the system line's processes.
    currentScope->addFrame(document->globals.frame, position_t::unknown());
    std::vector<Symbol*> processSymbols;
    for (QOVA::instance_t& instance : document->processes) {
        Symbol* symbol = rootScope->resolve(instance.uid);
        if (symbol == nullptr)
            throw Bug("Process without symbol: " + instance.uid.getName());
        processSymbols.push_back(symbol);
    }

    // 12: the global declarations, in order.
    bool sharedState = false;
    for (Symbol* symbol = currentScope->firstChild.get(); symbol != nullptr; symbol = symbol->next.get()) {
        countModelCells(*symbol, "", computeLayout(*symbol));
        computeInitialValues(*symbol);
        sharedState |= declareVariable(nullptr, "", *symbol, false);
        if (!initialValues.empty() && symbol->hasValue)
            throw CompileError(compiler_messages::incomplete_initialiser, symbol->value.getPosition());
    }
    initialValues.clear();

    // 13: room for every location of every process.
    system->reserveLocations(countLocations(processSymbols));

    // 14: the processes, in system-line order.
    for (Symbol* symbol : processSymbols) {
        std::vector<int32_t> values;
        compileProcess(symbol->name, *symbol, values, false);
    }

    // 15: actions; the count is one more than the ids given.
    actionCount += 1;
    system->actionCount = actionCount;
    system->setActionNames(actionIds);

    // 16-19.
    compileIODeclarations(document->globals.iodecl);
    system->syncStyle = document->syncStyle;
    compileProgressMeasures(document->globals.progress);
    compileGanttCharts(document->globals.ganttChart);

    // 20: before- and after-update hooks.
    if (!document->getBeforeUpdate().empty())
        system->setBeforeUpdate(compileProgramExpression(document->getBeforeUpdate()));
    if (!document->getAfterUpdate().empty())
        system->setAfterUpdate(compileProgramExpression(document->getAfterUpdate()));

    // 21: channel priorities.
    if (document->hasPriorityDeclaration())
        compileChannelPriorities();

    // 22: flags of the document.
    system->hasSharedState = sharedState;
    system->hasStopWatches = document->hasStopWatch();
    system->usesCSP = document->syncStyle == 2;
    system->strictInvariants = document->hasStrictInvariants();
    system->strictControllableBounds = document->hasStrictLowerBoundOnControllableEdges();
    system->urgentEdgeClockGuards = document->urgentEdgeClockGuards;
    system->guardedBroadcastReceivers = document->guardedBroadcastReceivers;

    // 23: debug print. The compile-only layout is only recorded here; the
    // program's entry prints it for the system it keeps and ends the process.
    if (debugVirtualMachine()) {
        currentScope->print("");
        system->printVariableTable(std::cout);
        std::cout << std::endl;
        program->print(std::cout);
        std::cout << std::endl;
    }
    return system;
}

size_t CompilerVisitor::countLocations(const std::vector<Symbol*>& processSymbols)
{
    constexpr size_t cap = std::numeric_limits<size_t>::max() / 4;
    size_t total = 0;
    for (Symbol* symbol : processSymbols) {
        const auto* instance = static_cast<const QOVA::instance_t*>(symbol->declaration);
        if (instance == nullptr || instance->templ == nullptr)
            continue;
        // A set of processes stands for one process per combination of its
        // unbound parameters: one nested symbol level per parameter, whose
        // bounds the layout pass evaluated.
        size_t count = 1;
        Symbol* level = symbol;
        for (uint64_t i = 0; i < instance->unbound && level != nullptr; ++i) {
            const int64_t width = int64_t{level->upper} - level->lower + 1;
            count = width <= 0 ? 0 : std::min(cap, count * static_cast<size_t>(width));
            level = level->firstChild.get();
        }
        total = std::min(cap, total + std::min(cap, count * instance->templ->locations.size()));
    }
    return total;
}

void CompilerVisitor::compileProgressMeasures(const std::list<QOVA::progress_t>& measures)
{
    for (const QOVA::progress_t& measure : measures) {
        std::shared_ptr<Expression> guard;
        if (!measure.guard.empty())
            guard = compileExpression(measure.guard);
        system->progressMeasures.emplace_back(guard, compileExpression(measure.measure));
    }
}

void CompilerVisitor::compileChannelPriorities()
{
    system->hasPriorities = true;
    const size_t channels = system->channelCount();
    system->sizeChannelPriorities();
    std::vector<uint32_t> mentioned(channels / 32 + 1, 0);
    const bool forceFull = forceFullPriorityOrder;

    if (forceFull && document->getChanPriorities().size() > 1)
        throw CompileError(compiler_messages::priority_single_line);

    // Channel numbers of one element of a declaration; ids outside the channel
    // table (a channel computed from a bad value) are refused where they stand.
    auto addChannels = [&](const expression_t& expression, std::vector<int32_t>& list) {
        const size_t before = list.size();
        compileChannelList(expression, list, mentioned);
        for (size_t i = before; i < list.size(); ++i)
            if (list[i] < 0 || static_cast<size_t>(list[i]) > channels)
                throw CompileError(compiler_messages::cannot_build_expression, expression.getPosition());
    };

    std::vector<int32_t> firstGroup;
    bool firstGroupDone = false;
    for (const QOVA::chan_priority_t& declaration : document->getChanPriorities()) {
        std::vector<int32_t> current;
        std::vector<int32_t> lower;
        addChannels(declaration.head, current);
        for (const auto& [separator, expression] : declaration.tail) {
            if (separator == '<') {
                if (!firstGroupDone) {
                    firstGroup = current;
                    firstGroupDone = true;
                }
                system->setChannelPriority(current, lower);
                lower = current;
                current.clear();
            }
            addChannels(expression, current);
        }
        if (!firstGroupDone) {
            firstGroup = current;
            firstGroupDone = true;
        }
        system->setChannelPriority(current, lower);
    }

    if (forceFull && !base::testBit(mentioned, 0)) {
        // Without "default", everything unmentioned ranks below the lowest group.
        system->setChannelPriority(firstGroup, std::vector<int32_t>{0});
        base::setBit(mentioned, 0);
    }
    if (base::testBit(mentioned, 0))
        system->setDefaultChannelPriority(mentioned);

    std::string message;
    if (!system->checkChannelPriorities(message))
        throw CompileError(message);
    if (forceFull && !system->totalPriorityOrder)
        throw Bug(compiler_messages::priority_order_not_total);
}

// compileIODeclarations and compileGanttCharts: io_gantt.cpp.

bool CompilerVisitor::hasNonZeroClockAssignments()
{
    if (document == nullptr || !rootScope)
        return false;
    Symbol* const scope = currentScope.get();
    bool found = false;
    for (QOVA::instance_t& instance : document->processes) {
        Symbol* symbol = rootScope->resolve(instance.uid);
        if (symbol == nullptr || instance.templ == nullptr)
            continue;
        enterScope(*memberHolder(symbol));
        for (const QOVA::edge_t& edge : instance.templ->edges)
            if (!edge.assign.empty() && assignsNonZeroToClock(edge.assign)) {
                found = true;
                break;
            }
        if (found)
            break;
    }
    if (scope != nullptr)
        enterScope(*scope);
    return found;
}

bool CompilerVisitor::assignsNonZeroToClock(const expression_t& expression)
{
    using namespace QOVA;
    if (expression.empty())
        return false;
    const kind_t kind = expression.getKind();
    const bool assignment = kind >= ASSIGN && kind <= ASSRSHIFT;
    const bool stepping =
        kind == POSTINCREMENT || kind == PREINCREMENT || kind == POSTDECREMENT || kind == PREDECREMENT;
    if ((assignment || stepping) && expression.getSize() > 0 && expression[0].getType().is(CLOCK)) {
        if (stepping || kind != ASSIGN || expression.getSize() < 2)
            return true; // a clock moved by an amount need not become 0
        const expression_t& value = expression[1];
        const type_t valueType = value.getType();
        if (valueType.is(DOUBLE))
            return true;
        if (!valueType.is(CLOCK)) {
            try {
                const auto range = analyser->getRange(value);
                if (!(range.low == 0 && range.high == 0))
                    return true;
            } catch (const UndefinedRangeException&) {
                return true; // no known range: it may be anything
            }
        }
    }
    for (uint32_t i = 0; i < expression.getSize(); ++i)
        if (assignsNonZeroToClock(expression[i]))
            return true;
    return false;
}
