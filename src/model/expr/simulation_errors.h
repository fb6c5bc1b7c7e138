#pragma once
// Report texts of the errors that stop a random run: a time-lock (no
// transition possible and time cannot pass) and Zeno behaviour (too many
// discrete transitions while almost no time passes). The error classes and
// their detection belong to the simulators.

#include <cstdint>
#include <string>

class ConcreteState;
class System;

/** "Time-lock error:\n", "in P.l\n" naming the blocking process (static, then
 * dynamic processes; omitted for a negative index or an index naming no
 * process), then "State:\n" and the state's own print form. An inactive process
 * is named with "(inactive)" in place of its location. */
std::string makeTimeLockMessage(const System& system, const ConcreteState& state, int32_t process);

/** The Zeno report for n transitions taken while time advanced by only t. */
std::string makeZenoMessage(const ConcreteState& state, int32_t transitions, double time);
