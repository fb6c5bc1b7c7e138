// libFuzzer target: option strings parsed into a copy of the default options.
// A refusal must be an exception that the command loop answers (an error of the
// options library, an OptionsException, another std::logic_error or
// std::runtime_error), and each is asked for its message (which formats it,
// placeholders and all); an accepted string must give
// options within their documented limits, and the option schema is written for
// it.

#include "fuzz_support.h"

#include "server/engine_session.h"
#include "server/option_parser.h"
#include "verifier/verification_options.h"

#include <boost/program_options/errors.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{
volatile std::size_t message_sink = 0;

void ask_message(const std::exception& e) { message_sink = message_sink + std::strlen(e.what()); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    read_start_up_settings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    VerificationOptions options = default_options();
    try {
        parseOptionString(options, text);
    } catch (const boost::program_options::error& e) {
        ask_message(e);
        return 0;
    } catch (const OptionsException& e) {
        ask_message(e);
        return 0;
    } catch (const std::logic_error& e) {
        // Other refusals the command loop answers too (and keeps serving).
        ask_message(e);
        return 0;
    } catch (const std::runtime_error& e) {
        ask_message(e);
        return 0;
    } catch (const std::exception& e) {
        // Anything else would end the server.
        fuzz::fault("refused with an unexpected exception", e.what());
    } catch (...) {
        fuzz::fault("refused with an exception of no standard type");
    }
    // Whatever was accepted lies within the documented limits.
    if (options.hashtableSize < 5 || options.hashtableSize > 32)
        fuzz::fault("accepted hash table size out of range", std::to_string(options.hashtableSize));
    if (options.filter > 2)
        fuzz::fault("accepted filter out of range", std::to_string(options.filter));
    if (!(options.smc.alpha >= 0 && options.smc.alpha <= 1 && options.smc.beta >= 0 && options.smc.beta <= 1))
        fuzz::fault("accepted alpha or beta out of [0,1]");
    if (!(options.testAlpha >= 0 && options.testAlpha <= 0.5))
        fuzz::fault("accepted test alpha out of [0,0.5]");
    if (options.qlearningAlpha == 0)
        fuzz::fault("accepted a Q-learning rate of 1/0");
    std::ostringstream schema;
    writeOptionSchema(schema, default_options(), options);
    return 0;
}
