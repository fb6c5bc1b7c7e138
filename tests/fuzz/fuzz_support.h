#pragma once
// Shared pieces of the libFuzzer targets: the report of a fault the sanitizers
// cannot see (an exception that should never escape, a broken promise), and the
// model exceptions that bad model input may legitimately end in.

#include "qova/builders/parser_builder.h"
#include "qova/document/type_exception.h"
#include "qova/parser/parser.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace fuzz
{
/** Reports a fault with the input's size and stops the process, which libFuzzer
 * records as a crash (with the input saved). */
[[noreturn]] inline void fault(std::string_view what, std::string_view detail = {})
{
    std::fprintf(stderr, "\n==FUZZ FAULT== %.*s", static_cast<int>(what.size()), what.data());
    if (!detail.empty())
        std::fprintf(stderr, ": %.*s", static_cast<int>(detail.size()), detail.data());
    std::fputc('\n', stderr);
    std::abort();
}

/** Runs the loading or checking step; model faults of the input (type errors,
 * constructs that are not supported, a lexer that cannot go on) are accepted
 * outcomes, any other exception is a fault. */
template <typename Step>
void expect_model_outcome(Step&& step)
{
    try {
        step();
    } catch (const QOVA::TypeException&) {
    } catch (const QOVA::NotSupportedException&) {
    } catch (const QOVA::ScannerFatalError&) {
    } catch (const std::exception& e) {
        fault("unexpected exception", e.what());
    } catch (...) {
        fault("unexpected exception of no standard type");
    }
}
}  // namespace fuzz
