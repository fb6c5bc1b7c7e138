#pragma once
// Small hand-built Systems with clocks for the tests of concrete and symbolic
// states (test helper, header only).

#include "model/test_systems.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace test_systems {

/** A System with the given normal clocks (the first is the reference clock)
 * and one process P with locations A (initial) and B. */
struct ClockSystem
{
    SystemBuilder builder;
    System& system = *builder.system;
    Process* p = nullptr;
    std::vector<ClockVariable*> clock;  ///< by clock index

    explicit ClockSystem(std::initializer_list<std::string> names, bool finish = true)
    {
        for (const std::string& name : names) {
            auto v = system.addClock(name, false, false, 0.0);
            clock.push_back(static_cast<ClockVariable*>(v.get()));
        }
        p = &builder.addProcess("P", {{"A"}, {"B"}});
        if (finish)
            builder.finish();
    }
};

} // namespace test_systems
