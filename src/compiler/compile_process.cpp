// Processes, locations and edges: every process of the system line becomes a
// Process of the System (a template with unbound parameters one per value
// combination), every template location a Location, every template edge one
// Edge per combination of select values; an edge into a branch point is
// combined with each edge out of it.
#include "compiler/compiler_visitor.h"

#include "base/errors.h"
#include "base/saturating.h"
#include "compiler/compiler_messages.h"
#include "compiler/program.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <cstdio>
#include <deque>
#include <string>

using QOVA::edge_t;
using QOVA::expression_t;
using QOVA::position_t;
using QOVA::type_t;

namespace {

/** The synchronisation kind of a receive (c?); 1 is a send, 2 CSP. */
constexpr int32_t syncReceive = 0;

/** Whether a guard or invariant bounds a hybrid clock: a comparison that reads one, outside
 * the rates (x' == e) of an invariant. The symbolic engines keep no hybrid clock in their
 * zones, so such a bound is for the random runs only. */
bool boundsHybridClock(const expression_t& e)
{
    if (e.empty() || !e.usesHybrid())
        return false;
    if (e.getKind() == QOVA::AND)
        return boundsHybridClock(e[0]) || boundsHybridClock(e[1]);
    if (e.getKind() == QOVA::EQ && (e[0].getKind() == QOVA::RATE || e[1].getKind() == QOVA::RATE))
        return false;
    return true;
}

/** The location record of a LOCATION symbol. */
const QOVA::location_t& locationOf(const Symbol& symbol)
{
    if (symbol.declaration == nullptr)
        throw Bug("Location symbol without location");
    return *static_cast<const QOVA::location_t*>(symbol.declaration);
}

/** The child of scope standing for the document symbol (children only). */
Symbol* childFor(Symbol& scope, const QOVA::symbol_t& documentSymbol)
{
    for (Symbol* c = scope.firstChild.get(); c != nullptr; c = c->next.get())
        if (c->symbol == documentSymbol)
            return c;
    return nullptr;
}

/** Removes the suffix that names the first cell of a compound storage
 * ("[0]" per array level, ".field" per record level, innermost last) from the
 * name of that cell, leaving the name of the storage itself. The structure is
 * read from the symbol describing the storage. */
std::string storageName(std::string name, const Symbol* storage)
{
    // Levels from the outside in; stripped from the end in reverse order.
    std::vector<const Symbol*> levels;
    for (const Symbol* s = storage; s != nullptr && s->firstChild; s = s->firstChild.get()) {
        if (s->type.is(QOVA::ARRAY) || s->type.is(QOVA::RECORD))
            levels.push_back(s);
        else
            break;
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const Symbol* level = *it;
        if (level->type.is(QOVA::ARRAY)) {
            if (name.empty() || name.back() != ']')
                break;
            const size_t open = name.rfind('[');
            if (open == std::string::npos)
                break;
            name.erase(open);
        } else {
            const std::string field = "." + level->firstChild->name;
            if (name.size() < field.size() || name.compare(name.size() - field.size(), field.size(), field) != 0)
                break;
            name.erase(name.size() - field.size());
        }
    }
    return name;
}

}  // namespace

void CompilerVisitor::refuseProcessSetPastLimit(const std::string& name, const Symbol& set,
                                               const QOVA::instance_t& instance)
{
    const uint64_t levels = instance.unbound;
    // Each member declares at least one cell for each of its template's parameters and
    // declarations that count (an array has an element at least); the members count their
    // exact cells as each is made. A set that cannot fit is refused before any member is
    // made: a million members took seconds and the budget to reach the limit one by one.
    int64_t members = 1;
    const Symbol* level = &set;
    for (uint64_t i = 0; i < levels && level != nullptr; ++i) {
        const int64_t width = int64_t{level->upper} - level->lower + 1;
        if (width <= 0)
            return;
        members = base::saturatingMultiply(members, width);
        level = level->firstChild.get();
    }
    if (level == nullptr)
        return;
    int64_t each = 0;
    for (const Symbol* c = level->firstChild.get(); c != nullptr; c = c->next.get()) {
        const QOVA::type_t& type = c->type;
        if (!(type.is(QOVA::FUNCTION) || type.is(QOVA::EXTERNAL_FUNCTION) || type.is(QOVA::LOCATION) ||
              type.is(QOVA::PROCESS_SET)))
            ++each;
    }
    const int64_t cells = base::saturatingMultiply(members, each);
    refuseCellsPastLimit(name + " (" + std::to_string(members) + " processes)", cells,
                         instance.parameters[0].getType().getPosition());
}

std::shared_ptr<Process> CompilerVisitor::compileProcess(const std::string& name, Symbol& symbol,
                                                         std::vector<int32_t>& values, bool dynamic)
{
    symbol.setAbsoluteOffset(variableCount(dynamic));
    auto* instance = static_cast<QOVA::instance_t*>(symbol.declaration);
    if (instance == nullptr || instance->templ == nullptr)
        throw Bug("Process symbol without instance");

    if (!dynamic && values.size() < instance->unbound) {
        // One level of a process set: a process per value of the next
        // unbound parameter (bounds filled in by computeLayout).
        if (symbol.upper < symbol.lower)
            throw CompileError(compiler_messages::upper_below_lower, symbol.type.getPosition());
        if (!symbol.firstChild)
            throw Bug("Process set without members");
        if (values.empty())
            refuseProcessSetPastLimit(name, symbol, *instance);
        const type_t parameterType = instance->parameters[static_cast<int32_t>(values.size())].getType();
        scalarsetInfo.beginScope(parameterType.stripPrefixes());
        for (int64_t v = symbol.lower; v <= symbol.upper; ++v) {
            values.push_back(static_cast<int32_t>(v));
            scalarsetInfo.pushValue(static_cast<uint64_t>(v));
            compileProcess(name, *symbol.firstChild, values, dynamic);
            scalarsetInfo.popValue();
            values.pop_back();
        }
        scalarsetInfo.endScope();
        currentDynamicProcess = nullptr;
        symbol.size = variableCount(dynamic) - symbol.getAbsoluteOffset();
        return {};
    }

    QOVA::template_t& templ = *instance->templ;
    enterScope(symbol);
    std::string processName = name;
    if (!values.empty()) {
        processName += '(';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                processName += ',';
            processName += std::to_string(values[i]);
        }
        processName += ')';
    }

    const int32_t priority = dynamic ? -1 : document->getProcPriority(processName);
    auto process = std::make_shared<Process>(processName, templ.uid.getName(), std::vector<Process::Argument>{},
                                             priority, templ.locations.size(), dynamic ? templ.dynindex : 0);
    if (dynamic)
        currentDynamicProcess = process.get();
    system->addProcess(process, dynamic);

    // The run-time expression of the current location's number.
    {
        const int32_t start = program->label();
        program->emit(position_t::unknown(), Opcode::loadL, process->index);
        program->emit(position_t::unknown(), Opcode::halt);
        process->locationExpression = program->makeExpression(start, std::vector<Program::Interval>{},
                                                              std::vector<Program::Interval>{});
    }

    // Bind the values of the unbound parameters. A parameter with a symbol of
    // its own among the members takes the value directly; one that only
    // occurs in the arguments of the template parameters (an instantiation
    // such as P(const int[0,2] i) = T(i)) is replaced in those arguments.
    std::vector<std::pair<QOVA::symbol_t, int32_t>> substituted;
    for (size_t i = 0; i < values.size(); ++i) {
        const QOVA::symbol_t parameter = instance->parameters[static_cast<int32_t>(i)];
        if (Symbol* bound = childFor(symbol, parameter)) {
            bound->value = bound->ref ? expression_t::createVarIndex(values[i]) : expression_t::createConstant(values[i]);
            bound->hasValue = true;
        } else {
            substituted.emplace_back(parameter, values[i]);
        }
    }
    if (!substituted.empty()) {
        for (Symbol* c = symbol.firstChild.get(); c != nullptr; c = c->next.get()) {
            if (!c->isBoundParameter)
                continue;
            auto argument = instance->mapping.find(c->symbol);
            if (argument == instance->mapping.end() || argument->second.empty())
                continue;
            expression_t value = argument->second;
            for (const auto& [parameter, v] : substituted)
                value = substitute(value, parameter, v);
            c->value = value;
        }
    }

    std::vector<Process::Argument> arguments;
    const std::string prefix = processName + ".";
    for (Symbol* c = symbol.firstChild.get(); c != nullptr; c = c->next.get()) {
        countModelCells(*c, prefix, computeLayout(*c));
        computeInitialValues(*c, dynamic);
        declareVariable(process.get(), prefix, *c, dynamic);
        if (c->isBoundParameter)
            arguments.push_back({c->name, parameterText(*c), c->ref, c->type.isConstant()});
    }
    process->arguments = std::move(arguments);

    // Edges in template order; an edge out of a branch point is compiled
    // together with each edge leading into that branch point.
    std::vector<std::shared_ptr<Edge>> edges;
    for (const edge_t& edge : templ.edges) {
        if (edge.srcb != nullptr)
            continue;
        const std::deque<edge_t> copies = expandSelect(edge);
        if (edge.dstb == nullptr) {
            for (const edge_t& x : copies) {
                auto compiled = compileEdge(*process, x);
                compiled->identities.push_back({x.nr, x.selectValues});
                compiled->branchGroup = 0;
                edges.push_back(std::move(compiled));
            }
            continue;
        }
        for (const edge_t& out : templ.edges) {
            if (out.srcb != edge.dstb)
                continue;
            const std::deque<edge_t> branches = expandSelect(out);
            for (const edge_t& x : copies)
                for (const edge_t& y : branches) {
                    auto compiled = compileBranchEdge(*process, x, y);
                    compiled->identities.push_back({y.nr, y.selectValues});
                    compiled->identities.push_back({x.nr, x.selectValues});
                    compiled->branchGroup = edge.nr + 1;
                    edges.push_back(std::move(compiled));
                }
        }
    }
    process->setEdgeList(std::move(edges));

    const auto* initial = static_cast<const QOVA::location_t*>(templ.init.getData());
    if (initial == nullptr || initial->nr < 0 || static_cast<size_t>(initial->nr) >= process->locations.size())
        throw Bug("Template without initial location");
    process->initialLocation = process->locations[static_cast<size_t>(initial->nr)];
    if (layoutRecording && !dynamic) {
        Symbol* initialSymbol = childFor(symbol, templ.init);
        recordInitialLocation(initialSymbol != nullptr ? initialSymbol->getAbsoluteOffset() : -1);
    }

    if (symbol.parent == nullptr)
        throw Bug("Process symbol without scope");
    enterScope(*symbol.parent);
    scalarsetInfo.addProcess(static_cast<int32_t>(system->processes.size()) - 1);
    currentDynamicProcess = nullptr;
    symbol.size = variableCount(dynamic) - symbol.getAbsoluteOffset();
    return process;
}

void CompilerVisitor::compileLocation(Symbol& symbol, bool dynamic, Process* process)
{
    Process* owner = dynamic ? process : (system->processes.empty() ? nullptr : system->processes.back().get());
    if (owner == nullptr)
        throw Bug("Location outside a process");
    const QOVA::location_t& declared = locationOf(symbol);
    const bool urgent = symbol.type.is(QOVA::URGENT);
    const bool committed = symbol.type.is(QOVA::COMMITTED);

    Location* location = system->locations.add(static_cast<uint32_t>(owner->index), declared.nr, symbol.name,
                                                symbol.symbol.getPosition(), committed, urgent, dynamic);
    currentLocation = location;
    struct ClearLocation
    {
        Location*& current;
        ~ClearLocation() { current = nullptr; }
    } clearLocation{currentLocation};

    const expression_t invariant =
        declared.invariant.empty() ? expression_t::createConstant(1) : declared.invariant;
    location->setInvariant(compileConstraint(invariant, nullptr), declared.invariant);
    if (invariant.usesFP() || boundsHybridClock(invariant))
        system->floatClockBounds = true;

    if (!declared.exponentialRate.empty()) {
        // compileExpression stamps the rate's position (never on a shared constant).
        // An exit rate only draws the delays of random runs: a decimal one (0.5) bounds no
        // clock, so it leaves the symbolic engines and the games free to check the model.
        location->setExponentialRate(compileExpression(declared.exponentialRate, true), declared.exponentialRate);
    }

    if (declared.costRate.empty()) {
        location->setCostRate(constantExpression(0));
    } else {
        location->setCostRate(compileExpression(declared.costRate));
        if (declared.costRate.usesFP())
            system->floatClockBounds = true;
    }

    auto variable = system->addLocationVariable(owner->index, location, dynamic);
    if (declared.nr < 0 || static_cast<size_t>(declared.nr) >= owner->locations.size())
        throw Bug("Location number outside its template");
    owner->setLocation(static_cast<size_t>(declared.nr), location);

    if (layoutRecording && !dynamic) {
        const int32_t address = program->label();
        compileConstraint(invariant, nullptr);
        recordLocationLine(variable->getIndex(), owner->index, address);
    }
}

std::shared_ptr<Edge> CompilerVisitor::compileEdge(Process& process, const edge_t& edge)
{
    using namespace QOVA;
    auto compiled = std::make_shared<Edge>();
    compiled->actionId = Edge::no_action;

    if (!edge.actname.empty()) {
        auto [entry, added] = actionIds.try_emplace(edge.actname, actionCount);
        if (added)
            ++actionCount;
        compiled->actionId = entry->second;
        if (edge.actname != "SKIP")
            compiled->actionGroup = entry->second + 1;
    }

    if (edge.src == nullptr || edge.dst == nullptr)
        throw Bug("Edge end is no location");
    auto locationAt = [&](const location_t* end) {
        if (end->nr < 0 || static_cast<size_t>(end->nr) >= process.locations.size())
            throw Bug("Location number outside its template");
        return process.locations[static_cast<size_t>(end->nr)];
    };
    compiled->source = locationAt(edge.src);
    compiled->target = locationAt(edge.dst);
    compiled->controllable = edge.control;

    compiled->setProbability(compileExpression(edge.prob, edge.prob.getType().is(DOUBLE)), edge.prob);

    expression_t clockPart = extractClockGuard(edge.guard);
    if (clockPart.empty())
        clockPart = expression_t::createConstant(1);
    const int32_t guardAddress = program->label();
    auto guard = compileExpression(edge.guard);
    auto clockGuard = compileConstraint(clockPart, nullptr);
    if (!clockGuard->convex)
        document->addError(edge.guard.getPosition(), compiler_messages::non_convex_clock_guard);
    compiled->setGuard(guard, clockGuard, edge.guard);
    if (boundsHybridClock(clockPart))
        system->floatClockBounds = true;

    const int32_t updateAddress = program->label();
    compiled->setUpdate(compileProgramExpression(edge.assign), edge.assign);

    int32_t syncAddress = 0;
    if (edge.sync.empty()) {
        const expression_t none = expression_t::createConstant(0);
        syncAddress = program->label();
        compiled->setSync(compileExpression(none), IntervalSet{}, none);
    } else {
        IntervalSet cells;
        for (const auto& interval : analyser->collectCells(edge.sync[0]))
            cells.insert(interval.low, interval.high);
        const IntervalSet values = syncValueSet(cells, edge.sync.getSync() == syncReceive);
        syncAddress = program->label();
        compiled->setSync(compileExpression(edge.sync), values, edge.sync);
    }

    if (layoutRecording && process.index < static_cast<int32_t>(system->processes.size())) {
        auto variableOf = [&](const location_t* end) {
            Symbol* s = currentScope ? childFor(*currentScope, end->uid) : nullptr;
            return s != nullptr ? s->getAbsoluteOffset() : -1;
        };
        recordEdgeLine(static_cast<int32_t>(system->processes.size()) - 1, variableOf(edge.src),
                       variableOf(edge.dst), guardAddress, syncAddress, updateAddress);
    }
    return compiled;
}

std::shared_ptr<Edge> CompilerVisitor::compileBranchEdge(Process& process, const edge_t& into, const edge_t& out)
{
    using namespace QOVA;
    // One branch point per edge: an edge out of a branch point that leads
    // into another branch point cannot be combined into one edge.
    if (out.dst == nullptr)
        throw CompileError(compiler_messages::cannot_build_expression,
                           out.dstb != nullptr ? out.dstb->uid.getPosition() : position_t::unknown());
    edge_t combined;
    combined.nr = into.nr;
    combined.control = into.control;
    combined.actname = into.actname;
    combined.src = into.src;
    combined.srcb = into.srcb;
    combined.select = into.select;
    combined.selectValues = into.selectValues;
    combined.guard = into.guard;
    combined.assign = into.assign;
    combined.prob = into.prob;
    combined.sync = into.sync;
    combined.dst = out.dst;
    combined.dstb = out.dstb;

    if (!out.sync.empty()) {
        if (into.sync.empty())
            combined.sync = out.sync;
        else
            document->addError(out.sync.getPosition(), compiler_messages::branch_out_synchronization);
        if (out.sync.getSync() == syncReceive)
            document->addError(out.sync.getPosition(), compiler_messages::receiving_synchronization);
    }
    if (!out.assign.empty()) {
        combined.assign = into.assign.empty()
                              ? out.assign
                              : expression_t::createBinary(COMMA, into.assign, out.assign, position_t(),
                                                           out.assign.getType());
    }
    combined.prob = out.prob;
    return compileEdge(process, combined);
}

expression_t CompilerVisitor::extractClockGuard(const expression_t& guard)
{
    using namespace QOVA;
    if (guard.empty())
        return {};
    if (guard.getKind() == AND) {
        const expression_t left = extractClockGuard(guard[0]);
        const expression_t right = extractClockGuard(guard[1]);
        if (left.empty())
            return right;
        if (right.empty())
            return left;
        if (left.sameData(guard[0]) && right.sameData(guard[1]))
            return guard;
        const type_t leftType = left.getType();
        const type_t rightType = right.getType();
        kind_t kind = INVARIANT;
        if (leftType.is(CONSTRAINT) || rightType.is(CONSTRAINT))
            kind = CONSTRAINT;
        else if (leftType.is(GUARD) || rightType.is(GUARD))
            kind = GUARD;
        return expression_t::createBinary(AND, left, right, guard.getPosition(), type_t::createPrimitive(kind));
    }
    if (guard.getType().isGuard() && guard.usesClock())
        return guard;
    return {};
}

IntervalSet CompilerVisitor::syncValueSet(const IntervalSet& cells, bool negate)
{
    IntervalSet values;
    EvaluationContext& context = defaultEvaluationContext();
    const int64_t channels = static_cast<int64_t>(system->channelCount());
    for (const auto& interval : cells) {
        for (int64_t i = interval.lo; i <= interval.hi; ++i) {
            // A channel is a constant cell holding its id; no other cell can
            // be the channel of a synchronisation (and state cells have no
            // value at compile time).
            auto* constant = dynamic_cast<ConstantVariable*>(getVariable(static_cast<int32_t>(i)));
            if (constant == nullptr)
                continue;
            const int32_t id = constant->getValue(context);
            if (id < 1 || id > channels)
                continue;
            values.insert(negate ? -id : id);
        }
    }
    return values;
}

std::string CompilerVisitor::parameterText(Symbol& parameter)
{
    using namespace QOVA;
    const position_t position = parameter.value.empty() ? parameter.type.getPosition() : parameter.value.getPosition();
    if (parameter.ref) {
        EvaluationContext& context = defaultEvaluationContext();
        Variable* cell = getVariable(parameter.getAbsoluteOffset());
        if (cell == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        Variable* referenced = getVariable(cell->getValue(context));
        if (referenced == nullptr)
            throw CompileError(compiler_messages::cannot_build_expression, position);
        std::string name;
        if (parameter.type.stripArray().is(CHANNEL)) {
            // The referenced cell holds the id of the (first) channel.
            const int64_t value = referenced->getValue(context);
            const int64_t id = value < 0 ? -value : value;
            if (id < 1 || id > static_cast<int64_t>(system->channelCount()))
                throw CompileError(compiler_messages::cannot_build_expression, position);
            name = system->channelById(static_cast<int32_t>(id)).name;
        } else {
            name = referenced->getName();
        }
        // The referenced cell is the first cell of the storage: its name
        // carries "[low]" per array level and ".field" per record level.
        return storageName(name, parameter.firstChild.get());
    }
    if (parameter.type.isConstant() && parameter.type.isIntegral())
        return std::to_string(evaluate(parameter.value));
    if (parameter.type.isConstant() && parameter.type.is(DOUBLE))
        return formatDouble(evaluateDouble(parameter.value));
    return {};
}

std::string CompilerVisitor::formatDouble(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", value);
    return buffer;
}
