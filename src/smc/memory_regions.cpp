/*
 * Works out which storage an expression depends on, then tests a transition against it.
 * collectReadRegions lets a read analysis walk the expression, then hands the variables it found
 * to MemoryRegionVisitor, which sorts them by where their values live. mayChange compares the
 * resulting sets with the write log and the edges taken, and may answer true for an unchanged
 * value.
 */
#include "smc/memory_regions.h"

#include "model/analysis/read_write.h"
#include "model/expr/expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/system.h"
#include "smc/checker_frame.h"

namespace smc {

namespace {

int32_t slotOf(uint64_t slot) noexcept { return static_cast<int32_t>(slot); }

}  // namespace

// ---- MemoryRegionVisitor ------------------------------------------------------

void MemoryRegionVisitor::visitVariable(Variable&) {}
void MemoryRegionVisitor::visitConstantVariable(ConstantVariable&) {}
void MemoryRegionVisitor::visitConstantFPVariable(ConstantFPVariable&) {}

void MemoryRegionVisitor::visitStateVariable(StateVariable& variable) { integers.insert(slotOf(variable.getSlot())); }

void MemoryRegionVisitor::visitStateBitVariable(StateBitVariable& variable)
{
    // Bits packed into one slot give the same entry, so a write to b[0] also counts for a reader
    // of b[2].
    integers.insert(slotOf(variable.getSlot()));
}

void MemoryRegionVisitor::visitFPVariable(FPVariable& variable) { doubles.insert(slotOf(variable.getSlot())); }

void MemoryRegionVisitor::visitStateMetaVariable(StateMetaVariable& variable)
{
    metas.insert(slotOf(variable.getSlot()));
}

void MemoryRegionVisitor::visitStateMetaBitVariable(StateMetaBitVariable& variable)
{
    metas.insert(slotOf(variable.getSlot()));
}

void MemoryRegionVisitor::visitSystemMetaFPVariable(SystemMetaFPVariable& variable)
{
    systemVars.insert(variable.getIndex());
}

void MemoryRegionVisitor::visitSystemMetaVariable(SystemMetaVariable& variable)
{
    systemVars.insert(variable.getIndex());
}

void MemoryRegionVisitor::visitLocationVariable(LocationVariable& variable)
{
    processes.insert(static_cast<int32_t>(variable.getProcess()));
    // Without a location the process is still recorded, and that is what mayChange tests.
    if (variable.getLocation() != nullptr)
        locations.insert(static_cast<int32_t>(variable.getLocation()->id));
}

void MemoryRegionVisitor::visitClockVariable(ClockVariable& variable) { clocks.insert(variable.getClockIndex()); }

// ---- analysis and test --------------------------------------------------------

ReadRegions collectReadRegions(const System& system, Expression* expression)
{
    ReadRegions result;
    // The sets stay empty, so no write can meet them.
    if (expression == nullptr)
        return result;
    ReadWriteVisitor reads(system);
    reads.clear();
    expression->accept(reads);
    // Value variables and clocks by table index, in increasing order; location variables
    // reach the visitor as the locations the read analysis recorded.
    IntervalSet variables = reads.readVariables;
    // These are table indices; visitClockVariable turns them into the clock indices that the write
    // log is compared by.
    variables.unite(reads.readClocks);
    // Intervals include both ends: [3, 5] visits 3, 4 and 5. Indices without a variable are
    // skipped.
    for (const IntervalSet::Interval& interval : variables) {
        for (int64_t v = interval.lo; v <= interval.hi; ++v) {
            if (Variable* variable = system.variableAt(static_cast<size_t>(v)))
                variable->acceptVariableVisitor(result.regions);
        }
    }
    result.regions.locations.unite(reads.locations);
    // Runs after the loop, which fills regions.processes. Merging both ways leaves the two process
    // sets equal.
    result.processesRead = reads.getProcesses();
    result.processesRead.unite(result.regions.processes);
    result.regions.processes.unite(result.processesRead);
    result.readsClocks = !reads.readClocks.empty();
    return result;
}

bool mayChange(const ReadRegions& read, const System& system, const ConcreteDWLogCtx& writeLog,
               Edge* const* edges) noexcept
{
    // Spawned processes move the numbering; buffered (modest) updates write the integers
    // back past the log and run clock, double and system-held writes beside it.
    if (!system.dynamicTemplates.empty() || system.modestUpdates)
        return true;
    // Moves are found through the edges, not the log: P.B may change on an edge of P that has no
    // update. With null edges only the log decides.
    if (!read.processesRead.empty() && edges != nullptr) {
        for (Edge* const* e = edges; *e != nullptr; ++e) {
            if (read.processesRead.contains(static_cast<int32_t>((*e)->source->processIndex)))
                return true;
        }
    }
    // Locations are not compared here, since the process test above covers them.
    const MemoryRegionVisitor& r = read.regions;
    return writeLog.ints.intersects(r.integers) || writeLog.doubles.intersects(r.doubles) ||
           writeLog.clocks.intersects(r.clocks) || writeLog.systemVars.intersects(r.systemVars) ||
           writeLog.metas.intersects(r.metas);
}

} // namespace smc
