#pragma once
// Run-time errors of the compiled model. All are std::logic_error, so that a
// check's error handling turns them into document errors and the command loop
// answers them.

#include "qova/document/position.h"

#include <cstdint>
#include <stdexcept>
#include <string>

/** Model code could not be evaluated (division by zero, index out of range, a
 * value outside its type, ...). Carries the source range of the failing
 * expression (unknown when none), a context text naming the variable or clock
 * concerned (possibly empty), the index of the process whose code failed (-1 when
 * unknown) and the index of the stored trace leading to the failing state (-1
 * when none). Copies keep all of these. */
class CannotEvaluateExpression : public std::logic_error
{
public:
    explicit CannotEvaluateExpression(const std::string& message,
                                      QOVA::position_t position = QOVA::position_t::unknown(),
                                      std::string context = {}, int32_t processIndex = -1):
        std::logic_error(message), position(position), context(std::move(context)), processIndex(processIndex)
    {}

    const QOVA::position_t& getPosition() const noexcept { return position; }
    void setPosition(QOVA::position_t value) noexcept { position = value; }
    const std::string& getContext() const noexcept { return context; }
    int32_t getProcessIndex() const noexcept { return processIndex; }
    int32_t getTraceIndex() const noexcept { return traceIndex; }
    void setTraceIndex(int32_t index) noexcept { traceIndex = index; }

private:
    QOVA::position_t position;
    std::string context;
    int32_t processIndex;
    int32_t traceIndex = -1;
};

/** A value that symbolic semantics cannot represent (doubles, non-integral clock
 * values). */
class SymbolicEvaluationError : public CannotEvaluateExpression
{
public:
    using CannotEvaluateExpression::CannotEvaluateExpression;
};

/** The invariant of an initial location does not hold in the initial state. The
 * message is "Invalid invariant for this state"; the position is that of the
 * failing invariant and the context its model text. */
class InitialStateUndefinedException : public std::logic_error
{
public:
    static constexpr const char* default_message = "Invalid invariant for this state";

    explicit InitialStateUndefinedException(QOVA::position_t position = QOVA::position_t::unknown(),
                                            std::string context = {},
                                            const std::string& message = default_message):
        std::logic_error(message), position(position), context(std::move(context))
    {}

    const QOVA::position_t& getPosition() const noexcept { return position; }
    const std::string& getContext() const noexcept { return context; }

private:
    QOVA::position_t position;
    std::string context;
};

/** The model compiler refused the document; the position is unknown when the
 * failure has no place in the model text. */
class CompileError : public std::logic_error
{
public:
    explicit CompileError(const std::string& message, QOVA::position_t position = QOVA::position_t::unknown()):
        std::logic_error(message), position(position)
    {}

    const QOVA::position_t& getPosition() const noexcept { return position; }

private:
    QOVA::position_t position;
};
