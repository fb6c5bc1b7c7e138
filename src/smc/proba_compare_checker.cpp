#include "smc/proba_compare_checker.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "base/integer_from_double.h"
#include "model/expr/expression.h"
#include "model/network/system.h"
#include "model/strategy_interface.h"
#include "pipeline/keys.h"
#include "smc/run_observer.h"
#include "stats/histogram.h"
#include "verifier/abstract_job.h"

#include <cassert>
#include <cmath>
#include <optional>
#include <string>

namespace smc {

namespace {

/** Path quantifier code of the [] form. */
constexpr int32_t box_quantifier = 117;
/** Points of a parametric comparison when no histogram option says otherwise. */
constexpr int32_t default_points = 200;

/** What one side of the comparison needs for its runs. */
struct Side
{
    RunObserver observer;
    BoundClock boundClock;
    bool box = false;           ///< [] form: the outcome is the negated reach
    bool stepBounded = false;   ///< the run bound counts transitions
    std::shared_ptr<StrategyInterface> strategy;
};

/** A side's outcome: x whether the run satisfied the side's path formula, e where it
 * ended (steps for a step-bounded side, otherwise its bound clock's value). */
struct Outcome
{
    bool x = false;
    double e = 0;
};

} // namespace

ProbaCompareChecker::ProbaCompareChecker(FilterConfiguration*) {}

ProbaCompareChecker::~ProbaCompareChecker() = default;

pipeline::Connectable* makeProbaCompareChecker(FilterConfiguration& registry)
{
    return new ProbaCompareChecker(&registry);
}

void ProbaCompareChecker::setProperty(const char* key, void* value)
{
    namespace k = pipeline::key;
    if (key == k::STRATEGY) {
        std::shared_ptr<StrategyInterface> s =
            value == nullptr ? nullptr : static_cast<StrategyInterface*>(value)->shared_from_this();
        if (strategiesSeen++ == 0)
            strategy1 = std::move(s);
        else
            strategy2 = std::move(s);
        children.setProperty(key, value);
        return;
    }
    // "verifier:STATISTICS" is ignored: no statistics are registered.
    StatisticalChecker::setProperty(key, value);
}

bool ProbaCompareChecker::put(ConcreteState* initial)
{
    assert(initial != nullptr && "ProbaCompareChecker::put needs an initial state");
    requireComplete();
    const StatisticalParameters& o = *options;
    runs = 0;
    points.clear();

    // Agreement test between "the outcomes agree with probability p0" and "... p1".
    const double p0 = 1 - o.upperDelta;
    if (p0 <= 0 || p0 >= 1)
        throw RuntimeException(checker_text::INVALID_THETA_PLUS_DELTA, p0);
    const double p1 = p0 - o.lowerDelta;
    if (p1 <= 0 || p1 >= 1)
        throw RuntimeException(checker_text::INVALID_THETA_MINUS_DELTA, p1);
    if (o.u0 <= 0)
        throw RuntimeException("%s", compare_text::U0_NOT_POSITIVE);
    if (o.u1 <= 0)
        throw RuntimeException("%s", compare_text::U1_NOT_POSITIVE);
    if (o.u0 >= o.u1)
        throw RuntimeException("%s", compare_text::U_NOT_ORDERED);
    const double agreeStep = std::log(p1 / p0);
    const double disagreeStep = std::log((1 - p1) / (1 - p0));
    const double acceptBound = std::log(o.beta / (1 - o.alpha));
    const double rejectBound = std::log((1 - o.beta) / o.alpha);

    const AbstractJob& j = *job;
    job->comparison = ComparisonData{};

    // The points: one, or a series over the common bound.
    int64_t count = 1;
    double step = 0;
    const bool stepBounded1 = j.boundKind == 0;
    const bool stepBounded2 = j.secondBoundKind == 0;
    if (o.parametricComp && j.bound == j.secondBound && stepBounded1 == stepBounded2) {
        const double d = j.bound;
        if (o.histogramBarWidth > 0) {
            step = o.histogramBarWidth;
            // A point per step and one at 0, as many as a histogram may have buckets.
            const std::optional<uint64_t> steps = base::integerFrom<uint64_t>(std::floor(d / step));
            if (!steps || *steps >= max_histogram_buckets)
                throw tooManyHistogramBuckets(steps ? std::to_string(*steps + 1) : "more than 2^64");
            count = static_cast<int64_t>(*steps) + 1;
        } else {
            count = o.histogramBarCount > 0 ? o.histogramBarCount : default_points;
            if (static_cast<uint64_t>(count) > max_histogram_buckets)
                throw tooManyHistogramBuckets(std::to_string(count));
            step = d / static_cast<double>(count);
        }
    }

    // Ratio test between u <= u0 and u >= u1 on the discordant pairs.
    const double J = std::log(o.u1) - std::log(o.u0);
    const double h = std::log((1 + o.u1) / (1 + o.u0));
    const double slope = h / J;
    ComparisonPoint fresh;
    fresh.acceptLine = acceptBound / J;
    fresh.rejectLine = rejectBound / J;
    points.assign(static_cast<size_t>(count), fresh);

    // Bound clocks: side 2's bound expression is the last argument, side 1's the one before
    // it (or the last when side 2 has none).
    std::shared_ptr<Expression> clock1, clock2;
    const size_t n = j.argumentCount();
    if (j.secondBoundKind == 2 && n > 2)
        clock2 = job->getArgument(n - 1);
    if (j.boundKind == 2 && n > 2)
        clock1 = job->getArgument(j.secondBoundKind == 2 ? n - 2 : n - 1);

    std::shared_ptr<System> shared = system->shared_from_this();
    auto makeSide = [&](int32_t boundKind, int32_t bound, int32_t quantifier, size_t argument,
                        std::shared_ptr<Expression> boundClock, std::shared_ptr<StrategyInterface> s) {
        const bool steps = boundKind == 0;
        Side side{RunObserver(shared, boundClock, job->getArgument(argument), steps ? 0 : bound,
                              steps ? static_cast<uint64_t>(static_cast<uint32_t>(bound)) : no_step_bound),
                  BoundClock{}, quantifier == box_quantifier, steps, std::move(s)};
        side.boundClock.clock = std::move(boundClock);
        side.observer.job = job;
        side.observer.silent = silent;
        return side;
    };
    Side sides[2] = {makeSide(j.boundKind, j.bound, j.firstQuantifier, 0, clock1, strategy1),
                     makeSide(j.secondBoundKind, j.secondBound, j.secondQuantifier, 1, clock2, strategy2)};
    makeGenerator();

    bool answer = false;
    // Ends the check with the verdict of the last point, and the curve of a parametric one.
    auto decide = [&] {
        const int32_t last = points.back().state;
        job->comparison.verdict = last;
        if (count > 1) {
            ComparisonData& data = job->comparison;
            data.values.clear();
            data.values.reserve(points.size());
            for (const ComparisonPoint& point : points) {
                switch (point.state) {
                case ComparisonPoint::greater: data.values.push_back(1.0); break;
                case ComparisonPoint::smaller: data.values.push_back(0.0); break;
                case ComparisonPoint::indistinguishable: data.values.push_back(0.5); break;
                default: throw Bug(compare_text::INCOMPLETE_STATS);
                }
            }
            data.label = stepBounded1 ? "steps" : "time";
            data.start = 0;
            data.step = step;
            data.count = static_cast<uint64_t>(count);
            data.end = static_cast<double>(data.count) * step;
        }
        answer = last == ComparisonPoint::indistinguishable || last == ComparisonPoint::greater;
    };

    // Two sides written alike (formula, path quantifier, bound, bound clock) under the same
    // strategy, or both under none, have one probability: they are indistinguishable at
    // every point, and no run could tell otherwise. Runs would only let the ratio test, whose
    // indifference region holds the ratio 1, end on either side of it and claim a ratio of
    // u1 or u0 that is false.
    const bool sameSides = [&] {
        if (strategy1 != strategy2 || j.firstQuantifier != j.secondQuantifier || j.boundKind != j.secondBoundKind ||
            j.bound != j.secondBound || !j.getSourceArgument(0).equal(j.getSourceArgument(1)))
            return false;
        // Clock bounds: side 1's expression is the one before side 2's, the last argument.
        return j.boundKind != 2 || (n > 3 && j.getSourceArgument(n - 2).equal(j.getSourceArgument(n - 1)));
    }();
    if (sameSides && !stop) {
        for (ComparisonPoint& point : points)
            point.state = ComparisonPoint::indistinguishable;
        decide();
    }
    // Judges one run of the side. A run for which the loop answers false (the generator
    // proposed a negative delay) stops the check and counts as (false, 0).
    auto judge = [&](Side& side) -> Outcome {
        if (side.observer.holdsAtStart(*initial)) {
            // Judged without a run; the job is ticked as for a run.
            tickRun();
            return {!side.box, side.stepBounded ? 0.0 : side.boundClock.value(*initial)};
        }
        generator->strategy = side.strategy;
        side.observer.reached = false;
        side.observer.recorder = nullptr;
        if (!runOnce(*initial, side.observer)) {
            stop = true;
            deliver(false);
            return {false, 0};
        }
        // A step-bounded side is placed by the transitions of its run: the points of a
        // parametric comparison count steps, not time.
        const double e = side.stepBounded ? static_cast<double>(side.observer.steps)
                                          : side.boundClock.value(*generator->runState);
        return {side.observer.reached != side.box, e};
    };

    while (!sameSides && !stop) {
        const Outcome first = judge(sides[0]);
        const Outcome second = judge(sides[1]);
        runs += 2;

        bool allDecided = true;
        double t = 0;
        for (ComparisonPoint& point : points) {
            t += step;
            bool c = first.x;
            bool d = second.x;
            if (count > 1) {
                c = c && (sides[0].box ? first.e >= t : t >= first.e);
                d = d && (sides[1].box ? second.e >= t : t >= second.e);
            }
            if (point.decided())
                continue;
            if (c == d)
                ++point.concordant;
            else
                ++point.discordant;
            if (point.state == ComparisonPoint::undecided) {
                point.agreementSum += c == d ? agreeStep : disagreeStep;
                if (point.agreementSum <= acceptBound) {
                    point.state = ComparisonPoint::indistinguishable;
                    continue;
                }
                if (point.agreementSum >= rejectBound)
                    point.state = ComparisonPoint::different;
            }
            if (c != d) {
                if (c)
                    ++point.firstWins;
                point.acceptLine += slope;
                point.rejectLine += slope;
                const double wins = static_cast<double>(point.firstWins);
                if (point.acceptLine >= wins)
                    point.state = ComparisonPoint::smaller;
                else if (wins >= point.rejectLine)
                    point.state = ComparisonPoint::greater;
                else
                    allDecided = false;
            } else {
                allDecided = false;
            }
        }

        if (allDecided) {
            decide();
            break;
        }
    }

    writeFeedback("(" + std::to_string(runs) + " runs) ");
    return deliver(answer);
}

} // namespace smc
