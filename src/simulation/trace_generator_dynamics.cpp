// Continuous dynamics of the run generator: the adaptive Runge-Kutta-Fehlberg
// 4(5) step, integrated passing of time, and the simulator's delays and steps.
//
// Time passes in two layers. integrate chooses how far time may pass and with
// which rate vector: it evaluates the stage rates of an embedded RKF4(5) step
// from the state's clock values y0 (f(y) = the rates of the current locations
// with the clocks set to y), estimates the local error as the largest
// difference of the 5th- and 4th-order solutions, and adapts the step length.
// delay (trace_generator.cpp) then advances the clocks linearly with that rate
// vector over at most that step.
//
// Buffers: `stages` holds k1 (supplied by the caller) at 0, k2..k6 at 1..5,
// the candidate rate vector f(y5) of the current attempt at 6 and the
// candidate of the previous attempt at 7 (the fall-back when a grown step
// overshoots). The stage points are written into the state's own clock array,
// so y5 needs no copy; y0 is saved in `integrationStart`. All of them keep their
// capacity from step to step: an integration step allocates nothing.
#include "simulation/trace_generator.h"

#include "base/errors.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "simulation/clock_lookup.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

// Indices into `stages`.
constexpr size_t k1 = 0, k2 = 1, k3 = 2, k4 = 3, k5 = 4, k6 = 5, candidate = 6, previousCandidate = 7;
constexpr size_t stageCount = 8;

// Step-size control: safety factor of the proposal, the proposal below which
// a shrinking step becomes the discretization step, and the growth a grown
// step must promise to be tried.
constexpr double safety = 0.9;
constexpr double floorFactor = 1.5;
constexpr double growthFactor = 1.1;

/** The first line of every integration failure; made on first use and kept. */
const std::string& integrationHint()
{
    static const std::string hint = "Try decreasing the discretization step in Options->Statistical Parameters:\n";
    return hint;
}

/** Restores the clock values of an attempt when a rate expression throws, so that the
 * state is left as it was before the step. */
class RestoreClocks
{
public:
    RestoreClocks(ConcreteState& state, const std::vector<double>& saved) noexcept: state(state), saved(saved) {}
    ~RestoreClocks()
    {
        if (armed)
            std::copy(saved.begin(), saved.end(), state.clockValues());
    }
    void disarm() noexcept { armed = false; }

private:
    ConcreteState& state;
    const std::vector<double>& saved;
    bool armed = true;
};

}  // namespace

std::pair<double, double> TraceGenerator::integrate(ConcreteState& state, double previous, double h)
{
    const double D = std::max(params->discretization, simulation::smallest_integration_step);
    const double T = params->truncationTimeError;
    const double E = params->truncationError;
    const size_t n = state.getValueCount();
    assert(!stages.empty() && "the rates at the start of the step are missing");
    if (stages.size() < stageCount)
        stages.resize(stageCount);
    // Clocks the caller's rate vector does not cover run at rate 1.
    if (stages[k1].size() != n)
        stages[k1].resize(n, 1.0);
    double* y = state.clockValues();
    integrationStart.assign(y, y + n);
    const double* y0 = integrationStart.data();
    RestoreClocks restore(state, integrationStart);

    // f at y0 + step * (sum of coefficient x stage): the point is written into the state.
    auto evaluateAt = [&](size_t into, double step, std::initializer_list<std::pair<double, size_t>> terms) {
        for (size_t i = 1; i < n; ++i) {
            double sum = 0;
            for (const auto& [c, k] : terms)
                sum += c * stages[k][i];
            y[i] = y0[i] + step * sum;
        }
        computeRates(state, stages[into]);
        std::copy(y0, y0 + n, y);
    };

    double a = previous;
    if (!(h > 0))
        h = D;  // no step proposed yet (or a discretization of 0): start from the floor
    if (!(a > 0))
        a = h;
    bool hasPrevious = false;  // an earlier attempt of this call kept its candidate aside
    for (;;) {
        evaluateAt(k2, h, {{1.0 / 4, k1}});
        evaluateAt(k3, h, {{3.0 / 32, k1}, {9.0 / 32, k2}});
        evaluateAt(k4, h, {{1932.0 / 2197, k1}, {-7200.0 / 2197, k2}, {7296.0 / 2197, k3}});
        evaluateAt(k5, h, {{439.0 / 216, k1}, {-8.0, k2}, {3680.0 / 513, k3}, {-845.0 / 4104, k4}});
        evaluateAt(k6, h,
                   {{-8.0 / 27, k1}, {2.0, k2}, {-3544.0 / 2565, k3}, {1859.0 / 4104, k4}, {-11.0 / 40, k5}});
        // The error estimate: the largest |y5 - y4| over the clocks (y5 is written into the
        // state for f(y5); y4 is only needed here).
        double d = 0;
        const std::vector<double>* s = stages.data();
        auto worst = [&d](double difference) {
            if (std::isnan(difference))
                d = difference;  // NaN sticks
            else if (difference > d)
                d = difference;
        };
        for (size_t i = 1; i < n; ++i) {
            const double fifth = y0[i] + h * (16.0 / 135 * s[k1][i] + 6656.0 / 12825 * s[k3][i] +
                                              28561.0 / 56430 * s[k4][i] - 9.0 / 50 * s[k5][i] + 2.0 / 55 * s[k6][i]);
            const double fourth = y0[i] + h * (25.0 / 216 * s[k1][i] + 1408.0 / 2565 * s[k3][i] +
                                               2197.0 / 4104 * s[k4][i] - 1.0 / 5 * s[k5][i]);
            y[i] = fifth;
            worst(std::fabs(fifth - fourth));
        }
        std::vector<double>& step = stages[candidate];
        computeRates(state, step);
        std::copy(y0, y0 + n, y);

        // The rate vector of the step. Time passes linearly over the step, so the vector is
        // the slope that carries y0 onto the fifth-order solution y5 (a clock whose stage
        // rates agree keeps that rate exactly, so plain clocks advance at exactly 1). The
        // rate f(y5) at the end of the step would put the clocks off by an error of the
        // order of h^2 at every step, which the estimate above does not see. Within a step
        // the straight line strays from the curve by about h/8 |f(y5) - f(y0)| (exact for
        // a constant second derivative): that defect counts as error too, so that a delay
        // cut anywhere inside an accepted step stays within the tolerance.
        for (size_t i = 1; i < n; ++i) {
            const double first = s[k1][i];
            worst(h / 8 * std::fabs(step[i] - first));
            const bool constant = s[k3][i] == first && s[k4][i] == first && s[k5][i] == first && s[k6][i] == first;
            step[i] = constant ? first
                               : 16.0 / 135 * first + 6656.0 / 12825 * s[k3][i] + 28561.0 / 56430 * s[k4][i] -
                                     9.0 / 50 * s[k5][i] + 2.0 / 55 * s[k6][i];
        }

        const double tol = T <= 0 ? 0.0 : std::min(T / h, E);
        auto accept = [&](size_t which, double taken, double next) {
            std::swap(rates, stages[which]);
            restore.disarm();
            return std::pair<double, double>{taken, next};
        };

        // An error estimate of exactly 0 makes the proposal infinite (or 0/0 without
        // tolerance): the step is exact, so it is taken, and the next proposal is bounded.
        // A NaN estimate (a rate turned NaN) is taken as it is, so that the bad values
        // reach the checks of the caller instead of steering the step control.
        if (d == 0 || std::isnan(d)) {
            if (tol == 0 || std::isnan(d))
                return accept(candidate, h, D);
            return accept(candidate, h,
                          std::min(simulation::zero_error_growth * h, std::max(h, simulation::zero_error_step_cap * D)));
        }

        const double p = d >= tol ? 1.0 / 5 : 1.0 / 4;
        double hn = safety * h * std::pow(tol / d, p);

        if (a >= h && h > hn) {
            // Too large: shrink, never below D; a step of D is taken whatever its error.
            if (d < tol || (a != h && h == D))
                return accept(candidate, h, h);
            if (hn < floorFactor * D) {
                if (h == D)
                    return accept(candidate, h, h);
                hn = D;
            }
        } else if (h >= a && hn > h) {
            // Could grow: take it unless the proposal promises at least 10 % more.
            if (d <= tol && growthFactor * h > hn)
                return accept(candidate, h, hn);
        } else {
            if (d < tol)
                return accept(candidate, h, hn);
            // A grown step overshot: fall back to the step of the attempt before.
            if (hasPrevious)
                return accept(previousCandidate, a, hn);
            return accept(candidate, a, hn);
        }
        // Retry with the proposal; this attempt's candidate is the fall-back of the next.
        std::swap(stages[candidate], stages[previousCandidate]);
        hasPrevious = true;
        a = h;
        h = hn;
    }
}

void TraceGenerator::snapshotRates(ConcreteState& state)
{
    computeRates(state, rates);
    if (stages.empty())
        stages.resize(stageCount);
    stages[k1].assign(rates.begin(), rates.end());
}

double TraceGenerator::integrateOver(ConcreteState& state, double x)
{
    const size_t time = static_cast<size_t>(system->timeClock);
    snapshotRates(state);
    double t = state.clockValues()[time];
    const double target = t + x;
    while (t < target) {
        snapshotRates(state);
        std::tie(lastStep, nextStep) = integrate(state, nextStep, nextStep);
        delay(state, target - t < lastStep ? target - t : lastStep);
        checkIntegration(state);
        const double now = state.clockValues()[time];
        if (!(now > t))
            throw Bug("Integrated time does not advance");
        t = now;
        if (watch)
            watch(t, 0);
    }
    return t;
}

void TraceGenerator::checkIntegration(ConcreteState& state)
{
    const double* values = state.clockValues();
    for (size_t i = 1; i < state.getValueCount(); ++i) {
        const double v = values[i];
        const char* what = nullptr;
        if (std::isnan(v))
            what = "Arithmetic error while integrating ";
        else if (std::fabs(v) > std::numeric_limits<double>::max())
            what = "Overflow while integrating ";
        else
            continue;
        const ClockVariable* clock = simulation::clockWithIndex(*system, i);
        throw std::logic_error(integrationHint() + what + (clock != nullptr ? clock->getName() : std::string()));
    }
}

void TraceGenerator::plainDelay(ConcreteState& state, double x)
{
    computeRates(state, plainRates);
    double* values = state.clockValues();
    const size_t n = std::min(state.getValueCount(), plainRates.size());
    for (size_t i = 1; i < n; ++i) {
        const double advance = x * plainRates[i];
        const double v = values[i] + advance;
        const double nearest = std::nearbyint(v);
        values[i] = std::fabs(v - nearest) < simulation::plain_snap_to_integer ? nearest : v;
    }
}

void TraceGenerator::delayBy(ConcreteState& state, double x)
{
    if (x == 0)
        return;
    if (hasHybridDynamics(state)) {
        computeRates(state, rates);
        integrateOver(state, x);
    } else {
        plainDelay(state, x);
    }
}

void TraceGenerator::step(ConcreteState& state, Transition transition, double x)
{
    lastStep = nextStep = params->discretization;
    if (x != 0)
        delayBy(state, x);
    takeTransition(state, transition);
}

double TraceGenerator::recordIntegrationStep(ConcreteState& state, double x)
{
    snapshotRates(state);
    std::tie(lastStep, nextStep) = integrate(state, nextStep, nextStep);
    const double d = std::min(x, lastStep);
    delay(state, d);
    return d;
}
