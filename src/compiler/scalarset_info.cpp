/*
 * Gathers, scope by scope, what is declared under each value of a scalarset and merges it into
 * per-element lists. The open scopes form parallel stacks: beginScope adds a record position and
 * an empty map, pushValue sets the value under which the add methods file their entries, and
 * endScope appends the map's contents to the scalarset's elements. Callers must pop the value
 * before closing its scope, as endScope leaves the values alone. The printing functions dump the
 * finished records.
 */
#include "compiler/scalarset_info.h"

#include "base/errors.h"
#include "compiler/compiler_visitor.h"
#include "model/expr/variable.h"
#include "qova/document/kind.h"

#include <cassert>
#include <iostream>

namespace {

/** The type under CONSTANT, REF and META wrappers. */
QOVA::type_t unwrap(QOVA::type_t type)
{
    using namespace QOVA;
    // Wrappers may be nested in any order, so they are peeled one at a time; the size check
    // ensures there is a child to step into.
    while (!type.empty() && (type.getKind() == CONSTANT || type.getKind() == REF || type.getKind() == META) &&
           type.size() > 0)
        type = type[0];
    return type;
}

template <typename T, typename Print>
void printList(std::ostream& out, const std::vector<T>& items, Print print)
{
    out << '{';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out << ',';
        print(items[i]);
    }
    out << '}';
}

} // namespace

// Identity goes by label name, not by range: two labels over equal ranges stay distinct, and a
// type without a label matches nothing.
bool ScalarsetInfo::sameScalarset(const QOVA::type_t& a, const QOVA::type_t& b)
{
    const QOVA::type_t x = unwrap(a);
    const QOVA::type_t y = unwrap(b);
    return x.getKind() == QOVA::LABEL && y.getKind() == QOVA::LABEL && x.size() > 0 && y.size() > 0 &&
           x.getLabel(0) == y.getLabel(0);
}

// The reference points into a vector, so it holds only until another scalarset is added. The
// compiler is needed only for a type not yet recorded.
ScalarsetInfo::Scalarset& ScalarsetInfo::findOrAdd(const QOVA::type_t& type)
{
    for (Scalarset& s : scalarsets)
        if (sameScalarset(s.type, type))
            return s;
    if (compiler == nullptr)
        throw Bug("Scalarset information without a compiler");
    const auto [lowerBound, upperBound] = type.getRange();
    const int64_t lower = compiler->evaluate(lowerBound);
    const int64_t upper = compiler->evaluate(upperBound);
    Scalarset record;
    // Both bounds are inclusive: 0 to 3 gives 4 elements, and an upper bound below the lower gives
    // none.
    record.size = upper >= lower ? static_cast<uint64_t>(upper - lower + 1) : 0;
    record.type = type;
    record.elements.resize(record.size);
    for (uint64_t k = 0; k < record.size; ++k)
        record.elements[k].index = static_cast<int32_t>(k);
    scalarsets.push_back(std::move(record));
    return scalarsets.back();
}

void ScalarsetInfo::beginScope(const QOVA::type_t& type)
{
    // Scopes name their record by position: a scalarset first met inside an open
    // scope grows the list and would leave a pointer dangling.
    int64_t record = -1;
    if (type.is(QOVA::SCALAR))
        record = &findOrAdd(type) - scalarsets.data();
    // Scopes of other types are pushed too, with -1, so that both stacks keep one entry per open
    // scope.
    scopeRecords.push_back(record);
    scopeData.emplace_back();
}

// Values pair with scopes by position alone, so an outer scope needs its value before an inner one
// gets its own.
void ScalarsetInfo::pushValue(uint64_t value)
{
    assert(values.size() < scopeRecords.size() && "pushValue without an open scope");
    values.push_back(value);
}

// The scope stays open and keeps what was collected, ready for the next value.
void ScalarsetInfo::popValue()
{
    assert(!values.empty() && "popValue without pushValue");
    values.pop_back();
}

void ScalarsetInfo::endScope()
{
    assert(!scopeRecords.empty() && "endScope without beginScope");
    if (scopeRecords.back() >= 0) {
        Scalarset* record = &scalarsets[static_cast<size_t>(scopeRecords.back())];
        // Only the lists are carried over; the index set by findOrAdd stays. Appending lets
        // several scopes over the same scalarset add to the same elements. A value is checked
        // against the range only here, not in pushValue.
        for (auto& [value, entry] : scopeData.back()) {
            if (value >= record->elements.size())
                throw Bug("Scalarset value outside its range");
            Element& element = record->elements[value];
            element.processes.insert(element.processes.end(), entry.processes.begin(), entry.processes.end());
            element.clocks.insert(element.clocks.end(), entry.clocks.begin(), entry.clocks.end());
            element.variables.insert(element.variables.end(), entry.variables.begin(), entry.variables.end());
        }
    }
    scopeRecords.pop_back();
    scopeData.pop_back();
}

ScalarsetInfo::Element& ScalarsetInfo::current(size_t s)
{
    assert(s < values.size() && "registration in a scope without a current value");
    // The map creates the entry on first registration, so a value that receives nothing leaves no
    // entry.
    return scopeData[s][values[s]];
}

// A variable can play two roles: its value is an element (data), or it belongs to the values of
// the open scopes. With current values 2 and 0 in two nested scopes, it is filed under 2 in the
// outer and under 0 in the inner.
void ScalarsetInfo::addVariable(const QOVA::type_t& type, Variable* variable)
{
    if (type.is(QOVA::SCALAR))
        findOrAdd(type).data.push_back(variable);
    // Bounding by values.size() skips a scope that has no current value yet, which current() would
    // reject.
    for (size_t s = 0; s < scopeData.size() && s < values.size(); ++s)
        current(s).variables.push_back(variable);
}

void ScalarsetInfo::addProcess(int32_t processIndex)
{
    for (size_t s = 0; s < scopeData.size() && s < values.size(); ++s)
        current(s).processes.push_back(processIndex);
}

void ScalarsetInfo::addClock(uint32_t clockIndex)
{
    for (size_t s = 0; s < scopeData.size() && s < values.size(); ++s)
        current(s).clocks.push_back(clockIndex);
}

void printScalarsetInfo(const std::vector<ScalarsetInfo::Scalarset>& scalarsets)
{
    printScalarsetInfo(scalarsets, std::cerr);
}

void printScalarsetInfo(const std::vector<ScalarsetInfo::Scalarset>& scalarsets, std::ostream& out)
{
    auto number = [&out](auto n) { out << n; };
    auto name = [&out](const Variable* v) { out << v->getName(); };
    out << "*** Compiled Scalarset Info ***\n";
    out << "Number of scalarsets = " << scalarsets.size() << "\n";
    for (size_t i = 0; i < scalarsets.size(); ++i) {
        const ScalarsetInfo::Scalarset& s = scalarsets[i];
        out << i << ":\tsize =     " << s.size << "\n";
        out << "  \ttype =     " << s.type.toString() << "\n";
        out << "  \tdata =     ";
        printList(out, s.data, name);
        out << "\n";
        out << "  \telement data:\n";
        for (const ScalarsetInfo::Element& e : s.elements) {
            // The numbers printed as locations are the process indices.
            out << "  \t\t" << e.index << ":" << "  \tlocations: ";
            printList(out, e.processes, number);
            out << "\n  \t\t\tvariables: ";
            printList(out, e.variables, name);
            out << "\n  \t\t\tclocks:    ";
            printList(out, e.clocks, number);
            out << "\n";
        }
    }
}
