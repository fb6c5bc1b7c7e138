// Report texts of time-lock and Zeno errors of random runs.

#include "model/expr/simulation_errors.h"

#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/concrete_state.h"

#include <sstream>

// Works on a process index that may name nothing: only the line naming the process depends on it,
// while the state is printed in each case.
std::string makeTimeLockMessage(const System& system, const ConcreteState& state, int32_t process)
{
    std::ostringstream out;
    out << "Time-lock error:\n";
    if (process >= 0 && static_cast<size_t>(process) < system.processCount()) {
        const Process* p = system.processAt(static_cast<size_t>(process));
        // The location is looked up by the process's own index, not by the argument.
        const auto index = static_cast<size_t>(p->index);
        // A state with too few location entries gives null here too, so it also reads
        // "(inactive)".
        const Location* location = index < state.locations.size() ? state.locations[index] : nullptr;
        out << "in " << p->name << '.';
        if (location != nullptr)
            out << location->name;
        else
            out << "(inactive)";
        out << "\n";
    }
    out << "State:\n";
    state.print(out);
    return out.str();
}

std::string makeZenoMessage(const ConcreteState& state, int32_t transitions, double time)
{
    std::ostringstream out;
    out << "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n";
    out << "Executed more than " << transitions << " discrete transition while delaying only " << time
        << " time units.\n";
    out << "State: ";
    state.print(out);
    // The state's print already ends its line, so the Zeno text closes with an empty line.
    out << "\n";
    return out.str();
}
