/*
 * Collects the index sets an expression or edge touches by walking it as a visitor. An entry
 * operation clears the sets, chooses whether to stop early and calls accept; composite nodes add
 * nothing themselves, while leaves and nodes with precomputed read sets do the recording. Mixed
 * table indices are sorted into values, clocks and locations by intersecting them with the
 * System's index sets. Process indices are derived from the locations on demand and cached until
 * the next clear.
 */
#include "model/analysis/read_write.h"

#include "model/expr/clock_expressions.h"
#include "model/expr/expression.h"
#include "model/expr/program_expression.h"
#include "model/expr/variable.h"
#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/system.h"

// Tries position c first and falls back to a scan. With five clocks whose positions 3 and 4 carry
// clock indices 4 and 3, asking for 3 finds index 4 at position 3, so the scan goes on to position
// 4.
ClockVariable* clockVariableOf(const System& system, int32_t c) noexcept
{
    if (c < 0) {
        return nullptr;
    }
    // Normal and dynamic clocks sit at the list position of their index; a
    // hybrid clock's index differs from its position, so check the number.
    const size_t count = system.clockCount();
    if (static_cast<size_t>(c) < count) {
        ClockVariable* direct = system.getClock(static_cast<size_t>(c));
        if (direct->getClockIndex() == c) {
            return direct;
        }
    }
    for (size_t p = 0; p < count; ++p) {
        ClockVariable* clock = system.getClock(p);
        if (clock->getClockIndex() == c) {
            return clock;
        }
    }
    return nullptr;
}

ReadWriteVisitor::ReadWriteVisitor(const System& system): system(system) {}

// The processes and their flag must go together with the locations; otherwise getProcesses would
// answer for an earlier visit.
void ReadWriteVisitor::clear()
{
    readVariables.clear();
    readClocks.clear();
    writtenVariables.clear();
    writtenClocks.clear();
    locations.clear();
    processes.clear();
    processesKnown = false;
}

// Only reads count: code that merely writes a clock yields false. The other sets may be incomplete
// afterwards, and the stop flag stays set for later visits by hand until collectClocks or
// visitEdge resets it.
bool ReadWriteVisitor::usesClocks(Expression& expression)
{
    clear();
    stopAtFirstClock = true;
    expression.accept(*this);
    return !readClocks.empty();
}

IntervalSet ReadWriteVisitor::collectClocks(Expression& expression)
{
    clear();
    stopAtFirstClock = false;
    expression.accept(*this);
    return readClocks;
}

// The parts share one clear, so the sets hold the union over all parts present; an absent part is
// skipped.
void ReadWriteVisitor::visitEdge(const Edge& edge, bool withUpdate)
{
    clear();
    stopAtFirstClock = false;
    if (edge.clockGuard) {
        edge.clockGuard->accept(*this);
    }
    if (edge.guard) {
        edge.guard->accept(*this);
    }
    if (edge.sync) {
        edge.sync->accept(*this);
    }
    if (withUpdate && edge.update) {
        edge.update->accept(*this);
    }
}

const IntervalSet& ReadWriteVisitor::getProcesses()
{
    if (!processesKnown) {
        for (const auto& interval : locations) {
            // The 64-bit counter can step past an interval ending at the largest int32_t without
            // overflowing.
            for (int64_t g = interval.lo; g <= interval.hi; ++g) {
                const Location* location = system.locations.get(static_cast<size_t>(g));
                if (location != nullptr) {
                    processes.insert(static_cast<int32_t>(location->processIndex));
                }
            }
        }
        processesKnown = true;
    }
    return processes;
}

void ReadWriteVisitor::addLocations(const IntervalSet& tableIndices)
{
    // Narrowing first lets callers pass a mixed read set: values and clocks drop out before the
    // table is consulted.
    const IntervalSet found = tableIndices.intersection(system.locationVariableIndices);
    for (const auto& interval : found) {
        for (int64_t v = interval.lo; v <= interval.hi; ++v) {
            auto* variable = dynamic_cast<LocationVariable*>(system.variableAt(static_cast<size_t>(v)));
            if (variable != nullptr && variable->getLocation() != nullptr) {
                // The location's own id is stored, not the table index v, because getProcesses
                // uses it to look up system.locations.
                locations.insert(static_cast<int32_t>(variable->getLocation()->id));
            }
        }
    }
}

// Translates a clock index into a table index, the space readClocks is kept in; an index that
// matches no clock is ignored.
void ReadWriteVisitor::readClock(int32_t c)
{
    if (const ClockVariable* clock = clockVariableOf(system, c)) {
        readClocks.insert(clock->getIndex());
    }
}

// ---- variables -------------------------------------------------------------

void ReadWriteVisitor::visitVariable(Variable& variable)
{
    const int32_t v = variable.getIndex();
    if (system.clockVariableIndices.contains(v)) {
        readClocks.insert(v);
    }
    if (system.valueVariableIndices.contains(v)) {
        readVariables.insert(v);
    }
    if (system.locationVariableIndices.contains(v)) {
        addLocations(IntervalSet{{v, v}});
    }
}

void ReadWriteVisitor::visitLocationVariable(LocationVariable& variable)
{
    if (variable.getLocation() != nullptr) {
        locations.insert(static_cast<int32_t>(variable.getLocation()->id));
    }
}

// ---- expressions -----------------------------------------------------------

// Composite nodes: accept has visited the operands already.
void ReadWriteVisitor::visitProduct(Product&) {}
void ReadWriteVisitor::visitCommaExpression(CommaExpression&) {}
void ReadWriteVisitor::visitNotExpression(NotExpression&) {}
void ReadWriteVisitor::visitAndExpr(AndExpr&) {}
void ReadWriteVisitor::visitOrExpr(OrExpr&) {}
void ReadWriteVisitor::visitSumExpr(SumExpr&) {}
// Constants and deadlock tests have no index to record, so a bare deadlock test counts as using no
// clocks.
void ReadWriteVisitor::visitConstant(Constant&) {}
void ReadWriteVisitor::visitDeadlockExpr(DeadlockExpr&) {}
void ReadWriteVisitor::visitNotDeadlockExpr(NotDeadlockExpr&) {}

// Relies on each constraint's stored read set instead of visiting its index and bound expressions.
// For x <= a[i] with reads {1, 5..9}, clock 1 goes to readClocks and 5..9 to readVariables,
// whichever element i selects.
void ReadWriteVisitor::visitClockExpr(ClockExpr& expr)
{
    for (const ClockExpr::Constraint& c : expr.getConstraints()) {
        readClocks.unite(c.reads.intersection(system.clockVariableIndices));
        readVariables.unite(c.reads.intersection(system.valueVariableIndices));
        addLocations(c.reads);
    }
}

void ReadWriteVisitor::visitSimpleConstraintExpr(SimpleConstraintExpr& expr)
{
    // Index 0 is the reference clock; looking it up could record an ordinary clock numbered 0 that
    // the constraint does not mention.
    if (expr.getI() != 0) {
        readClock(expr.getI());
    }
    if (expr.getJ() != 0) {
        readClock(expr.getJ());
    }
}

void ReadWriteVisitor::visitClockSupExpr(ClockSupExpr& expr)
{
    expr.getValue()->accept(*this);
    for (const auto& interval : expr.getClockRanges()) {
        for (int64_t c = interval.lo; c <= interval.hi; ++c) {
            readClock(static_cast<int32_t>(c));
        }
    }
}

void ReadWriteVisitor::visitClockInfExpr(ClockInfExpr& expr) { visitClockSupExpr(expr); }

void ReadWriteVisitor::visitDoubleClockExpr(DoubleClockExpr& expr)
{
    if (stopAtFirstClock && !readClocks.empty()) {
        return;
    }
    // Clocks are looked up before the bound so that an early stop can skip the bound. Only
    // positive constants name a clock; any other index expression is passed over without being
    // visited.
    for (const Expression* clock : {expr.getClockI().get(), expr.getClockJ().get()}) {
        const auto* constant = dynamic_cast<const Constant*>(clock);
        if (constant != nullptr && constant->getValue() > 0) {
            readClock(constant->getValue());
        }
    }
    if (stopAtFirstClock && !readClocks.empty()) {
        return;
    }
    expr.getBound()->accept(*this);
}

// The only visit that fills the written sets. Locations are taken from the reads alone.
void ReadWriteVisitor::visitProgramExpression(ProgramExpression& expr)
{
    const IntervalSet& reads = expr.getReads();
    const IntervalSet& writes = expr.getWrites();
    readVariables.unite(reads.intersection(system.valueVariableIndices));
    writtenVariables.unite(writes.intersection(system.valueVariableIndices));
    readClocks.unite(reads.intersection(system.clockVariableIndices));
    writtenClocks.unite(writes.intersection(system.clockVariableIndices));
    addLocations(reads);
}
