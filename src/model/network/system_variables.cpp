// Registration of constants, variables, clocks, bit variables and processes
// with the System, and the maintenance of the variable table.

#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/evaluation_context.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <limits>

namespace {
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();

int32_t toIndex(size_t n)
{
    assert(n <= static_cast<size_t>(int32_max) && "variable table beyond int32 indices");
    return static_cast<int32_t>(n);
}

/** The set without the members in [lo, hi]. */
IntervalSet without(const IntervalSet& set, int64_t lo, int64_t hi)
{
    IntervalSet result;
    for (const auto& i : set) {
        if (i.lo < lo)
            result.insert(i.lo, static_cast<int32_t>(std::min<int64_t>(i.hi, lo - 1)));
        if (i.hi > hi)
            result.insert(static_cast<int32_t>(std::max<int64_t>(i.lo, hi + 1)), i.hi);
    }
    return result;
}

/** The set with every member from `from` on lowered by `by`. */
IntervalSet shiftedDown(const IntervalSet& set, int64_t from, int64_t by)
{
    IntervalSet result;
    for (const auto& i : set) {
        if (i.hi < from) {
            result.insert(i.lo, i.hi);
        } else if (i.lo >= from) {
            result.insert(static_cast<int32_t>(i.lo - by), static_cast<int32_t>(i.hi - by));
        } else {
            result.insert(i.lo, static_cast<int32_t>(from - 1));
            result.insert(static_cast<int32_t>(from - by), static_cast<int32_t>(i.hi - by));
        }
    }
    return result;
}

/** Removes from a typed list every variable whose table index lies in [lo, hi);
 * answers how many were removed. */
template <typename T>
size_t eraseIndices(std::vector<T*>& list, int64_t lo, int64_t hi)
{
    auto end = std::remove_if(list.begin(), list.end(), [&](const T* v) {
        return v->getIndex() >= lo && v->getIndex() < hi;
    });
    size_t removed = static_cast<size_t>(list.end() - end);
    list.erase(end, list.end());
    return removed;
}

/** One more than the largest slot of the listed variables (0 when none). */
uint64_t slotsUsed(const std::vector<Variable*>& list)
{
    uint64_t n = 0;
    for (const Variable* v : list)
        n = std::max(n, v->getStateIndex() + 1);
    return n;
}
} // namespace

std::shared_ptr<Variable> System::registerVariable(std::shared_ptr<Variable> v, bool dynamic)
{
    const size_t s = variables.size();
    if (dynamic) {
        v->setIndex(toIndex(s + dynamicVariables.size()));
        v->setDynamic(true);
        dynamicVariables.push_back(v);
    } else {
        v->setIndex(toIndex(s));
        variables.push_back(v);
    }
    return v;
}

size_t System::nextIntSlot(bool dynamic) { return dynamic ? intCount + dynamicIntCount++ : intCount++; }

size_t System::nextDoubleSlot(bool dynamic)
{
    return dynamic ? doubleCount + dynamicDoubleCount++ : doubleCount++;
}

std::shared_ptr<Variable> System::addIntConstant(int32_t value, bool dynamic)
{
    return registerVariable(std::make_shared<ConstantVariable>(value, dynamic), dynamic);
}

std::shared_ptr<Variable> System::addFPConstant(bool dynamic, double value)
{
    return registerVariable(std::make_shared<ConstantFPVariable>(value), dynamic);
}

std::shared_ptr<Variable> System::addIntVariable(const std::string& name, int32_t minimum, int32_t maximum,
                                                 int32_t initial, bool dynamic)
{
    auto v = registerVariable(std::make_shared<StateVariable>(initial, minimum, maximum, name, nextIntSlot(dynamic)),
                              dynamic);
    (dynamic ? dynamicIntVariables : intVariables).push_back(v.get());
    (dynamic ? dynamicStateVariables : stateVariables).push_back(v.get());
    valueVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addFPVariable(const std::string& name, bool dynamic, double initial)
{
    auto v = registerVariable(std::make_shared<FPVariable>(name, nextDoubleSlot(dynamic), initial), dynamic);
    (dynamic ? dynamicDoubleVariables : doubleVariables).push_back(v.get());
    (dynamic ? dynamicStateVariables : stateVariables).push_back(v.get());
    valueVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addMetaVariable(const std::string& name, int32_t minimum, int32_t maximum,
                                                  int32_t initial)
{
    auto v = registerVariable(std::make_shared<StateMetaVariable>(initial, minimum, maximum, name, metaCount++),
                              false);
    metaVariables.push_back(v.get());
    stateVariables.push_back(v.get());
    valueVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addSystemMetaVariable(const std::string& name, bool silent, int32_t minimum,
                                                        int32_t maximum, int32_t initial, bool dynamic)
{
    auto v = registerVariable(std::make_shared<SystemMetaVariable>(initial, minimum, maximum, name, silent), dynamic);
    if (!silent)
        observedSystemVariables.push_back(v.get());
    valueVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addSystemMetaFPVariable(const std::string& name, bool silent, bool dynamic,
                                                          double initial)
{
    auto v = registerVariable(std::make_shared<SystemMetaFPVariable>(name, silent, initial), dynamic);
    if (!silent)
        observedSystemVariables.push_back(v.get());
    valueVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addLocationVariable(int32_t processIndex, Location* location, bool dynamic)
{
    assert(location != nullptr && processIndex >= 0);
    auto v = registerVariable(
        std::make_shared<LocationVariable>(location->name, static_cast<uint64_t>(processIndex), location), dynamic);
    locationVariableIndices.insert(v->getIndex());
    return v;
}

std::shared_ptr<Variable> System::addClock(const std::string& name, bool dynamic, bool hybrid, double initial)
{
    int64_t index;
    // A clock of a dynamic process, hybrid or not, takes the next slot at the end of the
    // clock array: the numbers below the hybrid base belong to the normal clocks once the
    // static part is compiled, so a spawned hybrid clock numbered from the base would
    // overwrite them (and, after a few spawns, fall below 0).
    if (hybrid && !dynamic)
        index = --hybridClockBase;
    else if (dynamic)
        index = static_cast<int64_t>(clocks.size() + hybridClocks.size() + dynamicClocks.size());
    else
        index = static_cast<int64_t>(clocks.size());
    auto clock = std::make_shared<ClockVariable>(name, static_cast<int32_t>(index), initial);
    registerVariable(clock, dynamic);
    clockVariableIndices.insert(clock->getIndex());
    if (hybrid)
        clock->setHybrid(true);
    if (hybrid && !dynamic) {
        hybridClocks.push_back(clock.get());
    } else if (dynamic) {
        dynamicClocks.push_back(clock.get());
    } else {
        clocks.push_back(clock.get());
    }
    return clock;
}

std::vector<std::shared_ptr<Variable>> System::addBitVariables(const std::string& name, int32_t first,
                                                               const std::vector<bool>& bits, bool dynamic)
{
    // 32 consecutive bits share one integer slot. A dynamic array starts its
    // slots in the dynamic part (after intCount) like any dynamic integer.
    std::vector<std::shared_ptr<Variable>> result;
    result.reserve(bits.size());
    int32_t position = 0;
    size_t slot = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (position == 0)
            slot = nextIntSlot(dynamic);
        std::string element = (boost::format("%1%[%2%]") % name % (int64_t{first} + static_cast<int64_t>(i))).str();
        auto v = registerVariable(std::make_shared<StateBitVariable>(std::move(element), position, bits[i], slot),
                                  dynamic);
        (dynamic ? dynamicIntVariables : intVariables).push_back(v.get());
        (dynamic ? dynamicStateVariables : stateVariables).push_back(v.get());
        result.push_back(std::move(v));
        position = (position + 1) % 32;
    }
    if (!result.empty())
        valueVariableIndices.insert(result.front()->getIndex(), result.back()->getIndex());
    return result;
}

std::vector<std::shared_ptr<Variable>> System::addMetaBitVariables(const std::string& name, int32_t first,
                                                                   const std::vector<bool>& bits)
{
    std::vector<std::shared_ptr<Variable>> result;
    result.reserve(bits.size());
    int32_t position = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (position == 0)
            ++metaCount;
        std::string element = (boost::format("%1%[%2%]") % name % (int64_t{first} + static_cast<int64_t>(i))).str();
        auto v = registerVariable(
            std::make_shared<StateMetaBitVariable>(std::move(element), position, bits[i], metaCount - 1), false);
        metaVariables.push_back(v.get());
        stateVariables.push_back(v.get());
        result.push_back(std::move(v));
        position = (position + 1) % 32;
    }
    if (!result.empty())
        valueVariableIndices.insert(result.front()->getIndex(), result.back()->getIndex());
    return result;
}

std::vector<std::shared_ptr<Variable>> System::addSystemMetaBitVariables(const std::string& name, int32_t first,
                                                                         bool silent, const std::vector<bool>& bits)
{
    std::vector<std::shared_ptr<Variable>> result;
    result.reserve(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        std::string element = (boost::format("%1%[%2%]") % name % (int64_t{first} + static_cast<int64_t>(i))).str();
        auto v = registerVariable(
            std::make_shared<SystemMetaVariable>(bits[i] ? 1 : 0, 0, 1, std::move(element), silent), false);
        if (!silent)
            observedSystemVariables.push_back(v.get());
        result.push_back(std::move(v));
    }
    if (!result.empty())
        valueVariableIndices.insert(result.front()->getIndex(), result.back()->getIndex());
    return result;
}

std::shared_ptr<Variable> System::addProcess(std::shared_ptr<Process> process, bool dynamic)
{
    const int32_t index = toIndex(processes.size() + dynamicProcesses.size());
    process->index = index;
    (dynamic ? dynamicProcesses : processes).push_back(std::move(process));
    return addIntConstant(index, dynamic);
}

const std::shared_ptr<Variable>& System::findVariable(const std::string& name) const
{
    static const std::shared_ptr<Variable> none;
    for (const auto& v : variables)
        if (v->getName() == name)
            return v;
    return none;
}

void System::truncateVariables(size_t n)
{
    const size_t staticSize = variables.size();
    int64_t lo;
    int64_t hi;
    if (n < staticSize) {
        lo = static_cast<int64_t>(n);
        hi = static_cast<int64_t>(staticSize);
    } else {
        const size_t m = n - staticSize;
        if (m >= dynamicVariables.size())
            return;
        lo = static_cast<int64_t>(n);
        hi = static_cast<int64_t>(staticSize + dynamicVariables.size());
    }

    // Typed lists: drop the removed variables (their pointers would dangle).
    const size_t ints = eraseIndices(intVariables, lo, hi);
    const size_t dynamicInts = eraseIndices(dynamicIntVariables, lo, hi);
    const size_t metas = eraseIndices(metaVariables, lo, hi);
    eraseIndices(observedSystemVariables, lo, hi);
    eraseIndices(stateVariables, lo, hi);
    eraseIndices(dynamicStateVariables, lo, hi);
    const size_t doubles = eraseIndices(doubleVariables, lo, hi);
    const size_t dynamicDoubles = eraseIndices(dynamicDoubleVariables, lo, hi);
    eraseIndices(clocks, lo, hi);
    const size_t hybrids = eraseIndices(hybridClocks, lo, hi);
    eraseIndices(dynamicClocks, lo, hi);
    // Hybrid clocks lowered the base as they were added; give the numbers back.
    hybridClockBase += static_cast<int64_t>(hybrids);

    // Index sets: forget the removed indices.
    valueVariableIndices = without(valueVariableIndices, lo, hi - 1);
    clockVariableIndices = without(clockVariableIndices, lo, hi - 1);
    locationVariableIndices = without(locationVariableIndices, lo, hi - 1);

    if (n < staticSize) {
        variables.erase(variables.begin() + static_cast<std::ptrdiff_t>(n), variables.end());
        // The dynamic part follows the static part in the numbering: its
        // entries move down with it.
        const int64_t by = hi - lo;
        if (!dynamicVariables.empty()) {
            for (const auto& v : dynamicVariables)
                v->setIndex(static_cast<int32_t>(v->getIndex() - by));
            valueVariableIndices = shiftedDown(valueVariableIndices, hi, by);
            clockVariableIndices = shiftedDown(clockVariableIndices, hi, by);
            locationVariableIndices = shiftedDown(locationVariableIndices, hi, by);
        }
    } else {
        dynamicVariables.erase(dynamicVariables.begin() + static_cast<std::ptrdiff_t>(n - staticSize),
                               dynamicVariables.end());
    }

    // Slot counters: the removed variables were registered last, so the slots
    // still in use are exactly those of the variables that remain. The static
    // counter is wound back only while no dynamic variable is numbered after
    // it (dynamic slots count on from the static counter).
    if (ints != 0 && dynamicIntVariables.empty())
        intCount = slotsUsed(intVariables);
    if (dynamicInts != 0)
        dynamicIntCount = dynamicIntVariables.empty() ? 0 : slotsUsed(dynamicIntVariables) - intCount;
    if (metas != 0)
        metaCount = slotsUsed(metaVariables);
    if (doubles != 0 && dynamicDoubleVariables.empty())
        doubleCount = slotsUsed(doubleVariables);
    if (dynamicDoubles != 0)
        dynamicDoubleCount = dynamicDoubleVariables.empty() ? 0 : slotsUsed(dynamicDoubleVariables) - doubleCount;
}

IntervalSet System::filterClockIndices(const IntervalSet& tableIndices) const
{
    // The clock table indices are many short intervals in a large model (one
    // clock per process), the asked indices a few: look each asked interval up
    // by bisection instead of walking the whole clock set, so that the cost
    // does not grow with the model.
    IntervalSet result;
    const auto& clockIntervals = clockVariableIndices.getIntervals();
    for (const auto& asked : tableIndices) {
        auto clock = std::lower_bound(clockIntervals.begin(), clockIntervals.end(), asked.lo,
                                      [](const IntervalSet::Interval& i, int32_t lo) { return i.hi < lo; });
        for (; clock != clockIntervals.end() && clock->lo <= asked.hi; ++clock) {
            const int64_t lo = std::max(clock->lo, asked.lo);
            const int64_t hi = std::min(clock->hi, asked.hi);
            for (int64_t t = lo; t <= hi; ++t)
                result.insert(variableAt(static_cast<size_t>(t))->getValue(defaultEvaluationContext()));
        }
    }
    return result;
}

IntervalSet System::clockTableIndices(const IntervalSet& positions) const
{
    IntervalSet result;
    for (const auto& interval : positions)
        for (int64_t p = interval.lo; p <= interval.hi; ++p)
            result.insert(getClock(static_cast<size_t>(p))->getIndex());
    return result;
}

void System::renumberHybridClocks()
{
    for (size_t k = 0; k < hybridClocks.size(); ++k)
        hybridClocks[k]->setClockIndex(static_cast<int32_t>(clocks.size() + k));
}

void System::addDepthCounter()
{
    if (findVariable("#depth"))
        return;
    auto depth = addMetaVariable("#depth", 0, int32_max, 0);
    setAfterUpdate(std::make_shared<IncrementVariable>(depth));
}

void System::addDistanceVariable()
{
    if (findVariable("#dist"))
        return;
    addMetaVariable("#dist", int32_min, int32_max, 0);
}

void System::clearDynamic()
{
    // Dynamic system-held variables are also listed in lists shared with the
    // static part: take them out before they go.
    const int64_t first = static_cast<int64_t>(variables.size());
    eraseIndices(observedSystemVariables, first, int64_t{int32_max} + 1);
    hybridClockBase += static_cast<int64_t>(eraseIndices(hybridClocks, first, int64_t{int32_max} + 1));
    dynamicClocks.clear();
    dynamicStateVariables.clear();
    dynamicDoubleVariables.clear();
    dynamicIntVariables.clear();
    dynamicVariables.clear();
    dynamicProcesses.clear();
    dynamicIntCount = 0;
    dynamicDoubleCount = 0;
    // The index sets must not keep the table indices of the removed entries.
    valueVariableIndices = without(valueVariableIndices, first, int32_max);
    clockVariableIndices = without(clockVariableIndices, first, int32_max);
    locationVariableIndices = without(locationVariableIndices, first, int32_max);
}
