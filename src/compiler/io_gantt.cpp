// IO declarations (input, output and CSP channels of a process) and Gantt
// charts, compiled at the end of system compilation once the processes exist.

#include "compiler/compiler_visitor.h"

#include "base/saturating.h"
#include "compiler/compiler_messages.h"
#include "model/errors.h"
#include "model/expr/expression.h"
#include "model/network/process.h"
#include "model/network/system.h"

#include <algorithm>
#include <string>
#include <vector>

using QOVA::expression_t;

namespace {
// Reported as a warning, after which compilation goes on, whereas the channel message below is
// thrown as a CompileError.
constexpr const char* kNoSuchProcess = "$No_such_process";
constexpr const char* kChannelOutOfRange = "$Channel_out_of_range";

/** The first position among the declaration's expressions (unknown without any). */
QOVA::position_t positionOf(const QOVA::iodecl_t& declaration)
{
    // Arguments are tried first, then inputs, outputs and CSP channels; empty expressions are
    // passed over.
    for (const auto& e : declaration.param)
        if (!e.empty()) return e.getPosition();
    // The list holds pointers so that the three expression lists are not copied.
    for (const auto* list : {&declaration.inputs, &declaration.outputs, &declaration.csp})
        for (const auto& e : *list)
            if (!e.empty()) return e.getPosition();
    return QOVA::position_t::unknown();
}

/** Calls visit(values) for every combination of low[k]..high[k], the first
 * digit turning fastest; nothing when a range is empty. */
template <typename Visit>
void forEachCombination(const std::vector<int64_t>& low, const std::vector<int64_t>& high, Visit visit)
{
    // All ranges are checked before the first visit. With low 3 and high 1, the digit would climb
    // past 3 and never equal its high, so the loop below would not end properly.
    for (size_t k = 0; k < low.size(); ++k)
        if (high[k] < low[k]) return;
    std::vector<int64_t> value = low;
    // With no digits at all, visit still runs once, with an empty vector. The vector is reused
    // between calls, so a visitor that keeps the values must copy them.
    while (true) {
        visit(value);
        size_t k = 0;
        // Works like an odometer: digits at their high fall back to low and carry into the next.
        // For ranges 0..1 and 5..6 the visits are (0,5), (1,5), (0,6), (1,6); then both digits
        // carry, k reaches 2 and the walk ends.
        while (k < value.size() && value[k] == high[k]) {
            value[k] = low[k];
            ++k;
        }
        if (k == value.size()) return;
        ++value[k];
    }
}
}  // namespace

// Attaches each declaration's channels to the process it names. Processes are found by their full
// name, so system->processes must be filled beforehand.
void CompilerVisitor::compileIODeclarations(const std::list<QOVA::iodecl_t>& declarations)
{
    for (const QOVA::iodecl_t& declaration : declarations) {
        std::string name = declaration.instanceName;
        if (!declaration.param.empty()) {
            name += "(";
            for (size_t k = 0; k < declaration.param.size(); ++k) {
                if (k > 0) name += ",";
                // Arguments enter the name by value, not as written: with N equal to 4,
                // Train(0,N-1) is looked up as "Train(0,3)". The match is exact, so the
                // separators, a comma without a space, must agree with the process names.
                name += std::to_string(evaluate(declaration.param[k]));
            }
            name += ")";
        }
        Process* process = nullptr;
        // Null slots are skipped and the first process with the name is taken; the pointer does
        // not own it.
        for (const auto& candidate : system->processes)
            if (candidate && candidate->name == name) {
                process = candidate.get();
                break;
            }
        if (process == nullptr) {
            // Most likely a misspelt name or arguments: say so rather than
            // drop the declaration unnoticed.
            document->addWarning(positionOf(declaration), kNoSuchProcess, name);
            continue;
        }
        // One loop serves the three channel kinds, with the member function to call passed in. A
        // bad channel throws at once, leaving the channels before it already added.
        auto mark = [&](const std::list<expression_t>& channels, void (Process::*add)(const System&, size_t)) {
            for (const expression_t& channel : channels) {
                const int32_t value = evaluate(channel);
                if (value < 0 || static_cast<size_t>(value) > system->channelCount())
                    throw CompileError(kChannelOutOfRange, channel.getPosition());
                (process->*add)(*system, static_cast<size_t>(value));
            }
        };
        mark(declaration.inputs, &Process::addInputChannel);
        mark(declaration.outputs, &Process::addOutputChannel);
        mark(declaration.csp, &Process::addCSPChannel);
    }
}

// Expects low and high to be of equal length, as bounds fills them, and must run before
// forEachCombination builds the rows.
void CompilerVisitor::refuseRowsPastLimit(const QOVA::gantt_t& chart, const std::vector<int64_t>& low,
                                          const std::vector<int64_t>& high)
{
    // A row per combination of the chart's parameters, each with at least its entries
    // without selects (each counted as a cell when it is made): a chart whose rows cannot
    // fit is refused before any row is made (int[0, 99999999] took gigabytes). The error
    // stands at the chart's first entry (its parameters' types carry no place).
    int64_t rows = 1;
    for (size_t k = 0; k < low.size(); ++k) {
        // One empty range means no rows at all, so there is nothing to refuse.
        if (high[k] < low[k])
            return;
        // The width is computed in 64 bits because a full int32 range has 2^32 values; a few such
        // ranges multiplied would overflow even int64, hence the saturating product.
        rows = base::saturatingMultiply(rows, high[k] - low[k] + 1);
    }
    int64_t each = 0;
    // Entries with selects are left out of this estimate, since their ranges may be empty; they
    // are counted one by one when compiled.
    for (const QOVA::ganttmap_t& entry : chart.mapping)
        if (entry.parameters.getSize() == 0)
            ++each;
    // A row counts as at least one cell, even if its entries all have selects. Ranges of 3 and 4
    // values with two plain entries give 12 rows and 24 cells.
    const int64_t cells = base::saturatingMultiply(rows, std::max<int64_t>(each, 1));
    refuseCellsPastLimit(chart.name + " (" + std::to_string(rows) + " rows)", cells,
                         chart.mapping.empty() ? QOVA::position_t::unknown()
                                               : chart.mapping.front().predicate.getPosition());
}

// Works in two passes: all charts are first expanded into plain rows, then the rows are compiled.
// An error during expansion therefore leaves system->ganttCharts untouched.
void CompilerVisitor::compileGanttCharts(const std::list<QOVA::gantt_t>& charts)
{
    auto bounds = [&](const QOVA::frame_t& frame, std::vector<int64_t>& low, std::vector<int64_t>& high) {
        const uint32_t n = frame.getSize();
        low.assign(n, 0);
        high.assign(n, 0);
        for (uint32_t k = 0; k < n; ++k) {
            const auto [lower, upper] = frame[static_cast<int32_t>(k)].getType().getRange();
            // A type without both bounds cannot be enumerated, so compilation stops here.
            if (lower.empty() || upper.empty())
                throw CompileError(compiler_messages::cannot_build_expression, QOVA::position_t::unknown());
            high[k] = evaluate(upper);
            low[k] = evaluate(lower);
        }
    };

    // 1. Expansion over the chart parameters.
    struct Expanded
    {
        std::string name;
        std::vector<QOVA::ganttmap_t> entries;
    };
    std::vector<Expanded> expanded;
    for (const QOVA::gantt_t& chart : charts) {
        if (chart.parameters.getSize() == 0) {
            // A chart without parameters stays a single row under its bare name, with no
            // parentheses.
            expanded.push_back({chart.name, {chart.mapping.begin(), chart.mapping.end()}});
            continue;
        }
        std::vector<int64_t> low, high;
        bounds(chart.parameters, low, high);
        refuseRowsPastLimit(chart, low, high);
        forEachCombination(low, high, [&](const std::vector<int64_t>& values) {
            Expanded one;
            one.name = chart.name + "(";
            for (size_t k = 0; k < values.size(); ++k) {
                if (k > 0) one.name += ",";
                one.name += std::to_string(values[k]);
            }
            one.name += ")";
            for (const QOVA::ganttmap_t& entry : chart.mapping) {
                // Substitution works on a copy, so the chart's own entry keeps its parameter
                // symbols for the next combination.
                QOVA::ganttmap_t copy = entry;
                for (size_t k = 0; k < values.size(); ++k) {
                    const QOVA::symbol_t symbol = chart.parameters[static_cast<int32_t>(k)];
                    const auto v = static_cast<int32_t>(values[k]);
                    // Parameters are replaced one after another, each step working on the previous
                    // result, in both the predicate and the mapping.
                    copy.predicate = substitute(copy.predicate, symbol, v);
                    copy.mapping = substitute(copy.mapping, symbol, v);
                }
                one.entries.push_back(std::move(copy));
            }
            expanded.push_back(std::move(one));
        });
    }

    // 2. Compilation, each entry expanded over its select values.
    auto compileEntry = [&](const expression_t& condition, const expression_t& value) {
        System::GanttChart::Entry entry;
        entry.value = compileExpression(value);
        stampPosition(*entry.value, value.getPosition());
        entry.condition = compileConstraint(condition, nullptr);
        stampPosition(*entry.condition, condition.getPosition());
        return entry;
    };
    // Each entry of each row counts as a cell of the model before it is made.
    for (const Expanded& chart : expanded) {
        System::GanttChart compiled;
        compiled.name = chart.name;
        for (const QOVA::ganttmap_t& entry : chart.entries) {
            if (entry.parameters.getSize() == 0) {
                // Counting comes before compiling, so a model over the limit stops before this
                // entry is built.
                countCells(chart.name, 1, entry.predicate.getPosition());
                compiled.entries.push_back(compileEntry(entry.predicate, entry.mapping));
                continue;
            }
            std::vector<int64_t> low, high;
            bounds(entry.parameters, low, high);
            // An entry with selects becomes one compiled entry per combination, the first select
            // turning fastest; an empty range adds none.
            forEachCombination(low, high, [&](const std::vector<int64_t>& values) {
                expression_t condition = entry.predicate, value = entry.mapping;
                for (size_t k = 0; k < values.size(); ++k) {
                    const QOVA::symbol_t symbol = entry.parameters[static_cast<int32_t>(k)];
                    condition = substitute(condition, symbol, static_cast<int32_t>(values[k]));
                    value = substitute(value, symbol, static_cast<int32_t>(values[k]));
                }
                countCells(chart.name, 1, entry.predicate.getPosition());
                compiled.entries.push_back(compileEntry(condition, value));
            });
        }
        // The row is kept even if its selects produced no entries.
        system->ganttCharts.push_back(std::move(compiled));
    }
}
