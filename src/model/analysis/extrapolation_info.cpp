/*
 * Collects, for each clock, the largest constants it is compared with from below and from above,
 * together with a set of difference constraints. Locations and edges pass their expressions to
 * accept(*this), which leads back to the visit methods for constraints; zones feed the same
 * addConstraint as simple constraints do. The raise methods never lower a stored bound, so results
 * from many sources can be gathered in one object in any order. Clock 0 is the reference clock, so
 * a constraint against it is a plain lower or upper bound.
 */
#include "model/analysis/extrapolation_info.h"

#include "dbm/dbm_text.h"
#include "dbm/fed.h"
#include "model/expr/clock_expressions.h"
#include "model/network/edge.h"
#include "model/network/location.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace
{
/** Every member of the set, ascending. */
std::vector<int32_t> membersOf(const IntervalSet& set)
{
    // The counter is 64 bits wide so that an interval ending at INT32_MAX still terminates. Each
    // member takes one element, so the cost follows the size of the set, not its number of
    // intervals.
    std::vector<int32_t> members;
    for (const auto& interval : set)
        for (int64_t v = interval.lo; v <= interval.hi; ++v)
            members.push_back(static_cast<int32_t>(v));
    return members;
}

/** -v without overflow for the int32 range (the least value maps to the greatest). */
int negated(int v) noexcept { return v == INT32_MIN ? INT32_MAX : -v; }
}  // namespace

ExtrapolationInfo::ExtrapolationInfo(): lowerBounds{{0u, 0}}, upperBounds{{0u, 0}} {}

// Carries what other says about the written clocks over to the read clocks. If other has lower
// bound 7 for clock 2, written is {2} and read is {3, 4}, then clocks 3 and 4 get lower bound 7.
// When several written clocks have bounds, each reader keeps the largest. Entries that touch no
// written clock are not taken over here.
ExtrapolationInfo::ExtrapolationInfo(const ExtrapolationInfo& other, const IntervalSet& written,
                                     const IntervalSet& read):
    ExtrapolationInfo()
{
    // With no clock read there is nothing to receive the bounds, and only the initial entries for
    // clock 0 remain.
    if (read.empty())
        return;
    const std::vector<int32_t> readers = membersOf(read);
    for (const auto& [c, v] : other.lowerBounds)
        if (written.contains(static_cast<int32_t>(c)))
            for (int32_t r : readers)
                raiseLower(static_cast<unsigned int>(r), v);
    for (const auto& [c, v] : other.upperBounds)
        if (written.contains(static_cast<int32_t>(c)))
            for (int32_t r : readers)
                raiseUpper(static_cast<unsigned int>(r), v);
    for (const dbm::clock_constraint_t& d : other.differences) {
        const bool iWritten = written.contains(static_cast<int32_t>(d.i));
        const bool jWritten = written.contains(static_cast<int32_t>(d.j));
        if (iWritten && jWritten) {
            // Either reader may stand for either side, so readers {1, 2} yield both 1-2 and 2-1
            // with the same bound. Equal indices are left out, as a clock minus itself constrains
            // nothing.
            for (int32_t r1 : readers)
                for (int32_t r2 : readers)
                    if (r1 != r2)
                        differences.insert({static_cast<uint32_t>(r1), static_cast<uint32_t>(r2), d.bound});
        } else if (jWritten) {
            // Only the written side is replaced. For a difference 3-2 with 2 written and readers
            // {3, 4}, reader 3 is skipped because it would give 3-3, and 3-4 is inserted.
            for (int32_t r : readers)
                if (static_cast<uint32_t>(r) != d.i)
                    differences.insert({d.i, static_cast<uint32_t>(r), d.bound});
        } else if (iWritten) {
            for (int32_t r : readers)
                if (static_cast<uint32_t>(r) != d.j)
                    differences.insert({static_cast<uint32_t>(r), d.j, d.bound});
        }
    }
}

// Returns true only if the map changed. A clock without an entry is not the same as one with a low
// bound: a first value under kLeastBound is dropped and creates no entry.
static bool raiseIn(std::map<unsigned int, int>& bounds, unsigned int c, int v)
{
    auto it = bounds.find(c);
    if (it == bounds.end()) {
        if (v < ExtrapolationInfo::kLeastBound)
            return false;
        bounds.emplace(c, v);
        return true;
    }
    if (v > it->second) {
        it->second = v;
        return true;
    }
    return false;
}

bool ExtrapolationInfo::raiseLower(unsigned int c, int v) { return raiseIn(lowerBounds, c, v); }
bool ExtrapolationInfo::raiseUpper(unsigned int c, int v) { return raiseIn(upperBounds, c, v); }

void ExtrapolationInfo::raiseBoth(unsigned int c, int v)
{
    raiseLower(c, v);
    raiseUpper(c, v);
}

bool ExtrapolationInfo::mergeExcept(const ExtrapolationInfo& other, const IntervalSet& excluded)
{
    bool changed = false;
    // The raise call must stand before || changed; the other way round, short-circuiting would
    // skip the remaining updates after the first change. The result tells a caller whether another
    // round could bring anything new.
    for (const auto& [c, v] : other.lowerBounds)
        if (!excluded.contains(static_cast<int32_t>(c)))
            changed = raiseLower(c, v) || changed;
    for (const auto& [c, v] : other.upperBounds)
        if (!excluded.contains(static_cast<int32_t>(c)))
            changed = raiseUpper(c, v) || changed;
    for (const dbm::clock_constraint_t& d : other.differences)
        changed = differences.insert(d).second || changed;
    return changed;
}

bool ExtrapolationInfo::merge(const ExtrapolationInfo& other) { return mergeExcept(other, IntervalSet()); }

void ExtrapolationInfo::addZoneConstraints(const dbm::fed_t& zones)
{
    const uint32_t dim = zones.getDimension();
    for (const dbm::dbm_t& zone : zones) {
        // The entries of an empty zone describe no valuations, so they must not raise any bound.
        if (zone.isEmpty())
            continue;
        for (uint32_t i = 0; i < dim; ++i)
            for (uint32_t j = 0; j < dim; ++j) {
                const dbm::packed_bound_t b = zone(i, j);
                if (i == j || !dbm::isFinite(b))
                    continue;
                // In a closed zone x_i - x_j <= b is implied by the bounds x_i <= a and x_j >= d
                // exactly when b is their sum: the zone is the intersection of its bounds and
                // of the differences that are not so implied.
                if (i != 0 && j != 0 && dbm::isFinite(zone(i, 0)) && dbm::isFinite(zone(0, j)) &&
                    dbm::addFinite(zone(i, 0), zone(0, j)) <= b)
                    continue;
                // Row 0 and column 0 pass through here as well and become the lower and upper
                // bounds. As an example of the test above, x1 <= 5 and x2 >= 2 imply x1 - x2 <= 3:
                // an entry of <= 3 is dropped, while a tighter <= 1 is kept.
                addConstraint(i, j, b);
            }
    }
}

std::ostream& ExtrapolationInfo::print(std::ostream& out) const
{
    out << "Maximum lower bounds: ";
    for (const auto& [c, v] : lowerBounds)
        out << '(' << c << ',' << v << ") ";
    out << "\nMaximum upper bounds: ";
    for (const auto& [c, v] : upperBounds)
        out << '(' << c << ',' << v << ") ";
    out << "\nDifference constraints: ";
    for (const dbm::clock_constraint_t& d : differences) {
        dbm::printConstraint(out, d);
        out << ' ';
    }
    return out << '\n';
}

std::ostream& operator<<(std::ostream& out, const ExtrapolationInfo& info) { return info.print(out); }

// ---- model walk --------------------------------------------------------------

void ExtrapolationInfo::visitSystem(System&) {}
void ExtrapolationInfo::visitProcess(Process&) {}

void ExtrapolationInfo::visitLocation(Location& location)
{
    if (location.invariant)
        location.invariant->accept(*this);
}

void ExtrapolationInfo::visitEdge(Edge& edge)
{
    // Guard and update are both optional, and what they contribute adds up in this same object.
    if (edge.clockGuard)
        edge.clockGuard->accept(*this);
    if (edge.update)
        edge.update->accept(*this);
}

// ---- expressions ---------------------------------------------------------------

void ExtrapolationInfo::visitVariable(Variable&) {}
void ExtrapolationInfo::visitProduct(Product&) {}
void ExtrapolationInfo::visitCommaExpression(CommaExpression&) {}
void ExtrapolationInfo::visitConstant(Constant&) {}
void ExtrapolationInfo::visitNotExpression(NotExpression&) {}
void ExtrapolationInfo::visitDeadlockExpr(DeadlockExpr&) {}
void ExtrapolationInfo::visitNotDeadlockExpr(NotDeadlockExpr&) {}
void ExtrapolationInfo::visitAndExpr(AndExpr&) {}
void ExtrapolationInfo::visitOrExpr(OrExpr&) {}
void ExtrapolationInfo::visitSumExpr(SumExpr&) {}
void ExtrapolationInfo::visitDoubleClockExpr(DoubleClockExpr&) {}
void ExtrapolationInfo::visitProgramExpression(ProgramExpression&) {}

void ExtrapolationInfo::visitSimpleConstraintExpr(SimpleConstraintExpr& expr)
{
    addConstraint(static_cast<unsigned int>(expr.getI()), static_cast<unsigned int>(expr.getJ()), expr.getBound());
}

void ExtrapolationInfo::addConstraint(unsigned int i, unsigned int j, dbm::packed_bound_t b)
{
    // The lowest bit of a packed bound tells < (0) from <= (1), so the shift leaves the constant:
    // -9 is "<= -5" and gives -5.
    const int c = b >> 1;
    if (i == 0) {
        // 0 - x_j <= -5 means x_j >= 5, hence the negation. The packed value 1, x_j >= 0, holds
        // for every clock and is left out, while 0, x_j > 0, counts.
        if (b <= 0)
            raiseLower(j, negated(c));
    } else if (j == 0) {
        if (b >= 0)
            raiseUpper(i, c);
    } else if (i != j) {
        // A difference bears on both kinds of bound. x_i - x_j <= 4 raises i to 4, x_i - x_j <= -3
        // raises j to 3, and a constant of 0, strict or not, raises both clocks to 0.
        if (b >= 0)
            raiseBoth(i, c);
        if (b < 0 || b == 0 || b == 1)
            raiseBoth(j, negated(c));
        differences.insert({i, j, b});
    }
}

void ExtrapolationInfo::visitClockExpr(ClockExpr& expr)
{
    for (const ClockExpr::Constraint& k : expr.getConstraints()) {
        const int first = k.boundRange[0];
        const int second = k.boundRange[1];
        // The range may be given in reverse, so the extremes are taken separately; first and
        // second keep their order for the width test.
        const int lo = std::min(first, second);
        const int hi = std::max(first, second);
        const bool s = k.strict;
        const std::vector<int32_t> is = membersOf(k.iClocks);
        const std::vector<int32_t> js = membersOf(k.jClocks);
        // No i clocks means the reference clock stands on the left, so the smallest constant gives
        // the largest lower bound: a range of -7 to -3 raises j to 7.
        if (is.empty()) {
            if (lo < 0 || s)
                for (int32_t j : js)
                    raiseLower(static_cast<unsigned int>(j), negated(lo));
            continue;
        }
        if (js.empty()) {
            for (int32_t i : is)
                raiseUpper(static_cast<unsigned int>(i), hi);
            continue;
        }
        // Computed in 64 bits because the distance between two int32 values can overflow 32. The
        // number of bounds is width + 1, so at most kMaxEnumeratedBounds are listed per pair of
        // clocks.
        const int64_t width = static_cast<int64_t>(second) - static_cast<int64_t>(first);
        if (width < 0 || width >= kMaxEnumeratedBounds) {
            // Too many bounds to list one diagonal constraint each (a reversed
            // range lists none at all): keep these clocks out of extrapolation.
            for (int32_t c : is)
                raiseBoth(static_cast<unsigned int>(c), kInfiniteBound);
            for (int32_t c : js)
                raiseBoth(static_cast<unsigned int>(c), kInfiniteBound);
            continue;
        }
        // From here first <= second holds, so lo is first and hi is second. A range that includes
        // 0 goes through both this block and the next.
        if (hi >= 0) {
            for (int32_t i : is)
                raiseBoth(static_cast<unsigned int>(i), hi);
            for (int32_t i : is)
                for (int32_t j : js)
                    if (i != j)
                        for (int64_t v = first; v <= second; ++v)
                            differences.insert({static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                                                dbm::makeBound(static_cast<int32_t>(v), s)});
        }
        if (lo <= 0) {
            if (lo < 0 || s)
                for (int32_t j : js)
                    raiseBoth(static_cast<unsigned int>(j), negated(lo));
            // Stores the complement of each constraint, with sides swapped, constant negated and
            // strictness flipped: for v = -3, x_i - x_j <= -3 becomes x_j - x_i < 3, whose
            // constant is not negative.
            for (int32_t i : is)
                for (int32_t j : js)
                    if (i != j)
                        for (int64_t v = first; v <= second; ++v)
                            differences.insert({static_cast<uint32_t>(j), static_cast<uint32_t>(i),
                                                dbm::makeBound(static_cast<int32_t>(-v), !s)});
        }
    }
}

void ExtrapolationInfo::visitClockSupExpr(ClockSupExpr& expr)
{
    for (int32_t k : membersOf(expr.getClockRanges())) {
        lowerBounds.emplace(static_cast<unsigned int>(k), kInfiniteBound);
        upperBounds.emplace(static_cast<unsigned int>(k), kInfiniteBound);
    }
}

// Only the clock ranges of the expression matter, so both kinds share one path.
void ExtrapolationInfo::visitClockInfExpr(ClockInfExpr& expr) { visitClockSupExpr(expr); }
