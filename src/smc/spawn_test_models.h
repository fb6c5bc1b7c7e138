#pragma once
// Test models with instances of a dynamic template spawned and ended at known
// times, shared by the tests of quantified MITL formulas and of foreach
// simulations.

#include <string>

namespace smc_testing {

/** The template of the instances: D(v) waits v time units in A, sets done and waits 2 more
 * in B, then exits. */
inline const char* const spawnInstanceTemplate = R"(
clock t;
dynamic D(const int v);
process D(const int v) {
  int x = v; int done = 0; clock y = 0;
  state A { y <= v }, B { y <= 2 };
  init A;
  trans A -> B { guard y >= v; assign done = 1, y = 0; },
        B -> A { guard y >= 2; assign exit(); };
}
)";

/** D(4) is spawned at 2 (done at 6, exits at 8), D(6) at 4 (done at 10, exits at 12). Every
 * event lies at an even time. */
inline const std::string twoSpawnedInstances = std::string(spawnInstanceTemplate) + R"(
process C() {
  state S0 { t <= 2 }, S1 { t <= 4 }, S2;
  init S0;
  trans S0 -> S1 { guard t >= 2; assign spawn D(4); },
        S1 -> S2 { guard t >= 4; assign spawn D(6); };
}
system C;
)";

} // namespace smc_testing
