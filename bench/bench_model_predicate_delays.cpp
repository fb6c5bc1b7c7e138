// Run-time model: the first moment of a query's predicate within one delay of a run (what
// the run observers ask before every delay).
//
//   BM_first_moment_points/<points>   x == 1 || x == 2 || ... (points of one clock), met at
//                                     the last point
//   BM_first_moment_mixed/<clocks>    per clock k: (x_k >= k && x_k <= k + 1) || x_k - x_0 > 2,
//                                     all joined by &&, with a location-free constant part
//
// The observer's interval buffer is reused, so the steady state allocates nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "model/expr/clock_expressions.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"
#include "model/state/predicate_delays.h"

namespace
{
/** A System with the reference clock, the time clock and `clocks` model clocks. */
std::shared_ptr<System> clockSystem(int clocks)
{
    auto system = std::make_shared<System>();
    system->addClock("#t(0)", false, false, 0);
    system->addClock("#time", false, false, 0);
    for (int k = 0; k < clocks; ++k)
        system->addClock("x" + std::to_string(k), false, false, 0);
    return system;
}

std::shared_ptr<Expression> point(int32_t clock, int32_t value)
{
    return makeAndExpr(std::make_shared<SimpleConstraintExpr>(clock, 0, dbm::boundLe(value)),
                       std::make_shared<SimpleConstraintExpr>(0, clock, dbm::boundLe(-value)));
}

void BM_first_moment_points(benchmark::State& st)
{
    const int points = static_cast<int>(st.range(0));
    auto system = clockSystem(1);
    ConcreteState state(system.get());
    std::vector<double> rates(3, 1.0);
    std::shared_ptr<Expression> predicate = point(2, points);
    for (int k = points - 1; k >= 1; --k)
        predicate = std::make_shared<OrExpr>(point(2, k), predicate);
    state.clockValues()[2] = points - 0.5;
    PredicateDelays delays;
    for (auto _ : st)
        benchmark::DoNotOptimize(delays.firstMoment(*predicate, state, rates, 1000, true));
}
BENCHMARK(BM_first_moment_points)->Arg(2)->Arg(8)->Arg(32);

void BM_first_moment_mixed(benchmark::State& st)
{
    const int clocks = static_cast<int>(st.range(0));
    auto system = clockSystem(clocks);
    ConcreteState state(system.get());
    std::vector<double> rates(static_cast<size_t>(clocks) + 2, 1.0);
    std::shared_ptr<Expression> predicate = std::make_shared<Constant>(1);
    for (int k = 0; k < clocks; ++k) {
        const int32_t c = k + 2;
        state.clockValues()[c] = 0.25 * k;
        rates[static_cast<size_t>(c)] = k % 2 == 0 ? 1.0 : 2.0;
        auto window = makeAndExpr(std::make_shared<SimpleConstraintExpr>(0, c, dbm::boundLe(-k)),
                                  std::make_shared<SimpleConstraintExpr>(c, 0, dbm::boundLe(k + 1)));
        auto apart = std::make_shared<SimpleConstraintExpr>(2, c, dbm::boundLt(-2));
        predicate = std::make_shared<AndExpr>(predicate, std::make_shared<OrExpr>(window, apart));
    }
    PredicateDelays delays;
    for (auto _ : st)
        benchmark::DoNotOptimize(delays.firstMoment(*predicate, state, rates, 1000, true));
}
BENCHMARK(BM_first_moment_mixed)->Arg(3)->Arg(5)->Arg(10);

} // namespace
