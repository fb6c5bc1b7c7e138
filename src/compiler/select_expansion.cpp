// Select expansion: the run-time model has no select parameters, so a template
// edge with selects i : int[a,b], j : ... becomes one edge per combination of
// values, the select names replaced by constants and the values recorded on
// the copy. Combinations are listed like an odometer whose first digit turns
// fastest: for i : int[0,1], j : int[0,2] the order is (0,0), (1,0), (0,1),
// (1,1), (0,2), (1,2).
#include "compiler/compiler_visitor.h"
#include "compiler/compiler_messages.h"
#include "model/errors.h"

#include <cstdint>
#include <vector>

using QOVA::edge_t;
using QOVA::expression_t;

std::deque<edge_t> CompilerVisitor::expandSelect(const edge_t& edge)
{
    std::deque<edge_t> copies;
    const uint32_t n = edge.select.getSize();
    if (n == 0) {
        copies.push_back(edge);
        return copies;
    }

    // 64-bit digits, so that a range ending at INT32_MAX still wraps.
    std::vector<int64_t> low(n);
    std::vector<int64_t> high(n);
    std::vector<int64_t> value(n);
    int64_t combinations = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const auto [lowBound, highBound] = edge.select[static_cast<int32_t>(k)].getType().getRange();
        high[k] = evaluate(highBound);
        low[k] = evaluate(lowBound);
        // An empty range has no value to select: the edge stands for no
        // transition at all, so it yields no copy (rather than one with a
        // value outside the range).
        if (high[k] < low[k])
            return copies;
        value[k] = low[k];
        combinations *= high[k] - low[k] + 1;
        if (combinations > compiler_messages::max_expanded_values)
            throw CompileError(compiler_messages::range_too_large,
                               QOVA::position_t(lowBound.getPosition().start, highBound.getPosition().end));
    }

    for (;;) {
        edge_t copy = edge;
        for (uint32_t k = 0; k < n; ++k) {
            const QOVA::symbol_t select = edge.select[static_cast<int32_t>(k)];
            const auto v = static_cast<int32_t>(value[k]);
            copy.selectValues.push_back(v);
            for (expression_t* label : {&copy.guard, &copy.sync, &copy.assign, &copy.prob})
                if (!label->empty())
                    *label = substitute(*label, select, v);
        }
        copies.push_back(std::move(copy));

        uint32_t k = 0;
        for (; k < n; ++k) {
            if (value[k] < high[k]) {
                ++value[k];
                break;
            }
            value[k] = low[k];
        }
        if (k == n)
            return copies;
    }
}
