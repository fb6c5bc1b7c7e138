/*
 * Builds the message of each exception by running its printf arguments through one bounded
 * formatter, so the text is complete before the object can be thrown.
 */
#include "base/exceptions.h"

#include <cstdio>

void VeltraException::format(const char* fmt, va_list args) noexcept
{
    if (fmt == nullptr) {
        message[0] = '\0';
        return;
    }
    int written = std::vsnprintf(message, message_capacity, fmt, args);
    // A failed conversion may leave the buffer without usable text, so it becomes empty.
    if (written < 0)
        message[0] = '\0';
}

// A macro, because va_start has to run inside the variadic constructor itself.
#define VELTRA_FORMAT_INTO_MESSAGE(fmt) \
    do {                                \
        va_list args;                   \
        va_start(args, fmt);            \
        format(fmt, args);              \
        va_end(args);                   \
    } while (false)

InvalidOptionsException::InvalidOptionsException(const char* fmt, ...) noexcept { VELTRA_FORMAT_INTO_MESSAGE(fmt); }

RuntimeException::RuntimeException(const char* fmt, ...) noexcept { VELTRA_FORMAT_INTO_MESSAGE(fmt); }

InterruptedException::InterruptedException(const char* fmt, ...) noexcept { VELTRA_FORMAT_INTO_MESSAGE(fmt); }

#undef VELTRA_FORMAT_INTO_MESSAGE

// std::string cannot be built from null, so null texts become empty.
SuccessorException::SuccessorException(const char* t1, const char* t2, const char* msg):
    RuntimeException("%s", msg ? msg : ""), text1(t1 ? t1 : ""), text2(t2 ? t2 : "")
{}
