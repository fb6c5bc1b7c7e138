#pragma once
// ExtrapolationInfo: the clock bounds that zone extrapolation must respect.
//
// Collected by visiting the System (invariants and clock guards) and query
// expressions: for each clock index the largest constant it is compared with
// from below (`lowerBounds`) and from above (`upperBounds`), and the diagonal
// constraints x_i - x_j (packed bound) that appear, i != j, both non-zero.
// Bounds are plain integers; kInfiniteBound (2^30 - 1) marks a clock that is
// never extrapolated. Both maps start with 0 -> 0. Every operation only raises
// bounds or adds constraints, so fixpoints over values terminate.
//
// A clock constraint whose bound ranges over many integers is not expanded
// into one diagonal constraint per integer: beyond kMaxEnumeratedBounds values
// its clocks get the infinite bound instead (never extrapolated, so no
// diagonal constraint over them can be invalidated by extrapolation).

#include "dbm/constraints.h"
#include "model/expr/expression_visitor.h"
#include "model/network/interval_set.h"
#include "model/network/model_element.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>

/** Orders constraints by i, then j (unsigned), then the packed bound (signed). */
struct ClockConstraintLess
{
    bool operator()(const dbm::clock_constraint_t& a, const dbm::clock_constraint_t& b) const noexcept
    {
        if (a.i != b.i)
            return a.i < b.i;
        if (a.j != b.j)
            return a.j < b.j;
        return a.bound < b.bound;
    }
};

namespace dbm {
class fed_t;
}

class ExtrapolationInfo : public ModelVisitor, public ExpressionVisitor
{
public:
    static constexpr int kInfiniteBound = (1 << 30) - 1;    ///< never extrapolated
    static constexpr int kLeastBound = -((1 << 30) - 2);   ///< raising below this inserts nothing
    static constexpr int64_t kMaxEnumeratedBounds = 1024;  ///< widest bound range expanded per integer

    /** Both maps {0 -> 0}, no differences. */
    ExtrapolationInfo();
    ExtrapolationInfo(const ExtrapolationInfo&) = default;
    ExtrapolationInfo& operator=(const ExtrapolationInfo&) = default;
    /** Transfer through clock copies: what other requires of the written clocks W
     * is required of the read clocks R (nothing when R is empty). */
    ExtrapolationInfo(const ExtrapolationInfo& other, const IntervalSet& written, const IntervalSet& read);

    /** Raises (or inserts) the lower bound of c; true when it changed. */
    bool raiseLower(unsigned int c, int v);
    /** Raises (or inserts) the upper bound of c; true when it changed. */
    bool raiseUpper(unsigned int c, int v);
    /** Raises by other's bounds except for clocks in excluded, adds other's
     * differences; true when anything changed. */
    bool mergeExcept(const ExtrapolationInfo& other, const IntervalSet& excluded);
    /** mergeExcept with nothing excluded. */
    bool merge(const ExtrapolationInfo& other);
    /** Adds the constraint x_i - x_j < or <= b (packed; index 0 is the reference clock) as
     * a clock guard of the model would add it: a bound of one clock, or a difference of two
     * with the bounds of both clocks raised by its constant. */
    void addConstraint(unsigned int i, unsigned int j, dbm::packed_bound_t b);
    /** Adds the constraints the members of the federation are made of: each member's bounds
     * and those of its differences that its bounds do not imply. */
    void addZoneConstraints(const dbm::fed_t& zones);

    friend bool operator==(const ExtrapolationInfo& a, const ExtrapolationInfo& b)
    {
        return a.lowerBounds == b.lowerBounds && a.upperBounds == b.upperBounds && a.differences == b.differences;
    }

    /** The three collections, one line each. */
    std::ostream& print(std::ostream& out) const;

    // ModelVisitor
    void visitSystem(System& system) override;
    void visitProcess(Process& process) override;
    void visitLocation(Location& location) override;
    void visitEdge(Edge& edge) override;

    // ExpressionVisitor
    void visitVariable(Variable& variable) override;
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

    std::map<unsigned int, int> lowerBounds;  ///< clock index -> maximal lower bound
    std::map<unsigned int, int> upperBounds;  ///< clock index -> maximal upper bound
    std::set<dbm::clock_constraint_t, ClockConstraintLess> differences;  ///< diagonal constraints

private:
    void raiseBoth(unsigned int c, int v);
};

std::ostream& operator<<(std::ostream& out, const ExtrapolationInfo& info);
