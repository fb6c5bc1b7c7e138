#pragma once
// Errors of the concrete simulator's steps.

#include <stdexcept>
#include <string>

/** A simulation step found no transition to offer; the message says why. */
class NoTransitionAvailableException : public std::logic_error
{
public:
    explicit NoTransitionAvailableException(const std::string& message): std::logic_error(message) {}
};
