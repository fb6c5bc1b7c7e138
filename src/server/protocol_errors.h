#pragma once
// Exceptions of the command protocol. Each carries only its message; the command
// loop answers each family in its own way (see protocol_handler.cpp).

#include <stdexcept>
#include <string>

/** A request the protocol cannot serve; answered with an "#error" object. */
class protocol_error : public std::logic_error
{
public:
    explicit protocol_error(const std::string& message): std::logic_error(message) {}
};

/** A request named a command that is not in the command map; the message is the
 * name. The name may hold any byte, a NUL too, so it is kept whole beside what(). */
class unknown_command_error : public protocol_error
{
public:
    explicit unknown_command_error(const std::string& name): protocol_error(name), name_(name) {}
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

/** The answer to a progress message named neither "continue" nor "interrupt";
 * the message is the name. */
class unexpected_command_error : public protocol_error
{
public:
    explicit unexpected_command_error(const std::string& name): protocol_error(name) {}
};

namespace protocol
{
/** A state received from the client that does not fit the loaded system. */
class ProtocolError : public std::logic_error
{
public:
    explicit ProtocolError(const std::string& message): std::logic_error(message) {}
};
}  // namespace protocol

/** A failure after which the server cannot go on; answered, then the process ends
 * with status 1. */
class FatalError : public std::logic_error
{
public:
    explicit FatalError(const std::string& message): std::logic_error(message) {}
};
