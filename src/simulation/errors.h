#pragma once
// Errors that stop a concrete run or a concrete simulator step.
//
// Two families: model errors that point into the model text (derived from
// CannotEvaluateExpression, answered as positioned error records), and run
// errors whose message is a full text report including the offending state
// (derived from InvalidStateReachedError). Nothing in the simulation catches
// them; a caller must treat the state and the generator as spent for the run.

#include "model/errors.h"
#include "model/expr/simulation_errors.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class ConcreteState;
class System;

/** A run reached a state in which it cannot go on; the message is the full report. */
class InvalidStateReachedError : public std::logic_error
{
public:
    explicit InvalidStateReachedError(const std::string& report): std::logic_error(report) {}
};

/** No process can move and time cannot pass. The report names the blocking process when
 * one is known (index 0 or more). */
class TimeLockError : public InvalidStateReachedError
{
public:
    TimeLockError(const System& system, const ConcreteState& state, int32_t process):
        InvalidStateReachedError(makeTimeLockMessage(system, state, process))
    {}
};

/** Unboundedly many transitions in almost no time. */
class ZenoError : public InvalidStateReachedError
{
public:
    ZenoError(const ConcreteState& state, int32_t transitions, double time):
        InvalidStateReachedError(makeZenoMessage(state, transitions, time))
    {}
};

/** A simulation step found no transition to offer; the message says why. */
class NoTransitionAvailableException : public std::logic_error
{
public:
    explicit NoTransitionAvailableException(const std::string& message): std::logic_error(message) {}
};

/** A state violates an invariant (after time passed or a transition was taken). */
class ViolatedInvariantError : public CannotEvaluateExpression
{
public:
    ViolatedInvariantError(QOVA::position_t position, std::string context, int32_t code = -1):
        CannotEvaluateExpression("Reached state with invalid invariant", position, std::move(context), code)
    {}
};

/** A location lets time pass without bound and gives no exit rate, so no delay can be drawn. */
class MissingInvariantAndRate : public CannotEvaluateExpression
{
public:
    MissingInvariantAndRate(QOVA::position_t position, std::string context):
        CannotEvaluateExpression("$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", position,
                                 std::move(context), -1)
    {}
};

/** An exit rate evaluated below 0. */
class NegativeExponentialRate : public CannotEvaluateExpression
{
public:
    NegativeExponentialRate(QOVA::position_t position, std::string context):
        CannotEvaluateExpression("$Exponential_rate_is_negative", position, std::move(context), -1)
    {}
};

/** The positive weights of a probabilistic branch sum to 0 or less. */
class NonPositiveSumOfWeights : public CannotEvaluateExpression
{
public:
    explicit NonPositiveSumOfWeights(QOVA::position_t position):
        CannotEvaluateExpression("$Sum_of_branch_weights_must_be_greater_than_0", position, std::string(), -1)
    {}
};

/** Two inputs of one process compete for one output. */
class NonDeterministicInputs : public CannotEvaluateExpression
{
public:
    NonDeterministicInputs(QOVA::position_t position, std::string context):
        CannotEvaluateExpression("$Non_deterministic_input_is_not_supported_by_SMC", position, std::move(context),
                                 -1)
    {}
};
