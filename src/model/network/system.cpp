/*
 * Keeps a compiled model together and takes it through its life: initialise() analyses the
 * processes, runs the construct functions and records the values held by the System itself,
 * onBegin() puts those values back before the begin functions, and finalise() runs the destruct
 * functions. Index lookups treat static and dynamic elements as one range with the static ones
 * first. Channel priorities are entered in pairs, extended to unmentioned channels and then closed
 * and checked, in that order. The rest finds edges by client identifiers and prints states and the
 * model.
 */
#include "model/network/system.h"

#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/state/discrete_state.h"
#include "model/state/evaluation_context.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <ostream>
#include <stdexcept>

System::System() = default;

System::~System()
{
    // Construct and destruct functions run in pairs. An error of a destruct
    // function cannot be reported from here: owners that need it call
    // finalise() first.
    try {
        finalise();
    } catch (...) {
    }
    // Reached even when a destruct function throws, because the exception ends in the handler
    // above.
    clearStatePool();
}

void System::accept(ModelVisitor& visitor)
{
    // Processes come before the System, and each visits its own locations and edges first. Empty
    // slots are skipped, and dynamic processes are not visited.
    for (const auto& process : processes)
        if (process)
            process->accept(visitor);
    visitor.visitSystem(*this);
}

// ---- accessors ----------------------------------------------------------------

Process* System::processAt(size_t index) const noexcept
{
    assert(index < processCount() && "process index out of range");
    // With 3 static processes, index 4 is dynamicProcesses[1]. The result can be null for an empty
    // slot, so callers such as findEdge() test it.
    return index < processes.size() ? processes[index].get() : dynamicProcesses[index - processes.size()].get();
}

Process* System::getProcess(const std::string& name) const noexcept
{
    // Only static processes are searched, and the first match wins; an unknown name gives null.
    for (const auto& process : processes)
        if (process && process->name == name)
            return process.get();
    return nullptr;
}

Variable* System::variableAt(size_t tableIndex) const noexcept
{
    assert(tableIndex < variableCount() && "variable table index out of range");
    return tableIndex < variables.size() ? variables[tableIndex].get()
                                         : dynamicVariables[tableIndex - variables.size()].get();
}

ClockVariable* System::getClock(size_t position) const noexcept
{
    assert(position < clockCount() && "clock list position out of range");
    // Positions run through the ordinary, the hybrid and then the dynamic clocks. With 2 ordinary
    // and 2 hybrid clocks, position 4 becomes 2 after the first subtraction and then selects
    // dynamicClocks[0].
    if (position < clocks.size())
        return clocks[position];
    position -= clocks.size();
    if (position < hybridClocks.size())
        return hybridClocks[position];
    return dynamicClocks[position - hybridClocks.size()];
}

void System::setActionNames(const std::map<std::string, int32_t>& names)
{
    // The ids serve as positions, so they have to be distinct and run from 0 to names.size() - 1;
    // otherwise a slot would stay empty or be overwritten.
    actionNames.assign(names.size(), std::string());
    for (const auto& [name, id] : names) {
        assert(id >= 0 && static_cast<size_t>(id) < names.size() && "action id out of range");
        actionNames[static_cast<size_t>(id)] = name;
    }
}

std::string System::getActionName(int32_t id) const
{
    // The delay is no entry of the table, so -1 must be answered before the id is used as an
    // index.
    if (id == -1)
        return "delay";
    assert(id >= 0 && static_cast<size_t>(id) < actionNames.size() && "action id out of range");
    return actionNames[static_cast<size_t>(id)];
}

// ---- channel priorities -------------------------------------------------------

void System::setChannelPriority(const std::vector<int32_t>& higher, const std::vector<int32_t>& lower)
{
    // Relates each higher channel to each lower one: {1, 2} over {3} sets (1, 3) and (2, 3). Id 0
    // is accepted too and stands for the default.
    for (int32_t h : higher)
        for (int32_t l : lower) {
            assert(h >= 0 && l >= 0 && static_cast<size_t>(std::max(h, l)) < channelPriorities.dimension() &&
                   "channel id outside the priority matrix");
            channelPriorities.set(static_cast<size_t>(h), static_cast<size_t>(l));
        }
}

void System::setDefaultChannelPriority(const std::vector<uint32_t>& mentioned)
{
    const size_t n = channels.size();
    if (n == 0)
        return;
    // The extra row and column belong to entry 0, the default; channel ids run from 1 to n.
    assert(channelPriorities.dimension() == n + 1 && "priority matrix not sized");
    auto isMentioned = [&](size_t id) {
        // An id past the end of the bit set counts as not mentioned, so a short or empty set is
        // accepted.
        return id / 32 < mentioned.size() && ((mentioned[id / 32] >> (id % 32)) & 1u) != 0;
    };
    for (size_t i = 1; i <= n; ++i) {
        if (!isMentioned(i))
            continue;
        for (size_t j = 1; j <= n; ++j) {
            if (isMentioned(j))
                continue;
            // An unmentioned channel takes the default's place towards i. If 1 is above the
            // default and 3 is unmentioned, (1, 0) is copied to (1, 3), and (0, 1) to (3, 1).
            // Pairs of two mentioned or two unmentioned channels stay as they are.
            channelPriorities.set(i, j, channelPriorities.test(i, 0));
            channelPriorities.set(j, i, channelPriorities.test(0, i));
        }
    }
}

bool System::checkChannelPriorities(std::string& message)
{
    boost::format text(inconsistent_priorities);
    if (channelPriorities.empty())
        channelPriorities.resize(channels.size());
    PriorityMatrix& m = channelPriorities;
    const size_t d = m.dimension();

    // Transitive closure by Warshall's method. The middle element k has to be the outermost loop
    // for one pass to suffice: from 1 over 2 and 2 over 3, the round k = 2 adds 1 over 3.
    for (size_t k = 0; k < d; ++k)
        for (size_t i = 0; i < d; ++i)
            if (m.test(i, k))
                for (size_t c = 0; c < d; ++c)
                    if (m.test(k, c))
                        m.set(i, c);

    // After the closure a cycle of any length shows up as entries set in both directions, so
    // testing pairs is enough. On failure the closed matrix is kept and totalPriorityOrder is not
    // touched.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            if (m.test(i, j) && m.test(j, i)) {
                message = (text % i % j).str();
                return false;
            }

    // Splits the entries into groups of equal rank: all start in group 0, and each p moves the
    // members of its group that are comparable with it to group p + 1.
    std::vector<size_t> group(d, 0);
    for (size_t p = 0; p + 1 < d; ++p)
        for (size_t q = p + 1; q < d; ++q)
            if (group[q] == group[p] && (m.test(p, q) || m.test(q, p)))
                group[q] = p + 1;

    bool total = true;
    // The order is total if any two entries of different groups are comparable. With three entries
    // and only 1 over 0, entry 2 stays in group 0 with entry 0 but is not comparable with 1, so
    // the order is partial.
    for (size_t i = 0; i < d && total; ++i)
        for (size_t j = 0; j < d; ++j)
            if (group[i] != group[j] && !m.test(i, j) && !m.test(j, i)) {
                total = false;
                break;
            }
    if (total)
        totalPriorityOrder = true;
    // A partial order is still consistent, so it is accepted as well.
    return true;
}

// ---- update hooks and life cycle ----------------------------------------------

void System::setBeforeUpdate(std::shared_ptr<Expression> expression)
{
    // A further call does not replace the hook: the new expression is chained behind the earlier
    // one.
    beforeUpdate = beforeUpdate ? std::make_shared<CommaExpression>(beforeUpdate, std::move(expression))
                                : std::move(expression);
}

void System::setAfterUpdate(std::shared_ptr<Expression> expression)
{
    afterUpdate = afterUpdate ? std::make_shared<CommaExpression>(afterUpdate, std::move(expression))
                              : std::move(expression);
    clearStatePool();
}

void System::initialise()
{
    // The default context has no state: model code that touches a variable,
    // a location or a clock fails with CannotEvaluateExpression, which passes
    // on with `constructed` still false.
    for (const auto& process : processes)
        process->analyse(*this, false);
    for (const auto& f : constructFunctions)
        f->evaluate(defaultEvaluationContext());
    // Not reached when the analysis or a construct function throws, and finalise() then runs no
    // destruct functions.
    constructed = true;
    // Taken after the construct functions, so the values they leave behind are the ones each run
    // starts from.
    recordSystemHeldValues();
}

void System::recordSystemHeldValues()
{
    // Clearing first lets a repeated call replace the snapshot instead of adding second entries
    // for the same variables.
    heldIntsAtStart.clear();
    heldDoublesAtStart.clear();
    for (const auto* table : {&variables, &dynamicVariables}) {
        for (const std::shared_ptr<Variable>& v : *table) {
            if (auto i = std::dynamic_pointer_cast<SystemMetaVariable>(v))
                heldIntsAtStart.emplace_back(i, i->getHeldValue());
            else if (auto d = std::dynamic_pointer_cast<SystemMetaFPVariable>(v))
                heldDoublesAtStart.emplace_back(d, d->getHeldValue());
        }
    }
    // A separate flag is needed because both lists stay empty in a model without such variables.
    heldValuesRecorded = true;
}

void System::resetSystemHeldValues()
{
    // If no snapshot exists yet, the current values become the start values; later calls return to
    // them.
    if (heldValuesRecorded)
        restoreSystemHeldValues();
    else
        recordSystemHeldValues();
}

void System::restoreSystemHeldValues() noexcept
{
    for (const auto& [variable, value] : heldIntsAtStart)
        variable->restoreHeldValue(value);
    for (const auto& [variable, value] : heldDoublesAtStart)
        variable->restoreHeldValue(value);
}

void System::finalise()
{
    // Makes a repeated call harmless, such as the destructor's after an owner has already
    // finalised.
    if (!constructed)
        return;
    // Cleared first: a destruct function that fails is not run a second time
    // by the destructor.
    constructed = false;
    for (const auto& f : destructFunctions)
        f->evaluate(defaultEvaluationContext());
}

void System::onBegin(EvaluationContext& context)
{
    // Comes before the begin functions, so they see the same start values in each run and their
    // own writes are kept.
    resetSystemHeldValues();
    for (const auto& f : beginFunctions)
        f->evaluate(context);
}

void System::onEnd(EvaluationContext& context)
{
    for (const auto& f : endFunctions)
        f->evaluate(context);
}

// ---- edges --------------------------------------------------------------------

std::shared_ptr<Edge> System::findEdge(const std::vector<Edge::Id>& ids) const
{
    // The identifiers come from the client: an empty list or a process index
    // that names no process is refused like an unknown edge.
    if (ids.empty() || ids.front().processIndex < 0 ||
        static_cast<size_t>(ids.front().processIndex) >= processCount())
        throw std::logic_error(invalid_edge);
    const Process* process = processAt(static_cast<size_t>(ids.front().processIndex));
    if (process == nullptr)
        throw std::logic_error(invalid_edge);

    std::vector<Edge::Identity> requested;
    requested.reserve(ids.size());
    // Only the first identifier supplies the process; from the others just the edge number and the
    // select values are compared.
    for (const auto& id : ids)
        requested.push_back(Edge::Identity{id.edgeNumber, id.selectValues});
    // Sorting both sides makes the match independent of the order in which the client lists the
    // identifiers, while repeated ones still count.
    std::sort(requested.begin(), requested.end());

    std::vector<Edge::Identity> own;
    for (const auto& edge : process->edges) {
        if (edge->identities.size() != requested.size())
            continue;
        // A copy is sorted, so the edge keeps its own order; the vector lives outside the loop to
        // reuse its storage.
        own = edge->identities;
        std::sort(own.begin(), own.end());
        if (own == requested)
            return edge;
    }
    throw std::logic_error(invalid_edge);
}

// ---- printing -----------------------------------------------------------------

void System::printLocations(const DiscreteState& state, std::ostream& out, const char* mask) const
{
    out << "( ";
    // The state may hold fewer or more locations than there are processes, so only indices valid
    // in both are read.
    const size_t n = std::min(processCount(), state.locations.size());
    for (size_t i = 0; i < n; ++i) {
        // A mask needs an entry for each index below n; zero hides that process, and a null mask
        // shows them all.
        if (mask != nullptr && mask[i] == 0)
            continue;
        const Location* location = state.locations[i];
        if (location == nullptr)
            continue;
        out << processAt(i)->name << "." << location->name << " ";
    }
    out << ")";
}

void System::printVariables(const DiscreteState& state, std::ostream& out) const
{
    // The cast is needed because the context takes a non-const state, although the variables are
    // only asked for their values here.
    EvaluationContext context(const_cast<DiscreteState*>(&state), nullptr);
    // Stays empty until a variable has been printed, so skipped names leave no stray space.
    const char* separator = "";
    for (Variable* v : stateVariables) {
        const std::string& name = v->getName();
        // Names starting with # are kept out of the output.
        if (!name.empty() && name[0] == '#')
            continue;
        out << separator << name << "=" << v->getValue(context);
        separator = " ";
    }
}

void System::printDiscreteState(const DiscreteState& state, std::ostream& out, const char* mask) const
{
    printLocations(state, out, mask);
    out << " ";
    printVariables(state, out);
}

void System::print(std::ostream& out) const
{
    out << "The system has " << static_cast<int32_t>(processes.size()) << " processes.\n\n";
    for (const auto& process : processes)
        process->print(out);
}

void System::printVariableTable(std::ostream& out) const
{
    for (const auto& v : variables) {
        v->print(out);
        out << std::endl;
    }
}
