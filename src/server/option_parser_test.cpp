#include "server/option_parser.h"

#include "server/engine_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace
{
VerificationOptions parsed(const std::string& text)
{
    VerificationOptions o;
    parseOptionString(o, text);
    return o;
}

std::string error_of(const std::string& text)
{
    try {
        parsed(text);
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

TEST(OptionStrings, EmptyStringGivesDefaultsWithEverySwitchFalse)
{
    VerificationOptions o = parsed("");
    VerificationOptions expected;
    expected.seed = o.seed;
    expected.reuseStatespace = false;
    expected.silenceProgress = false;
    EXPECT_EQ(o, expected);
}

TEST(OptionStrings, AcceptedStrings)
{
    struct Case
    {
        const char* text;
        std::function<bool(const VerificationOptions&)> check;
    } cases[] = {
        {"--search-order 2", [](auto& o) { return o.searchOrder == 2; }},
        {"-o4", [](auto& o) { return o.searchOrder == 4; }},
        {"--search-order=3", [](auto& o) { return o.searchOrder == 3; }},
        {"-b -d --search-order 3", [](auto& o) { return o.searchOrder == 0; }},
        {"-d --search-order 3", [](auto& o) { return o.searchOrder == 1; }},
        {"--state-representation 7", [](auto& o) { return o.stateRepresentation == 1; }},
        {"--state-representation 0 -Z", [](auto& o) { return o.stateRepresentation == 0; }},
        {"-C", [](auto& o) { return o.stateRepresentation == 0; }},
        {"-Z", [](auto& o) { return o.stateRepresentation == 2; }},
        {"-A", [](auto& o) { return o.stateRepresentation == 3; }},
        {"-Z -A", [](auto& o) { return o.stateRepresentation == 2; }},
        {"--state-representation 2", [](auto& o) { return o.stateRepresentation == 2 && !o.reuseStatespace; }},
        {"--hashtable-size 5", [](auto& o) { return o.hashtableSize == 5; }},
        {"-H 32", [](auto& o) { return o.hashtableSize == 32 && o.hashTableBits() == (uint64_t{1} << 32); }},
        {"--discrete-representation 0", [](auto& o) { return o.discreteStorage == 1; }},
        {"--discrete-representation 1", [](auto& o) { return o.discreteStorage == 0; }},
        {"--generate-strategy -1", [](auto& o) { return o.generateStrategy == -1; }},
        {"--diagnostic -1", [](auto& o) { return o.traceKind == 0 && o.optimality == 0; }},
        {"-t0", [](auto& o) { return o.traceKind == 1 && o.optimality == 0; }},
        {"--diagnostic 1 -T", [](auto& o) { return o.traceKind == 2 && o.optimality == 3 && o.reuseStatespace; }},
        {"--diagnostic 2", [](auto& o) { return o.traceKind == 2 && o.optimality == 1; }},
        {"--deterministic-search-limit 0.2 --random-search-limit 0.6",
         [](auto& o) { return o.randomSearchLimit == 0.6 && o.deterministicSearchLimit == 0.6; }},
        {"--deterministic-search-limit 3", [](auto& o) { return o.deterministicSearchLimit == 1; }},
        {"--alpha 2", [](auto& o) { return o.smc.alpha == 1; }},
        {"-a -0.5", [](auto& o) { return o.smc.alpha == 0; }},
        {"--qlearning-alpha 0", [](auto& o) { return o.qlearningAlpha == 1u; }},
        {"--split-upper-t 0.5", [](auto& o) { return o.splitUpperT == 1; }},
        {"--discretization -1", [](auto& o) { return o.smc.discretization == 0; }},
        {"--u1 7", [](auto& o) { return o.smc.u1 == 7; }},  // not clamped
        {"--resolution 1000.6", [](auto& o) { return o.smc.resolution == 1001; }},
        {"--histogram-bar-count 2.4", [](auto& o) { return o.smc.histogramBarCount == 2; }},
        // Rounded to 0 before the sign is looked at: accepted as automatic.
        {"--histogram-bar-count -0.4", [](auto& o) { return o.smc.histogramBarCount == 0; }},
        {"--resolution 0", [](auto& o) { return o.smc.resolution == 0; }},
        {"--unknown-option 5 -a0.1", [](auto& o) { return o.smc.alpha == 0.1; }},
        {"stray words --beta=0.2", [](auto& o) { return o.smc.beta == 0.2; }},
        {"--alp 0.3", [](auto& o) { return o.smc.alpha == 0.3; }},  // unambiguous abbreviation
        {"-TMqsu",
         [](auto& o) { return o.reuseStatespace && o.modest && o.nosummary && o.silenceProgress && o.summary; }},
        {"--prefix 'my trace'", [](auto& o) { return o.prefix == "my trace" && o.prefixGiven && o.symbolicTrace; }},
        {"-f \"a b\\\"c\"", [](auto& o) { return o.prefix == "a b\"c"; }},
        {"-y", [](auto& o) { return o.symbolicTrace && !o.preStable; }},
        {"-y -Y", [](auto& o) { return o.symbolicTrace && o.preStable; }},
        {"-X out.trace", [](auto& o) { return o.saveTrace == "out.trace" && o.saveTraceGiven; }},
        {"--simulation-format csv", [](auto& o) { return o.simulationFormat == 1; }},
        {"-O stdout", [](auto& o) { return o.simulationFormat == 0; }},
        {"--seed -12 -r 7", nullptr},  // given twice: refused (see errors)
        {"--seed -12", [](auto& o) { return o.seed == -12 && o.seedGiven; }},
        {"-r 7", [](auto& o) { return o.seed == 7 && o.seedGiven; }},
        // The full range of the unsigned options, with an optional plus sign.
        {"--rdepth 4294967295 -H +32", [](auto& o) { return o.rdepth == 4294967295u && o.hashtableSize == 32u; }},
        {"--good-runs=18446744073709551615 --filter +0",
         [](auto& o) { return o.goodRuns == 18446744073709551615u && o.filter == 0u; }},
        {"--parametric-comp 0", [](auto& o) { return !o.smc.parametricComp; }},
        {"--test-alpha 0.5", [](auto& o) { return o.testAlpha == 0.5; }},
        {"--filter 2 --rdepth 9 --rtimeout 4 --good-runs 7",
         [](auto& o) { return o.filter == 2 && o.rdepth == 9u && o.rtimeout == 4 && o.goodRuns == 7u; }},
        {"--query-index 3 -L log.txt -x doc.xml -G f.fmu",
         [](auto& o) {
             return o.queryIndex == 3 && o.smc.probabilityLog == "log.txt" && o.saveDocument == "doc.xml" &&
                    o.fmu == "f.fmu";
         }},
        {"--exploration 1 --rand-heur 4 --extrapolation 4 --backwards-order 0 --priority-order 4 "
         "--strategy-store 1 --learning-method -1 -S 3 -V -W --random-semantics 2",
         [](auto& o) {
             return o.exploration == 1 && o.randHeur == 4 && o.extrapolation == 4 && o.backwardsOrder == 0 &&
                    o.priorityOrder == 4 && o.strategyStore == 1 && o.learningMethod == -1 &&
                    o.statespaceConsumption == 3;
         }},
    };
    for (const Case& c : cases) {
        if (!c.check)
            continue;
        VerificationOptions o;
        try {
            parseOptionString(o, c.text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
            continue;
        }
        EXPECT_TRUE(c.check(o)) << c.text;
    }
}

TEST(OptionStrings, RefusedStrings)
{
    struct Case
    {
        const char* text;
        const char* message;  // "" for a message of the options library
    } cases[] = {
        {"--search-order 5", "Invalid value 5 used for search order"},
        {"--search-order -1", "Invalid value -1 used for search order"},
        {"--hashtable-size 40", "Invalid value 40 used for hash table size"},
        {"--hashtable-size 4", "Invalid value 4 used for hash table size"},
        {"--state-representation 2 -T", "Cannot optimize time consumption when bit-state hashing is used."},
        {"-Z --reuse-statespace", "Cannot optimize time consumption when bit-state hashing is used."},
        {"--test-alpha 0.6", "Invalid value 0.600000 used for --test-alpha"},
        {"--query-index -2", "Invalid value -2 used for query-index"},
        {"--extrapolation 5", "Invalid value 5 used for extrapolation"},
        {"--diagnostic 3", "Invalid value 3 used for diagnostic"},
        {"--exploration 2", "Invalid value 2 used for exploration"},
        {"--discrete-representation 2", "Invalid value 2 used for discrete representation"},
        {"-S 4", "Invalid value 4 used for state-space optimization"},
        {"--rand-heur 5", "Invalid value 5 used for randomized heuristic"},
        {"--backwards-order 2", "Invalid value 2 used for backward order"},
        {"--priority-order 5", "Invalid value 5 used for KOLU search priority"},
        {"--strategy-store 2", "Invalid value 2 used for --strategy-store"},
        {"--generate-strategy 3", "Invalid value 3 used for strategy type"},
        {"--learning-method -2", "Invalid value -2 used for learning method"},
        {"--filter 3", "Invalid value 3 used for --filter"},
        // A bad output format is refused like any other bad value; the server lives on.
        {"--simulation-format xml", "Could not recognize the output format: xml"},
        // Values no field can hold.
        {"--resolution nan", "Invalid value nan used for resolution"},
        {"--resolution 1e12", "Invalid value 1e+12 used for resolution"},
        {"--alpha nan", "Invalid value nan used for --alpha"},
        // Counts the engines read as unsigned: a negative value would become a count of
        // about four billion (buckets allocated, points kept).
        {"--resolution -1", "Invalid value -1 used for resolution"},
        {"-R -2000", "Invalid value -2000 used for resolution"},
        {"--resolution -0.6", "Invalid value -0.6 used for resolution"},
        {"--histogram-bar-count -1", "Invalid value -1 used for histogram bar count"},
        {"--histogram-bar-count=-2147483648", "Invalid value -2.14748e+09 used for histogram bar count"},
        {"--histogram-bar-count 3e9", "Invalid value 3e+09 used for histogram bar count"},
        // Errors of the options library.
        {"--search-order", ""},
        {"--search-order x", ""},
        {"--u 1", ""},  // ambiguous: --u0 or --u1
        {"--seed -12 -r 7", ""},
        // A negative value of an unsigned option is refused, not wrapped around
        // (-1 would become 4294967295, -4294967270 would become 26).
        {"--rdepth -1", "the argument ('-1') for option '--rdepth' is invalid"},
        {"--rdepth=-0", "the argument ('-0') for option '--rdepth' is invalid"},
        {"--hashtable-size -4294967270", "the argument ('-4294967270') for option '--hashtable-size' is invalid"},
        {"-H -5", "the argument ('-5') for option '--hashtable-size' is invalid"},
        {"--good-runs -5", "the argument ('-5') for option '--good-runs' is invalid"},
        {"--filter -18446744073709551615", "the argument ('-18446744073709551615') for option '--filter' is invalid"},
        {"--qlearning-alpha -1", "the argument ('-1') for option '--qlearning-alpha' is invalid"},
        {"--rdepth 4294967296", "the argument ('4294967296') for option '--rdepth' is invalid"},
        {"--eval-runs 18446744073709551616", "the argument ('18446744073709551616') for option '--eval-runs' is invalid"},
        {"--rdepth 5x", "the argument ('5x') for option '--rdepth' is invalid"},
        {"--rdepth", "the required argument for option '--rdepth' is missing"},
        // Given twice: refused, whether a value or a switch.
        {"--rdepth 5 --rdepth 5", "option '--rdepth' cannot be specified more than once"},
        {"-s --silence-progress", "option '--silence-progress' cannot be specified more than once"},
    };
    for (const Case& c : cases) {
        std::string message = error_of(c.text);
        if (*c.message) {
            EXPECT_EQ(message, c.message) << c.text;
        } else {
            EXPECT_NE(message, "") << c.text;
        }
    }
}

// The options library fills its message templates by substituting until no
// placeholder is left; a refused value that holds a placeholder must come back
// once and verbatim, whatever it holds, and the message must not grow with it.
TEST(OptionStrings, RefusedValuesWithPlaceholdersAreQuotedOnce)
{
    struct Case
    {
        const char* text;
        const char* message;
    } cases[] = {
        {"-r%value%", "the argument ('%value%') for option '--seed' is invalid"},
        {"--seed %value%", "the argument ('%value%') for option '--seed' is invalid"},
        {"--seed=x%value%y", "the argument ('x%value%y') for option '--seed' is invalid"},
        {"-o%value%", "the argument ('%value%') for option '--search-order' is invalid"},
        {"--alpha %value%%value%", "the argument ('%value%%value%') for option '--alpha' is invalid"},
        // Refused by the project's own reading of unsigned values.
        {"--rdepth %value%", "the argument ('%value%') for option '--rdepth' is invalid"},
        {"-H %value%", "the argument ('%value%') for option '--hashtable-size' is invalid"},
        // The other placeholders of the library's templates stay as written.
        {"--seed %canonical_option%", "the argument ('%canonical_option%') for option '--seed' is invalid"},
        {"--seed %option%%prefix%%original_token%",
         "the argument ('%option%%prefix%%original_token%') for option '--seed' is invalid"},
        {"--parametric-comp %value%",
         "the argument ('%value%') for option '--parametric-comp' is invalid. Valid choices are 'on|off', "
         "'yes|no', '1|0' and 'true|false'"},
        {"--rdepth %", "the argument ('%') for option '--rdepth' is invalid"},
        // Refused by the project's own checks: answered as before.
        {"--simulation-format %value%", "Could not recognize the output format: %value%"},
        // Errors without a value keep their plain texts.
        {"--smc-coverage=%value%", "option '--smc-coverage' does not take any arguments"},
        {"--reuse-statespace=%value%", "option '--reuse-statespace' does not take any arguments"},
        {"--seed 1 --seed %value%", "option '--seed' cannot be specified more than once"},
        {"--u %value%", "option '--u' is ambiguous and matches '--u0', '--u1' and '--upper-delta'"},
        {"--se", "option '--se' is ambiguous and matches '--search-order' and '--seed'"},
        {"--split-f 1", "option '--split-f' is ambiguous and matches '--split-filter-rate' and '--split-filter-val'"},
        {"--max-i 1", "option '--max-i' is ambiguous and matches '--max-imitation' and '--max-iterations'"},
    };
    for (const Case& c : cases) {
        std::string message;
        try {
            parsed(c.text);
        } catch (const OptionsException& e) {
            message = e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": not an OptionsException: " << e.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// A long refused value comes back once: the message grows with the value, not
// with the number of placeholders in it.
TEST(OptionStrings, MessageOfARefusedValueIsLinearInItsLength)
{
    std::string value;
    for (int i = 0; i < 2000; ++i)
        value += "%value%";
    const std::string message = error_of("--seed " + value);
    EXPECT_EQ(message, "the argument ('" + value + "') for option '--seed' is invalid");
}

TEST(OptionStrings, WarningForTraceOptimisationWithReuseGoesToStandardError)
{
    testing::internal::CaptureStderr();
    VerificationOptions o = parsed("--diagnostic 1 -T");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot reuse state space when trace length optimisation is used.\n");
    EXPECT_EQ(o.optimality, 3);
}

TEST(SessionOptions, SetOptionsStartsFromTheDefaultsEachTime)
{
    engine_session session;
    session.reset_options("--alpha 0.3 -d");
    EXPECT_EQ(session.get_options().smc.alpha, 0.3);
    session.reset_options("--beta 0.2");
    EXPECT_EQ(session.get_options().smc.alpha, 0.05);
    EXPECT_EQ(session.get_options().searchOrder, 0);
    EXPECT_EQ(session.get_options().smc.beta, 0.2);
}

TEST(SessionOptions, InvalidStringLeavesTheOptionsUntouched)
{
    engine_session session;
    session.reset_options("--alpha 0.3 --diagnostic 2");
    const VerificationOptions before = session.get_options();
    // The string changes alpha and fails only at its search order.
    EXPECT_THROW(session.reset_options("--alpha 0.9 --search-order 9"), OptionsException);
    EXPECT_EQ(session.get_options(), before);
    EXPECT_THROW(session.reset_options("--simulation-format bogus --alpha 0.9"), OptionsException);
    EXPECT_EQ(session.get_options(), before);
}

TEST(SessionOptions, LibraryPaths)
{
    engine_session session;
    session.set_library_path("/opt/veltra/bin");
    ASSERT_EQ(session.get_library_paths().size(), 2u);
    EXPECT_EQ(session.get_library_paths()[0], "/opt/veltra/bin/lib");
    EXPECT_EQ(session.get_library_paths()[1], "/opt/veltra/bin");
}

std::string schema_of(const std::string& option_string)
{
    engine_session session;
    session.reset_options(option_string);
    std::ostringstream out;
    session.write_option_schema(out);
    return out.str();
}

TEST(OptionSchema, OneLineWithDefaultsAndCurrentValues)
{
    std::string s = schema_of("");
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(s.rfind("<?xml version='1.0' encoding='UTF-8'?><server><option name='--search-order' type='choice' "
                      "default='0' value='0' display='m_option_searchOrder'><choice name='0' "
                      "display='m_option_breadthFirst'/>",
                      0),
              0u);
    EXPECT_EQ(s.substr(s.size() - 9), "</server>");
    const char* parts[] = {
        "<option name='--diagnostic' type='choice' default='-1' value='-1' display='m_option_trace'>",
        "<option name='--generate-strategy' type='choice' default='2' value='2' display='m_option_strategy'>",
        "<option name='--hashtable-size' type='choice' default='27' value='27' display='m_option_hashSize'><choice "
        "name='25' display='4MB'/>",
        "<parameter name='--split-lower-t' display='m_option_learning_lower_t' type='decimal' rangemin='0' "
        "rangemax='1' default='0.15' value='0.15' fracmin='1' fracmax='9'/>",
        "<parameter name='--indifference-scale' display='m_option_indefference' type='decimal' rangemin='0' "
        "rangemax='1' default='0.005' value='0.005' fracmin='1' fracmax='9'/>",
        "<parameter name='--resolution' display='m_option_resolution' type='integer' rangemin='256' "
        "rangemax='20000' default='4000' value='4000'/>",
        "<option name='randomized' type='parameterset' display='m_option_randomized_param'><parameter "
        "name='--rand-heur' type='choice' default='0' value='0' display='m_option_rand_heur'>",
        "<parameter name='--rtimeout' display='m_option_rand_timeout' type='integer' rangemin='1' "
        "rangemax='2000000000' default='300' value='300'/></option></server>",
    };
    for (const char* part : parts)
        EXPECT_NE(s.find(part), std::string::npos) << part;
}

TEST(OptionSchema, ShowsTheCurrentValues)
{
    struct Case
    {
        const char* options;
        const char* part;
    } cases[] = {
        {"--generate-strategy -1", "name='--generate-strategy' type='choice' default='2' value='-1'"},
        {"--diagnostic 2", "name='--diagnostic' type='choice' default='-1' value='2'"},
        {"--diagnostic 1", "name='--diagnostic' type='choice' default='-1' value='1'"},
        {"--diagnostic 0", "name='--diagnostic' type='choice' default='-1' value='0'"},
        // Both numbers of --exploration and --rand-heur are the current value.
        {"--exploration 1", "name='--exploration' type='choice' default='1' value='1'"},
        {"--rand-heur 3", "name='--rand-heur' type='choice' default='3' value='3'"},
        {"--alpha 0.125", "name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' rangemax='1' "
                          "default='0.05' value='0.125'"},
        {"--good-runs 1234567", "default='200' value='1234567'"},
    };
    for (const Case& c : cases)
        EXPECT_NE(schema_of(c.options).find(c.part), std::string::npos) << c.options;
}
}  // namespace
