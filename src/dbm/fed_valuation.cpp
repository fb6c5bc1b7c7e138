// Federations against concrete clock valuations (arrays of doubles, entry 0
// the reference clock): a valuation inside, the least delay to enter, the
// window of delays spent inside, and the largest backward delay.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/words.h"
#include "dbm/dbm_raw.h"
#include "dbm/fed.h"
#include "dbm/stack_buffer.h"

namespace dbm
{
namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();

/** A point buffer on the stack for usual dimensions. */
using PointBuffer = StackBuffer<double, 64>;

/** out := p delayed by t: clocks >= 1 outside the stopped set advance. */
void delayPoint(const double* p, uint32_t dim, double t, const uint32_t* stopped, double* out)
{
    out[0] = p[0];
    for (uint32_t j = 1; j < dim; ++j) {
        out[j] = (stopped != nullptr && raw::testBit(stopped, j)) ? p[j] : p[j] + t;
    }
}
}  // namespace

bool dbm_t::maxPastDelay(const double* point, uint32_t dim, double& delay, double cap) const
{
    if (isEmpty()) {
        delay = kInf;
        return false;
    }
    if (dim <= 1) {
        delay = cap;
        return true;
    }
    const packed_bound_t* m = getMatrix();
    PointBuffer buffer(dim);
    double* back = buffer.data();
    double out = 0;
    for (uint32_t i = 1; i < dim; ++i) {
        const packed_bound_t lower = m[i];
        double g = (point[i] - point[0]) + static_cast<double>(boundValue(lower));
        if (g < 0) {
            continue;
        }
        if (isStrict(lower)) {
            g = base::stepDown(g, 2e-6);
        }
        if (!(g > out)) {
            continue;
        }
        // Moving back by g is raising the reference clock by g.
        std::copy(point, point + dim, back);
        back[0] += g;
        if (raw::containsPoint(back, m, dim)) {
            out = g;
        }
    }
    delay = std::min(out, cap);
    return delay > 0;
}

bool fed_t::findValuation(double* point, uint32_t dim, uint8_t* flags) const
{
    if (isEmpty()) {
        throw std::out_of_range("No clock valuation for empty federations");
    }
    return front().findValuation(point, dim, flags);
}

bool fed_t::delayToEnter(const double* point, uint32_t dim, double& delay, double* exact,
                         bool* strict, const uint32_t* stopped) const
{
    const bool report = exact != nullptr && strict != nullptr;
    if (dim <= 1) {
        const bool some = !isEmpty();
        delay = some ? 0 : kInf;
        if (report) {
            *exact = delay;
            *strict = !some;
        }
        return some;
    }
    delay = kInf;
    double bestExact = kInf;
    bool bestStrict = true;
    for (const dbm_t& z : *this) {
        double d = kInf;
        double e = kInf;
        bool s = true;
        if (z.delayToEnter(point, dim, d, &e, &s, stopped) && d < delay) {
            delay = d;
            bestExact = e;
            bestStrict = s;
        }
    }
    if (report) {
        *exact = bestExact;
        *strict = bestStrict;
    }
    return delay <= std::numeric_limits<double>::max();
}

bool fed_t::delayWindow(const double* point, uint32_t dim, double& enter, double& end,
                        double* enterExact, bool* enterStrict, double* endExact, bool* endStrict,
                        const uint32_t* stopped) const
{
    const bool enterReport = enterExact != nullptr && enterStrict != nullptr;
    const bool endReport = endExact != nullptr && endStrict != nullptr;
    if (!delayToEnter(point, dim, enter, enterExact, enterStrict, stopped)) {
        end = 0;
        if (endReport) {
            *endExact = 0;
            *endStrict = false;
        }
        return false;
    }
    double delay = enter;
    end = delay;
    const bool track = enterReport && endReport;
    double threshold = 0;
    if (endReport) {
        *endExact = delay;
        *endStrict = false;
        if (enterReport) {
            *endExact = *enterStrict ? base::stepUp(*enterExact, 2e-6) : *enterExact;
            *endStrict = *enterStrict;
            threshold = *enterExact;
        }
    }
    PointBuffer buffer(dim);
    double* q = buffer.data();
    const packed_bound_t* previous = nullptr;
    for (;;) {
        delayPoint(point, dim, delay, stopped, q);
        bool moved = false;
        for (const dbm_t& z : *this) {
            const packed_bound_t* m = z.getMatrix();
            if (m == previous || !raw::containsPoint(q, m, dim)) {
                continue;
            }
            if (dim <= 1) {
                end = kInf;
                if (endReport) {
                    *endExact = kInf;
                    *endStrict = true;
                }
                return true;
            }
            // Time left in this member: the nearest finite upper bound of a
            // running clock (stopped clocks never reach theirs).
            double remaining = kInf;
            double exactEnd = kInf;
            bool exactStrict = true;
            for (uint32_t i = 1; i < dim; ++i) {
                const packed_bound_t upper = m[i * dim];
                if (isInfinite(upper) || (stopped != nullptr && raw::testBit(stopped, i))) {
                    continue;
                }
                const double u = boundValue(upper);
                double r = u - (q[i] - q[0]);
                if (isStrict(upper)) {
                    // Stay just inside a strict bound; shrink the step when the
                    // point already lies closer to the bound than the step.
                    const double left = r;
                    double h = 2e-6;
                    r = base::stepDown(left, h);
                    for (int attempt = 1; r < 0 && attempt < 10; ++attempt) {
                        h *= 0.1;
                        r = base::stepDown(left, h);
                    }
                }
                if (r < remaining) {
                    remaining = r;
                    exactEnd = u - (point[i] - point[0]);
                    exactStrict = isStrict(upper);
                }
            }
            if (remaining == kInf) {
                end = kInf;
                if (endReport) {
                    *endExact = kInf;
                    *endStrict = true;
                }
                return true;
            }
            const double reach = delay + remaining;
            if (reach > end) {
                end = reach;
                if (track && exactEnd >= threshold) {
                    threshold = exactEnd;
                    *endExact = exactEnd;
                    *endStrict = exactStrict;
                }
                previous = m;
                delay = reach;
                moved = true;
                break;
            }
        }
        if (!moved) {
            return true;
        }
    }
}

namespace
{
/** The delays t >= 0 at which a zone holds the point delayed by t: from lower to upper, each
 * bound strict or not; upperRead is where the point reads as on the upper bound (upper itself
 * when it is closed, an openEndReading before it when it is open). False when a difference of
 * clocks lies outside (beyond tol) or when the interval is empty. */
struct DelayInterval
{
    double lower = 0;
    bool lowerStrict = false;
    double upper = kInf;
    bool upperStrict = true;
    double upperRead = kInf;
};

bool delayInterval(const double* point, const packed_bound_t* m, uint32_t dim, double tol, DelayInterval& out)
{
    out = DelayInterval{};
    out.lower = -kInf;
    for (uint32_t i = 1; i < dim; ++i) {
        const double vi = point[i] - point[0];
        for (uint32_t j = 1; j < dim; ++j) {
            const packed_bound_t e = m[i * dim + j];
            if (i == j || isInfinite(e)) {
                continue;
            }
            const double gap = point[i] - point[j] - static_cast<double>(boundValue(e));
            if (isStrict(e) ? gap >= -tol : gap >= tol) {
                return false;
            }
        }
        // An open bound is read as the run's clock checks read it: from an openEndReading before
        // it the clock reads as on it. Bounds of two clocks whose ends overlap so read, within
        // tol (the clocks' difference is off by rounding only), are met at one moment: one end,
        // strict when either is, so that a closed bound a rounding before an open one does not
        // hide it.
        const packed_bound_t up = m[i * dim];
        if (!isInfinite(up)) {
            const double bound = static_cast<double>(boundValue(up));
            const double u = bound - vi;
            const double read = isStrict(up) ? u - fed_t::openEndReading(bound) : u;
            if (std::isfinite(out.upper) && read <= out.upper + tol && out.upperRead <= u + tol) {
                out.upper = std::min(out.upper, u);
                out.upperStrict = out.upperStrict || isStrict(up);
                out.upperRead = std::min(out.upperRead, read);
            } else if (u < out.upper) {
                out.upper = u;
                out.upperStrict = isStrict(up);
                out.upperRead = read;
            }
        }
        const packed_bound_t low = m[i];
        if (!isInfinite(low)) {
            const double l = -static_cast<double>(boundValue(low)) - vi;
            if (std::isfinite(out.lower) && std::fabs(l - out.lower) <= tol) {
                out.lower = std::max(out.lower, l);
                out.lowerStrict = out.lowerStrict || isStrict(low);
            } else if (l > out.lower) {
                out.lower = l;
                out.lowerStrict = isStrict(low);
            }
        }
    }
    if (out.lower < 0 && !(out.lowerStrict && out.lower >= -tol)) {
        // Inside already; a strict bound passed by less than the tolerance is still ahead.
        out.lower = 0;
        out.lowerStrict = false;
    }
    if (out.upper < out.lower) {
        // A closed upper bound passed by less than the tolerance still holds the point there.
        if (out.upperStrict || out.lowerStrict || out.upper <= out.lower - tol) {
            return false;
        }
        out.upper = out.lower;
    }
    return out.upper > out.lower || (!out.upperStrict && !out.lowerStrict);
}

/** The delay at which the interval is entered: its lower bound, 2e-6 past it when strict; an
 * open interval narrower than that is entered at its middle (it is no less a part of the zone:
 * a play that came to it 2e-6 before the end of an earlier open zone still has it ahead), as
 * far as it reads inside (up to upperRead at an open end). */
double entryOf(const DelayInterval& w)
{
    if (!w.lowerStrict)
        return w.lower;
    const double last = w.upperStrict ? w.upperRead : w.upper;
    const double step = base::stepUp(w.lower, 2e-6);
    if (step < last || !std::isfinite(last))
        return step;
    const double middle = w.lower + (last - w.lower) / 2;
    return middle > w.lower ? middle : step;
}

/** The point enters the interval at e: before the point reads as on an open end, at or before
 * a closed one. */
bool entersAt(const DelayInterval& w, double e)
{
    return w.upperStrict ? e < w.upperRead : e <= w.upper;
}
}  // namespace

bool fed_t::pointWindow(const double* point, uint32_t dim, double& enter, double& end) const
{
    PointWindow w;
    const bool found = pointWindow(point, dim, w);
    enter = w.enter;
    end = w.end;
    return found;
}

bool fed_t::pointWindow(const double* point, uint32_t dim, PointWindow& out) const
{
    out = PointWindow{};
    out.enter = kInf;
    out.enterExact = kInf;
    if (dim <= 1) {
        if (isEmpty()) {
            return false;
        }
        out.enter = out.enterExact = 0;
        out.end = out.endExact = kInf;
        out.endStrict = true;
        return true;
    }
    const double tol = raw::pointTolerance(point, dim);
    DelayInterval w;
    for (const dbm_t& z : *this) {
        if (delayInterval(point, z.getMatrix(), dim, tol, w)) {
            const double e = entryOf(w);
            if (e < out.enter && entersAt(w, e)) {
                out.enter = e;
                out.enterExact = w.lower;
                out.enterStrict = w.lowerStrict;
            }
        }
    }
    if (out.enter == kInf) {
        return false;
    }
    // From the members entered at enter, on through every member that meets the end reached
    // so far (overlapping it, or touching it where one of the two holds the meeting point).
    double reached = out.enter;
    bool reachedStrict = false;
    double reachedRead = out.enter;
    for (bool moved = true; moved;) {
        moved = false;
        for (const dbm_t& z : *this) {
            if (!delayInterval(point, z.getMatrix(), dim, tol, w)) {
                continue;
            }
            const bool touches = w.lower < reached - tol ||
                                 (w.lower <= reached + tol && !(w.lowerStrict && reachedStrict));
            if (touches && (w.upper > reached || (w.upper == reached && reachedStrict && !w.upperStrict))) {
                reached = w.upper;
                reachedStrict = w.upperStrict;
                reachedRead = w.upperRead;
                moved = true;
            }
        }
        if (reached == kInf) {
            break;
        }
    }
    out.end = out.endExact = out.endRead = reached;
    out.endStrict = reachedStrict;
    if (reachedStrict && std::isfinite(reached)) {
        out.endRead = reachedRead;
        // Stay just inside a strict bound; shrink the step when the window is narrower, but
        // never come nearer to where the point reads as on the end than that reading again.
        double h = 2e-6;
        double r = base::stepDown(reached, h);
        for (int attempt = 1; r < out.enter && attempt < 10; ++attempt) {
            h *= 0.1;
            r = base::stepDown(reached, h);
        }
        const double inside = reachedRead - (reached - reachedRead);
        out.end = std::max(std::min(r, inside), out.enter);
    }
    return true;
}

bool fed_t::maxPastDelay(const double* point, uint32_t dim, double& delay, double cap) const
{
    double best = 0;
    for (const dbm_t& z : *this) {
        double d = 0;
        if (z.maxPastDelay(point, dim, d, cap) && d > best) {
            best = d;
        }
    }
    delay = best;
    return best > 0;
}

}  // namespace dbm
