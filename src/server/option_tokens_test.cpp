// The one-pass option reader against the options library's own reader, which serves as the
// oracle: over random token lists the two give the same options record or the same refusal.
// Then option strings of hundreds of kilobytes, which the library's reader took tens of
// seconds over, get the answers worked out for them by hand.

#include "server/option_tokens.h"

#include "server/option_parser.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace po = boost::program_options;

struct Outcome
{
    std::string refusal;  ///< the refusal's kind, option name and text; "" when accepted
    VerificationOptions options;
};

/** The kind of an error of the options library (the library throws it wrapped). */
std::string kindOf(const po::error_with_option_name& e)
{
    if (const auto* s = dynamic_cast<const po::invalid_syntax*>(&e))
        return "syntax " + std::to_string(s->kind());
    if (const auto* v = dynamic_cast<const po::validation_error*>(&e))
        return "validation " + std::to_string(v->kind());
    if (dynamic_cast<const po::ambiguous_option*>(&e))
        return "ambiguous";
    if (dynamic_cast<const po::multiple_occurrences*>(&e))
        return "multiple occurrences";
    if (dynamic_cast<const po::multiple_values*>(&e))
        return "multiple values";
    if (dynamic_cast<const po::unknown_option*>(&e))
        return "unknown";
    return "other";
}

/** Reads options with one reader into a record of defaults, as the server does (store,
 * notify, apply), through one description made once. */
class Reader
{
public:
    explicit Reader(std::function<po::parsed_options(const std::vector<std::string>&,
                                                     const po::options_description&)> read):
        read(std::move(read))
    {}

    Outcome outcome(const std::vector<std::string>& tokens)
    {
        record = VerificationOptions();
        record.seed = 0;  // the defaults' seed is the time of day
        Outcome out;
        try {
            po::variables_map map;
            po::store(read(tokens, all), map);
            po::notify(map);
            applyOptions(map, record);
        } catch (const po::error_with_option_name& e) {
            out.refusal = kindOf(e) + " " + e.get_option_name() + ": " + e.what();
        } catch (const std::exception& e) {
            out.refusal = e.what();
        }
        out.options = record;
        return out;
    }

private:
    std::function<po::parsed_options(const std::vector<std::string>&, const po::options_description&)> read;
    VerificationOptions record;
    po::options_description all = describeAllOptions(record);
};

po::parsed_options libraryRead(const std::vector<std::string>& tokens, const po::options_description& all)
{
    return po::command_line_parser(tokens).options(all).allow_unregistered().run();
}

std::string joined(const std::vector<std::string>& tokens)
{
    std::string text;
    for (const std::string& t : tokens)
        text += "[" + t + "]";
    return text;
}

// Tokens that reach every path of the syntax: long names whole, abbreviated, ambiguous and
// unknown, with and without "=value" (and an empty one); short names alone, with a value in
// the token, grouped switches and switches followed by an option that takes a value; values
// that look like options (a short name of an option, a negative number, an unknown short
// name, "--", "--x="); words; the terminator; options given twice.
const char* const alphabet[] = {
    "--seed", "--seed=5", "--seed=", "--se", "--s", "--u", "--u0", "--u0=1", "-r", "-r5", "-rx", "5", "-5",
    "x", "--", "-", "--=", "--=x", "--foo", "--foo=1", "--foo=", "-k", "-kx", "---r", "--rdepth", "--rdepth=3",
    "-H", "-H8", "--alp", "--alpha", "0.3", "-a", "-a0.2", "--parametric-comp", "yes", "-c", "-s", "-sq",
    "-sT", "-Ts", "-sr", "-sr1", "-qsr", "-sx", "-W", "-Wx", "-Wq", "-V", "-V1", "--smc-coverage",
    "--smc-coverage=1", "--reuse", "--reuse=1", "-b", "-d", "-bd", "-y", "-Y", "--prefix", "-f", "a b",
    "--simulation-format", "csv", "-O", "--diagnostic", "1", "-t1", "--search-order=2", "-o", "-Z",
    "--state-representation", "2", "-T", "--max-i", "--max-iterations", "--split-f", "-X", "--filter", "-1",
    "--resolution", "nan", "-s=", "--q", "-=", "--W", "--b", "-TMqsu",
};

TEST(OptionTokens, ReadAsTheOptionsLibraryReadsThem)
{
    std::mt19937 random(20240611);
    constexpr size_t alphabet_size = sizeof alphabet / sizeof alphabet[0];
    std::uniform_int_distribution<size_t> letter(0, alphabet_size - 1);
    std::uniform_int_distribution<int> length(1, 6);
    int refused = 0;
    Reader library(libraryRead), ours(readOptionTokens);
    testing::internal::CaptureStderr();  // the warnings of applyOptions
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::string> tokens(static_cast<size_t>(length(random)));
        for (std::string& t : tokens)
            t = alphabet[letter(random)];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << joined(tokens));
        const Outcome expected = library.outcome(tokens);
        const Outcome got = ours.outcome(tokens);
        EXPECT_EQ(got.refusal, expected.refusal);
        EXPECT_TRUE(got.options == expected.options);
        refused += expected.refusal.empty() ? 0 : 1;
    }
    testing::internal::GetCapturedStderr();
    // Both kinds of outcome were compared many times.
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 900);
}

/** The words, or the text of the refusal. */
template <typename Split>
std::string wordsOf(const std::string& text, Split&& split)
{
    try {
        return joined(split(text));
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

std::vector<std::string> librarySplit(const std::string& text)
{
    std::vector<std::string> words = po::split_unix(text, " \t", "'\"", "\\");
    std::erase_if(words, [](const std::string& w) { return w.empty(); });
    return words;
}

TEST(OptionTokens, SplitAsTheOptionsLibrarySplits)
{
    std::mt19937 random(7);
    const std::string letters = " \t\"'\\na-=";
    std::uniform_int_distribution<size_t> letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += letters[letter(random)];
        SCOPED_TRACE(testing::Message() << "case " << i << ": {" << text << "}");
        const std::string expected = wordsOf(text, librarySplit);
        EXPECT_EQ(wordsOf(text, splitOptionString), expected);
        refused += expected.rfind("refused", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(refused, 300);
    EXPECT_LT(refused, 2700);
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Option strings of hundreds of kilobytes are read in one pass; each gets the answer its
// first fault calls for, or is accepted with its last option.
TEST(OptionTokens, LongOptionStrings)
{
    std::string unknown;
    for (int i = 0; i < 20000; ++i)
        unknown += "--unknown-" + std::to_string(i) + " word ";
    const std::string value(1 << 20, 'p');
    const struct
    {
        const char* name;
        std::string text;
        const char* refusal;  // "" when accepted
        std::function<bool(const VerificationOptions&)> check;
    } cases[] = {
        // 576 kilobytes.
        {"one option 64000 times", repeated("--seed 1 ", 64000), "option '--seed' cannot be specified more than once",
         nullptr},
        {"one switch grouped 100000 times", "-" + repeated("T", 100000),
         "option '--reuse-statespace' cannot be specified more than once", nullptr},
        // A fault of the syntax is answered before an option given twice.
        {"a missing value after many repeats", repeated("--seed 1 ", 64000) + "--rdepth",
         "the required argument for option '--rdepth' is missing", nullptr},
        {"a value of a megabyte", "--prefix " + value + " --alpha 2", "",
         [&](const VerificationOptions& o) { return o.prefix == value && o.smc.alpha == 1; }},
        {"many unknown options and words", unknown + "--alpha 0.25", "",
         [](const VerificationOptions& o) { return o.smc.alpha == 0.25; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerificationOptions o;
        std::string refusal;
        try {
            parseOptionString(o, c.text);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal);
        if (c.check) {
            EXPECT_TRUE(c.check(o));
        }
    }
}
}  // namespace
