#pragma once
// What the decision-diagram benchmarks share: a fresh library for a number of clocks, and the
// count of a diagram's paths to TRUE (which grows with the choices a diagram encodes, where
// its nodes need not).

#include <cstdint>
#include <unordered_map>

#include "cdd/cdd.h"

namespace bench_cdd
{
/** A fresh library with dim clocks (the reference clock counted), reports off. */
inline void startLibrary(uint32_t dim)
{
    cdd::doneIfInitialised();
    cdd::initialise(64, 10000, 10000);
    cdd::setCollectHandler(nullptr);
    cdd::setRehashHandler(nullptr);
    cdd::addClocks(dim);
}

/** The number of paths from d to TRUE, each node counted once (memo). */
inline double pathsToTrue(cdd::Ref d, std::unordered_map<cdd::Ref, double>& memo)
{
    if (d == cdd::trueRef())
        return 1;
    if (cdd::isTerminal(d))
        return 0;
    if (auto it = memo.find(d); it != memo.end())
        return it->second;
    const cdd::Elem* e;
    const uint32_t n = cdd::nodeElements(d, &e);
    double sum = 0;
    // The children of a complemented reference are complemented too.
    for (uint32_t x = 0; x < n; ++x)
        sum += pathsToTrue(e[x].child ^ (d & 1u), memo);
    memo.emplace(d, sum);
    return sum;
}

inline double pathsToTrue(cdd::Ref d)
{
    std::unordered_map<cdd::Ref, double> memo;
    return pathsToTrue(d, memo);
}

}  // namespace bench_cdd
