#pragma once
// Logic-error exceptions shared by every subsystem. They are std::logic_error so
// that a check's error handling (which turns logic errors into document errors)
// and the command loop catch them by that family.

#include <stdexcept>
#include <string>

/** An internal inconsistency of the engine, with a fixed text. */
class Bug : public std::logic_error
{
public:
    explicit Bug(const std::string& message): std::logic_error(message) {}
};

/** A model or query the engine refuses, with a "$"-key or fixed message. */
class LogicError : public std::logic_error
{
public:
    explicit LogicError(const std::string& message): std::logic_error(message) {}
};

/** A query that the engines do not support. */
class QueryError : public LogicError
{
public:
    explicit QueryError(const std::string& message): LogicError(message) {}
};
