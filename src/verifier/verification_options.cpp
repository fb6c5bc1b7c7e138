#include "verifier/verification_options.h"

#include <cstdlib>
#include <ctime>

VerificationOptions::VerificationOptions():
    seed(static_cast<int64_t>(std::time(nullptr))), oldSyntax(std::getenv("VELTRA_OLD_SYNTAX") != nullptr)
{}

// Each flag is read on its first use; main asks for all three at start-up, before
// any request, so that later changes of the environment do not count.
bool sweeplineDisabled()
{
    static const bool value = std::getenv("VELTRA_DISABLE_SWEEPLINE") != nullptr;
    return value;
}

bool symmetryDisabled()
{
    static const bool value = std::getenv("VELTRA_DISABLE_SYMMETRY") != nullptr;
    return value;
}

bool oldSyntaxEnabled()
{
    static const bool value = std::getenv("VELTRA_OLD_SYNTAX") != nullptr;
    return value;
}
