#pragma once
// The base exception family. Every exception carries its message in a fixed
// buffer inside the object, so creating one allocates nothing for the message
// and what() never fails. Messages longer than 255 characters are cut.
//
// The (format, ...) constructors take a printf format. A text that is not a
// literal format (a stop message, a message from elsewhere) must be passed as
// an argument ("%s", text), never as the format: a '%' in it would be read as a
// conversion. The compiler checks the formats through the printf attribute.

#include <cstdarg>
#include <exception>
#include <string>

#define VELTRA_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

class VeltraException : public std::exception
{
public:
    static constexpr std::size_t message_capacity = 256;

    ~VeltraException() override = default;
    const char* what() const noexcept override { return message; }

protected:
    VeltraException() noexcept { message[0] = '\0'; }
    void format(const char* fmt, va_list args) noexcept;

private:
    char message[message_capacity];
};

class InvalidOptionsException : public VeltraException
{
public:
    explicit InvalidOptionsException(const char* fmt, ...) noexcept VELTRA_PRINTF_FORMAT(2, 3);
};

class RuntimeException : public VeltraException
{
public:
    explicit RuntimeException(const char* fmt, ...) noexcept VELTRA_PRINTF_FORMAT(2, 3);

protected:
    RuntimeException() noexcept = default;
};

class InterruptedException : public VeltraException
{
public:
    explicit InterruptedException(const char* fmt, ...) noexcept VELTRA_PRINTF_FORMAT(2, 3);
};

/** Thrown when a successor computation fails; the two texts describe the failed
 * step. The texts are held by value so that copies of the exception (which the
 * exception machinery makes) own their own storage. */
class SuccessorException : public RuntimeException
{
public:
    SuccessorException(const char* text1, const char* text2, const char* message);

    const std::string& getFirstText() const noexcept { return text1; }
    const std::string& getSecondText() const noexcept { return text2; }

private:
    std::string text1;
    std::string text2;
};
