#pragma once
// SimulationJob: the recorded simulation of one simulation query
// (simulate[bound; N]{e1, ..., ek} and its filtered form).
//
// The property compilation fills the run count N, the filter (accepting
// predicate, filtered flag, wanted accepting runs M) and the observed
// expressions in query order; the simulation engine counts the tried and
// accepted runs and fills every observed expression's trajectories, one per
// kept run (M slots when M is not 0, otherwise N). Observed expressions made
// for dynamic processes carry the process they are bound to and stop taking
// points once that process has ended. The result builder reads the record
// through a shared pointer after the check.

#include "simulation/trajectory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Expression;

/** One observed expression of a simulation query with its recorded runs. */
struct ObservedExpression
{
    std::string text;                        ///< the expression's model text or a variable's name
    std::shared_ptr<Expression> expression;  ///< what is sampled
    std::vector<Trajectory> trajectories;    ///< one trajectory per kept run
    int32_t process = -1;                    ///< process the expression is bound to; -1 when none
    bool ended = false;                      ///< the bound process has ended: no further points
    bool clock = false;                      ///< the expression is clock-valued
};

struct SimulationJob : std::enable_shared_from_this<SimulationJob>
{
    uint64_t runs = 0;                       ///< N: runs to generate
    uint64_t wanted = 0;                     ///< M: accepting runs wanted; 0 for no limit
    std::shared_ptr<Expression> predicate;   ///< accepting predicate; empty when none
    bool filtered = false;                   ///< only runs that reach the predicate are kept
    uint64_t tried = 0;                      ///< runs generated so far
    uint64_t accepted = 0;                   ///< runs that reached the predicate
    std::vector<ObservedExpression> expressions;  ///< in query order
};
