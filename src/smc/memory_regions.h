#pragma once
// Memory regions of observed expressions: which parts of a state (or of the
// System) an expression of a statistical query reads, found once before the
// runs, and the per-transition test that decides from a transition's write
// log whether the expression may have a new value.
//
// A region is a kind and an index:
//   integers    state slot of an integer (or bit) state variable
//   doubles     state slot of a double state variable
//   metas       state slot of a meta (or meta bit) variable
//   systemVars  variable-table index of a system-held variable
//   clocks      clock index
//   processes   process index whose current location is read
//   locations   identifier (global index) of a tested Location
// Each kind is an IntervalSet (sorted disjoint intervals), so runs of slots
// such as a whole array collapse into one interval.
//
// The write log of a transition is a ConcreteDWLogCtx: integer, double and
// meta slots whose value changed, clocks set, system-held variables written.
// mayChange meets the two. Meta variables take part: an expression over meta
// variables only changes through meta writes, and ignoring them would leave a
// recorded maximum or minimum stale.

#include "model/expr/expression_visitor.h"
#include "model/network/interval_set.h"

class Edge;
class Expression;
class System;

namespace smc {

class ConcreteDWLogCtx;

/** Collects, per region kind, the regions of the variables it is handed (one
 * acceptVariableVisitor at a time). Constants add nothing. */
class MemoryRegionVisitor : public VariableVisitor
{
public:
    void visitVariable(Variable& variable) override;
    void visitConstantVariable(ConstantVariable& variable) override;
    void visitConstantFPVariable(ConstantFPVariable& variable) override;
    void visitStateVariable(StateVariable& variable) override;
    void visitStateBitVariable(StateBitVariable& variable) override;
    void visitFPVariable(FPVariable& variable) override;
    void visitStateMetaVariable(StateMetaVariable& variable) override;
    void visitStateMetaBitVariable(StateMetaBitVariable& variable) override;
    void visitSystemMetaFPVariable(SystemMetaFPVariable& variable) override;
    void visitSystemMetaVariable(SystemMetaVariable& variable) override;
    void visitLocationVariable(LocationVariable& variable) override;
    void visitClockVariable(ClockVariable& variable) override;

    IntervalSet integers;    ///< state slots of integer and bit variables
    IntervalSet doubles;     ///< state slots of double variables
    IntervalSet metas;       ///< state slots of meta and meta bit variables
    IntervalSet systemVars;  ///< table indices of system-held variables
    IntervalSet clocks;      ///< clock indices
    IntervalSet processes;   ///< process indices of location variables
    IntervalSet locations;   ///< identifiers of the locations of location variables
};

/** What one observed expression reads. */
struct ReadRegions
{
    MemoryRegionVisitor regions;  ///< the seven region sets
    IntervalSet processesRead;    ///< processes whose location the expression tests
    bool readsClocks = false;     ///< the expression reads at least one clock
};

/** The read analysis of an expression of the System (null: reads nothing). */
ReadRegions collectReadRegions(const System& system, Expression* expression);

/** Whether an expression with these read regions may have changed by the transition just
 * taken (edges: null-terminated; null means no edge) whose updates ran through writeLog.
 * Always true in a System with dynamic templates, whose numbering moves while runs spawn
 * processes, and in one whose updates are buffered (modestUpdates), which the log does not
 * see. */
bool mayChange(const ReadRegions& read, const System& system, const ConcreteDWLogCtx& writeLog,
               Edge* const* edges) noexcept;

} // namespace smc
