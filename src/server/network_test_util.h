#pragma once
// Test support of the server's state and transition forms: edges found by their model number,
// transitions interned from edges, and a dynamic process added as a spawn adds one.

#include "model/network/edge.h"
#include "model/network/location.h"
#include "model/network/process.h"
#include "model/network/system.h"
#include "model/state/transition.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace server_testing
{
/** The edge of the process with the model edge number (its only part); a test failure and
 * null when there is none. */
inline Edge* numbered_edge(const System& system, size_t process, int32_t number)
{
    for (const auto& e : system.processes[process]->edges)
        if (e->identities.size() == 1 && e->identities[0].edgeNumber == number)
            return e.get();
    ADD_FAILURE() << "no edge " << number << " of process " << process;
    return nullptr;
}

/** The interned transition of the edges, in their order. */
inline Transition interned(std::vector<Edge*> edges)
{
    edges.push_back(nullptr);
    return Transition::intern(edges.data());
}

/** A dynamic process "Dyn" with the locations E (its initial one) and F, added to the system
 * as a spawn adds one. */
inline std::shared_ptr<Process> add_dynamic_process(System& system)
{
    auto process = std::make_shared<Process>("Dyn", "Dyn", std::vector<Process::Argument>{}, -1, 2, 1);
    const auto index = static_cast<uint32_t>(system.processCount());
    for (int32_t local = 0; local < 2; ++local) {
        Location* l = system.locations.add(index, local, local == 0 ? "E" : "F", QOVA::position_t::unknown(), false,
                                           false, true);
        process->setLocation(static_cast<size_t>(local), l);
    }
    process->initialLocation = process->locations.front();
    system.addProcess(process, true);
    return process;
}

}  // namespace server_testing
