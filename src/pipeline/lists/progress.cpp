/*
 * Turns the progress measures of a System into expressions, evaluates them on a state and compares
 * the resulting vectors. measuresOf builds the list that evaluate then runs on a state, so index i
 * stands for the same measure in each vector made from that list. The comparisons rely on this:
 * they expect two vectors of equal length and pair components by index.
 */
#include "pipeline/lists/progress.h"

#include "model/network/system.h"
#include "model/state/symbolic_context.h"
#include "model/state/symbolic_state.h"

#include <limits>
#include <ostream>

namespace progress {

Vector minimum(size_t n)
{
    return Vector(n, noProgress);
}

bool greaterOrEqual(const Vector& a, const Vector& b) noexcept
{
    assert(a.size() == b.size() && "progress vectors of different lengths");
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] < b[i])
            return false;
    return true;
}

bool allLess(const Vector& a, const Vector& b) noexcept
{
    assert(a.size() == b.size() && "progress vectors of different lengths");
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] < b[i]))
            return false;
    return true;
}

bool notGreaterOrEqual(const Vector& a, const Vector& b) noexcept
{
    // Weaker than allLess when the vectors are incomparable or share a component: for (2, 1) and
    // (1, 2) this answers true, while allLess answers false.
    return !greaterOrEqual(a, b);
}

bool differs(const Vector& a, const Vector& b) noexcept
{
    return a != b;
}

void increment(Vector& a) noexcept
{
    // The maximum is left alone because adding 1 to it would overflow a signed integer, which is
    // undefined behaviour.
    for (int32_t& v : a)
        if (v != std::numeric_limits<int32_t>::max())
            ++v;
}

std::ostream& print(std::ostream& out, const Vector& a)
{
    out << '(';
    for (size_t i = 0; i < a.size(); ++i)
        out << (i == 0 ? "" : " ") << a[i];
    return out << ')';
}

std::vector<std::shared_ptr<Expression>> measuresOf(const System& system)
{
    std::vector<std::shared_ptr<Expression>> measures;
    measures.reserve(system.progressMeasures.size());
    for (const auto& [guard, measure] : system.progressMeasures) {
        if (guard)
            measures.push_back(std::make_shared<GuardedProgress>(guard, measure));
        else
            measures.push_back(measure);
    }
    return measures;
}

void evaluate(const std::vector<std::shared_ptr<Expression>>& measures, SymbolicState& state, Vector& out)
{
    out.resize(measures.size());
    SymbolicEvalContext context(&state);
    for (size_t i = 0; i < measures.size(); ++i)
        out[i] = measures[i]->evaluate(context);
}

} // namespace progress

int32_t GuardedProgress::evaluate(EvaluationContext& context)
{
    // Any nonzero guard value counts as true, so -2 selects the measure. On 0 the measure is not
    // evaluated at all, so an error in it cannot surface.
    if (guard->evaluate(context) == 0)
        return progress::noProgress;
    return measure->evaluate(context);
}

std::ostream& GuardedProgress::print(std::ostream& out) const
{
    out << "Progress(";
    guard->print(out);
    out << ", ";
    measure->print(out);
    return out << ')';
}
