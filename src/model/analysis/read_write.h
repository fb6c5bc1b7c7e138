#pragma once
// ReadWriteVisitor: which variables, clocks and process locations a run-time
// expression touches, recorded as index sets before anything runs.
//
// Index spaces: value variables and clocks are recorded by their variable-table
// index (the System's valueVariableIndices and clockVariableIndices tell them
// apart); location tests by the global index of the tested Location. Clock
// constraints and supremum expressions name clocks by clock index, which is
// mapped to the clock's Variable by `clockVariableOf` (a clock index, not a
// list position, so hybrid clocks are found by their own number).
//
// Writes are known only for compiled program code; every other node reads.
// Entry operations (usesClocks, collectClocks, visitEdge) start with a clear;
// a caller that visits by hand accumulates until it calls clear.

#include "model/expr/expression_visitor.h"
#include "model/network/interval_set.h"

#include <cstdint>

class ClockVariable;
class Edge;
class Expression;
class System;

/** The clock whose clock index is c (normal, hybrid or dynamic); null when none. */
ClockVariable* clockVariableOf(const System& system, int32_t c) noexcept;

class ReadWriteVisitor : public ExpressionVisitor
{
public:
    explicit ReadWriteVisitor(const System& system);

    /** Empties every set and clears processesKnown (stopAtFirstClock stays). */
    void clear();
    /** Clear, stop at the first clock, visit; answers whether a clock is read. */
    bool usesClocks(Expression& expression);
    /** Clear, visit fully; a copy of readClocks. */
    IntervalSet collectClocks(Expression& expression);
    /** Clear and visit the clock guard, guard, synchronisation and (withUpdate) the update. */
    void visitEdge(const Edge& edge, bool withUpdate);
    /** Process indices of the recorded locations, computed once per clear. */
    const IntervalSet& getProcesses();
    /** Records the locations of the location variables among the table indices. */
    void addLocations(const IntervalSet& tableIndices);

    void visitVariable(Variable& variable) override;
    void visitLocationVariable(LocationVariable& variable) override;

    void visitProduct(Product& expr) override;
    void visitCommaExpression(CommaExpression& expr) override;
    void visitConstant(Constant& expr) override;
    void visitNotExpression(NotExpression& expr) override;
    void visitDeadlockExpr(DeadlockExpr& expr) override;
    void visitNotDeadlockExpr(NotDeadlockExpr& expr) override;
    void visitClockExpr(ClockExpr& expr) override;
    void visitAndExpr(AndExpr& expr) override;
    void visitOrExpr(OrExpr& expr) override;
    void visitSumExpr(SumExpr& expr) override;
    void visitSimpleConstraintExpr(SimpleConstraintExpr& expr) override;
    void visitClockSupExpr(ClockSupExpr& expr) override;
    void visitClockInfExpr(ClockInfExpr& expr) override;
    void visitDoubleClockExpr(DoubleClockExpr& expr) override;
    void visitProgramExpression(ProgramExpression& expr) override;

    const System& system;          ///< interprets the indices (not owned)
    bool stopAtFirstClock = false; ///< cut a DoubleClockExpr visit short once a clock is known
    IntervalSet readVariables;     ///< table indices of value variables read
    IntervalSet readClocks;        ///< table indices of clocks read, constrained or asked for
    IntervalSet writtenVariables;  ///< table indices of value variables written
    IntervalSet writtenClocks;     ///< table indices of clocks written
    IntervalSet processes;         ///< process indices of `locations` (on demand)
    bool processesKnown = false;   ///< processes reflects locations
    IntervalSet locations;         ///< global indices of the tested locations

private:
    /** Inserts the table index of the clock with clock index c into readClocks. */
    void readClock(int32_t c);
};
