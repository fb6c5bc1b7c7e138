// Option strings over the pipes: refused values whose text holds the
// placeholders of the options library's message templates are answered at
// once with an error object that quotes them verbatim, and the server keeps
// serving with its options unchanged.

#include "server_process.h"
#include "session_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace
{
const std::string version =
    "{\"res\":\"ok\",\"info\":\"VELTRA version 5.0.0-beta4 (rev. 59F23580C4E5D80F), February 2023 -- server.\"}\n";
const std::string ok_empty = "{\"res\":\"ok\",\"info\":\"\"}\n";
const std::string get_version = "{\"cmd\":\"getVersion\",\"args\":\"\"}";
const std::string quit = "{\"cmd\":\"quit\"}";

std::string set_options(const std::string& options)
{
    return "{\"cmd\":\"setOptions\",\"args\":" + session_e2e::quoted(options) + "}";
}

std::string error(const std::string& text) { return "{\"#error\":" + session_e2e::quoted(text) + "}"; }

std::string invalid_argument(const std::string& value, const std::string& option)
{
    return "the argument ('" + value + "') for option '" + option + "' is invalid";
}

struct Refusal
{
    std::string options;
    std::string message;
};

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One server for the whole table: each refusal is answered within the read
// limit (a server that spins never answers, and the read fails instead of
// hanging; the reading of a long string once took minutes), the next request is
// served, and the options stay as they were.
TEST(OptionStrings, PlaceholdersInRefusedValuesAreAnsweredAndTheServerKeepsServing)
{
    const Refusal refusals[] = {
        {"-r%value%", invalid_argument("%value%", "--seed")},
        {"--seed %value%", invalid_argument("%value%", "--seed")},
        {"-o%value%", invalid_argument("%value%", "--search-order")},
        {"--seed=x%value%y", invalid_argument("x%value%y", "--seed")},
        {"--rdepth %value%", invalid_argument("%value%", "--rdepth")},
        {"--rdepth=%value%-1", invalid_argument("%value%-1", "--rdepth")},
        {"--alpha '%value% %canonical_option%'", invalid_argument("%value% %canonical_option%", "--alpha")},
        {"--simulation-format %value%", "Could not recognize the output format: %value%"},
        {"--search-order 9 %value%", "Invalid value 9 used for search order"},
        // An option given 64,000 times (576 kilobytes) is answered at once, as given twice.
        {repeated("--seed 1 ", 64000), "option '--seed' cannot be specified more than once"},
    };
    ServerProcess server;
    server.read_limit = std::chrono::seconds(20);
    ASSERT_TRUE(server.read_greeting());
    ASSERT_EQ(server.request(set_options("--alpha 0.25 --seed 5")), ok_empty);
    const std::string schema = server.request("{\"cmd\":\"getOptionsInfo\",\"args\":\"\"}");
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.options.substr(0, 100));
        try {
            EXPECT_EQ(server.request(set_options(r.options)), error(r.message));
            EXPECT_EQ(server.request(get_version), version);
            EXPECT_EQ(server.request("{\"cmd\":\"getOptionsInfo\",\"args\":\"\"}"), schema);
        } catch (const std::runtime_error& e) {
            FAIL() << "no answer: " << e.what();
        }
    }
    // Still serving: a good string is accepted afterwards.
    EXPECT_EQ(server.request(set_options("--alpha 0.5")), ok_empty);
    server.send(quit);
    EXPECT_EQ(server.read_to_end(), "");
    EXPECT_EQ(server.wait_exit(), 0);
}

// A long value made of placeholders comes back once, in a reply of about its
// own length.
TEST(OptionStrings, LongValueOfPlaceholdersIsQuotedOnce)
{
    std::string value;
    for (int i = 0; i < 1000; ++i)
        value += "%value%";
    int status = -1;
    const std::string out = run_server(set_options("--seed " + value) + get_version + quit, status);
    EXPECT_EQ(out, error(invalid_argument(value, "--seed")) + version);
    EXPECT_EQ(status, 0);
}
}  // namespace
