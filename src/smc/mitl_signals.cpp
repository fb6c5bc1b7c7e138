#include "smc/mitl_signals.h"

#include "model/expr/variable.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/evaluation_context.h"
#include "model/state/predicate_delays.h"
#include "smc/mitl_alterator.h"
#include "smc/mitl_judging_beat.h"
#include "smc/predicate_context.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/** The elements of the recorded run from one on, up to one (a quantified instance's signal
 * covers the elements where the instance lives: before, its process does not exist; after it
 * exits, the run of that instance has ended). */
struct RunView
{
    const std::deque<MitlRunElement>& elements;
    size_t from = 0;
    size_t end = std::numeric_limits<size_t>::max();  ///< one past the last element; max: the run's end

    size_t size() const { return std::min(end, elements.size()) - from; }
    const MitlRunElement& operator[](size_t k) const { return elements[from + k]; }
};

MitlSignal signalOf(const MitlExpr& formula, const RunView& run);

double tolerance(double t) { return mitlTimeTolerance(t); }

/** A moment inside the open piece (lo, hi); hi may be infinite. */
double inner(double lo, double hi) { return std::isfinite(hi) ? lo + (hi - lo) / 2 : lo + 1.0; }

/** The sorted union of two cut lists; a cut within the tolerance of the one before it is
 * that one. */
std::vector<double> mergeCuts(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    std::vector<double> out;
    for (double c : all)
        if (out.empty() || c > out.back() + tolerance(c))
            out.push_back(c);
    return out;
}

/** Drops every cut whose neighbouring pieces and itself hold the same value. */
void simplify(MitlElementSignal& s)
{
    if (s.cuts.empty())
        return;
    MitlElementSignal out;
    out.values.push_back(s.values[0]);
    for (size_t k = 0; k < s.cuts.size(); ++k) {
        const uint8_t point = s.values[2 * k + 1], after = s.values[2 * k + 2];
        if (point == out.values.back() && after == point)
            continue;
        out.cuts.push_back(s.cuts[k]);
        out.values.push_back(point);
        out.values.push_back(after);
    }
    s = std::move(out);
}

MitlElementSignal constantSignal(bool value) { return MitlElementSignal{{}, {static_cast<uint8_t>(value)}}; }

/** The pieces of a stretch element over a cut list: the open piece k lies between cut k - 1
 * (or the start) and cut k (or the end). */
double pieceStart(const MitlRunElement& e, const std::vector<double>& cuts, size_t k)
{
    return k == 0 ? e.start : cuts[k - 1];
}
double pieceEnd(const MitlRunElement& e, const std::vector<double>& cuts, size_t k)
{
    return k == cuts.size() ? e.end() : cuts[k];
}

/** Both signals over one element on their common cuts, combined value by value. */
template <class Op>
MitlElementSignal combine(const MitlElementSignal& a, const MitlElementSignal& b, const MitlRunElement& e, Op op)
{
    if (e.point())
        return constantSignal(op(a.values[0] != 0, b.values[0] != 0));
    MitlElementSignal out;
    out.cuts = mergeCuts(a.cuts, b.cuts);
    for (size_t k = 0; k <= out.cuts.size(); ++k) {
        const double m = inner(pieceStart(e, out.cuts, k), pieceEnd(e, out.cuts, k));
        out.values.push_back(op(a.inside(m), b.inside(m)));
        if (k < out.cuts.size())
            out.values.push_back(op(a.at(out.cuts[k]), b.at(out.cuts[k])));
    }
    simplify(out);
    return out;
}

MitlSignal negated(MitlSignal s)
{
    for (MitlElementSignal& e : s)
        for (uint8_t& v : e.values)
            v = v ? 0 : 1;
    return s;
}

/** One position class of the run for the until: a point or an open piece of a stretch. */
struct Piece
{
    double lo, hi;  ///< the point's moment twice, or the open piece's ends
    bool point;
    bool p, q;
};

/** An interval of moments with open or closed ends. */
struct Span
{
    double lo, hi;
    bool loClosed, hiClosed;

    bool holds(double s) const
    {
        return (loClosed ? lo <= s : lo < s) && (hiClosed ? s <= hi : s < hi);
    }
    /** As holds, with closed ends reaching as far as the tolerance and open ones kept that far. */
    bool holdsAtCut(double s) const
    {
        const double tol = tolerance(s);
        return (loClosed ? lo <= s + tol : lo < s - tol) && (hiClosed ? s - tol <= hi : s + tol < hi);
    }
};

class Until
{
public:
    Until(const MitlSignal& p, const MitlSignal& q, const RunView& run, double a, double b):
        run(run), a(a), b(b)
    {
        for (size_t k = 0; k < run.size(); ++k) {
            const MitlRunElement& e = run[k];
            firstPiece.push_back(pieces.size());
            if (e.point()) {
                pieces.push_back({e.start, e.start, true, p[k].values[0] != 0, q[k].values[0] != 0});
                continue;
            }
            const std::vector<double> cuts = mergeCuts(p[k].cuts, q[k].cuts);
            for (size_t c = 0; c <= cuts.size(); ++c) {
                const double lo = pieceStart(e, cuts, c), hi = pieceEnd(e, cuts, c);
                const double m = inner(lo, hi);
                pieces.push_back({lo, hi, false, p[k].inside(m), q[k].inside(m)});
                if (c < cuts.size())
                    pieces.push_back({cuts[c], cuts[c], true, p[k].at(cuts[c]), q[k].at(cuts[c])});
            }
        }
        firstPiece.push_back(pieces.size());
        // failsFrom[i]: the least moment of a position from piece i on at which p fails.
        failsFrom.assign(pieces.size() + 1, kInfinity);
        for (size_t i = pieces.size(); i-- > 0;)
            failsFrom[i] = pieces[i].p ? failsFrom[i + 1] : pieces[i].lo;
    }

    MitlSignal signal() const
    {
        MitlSignal out(run.size());
        for (size_t k = 0; k < run.size(); ++k) {
            MitlElementSignal& s = out[k];
            if (run[k].point()) {
                s = constantSignal(atPoint(firstPiece[k]));
                continue;
            }
            for (size_t i = firstPiece[k]; i < firstPiece[k + 1]; ++i) {
                if (pieces[i].point) {
                    s.cuts.push_back(pieces[i].lo);
                    s.values.push_back(atPoint(i));
                } else {
                    overPiece(i, s);
                }
            }
            simplify(s);
        }
        return out;
    }

private:
    /** The until at the point piece i. */
    bool atPoint(size_t i) const
    {
        const double s = pieces[i].lo;
        const double limit = failsFrom[i];
        const double last = s + b;
        for (size_t j = i; j < pieces.size(); ++j) {
            const Piece& pj = pieces[j];
            if (pj.lo > limit || mitlBefore(last, pj.lo))
                break;
            if (!pj.q)
                continue;
            if (pj.point) {
                if (!mitlBefore(pj.lo, s + a))
                    return true;
            } else if (mitlBefore(pj.lo, last) && pj.lo < limit && mitlBefore(s + a, pj.hi)) {
                return true;
            }
        }
        return false;
    }

    /** Appends the values of the until over the open piece i (cuts inside it included). */
    void overPiece(size_t i, MitlElementSignal& s) const
    {
        const Piece& pi = pieces[i];
        if (!pi.p || (pi.q && a <= 0)) {
            // p fails at s itself: only q at s can hold (with a = 0); q at s with a = 0: true.
            s.values.push_back(pi.q && a <= 0);
            return;
        }
        const double limit = failsFrom[i + 1];
        std::vector<Span> spans;
        if (pi.q)
            spans.push_back({-kInfinity, pi.hi - a, false, false});
        const double last = pi.hi + b;
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            const Piece& pj = pieces[j];
            if (pj.lo > limit || mitlBefore(last, pj.lo))
                break;
            if (!pj.q)
                continue;
            if (pj.point) {
                spans.push_back({pj.lo - b, pj.lo - a, true, true});
            } else if (pj.lo < limit) {
                if (limit < pj.hi)
                    spans.push_back({pj.lo - b, limit - a, false, true});
                else
                    spans.push_back({pj.lo - b, pj.hi - a, false, false});
            }
        }
        std::vector<double> ends;
        for (const Span& sp : spans)
            for (double t : {sp.lo, sp.hi})
                if (std::isfinite(t) && mitlBefore(pi.lo, t) && mitlBefore(t, pi.hi))
                    ends.push_back(t);
        const std::vector<double> cuts = mergeCuts(ends, {});
        auto any = [&spans](double t, bool cut) {
            for (const Span& sp : spans)
                if (cut ? sp.holdsAtCut(t) : sp.holds(t))
                    return true;
            return false;
        };
        for (size_t c = 0; c <= cuts.size(); ++c) {
            const double lo = c == 0 ? pi.lo : cuts[c - 1];
            const double hi = c == cuts.size() ? pi.hi : cuts[c];
            s.values.push_back(any(inner(lo, hi), false));
            if (c < cuts.size()) {
                s.cuts.push_back(cuts[c]);
                s.values.push_back(any(cuts[c], true));
            }
        }
    }

    const RunView& run;
    const double a, b;
    std::vector<Piece> pieces;
    std::vector<size_t> firstPiece;  ///< per element, its first piece; one more entry at the end
    std::vector<double> failsFrom;
};

MitlSignal atomSignal(Expression& expression, const RunView& run)
{
    MitlSignal out;
    out.reserve(run.size());
    for (size_t k = 0; k < run.size(); ++k) {
        const MitlRunElement& e = run[k];
        bool holds;
        if (e.point()) {
            smc::PredicateEvalContext context(e.state.get());
            holds = expression.evaluate(context) != 0;
        } else {
            // Atoms are constant inside a stretch: the monitor cuts delays where one changes.
            holds = holdsAtDelay(expression, *e.state, e.rates, e.length, inner(0, e.length));
        }
        out.push_back(constantSignal(holds));
    }
    return out;
}

/** The run-time formula trees as the judgement rule reads them (mitl_judgement.h). */
struct RunMitl
{
    using node = const MitlExpr*;
    static mitl_judgement::shape shape_of(const MitlExpr* n)
    {
        // An until or release is a binary node too: asked first.
        if (dynamic_cast<const MitlInterval*>(n) != nullptr)
            return mitl_judgement::shape::window;
        if (dynamic_cast<const MitlQuantifier*>(n) != nullptr)
            return mitl_judgement::shape::quantifier;
        if (dynamic_cast<const MitlNext*>(n) != nullptr)
            return mitl_judgement::shape::next;
        if (dynamic_cast<const MitlBinary*>(n) != nullptr)
            return mitl_judgement::shape::junction;
        return mitl_judgement::shape::other;
    }
    static const MitlExpr* operand(const MitlExpr* n, int k)
    {
        if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(n))
            return quantifier->body.get();
        if (const auto* next = dynamic_cast<const MitlNext*>(n))
            return next->operand.get();
        const auto* binary = static_cast<const MitlBinary*>(n);
        return (k == 0 ? binary->left : binary->right).get();
    }
    static bool point_window(const MitlExpr* n)
    {
        const auto* interval = static_cast<const MitlInterval*>(n);
        return !(interval->lower < interval->upper);
    }
};

/** The node holds no next operator (quantifiers are computed as signals; a next operator
 * reads the next step, which a moment inside a stretch does not have). */
bool plain(const MitlExpr& node) { return !mitl_judgement::holds_next<RunMitl>(&node); }

void take(const MitlExpr& node, std::vector<const MitlExpr*>& out)
{
    if (std::find(out.begin(), out.end(), &node) == out.end())
        out.push_back(&node);
}

void findNested(const MitlExpr& node, bool inOperand, std::vector<const MitlExpr*>& out)
{
    if (const auto* interval = dynamic_cast<const MitlInterval*>(&node)) {
        if (inOperand && plain(node)) {
            take(node, out);
            return;
        }
        findNested(*interval->left, true, out);
        findNested(*interval->right, true, out);
    } else if (dynamic_cast<const MitlQuantifier*>(&node) != nullptr) {
        // A quantifier anywhere: its body's nested nodes would need a value per instance, which
        // its signal gives (one without next operators; mitlUnjudged refuses the others
        // where they matter).
        if (plain(node))
            take(node, out);
    } else if (const auto* binary = dynamic_cast<const MitlBinary*>(&node)) {
        findNested(*binary->left, inOperand, out);
        findNested(*binary->right, inOperand, out);
    }
    // Next operators: the nodes below them are met at the next step's point only.
}

/** The quantifier at each element: over the instances of its template live there (constant
 * over a stretch: instances come and go with transitions), each with the signal of the body
 * read with the quantified variable bound to that instance over the elements where it lives.
 * An instance lives in one process slot over consecutive elements; once it has exited, its run
 * has ended there (an eventually its body did not meet by then is false), and a slot live again
 * later holds another instance. */
MitlSignal quantifierSignal(const MitlQuantifier& node, const RunView& run)
{
    const bool exists = dynamic_cast<const MitlExists*>(&node) != nullptr;
    std::vector<std::vector<size_t>> live(run.size());  // per element, indices into instances
    std::vector<int32_t> instances;                     // per instance, its process slot
    std::vector<size_t> firstLive, lastLive;            // per instance, the elements it lives from and to
    for (size_t k = 0; k < run.size(); ++k) {
        const ConcreteState& state = *run[k].state;
        const System& system = *state.getSystem();
        for (size_t i = system.processes.size(); i < state.locations.size(); ++i) {
            const Location* location = state.locations[i];
            if (location == nullptr || system.processAt(location->processIndex)->templateId != node.templateId)
                continue;
            size_t n = 0;
            while (n < instances.size() && !(instances[n] == static_cast<int32_t>(i) && lastLive[n] + 1 == k))
                ++n;
            if (n == instances.size()) {
                instances.push_back(static_cast<int32_t>(i));
                firstLive.push_back(k);
                lastLive.push_back(k);
            }
            lastLive[n] = k;
            live[k].push_back(n);
        }
    }
    std::vector<MitlSignal> bodies;  // per instance, over the elements where it lives
    for (size_t n = 0; n < instances.size(); ++n) {
        const RunView life{run.elements, run.from + firstLive[n], run.from + lastLive[n] + 1};
        for (size_t k = 0; k < life.size(); ++k) {
            ConcreteEvalContext context(life[k].state.get());
            node.variable->setValue(context, instances[n]);
        }
        bodies.push_back(signalOf(*node.body, life));
    }
    MitlSignal out(run.size());
    for (size_t k = 0; k < run.size(); ++k) {
        MitlElementSignal value = constantSignal(!exists);
        for (size_t n : live[k]) {
            const MitlElementSignal& body = bodies[n][k - firstLive[n]];
            value = exists ? combine(value, body, run[k], [](bool x, bool y) { return x || y; })
                           : combine(value, body, run[k], [](bool x, bool y) { return x && y; });
        }
        out[k] = std::move(value);
    }
    return out;
}

MitlSignal signalOf(const MitlExpr& formula, const RunView& run)
{
    smc::MitlJudgingBeat::step();
    if (formula.isTrue() || formula.isFalse())
        return MitlSignal(run.size(), constantSignal(formula.isTrue()));
    if (const auto* atom = dynamic_cast<const MitlAtom*>(&formula))
        return atomSignal(*atom->expression, run);
    if (const auto* until = dynamic_cast<const MitlUntil*>(&formula))
        return Until(signalOf(*until->left, run), signalOf(*until->right, run), run, until->lower, until->upper)
            .signal();
    if (const auto* release = dynamic_cast<const MitlRelease*>(&formula))
        return negated(Until(negated(signalOf(*release->left, run)), negated(signalOf(*release->right, run)), run,
                             release->lower, release->upper)
                           .signal());
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(&formula))
        return quantifierSignal(*quantifier, run);
    const auto* binary = dynamic_cast<const MitlBinary*>(&formula);
    assert(binary != nullptr && "a nested formula holds no next operator");
    const bool conj = dynamic_cast<const MitlConj*>(&formula) != nullptr;
    const MitlSignal l = signalOf(*binary->left, run), r = signalOf(*binary->right, run);
    MitlSignal out(run.size());
    for (size_t k = 0; k < run.size(); ++k)
        out[k] = conj ? combine(l[k], r[k], run[k], [](bool x, bool y) { return x && y; })
                      : combine(l[k], r[k], run[k], [](bool x, bool y) { return x || y; });
    return out;
}

} // namespace

bool MitlElementSignal::at(double moment) const
{
    if (cuts.empty())
        return values[0] != 0;
    const double tol = tolerance(moment);
    const size_t k = static_cast<size_t>(std::lower_bound(cuts.begin(), cuts.end(), moment - tol) - cuts.begin());
    if (k < cuts.size() && cuts[k] <= moment + tol)
        return values[2 * k + 1] != 0;
    return values[2 * k] != 0;
}

bool MitlElementSignal::inside(double moment) const
{
    const size_t k = static_cast<size_t>(std::lower_bound(cuts.begin(), cuts.end(), moment) - cuts.begin());
    return values[2 * k] != 0;
}

std::vector<const MitlExpr*> mitlNestedNodes(const MitlExpr& formula)
{
    std::vector<const MitlExpr*> out;
    findNested(formula, false, out);
    return out;
}

mitl_judgement::finding<const MitlExpr*> mitlUnjudged(const MitlExpr& formula)
{
    return mitl_judgement::first_unjudged<RunMitl>(&formula);
}

double mitlHorizonOf(const MitlExpr& formula)
{
    if (const auto* interval = dynamic_cast<const MitlInterval*>(&formula))
        return interval->upper + std::max(mitlHorizonOf(*interval->left), mitlHorizonOf(*interval->right));
    if (const auto* binary = dynamic_cast<const MitlBinary*>(&formula))
        return std::max(mitlHorizonOf(*binary->left), mitlHorizonOf(*binary->right));
    if (const auto* quantifier = dynamic_cast<const MitlQuantifier*>(&formula))
        return mitlHorizonOf(*quantifier->body);
    return 0;
}

MitlSignal mitlSignalOf(const MitlExpr& formula, const std::deque<MitlRunElement>& run)
{
    return signalOf(formula, RunView{run, 0});
}
