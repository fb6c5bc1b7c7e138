// The value record and the per-action table of the Q-learning method without a point.

#include "learning/qlib/qlib.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vostrel {

qvar_t& qvar_t::operator+=(double value)
{
    // A count that is negative or NaN would give a weight outside (0, 1]: start afresh.
    double previous = count >= 0 ? count : 0;
    double weight = 1 / (previous + 1);
    double delta = value - mean;
    mean += weight * delta;
    // The first value has no spread, even an infinite one (0 x infinity would give NaN).
    spread = previous == 0 ? 0 : std::sqrt((1 - weight) * (spread * spread + weight * delta * delta));
    count = previous + 1;
    return *this;
}

void printNumber(std::ostream& out, double value)
{
    if (std::isfinite(value))
        out << value;
    else if (std::isnan(value))
        out << "\"nan\"";
    else
        out << (value > 0 ? "\"inf\"" : "\"-inf\"");
}

namespace {
bool keyBelow(const SimpleRegressor::Entry& entry, uint64_t action) { return entry.action < action; }
}  // namespace

const SimpleRegressor::Entry* SimpleRegressor::find(uint64_t action) const
{
    auto it = std::lower_bound(entries.begin(), entries.end(), action, keyBelow);
    return it != entries.end() && it->action == action ? &*it : nullptr;
}

SimpleRegressor::Entry& SimpleRegressor::findOrInsert(uint64_t action)
{
    auto it = std::lower_bound(entries.begin(), entries.end(), action, keyBelow);
    if (it != entries.end() && it->action == action)
        return *it;
    Entry entry;
    entry.action = action;
    return *entries.insert(it, entry);
}

uint64_t actionNumber(action_numbers_t& numbers, uint64_t key)
{
    const auto found = numbers.find(key);
    if (found != numbers.end())
        return found->second;
    uint64_t fresh = 0;
    for (const auto& entry : numbers)
        fresh = std::max(fresh, entry.second + 1);
    numbers.emplace(key, fresh);
    return fresh;
}

}  // namespace vostrel
