/*
 * Pins what option strings do, from the raw text through the filled VerificationOptions record to
 * the session that keeps it and the XML schema written from it. The helpers run one string and
 * turn the result into text: the fields it changed, the message of its refusal, or the schema. The
 * larger tests are tables of strings with their expected results, run in loops whose failures name
 * the string. Parser tests fill a record directly, while session and schema tests go through
 * engine_session, which must also start each reset from the defaults and survive a refused string
 * unchanged. Standard error is captured around parses whose warning matters, and one capture has
 * to end before the next begins.
 */
#include "server/option_parser.h"

#include "server/engine_session.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
// Every field of the record that differs from the defaults, as "name=value" in field order;
// doubles with 17 significant digits, 8-bit fields as numbers.
std::string changed_fields(const VerificationOptions& o)
{
    // The fallback is the same record that outcome_of copies before it parses. A string that sets
    // an option to its default therefore looks like one that leaves it alone:
    // "--discrete-representation 0" gives just "accepted: ".
    const VerificationOptions& d = default_options();
    std::ostringstream out;
    // Seventeen significant digits tell any two doubles apart, so a value that is off by one bit
    // shows up. The price is that some decimals print as their nearest double: 0.03 comes out as
    // 0.029999999999999999, while 0.02 stays 0.02 because its extra digits round to zeros and are
    // dropped.
    out.precision(17);
    // Adds one pair to the text or nothing at all. The lambda is generic, so both values arrive
    // with the field's own type and are compared as stored, not as printed.
    auto field = [&out](const char* name, const auto& value, const auto& fallback) {
        if (value == fallback)
            return;
        // The write position is still 0 before the first pair, so the blank appears from the
        // second pair on, as in "traceKind=2 optimality=3", and the text needs no trimming.
        out << (out.tellp() > 0 ? " " : "") << name << "=";
        using T = std::decay_t<decltype(value)>;
        // T is the field's type without const and reference; with them the comparison with
        // std::string would not match. Strings are quoted so that a blank inside one is not taken
        // for the gap between two pairs: prefix='a b'. One-byte types go through int, because a
        // stream would write an 8-bit number as a character; a bool printed that way is 1 or 0.
        if constexpr (std::is_same_v<T, std::string>)
            out << "'" << value << "'";
        else if constexpr (sizeof(T) == 1)
            out << static_cast<int>(value);
        else
            out << value;
    };
    // The calls below fix the order of the pairs, and the pinned outcomes depend on it; moving a
    // line breaks the rows that change several fields. A new field of the record needs a line
    // here, otherwise no pinned outcome can show that a string changed it. For this first field an
    // explicit --state-representation wins over the switches, then -C, -Z and -A in that order:
    // "-C -Z -A" gives 0 and "-Z -A" gives 2. The numbers 7 and -1 leave it at its default instead
    // of being refused.
    field("stateRepresentation", o.stateRepresentation, d.stateRepresentation);
    field("exploration", o.exploration, d.exploration);
    // The field holds the opposite of the option's number: --discrete-representation 0 stores 1,
    // the default, and 1 stores 0.
    field("discreteStorage", o.discreteStorage, d.discreteStorage);
    // Three options feed this field, and their rank counts, not their place in the string: -b (0)
    // beats -d (1), which beats --search-order. With -b present the number is not even checked, so
    // "-b --search-order 9" is accepted while "--search-order 5" alone is refused.
    field("searchOrder", o.searchOrder, d.searchOrder);
    field("backwardsOrder", o.backwardsOrder, d.backwardsOrder);
    field("priorityOrder", o.priorityOrder, d.priorityOrder);
    field("generateStrategy", o.generateStrategy, d.generateStrategy);
    field("strategyStore", o.strategyStore, d.strategyStore);
    field("learningMethod", o.learningMethod, d.learningMethod);
    field("filter", o.filter, d.filter);
    field("goodRuns", o.goodRuns, d.goodRuns);
    field("totalRuns", o.totalRuns, d.totalRuns);
    field("runsPrState", o.runsPrState, d.runsPrState);
    field("evalRuns", o.evalRuns, d.evalRuns);
    field("maxIterations", o.maxIterations, d.maxIterations);
    field("resetNoBetter", o.resetNoBetter, d.resetNoBetter);
    field("maxImitation", o.maxImitation, d.maxImitation);
    field("maxResetLearning", o.maxResetLearning, d.maxResetLearning);
    // The two search limits are tied together: each is held between 0 and 1, then the
    // deterministic one is raised to at least the random one. From the defaults of 0.5, a random
    // limit of 2 becomes 1 and pulls the deterministic limit up to 1 as well. A deterministic
    // limit of -1 ends at 0.5 again, so its row shows no change.
    field("randomSearchLimit", o.randomSearchLimit, d.randomSearchLimit);
    field("deterministicSearchLimit", o.deterministicSearchLimit, d.deterministicSearchLimit);
    field("indifferenceSmoothing", o.indifferenceSmoothing, d.indifferenceSmoothing);
    // Out-of-range learning values are moved to the nearest bound and not refused. The rows pin a
    // lower bound of 1 for qlearningAlpha (0 becomes 1) and splitUpperT (0.5 becomes 1), an upper
    // bound of 1 for splitLowerT, splitFilterVal and indifferenceScale, and a lower bound of 0 for
    // splitKs (-1 becomes 0).
    field("qlearningAlpha", o.qlearningAlpha, d.qlearningAlpha);
    field("splitUpperT", o.splitUpperT, d.splitUpperT);
    field("splitLowerT", o.splitLowerT, d.splitLowerT);
    field("splitKs", o.splitKs, d.splitKs);
    field("splitFilterRate", o.splitFilterRate, d.splitFilterRate);
    field("splitFilterVal", o.splitFilterVal, d.splitFilterVal);
    field("discount", o.discount, d.discount);
    field("indifferenceScale", o.indifferenceScale, d.indifferenceScale);
    field("simulationFormat", o.simulationFormat, d.simulationFormat);
    field("randHeur", o.randHeur, d.randHeur);
    field("rdepth", o.rdepth, d.rdepth);
    field("rtimeout", o.rtimeout, d.rtimeout);
    // One option, --diagnostic, sets this field and optimality together: -1 gives 0 and 0, 0 gives
    // 1 and 0, 1 gives 2 and 3, and 2 gives 2 and 1. The pairs are not in the order of the
    // option's numbers, so both fields are needed to tell 1 from 2.
    field("traceKind", o.traceKind, d.traceKind);
    field("optimality", o.optimality, d.optimality);
    field("statespaceConsumption", o.statespaceConsumption, d.statespaceConsumption);
    // The size is an exponent: 32 means a table of 2^32 bits. That matches the labels in the
    // schema, where 25 is shown as 4MB, since 2^25 bits are 2^22 bytes. The parser takes 5 and 32
    // and refuses 4 and 40, a wider span than the five sizes the schema offers.
    field("hashtableSize", o.hashtableSize, d.hashtableSize);
    // Reuse combined with state representation 2 is refused, while reuse combined with trace
    // optimisation is accepted with a warning. The test looks at the final representation:
    // "--bit-state-hashing -T --state-representation 0" passes because the explicit 0 overrides
    // the switch.
    field("reuseStatespace", o.reuseStatespace, d.reuseStatespace);
    field("extrapolation", o.extrapolation, d.extrapolation);
    field("saveDocument", o.saveDocument, d.saveDocument);
    field("modest", o.modest, d.modest);
    field("nosummary", o.nosummary, d.nosummary);
    field("queryIndex", o.queryIndex, d.queryIndex);
    // Set by -y, by -Y and also by --prefix, so a string that names only a prefix changes three
    // fields: symbolicTrace, prefixGiven and prefix. Of the pinned strings, those with -Y or
    // --pre-symbolic set preStable too, and a -y beside them does not take it back.
    field("symbolicTrace", o.symbolicTrace, d.symbolicTrace);
    field("preStable", o.preStable, d.preStable);
    field("prefixGiven", o.prefixGiven, d.prefixGiven);
    field("prefix", o.prefix, d.prefix);
    field("silenceProgress", o.silenceProgress, d.silenceProgress);
    field("summary", o.summary, d.summary);
    // The seed is signed, so "-r -7" is a value and not another option. seedGiven records that a
    // seed was named in the string.
    field("seed", o.seed, d.seed);
    field("seedGiven", o.seedGiven, d.seedGiven);
    field("oldSyntax", o.oldSyntax, d.oldSyntax);
    field("fmu", o.fmu, d.fmu);
    field("saveTrace", o.saveTrace, d.saveTrace);
    field("saveTraceGiven", o.saveTraceGiven, d.saveTraceGiven);
    // Unlike the smc probabilities below, a value outside 0 to 0.5 is refused here and not
    // clamped: 0.5 passes, 0.6 and -0.1 do not.
    field("testAlpha", o.testAlpha, d.testAlpha);
    // The statistical settings sit in a nested record; the prefix in the printed name keeps
    // smc.alpha apart from testAlpha in an outcome.
    field("smc.parametricComp", o.smc.parametricComp, d.smc.parametricComp);
    // The deltas, alpha and beta are clamped to the range 0 to 1: in one row 2 becomes 1 for
    // alpha, -1 becomes 0 for beta, 3 becomes 1 for the lower delta and -2 becomes 0 for the upper
    // delta, while an epsilon of 0.5 passes through.
    field("smc.lowerDelta", o.smc.lowerDelta, d.smc.lowerDelta);
    field("smc.upperDelta", o.smc.upperDelta, d.smc.upperDelta);
    field("smc.discretization", o.smc.discretization, d.smc.discretization);
    field("smc.alpha", o.smc.alpha, d.smc.alpha);
    field("smc.beta", o.smc.beta, d.smc.beta);
    field("smc.epsilon", o.smc.epsilon, d.smc.epsilon);
    field("smc.u0", o.smc.u0, d.smc.u0);
    // Not clamped, unlike its neighbours above: 7 and -3 are stored as given.
    field("smc.u1", o.smc.u1, d.smc.u1);
    field("smc.truncationError", o.smc.truncationError, d.smc.truncationError);
    field("smc.truncationTimeError", o.smc.truncationTimeError, d.smc.truncationTimeError);
    field("smc.histogramBarWidth", o.smc.histogramBarWidth, d.smc.histogramBarWidth);
    // Given as a decimal number and rounded before the sign is checked: 12.5 becomes 13, 2.4
    // becomes 2, and -0.4 becomes 0 and is accepted. The resolution is read the same way, 1000.6
    // giving 1001 and -0.6 rounding to -1, which is refused.
    field("smc.histogramBarCount", o.smc.histogramBarCount, d.smc.histogramBarCount);
    field("smc.resolution", o.smc.resolution, d.smc.resolution);
    field("smc.probabilityLog", o.smc.probabilityLog, d.smc.probabilityLog);
    field("smc.samplingTime", o.smc.samplingTime, d.smc.samplingTime);
    // Empty when no listed field differs, which is why the row of the empty string expects
    // "accepted: " with nothing after it.
    return out.str();
}

// What an option string gives: "refused: <message>", or "accepted: <changed fields>"
// followed by " | stderr: <text>" when the parse wrote to standard error.
std::string outcome_of(const std::string& text)
{
    // The parse works on a copy, so the shared defaults stay intact for the next row. After a
    // refusal the copy may hold part of the string, and its fields are therefore read in the
    // accepted case alone.
    VerificationOptions o = default_options();
    // The test framework allows one capture of standard error at a time. The matching
    // GetCapturedStderr stands after the try block, so it is reached on acceptance and after
    // either handler, and the next row can start its own capture.
    testing::internal::CaptureStderr();
    std::string result;
    try {
        parseOptionString(o, text);
        result = "accepted: " + changed_fields(o);
    } catch (const OptionsException& e) {
        // This handler has to come before the one for std::exception, its indirect base, or a
        // refusal would be reported as "other".
        result = std::string("refused: ") + e.what();
    } catch (const std::exception& e) {
        // No pinned outcome starts with "other: ", so an error that escapes the parser in another
        // class, such as one straight from the options library, fails its row and shows its text.
        result = std::string("other: ") + e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The captured text follows a refusal as well as an acceptance. That is how the row
    // "--diagnostic 1 -T --test-alpha 0.6" shows that the warning was written before the refusal,
    // while the same string with "--filter 5" has no suffix because the filter is refused earlier.
    return err.empty() ? result : result + " | stderr: " + err;
}
// Parses into a newly built record and lets a refusal pass to the caller, who can then check its
// class. Here the starting point is a plain VerificationOptions, not default_options().
VerificationOptions parsed(const std::string& text)
{
    VerificationOptions o;
    parseOptionString(o, text);
    return o;
}

// The refusal's message, or an empty string when the text is accepted. It catches
// std::logic_error, the base of OptionsException and also of the options library's own errors, so
// it does not prove which class was thrown; the test with the placeholders does that.
std::string error_of(const std::string& text)
{
    try {
        parsed(text);
    } catch (const std::logic_error& e) {
        return e.what();
    }
    // Reached when nothing was thrown. Callers take the empty string as "accepted", which works
    // because a refusal has a non-empty message.
    return "";
}

// What every option string below gives, taken from the parser as it stood before its options
// became one table: the fields it changes against the defaults, or its refusal. With several
// bad values the refusal is the first in the order the options are applied, whatever their
// order in the string; the reuse warning goes to standard error before a later refusal.
TEST(OptionStrings, EveryOptionAndRefusalAnswersAsPinned)
{
    // Three stages can refuse a string, and the rows show their order. Reading the tokens comes
    // first, so "--alpha nan --seed x" complains about the seed. Then applyOptions rejects a
    // stored double that is nan, so "--query-index -2 --alpha nan" complains about alpha. Last
    // come the checks row by row. The resolution is not a stored double, so its nan waits for its
    // own check, and "--resolution nan --hashtable-size 40" names the hash table size.
    const std::pair<const char*, const char*> cases[] = {
        {"", "accepted: "},
        {"--query-index 3", "accepted: queryIndex=3"},
        {"--hashtable-size 20", "accepted: hashtableSize=20"},
        {"-H 31", "accepted: hashtableSize=31"},
        {"-H 5", "accepted: hashtableSize=5"},
        {"-H 32", "accepted: hashtableSize=32"},
        {"--extrapolation 3", "accepted: extrapolation=3"},
        {"-n 2", "accepted: extrapolation=2"},
        {"--diagnostic -1", "accepted: "},
        {"--diagnostic 0", "accepted: traceKind=1"},
        {"--diagnostic 1", "accepted: traceKind=2 optimality=3"},
        {"--diagnostic 2", "accepted: traceKind=2 optimality=1"},
        {"-t 1", "accepted: traceKind=2 optimality=3"},
        {"--search-order 1", "accepted: searchOrder=1"},
        {"-o 4", "accepted: searchOrder=4"},
        {"--exploration 1", "accepted: exploration=1"},
        {"--state-representation 0", "accepted: stateRepresentation=0"},
        {"--state-representation 3", "accepted: stateRepresentation=3"},
        {"--state-representation 7", "accepted: "},
        {"--state-representation -1", "accepted: "},
        {"--discrete-representation 0", "accepted: "},
        {"--discrete-representation 1", "accepted: discreteStorage=0"},
        {"--statespace-consumption 0", "accepted: statespaceConsumption=0"},
        {"-S 3", "accepted: statespaceConsumption=3"},
        {"--reuse-statespace", "accepted: reuseStatespace=1"},
        {"-T", "accepted: reuseStatespace=1"},
        {"--modest", "accepted: modest=1"},
        {"-M", "accepted: modest=1"},
        {"--random-semantics 5", "accepted: "},
        {"--rand-heur 4", "accepted: randHeur=4"},
        {"--rdepth 77", "accepted: rdepth=77"},
        {"--rtimeout 9", "accepted: rtimeout=9"},
        {"--histogram-bar-count 12.5", "accepted: smc.histogramBarCount=13"},
        {"--parametric-comp 0", "accepted: smc.parametricComp=0"},
        {"-c false", "accepted: smc.parametricComp=0"},
        {"--smc-coverage", "accepted: "},
        {"-V", "accepted: "},
        {"--resolution 300", "accepted: smc.resolution=300"},
        {"-R 1000.6", "accepted: smc.resolution=1001"},
        {"--probability-log runs.log", "accepted: smc.probabilityLog='runs.log'"},
        {"-L runs.log", "accepted: smc.probabilityLog='runs.log'"},
        {"--lower-delta 0.02", "accepted: smc.lowerDelta=0.02"},
        {"-p 0.03", "accepted: smc.lowerDelta=0.029999999999999999"},
        {"--upper-delta 0.04", "accepted: smc.upperDelta=0.040000000000000001"},
        {"-P 0.05", "accepted: smc.upperDelta=0.050000000000000003"},
        {"--alpha 0.01", "accepted: smc.alpha=0.01"},
        {"-a 0.02", "accepted: smc.alpha=0.02"},
        {"--beta 0.2", "accepted: smc.beta=0.20000000000000001"},
        {"-B 0.3", "accepted: smc.beta=0.29999999999999999"},
        {"--epsilon 0.1", "accepted: smc.epsilon=0.10000000000000001"},
        {"-E 0.2", "accepted: smc.epsilon=0.20000000000000001"},
        {"--u0 0.5", "accepted: smc.u0=0.5"},
        {"-i 0.6", "accepted: smc.u0=0.59999999999999998"},
        {"--u1 1.5", "accepted: smc.u1=1.5"},
        {"-j 7", "accepted: smc.u1=7"},
        {"--histogram-bar-width 0.25", "accepted: smc.histogramBarWidth=0.25"},
        {"-w 0.5", "accepted: smc.histogramBarWidth=0.5"},
        {"--discretization 0.001", "accepted: smc.discretization=0.001"},
        {"-D 0.002", "accepted: smc.discretization=0.002"},
        {"--truncation-error 0.5", "accepted: smc.truncationError=0.5"},
        {"--truncation-time-error 0.25", "accepted: smc.truncationTimeError=0.25"},
        {"--sampling-time 0.5", "accepted: smc.samplingTime=0.5"},
        {"-F 0.75", "accepted: smc.samplingTime=0.75"},
        {"--seed 42", "accepted: seed=42 seedGiven=1"},
        {"-r -7", "accepted: seed=-7 seedGiven=1"},
        {"--backwards-order 0", "accepted: backwardsOrder=0"},
        {"--priority-order 3", "accepted: priorityOrder=3"},
        {"--strategy-store 1", "accepted: strategyStore=1"},
        {"--generate-strategy -1", "accepted: generateStrategy=-1"},
        {"--generate-strategy 0", "accepted: generateStrategy=0"},
        {"--learning-method -1", "accepted: learningMethod=-1"},
        {"--learning-method 5", "accepted: learningMethod=5"},
        {"--filter 2", "accepted: filter=2"},
        {"--good-runs 7", "accepted: goodRuns=7"},
        {"--total-runs 8", "accepted: totalRuns=8"},
        {"--runs-pr-state 9", "accepted: runsPrState=9"},
        {"--eval-runs 10", "accepted: evalRuns=10"},
        {"--max-iterations 11", "accepted: maxIterations=11"},
        {"--max-imitation 12", "accepted: maxImitation=12"},
        {"--reset-no-better 13", "accepted: resetNoBetter=13"},
        {"--max-reset-learning 14", "accepted: maxResetLearning=14"},
        {"--qlearning-alpha 0", "accepted: qlearningAlpha=1"},
        {"--qlearning-alpha 15", "accepted: qlearningAlpha=15"},
        {"--indifference-smoothing 16", "accepted: indifferenceSmoothing=16"},
        {"--random-search-limit 0.2", "accepted: randomSearchLimit=0.20000000000000001"},
        {"--random-search-limit 2", "accepted: randomSearchLimit=1 deterministicSearchLimit=1"},
        {"--deterministic-search-limit 0.7", "accepted: deterministicSearchLimit=0.69999999999999996"},
        {"--deterministic-search-limit 0.2 --random-search-limit 0.6", "accepted: randomSearchLimit=0.59999999999999998 deterministicSearchLimit=0.59999999999999998"},
        {"--deterministic-search-limit -1", "accepted: "},
        {"--split-upper-t 0.5", "accepted: splitUpperT=1"},
        {"--split-upper-t 3", "accepted: splitUpperT=3"},
        {"--split-lower-t 2", "accepted: splitLowerT=1"},
        {"--split-ks -1", "accepted: splitKs=0"},
        {"--split-filter-rate 0.5", "accepted: splitFilterRate=0.5"},
        {"--split-filter-val 3", "accepted: splitFilterVal=1"},
        {"--discount 0.5", "accepted: discount=0.5"},
        {"--indifference-scale 5", "accepted: indifferenceScale=1"},
        {"--prefix trace", "accepted: symbolicTrace=1 prefixGiven=1 prefix='trace'"},
        {"-f 'a b'", "accepted: symbolicTrace=1 prefixGiven=1 prefix='a b'"},
        {"-W", "accepted: "},
        {"--post-symbolic", "accepted: symbolicTrace=1"},
        {"-y", "accepted: symbolicTrace=1"},
        {"--pre-symbolic", "accepted: symbolicTrace=1 preStable=1"},
        {"-Y", "accepted: symbolicTrace=1 preStable=1"},
        {"-y -Y", "accepted: symbolicTrace=1 preStable=1"},
        {"--nosummary", "accepted: nosummary=1"},
        {"-q", "accepted: nosummary=1"},
        {"--save-trace out.trace", "accepted: saveTrace='out.trace' saveTraceGiven=1"},
        {"-X out.trace", "accepted: saveTrace='out.trace' saveTraceGiven=1"},
        {"--simulation-format csv", "accepted: simulationFormat=1"},
        {"-O stdout", "accepted: "},
        {"--simulation-format csvx", "accepted: simulationFormat=1"},
        {"--save-document doc.xml", "accepted: saveDocument='doc.xml'"},
        {"-x doc.xml", "accepted: saveDocument='doc.xml'"},
        {"--fmu f.fmu", "accepted: fmu='f.fmu'"},
        {"-G f.fmu", "accepted: fmu='f.fmu'"},
        {"--silence-progress", "accepted: silenceProgress=1"},
        {"-s", "accepted: silenceProgress=1"},
        {"--summary", "accepted: summary=1"},
        {"-u", "accepted: summary=1"},
        {"--test-alpha 0.25", "accepted: testAlpha=0.25"},
        {"--test-alpha 0.5", "accepted: testAlpha=0.5"},
        {"--convex-hull", "accepted: stateRepresentation=3"},
        {"-A", "accepted: stateRepresentation=3"},
        {"--disable-memory-reduction", "accepted: stateRepresentation=0"},
        {"-C", "accepted: stateRepresentation=0"},
        {"--bit-state-hashing", "accepted: stateRepresentation=2"},
        {"-Z", "accepted: stateRepresentation=2"},
        {"-Z -A", "accepted: stateRepresentation=2"},
        {"-C -Z -A", "accepted: stateRepresentation=0"},
        {"--state-representation 1 -C", "accepted: "},
        {"-b", "accepted: "},
        {"-d", "accepted: searchOrder=1"},
        {"-b -d", "accepted: "},
        {"-d --search-order 3", "accepted: searchOrder=1"},
        {"-b --search-order 9", "accepted: "},
        {"-TMqsu", "accepted: reuseStatespace=1 modest=1 nosummary=1 silenceProgress=1 summary=1"},
        {"--alpha 2 --beta -1 --epsilon 0.5 --lower-delta 3 --upper-delta -2", "accepted: smc.lowerDelta=1 smc.upperDelta=0 smc.alpha=1 smc.beta=0 smc.epsilon=0.5"},
        {"--discretization -5", "accepted: smc.discretization=0"},
        {"--u1 -3", "accepted: smc.u1=-3"},
        {"--alp 0.3", "accepted: smc.alpha=0.29999999999999999"},
        {"--unknown-option 5 -a0.1", "accepted: smc.alpha=0.10000000000000001"},
        {"stray words --beta=0.2", "accepted: smc.beta=0.20000000000000001"},
        {"--diagnostic 1 -T", "accepted: traceKind=2 optimality=3 reuseStatespace=1 | stderr: Cannot reuse state space when trace length optimisation is used.\n"},
        {"--diagnostic 2 --reuse-statespace", "accepted: traceKind=2 optimality=1 reuseStatespace=1 | stderr: Cannot reuse state space when trace length optimisation is used.\n"},
        {"-- --alpha 0.3", "accepted: "},
        {"--search-order 5", "refused: Invalid value 5 used for search order"},
        {"--search-order -1", "refused: Invalid value -1 used for search order"},
        {"--hashtable-size 40", "refused: Invalid value 40 used for hash table size"},
        {"--hashtable-size 4", "refused: Invalid value 4 used for hash table size"},
        {"--state-representation 2 -T", "refused: Cannot optimize time consumption when bit-state hashing is used."},
        {"-Z --reuse-statespace", "refused: Cannot optimize time consumption when bit-state hashing is used."},
        {"--bit-state-hashing -T --state-representation 0", "accepted: stateRepresentation=0 reuseStatespace=1"},
        {"--test-alpha 0.6", "refused: Invalid value 0.600000 used for --test-alpha"},
        {"--test-alpha -0.1", "refused: Invalid value -0.100000 used for --test-alpha"},
        {"--query-index -2", "refused: Invalid value -2 used for query-index"},
        {"--extrapolation 5", "refused: Invalid value 5 used for extrapolation"},
        {"--diagnostic 3", "refused: Invalid value 3 used for diagnostic"},
        {"--diagnostic -2", "refused: Invalid value -2 used for diagnostic"},
        {"--exploration 2", "refused: Invalid value 2 used for exploration"},
        {"--discrete-representation 2", "refused: Invalid value 2 used for discrete representation"},
        {"-S 4", "refused: Invalid value 4 used for state-space optimization"},
        {"--rand-heur 5", "refused: Invalid value 5 used for randomized heuristic"},
        {"--backwards-order 2", "refused: Invalid value 2 used for backward order"},
        {"--priority-order 5", "refused: Invalid value 5 used for KOLU search priority"},
        {"--strategy-store 2", "refused: Invalid value 2 used for --strategy-store"},
        {"--generate-strategy 3", "refused: Invalid value 3 used for strategy type"},
        {"--learning-method -2", "refused: Invalid value -2 used for learning method"},
        {"--filter 3", "refused: Invalid value 3 used for --filter"},
        {"--simulation-format xml", "refused: Could not recognize the output format: xml"},
        {"--resolution nan", "refused: Invalid value nan used for resolution"},
        {"--resolution 1e12", "refused: Invalid value 1e+12 used for resolution"},
        {"--resolution -1", "refused: Invalid value -1 used for resolution"},
        {"--histogram-bar-count -1", "refused: Invalid value -1 used for histogram bar count"},
        {"--histogram-bar-count inf", "refused: Invalid value inf used for histogram bar count"},
        {"--alpha nan", "refused: Invalid value nan used for --alpha"},
        {"--test-alpha nan", "refused: Invalid value nan used for --test-alpha"},
        {"--discount nan", "refused: Invalid value nan used for --discount"},
        {"--u0 nan", "refused: Invalid value nan used for --u0"},
        {"--sampling-time nan", "refused: Invalid value nan used for --sampling-time"},
        {"--search-order", "refused: the required argument for option '--search-order' is missing"},
        {"--search-order x", "refused: the argument ('x') for option '--search-order' is invalid"},
        {"--u 1", "refused: option '--u' is ambiguous and matches '--u0', '--u1' and '--upper-delta'"},
        {"--seed -12 -r 7", "refused: option '--seed' cannot be specified more than once"},
        {"--rdepth -1", "refused: the argument ('-1') for option '--rdepth' is invalid"},
        {"--rdepth 4294967296", "refused: the argument ('4294967296') for option '--rdepth' is invalid"},
        {"-H -5", "refused: the argument ('-5') for option '--hashtable-size' is invalid"},
        {"--good-runs -5", "refused: the argument ('-5') for option '--good-runs' is invalid"},
        {"--parametric-comp maybe", "refused: the argument ('maybe') for option '--parametric-comp' is invalid. Valid choices are 'on|off', 'yes|no', '1|0' and 'true|false'"},
        {"--smc-coverage=1", "refused: option '--smc-coverage' does not take any arguments"},
        {"--reuse-statespace=yes", "refused: option '--reuse-statespace' does not take any arguments"},
        {"--seed=", "refused: the argument for option '--seed' should follow immediately after the equal sign"},
        {"-o", "refused: the required argument for option '--search-order' is missing"},
        {"--rdepth 5 --rdepth 5", "refused: option '--rdepth' cannot be specified more than once"},
        {"-s --silence-progress", "refused: option '--silence-progress' cannot be specified more than once"},
        {"--se", "refused: option '--se' is ambiguous and matches '--search-order' and '--seed'"},
        {"--max-i 1", "refused: option '--max-i' is ambiguous and matches '--max-imitation' and '--max-iterations'"},
        {"--search-order 5 --extrapolation 5", "refused: Invalid value 5 used for extrapolation"},
        {"--query-index -2 --alpha nan", "refused: Invalid value nan used for --alpha"},
        {"--alpha nan --discount nan --test-alpha nan", "refused: Invalid value nan used for --alpha"},
        {"--test-alpha nan --u0 nan", "refused: Invalid value nan used for --u0"},
        {"--test-alpha 0.6 --filter 3", "refused: Invalid value 3 used for --filter"},
        {"-Z -T --search-order 9", "refused: Cannot optimize time consumption when bit-state hashing is used."},
        {"--resolution nan --hashtable-size 40", "refused: Invalid value 40 used for hash table size"},
        {"-S 4 --diagnostic 3", "refused: Invalid value 4 used for state-space optimization"},
        {"--diagnostic 3 --resolution -1 --histogram-bar-count -1", "refused: Invalid value 3 used for diagnostic"},
        {"--simulation-format xml --strategy-store 2", "refused: Could not recognize the output format: xml"},
        {"--learning-method 9 --backwards-order 2 --generate-strategy 5 --priority-order 7", "refused: Invalid value 9 used for learning method"},
        {"--backwards-order 2 --generate-strategy 5 --priority-order 7", "refused: Invalid value 2 used for backward order"},
        {"--generate-strategy 5 --priority-order 7", "refused: Invalid value 5 used for strategy type"},
        {"--filter 3 --simulation-format xml", "refused: Invalid value 3 used for --filter"},
        {"--rand-heur 5 --exploration 2", "refused: Invalid value 2 used for exploration"},
        {"--discrete-representation 2 --extrapolation 5 --rand-heur 5", "refused: Invalid value 5 used for randomized heuristic"},
        {"--extrapolation 5 --search-order 9 --learning-method 9", "refused: Invalid value 5 used for extrapolation"},
        {"--histogram-bar-count -1 --exploration 2", "refused: Invalid value -1 used for histogram bar count"},
        {"--query-index -1 --hashtable-size 4 -S 9", "refused: Invalid value -1 used for query-index"},
        {"--hashtable-size 4 -S 9", "refused: Invalid value 4 used for hash table size"},
        {"--seed x --alpha nan", "refused: the argument ('x') for option '--seed' is invalid"},
        {"--alpha nan --seed x", "refused: the argument ('x') for option '--seed' is invalid"},
        {"--simulation-format xml --test-alpha 0.9", "refused: Could not recognize the output format: xml"},
        {"--state-representation 2 -T --extrapolation 7", "refused: Invalid value 7 used for extrapolation"},
        {"--state-representation 2 -T --search-order 7", "refused: Cannot optimize time consumption when bit-state hashing is used."},
        {"-Z -T --learning-method 9", "refused: Cannot optimize time consumption when bit-state hashing is used."},
        {"--diagnostic 1 -T --test-alpha 0.6", "refused: Invalid value 0.600000 used for --test-alpha | stderr: Cannot reuse state space when trace length optimisation is used.\n"},
        {"--diagnostic 1 -T --filter 5", "refused: Invalid value 5 used for --filter"},
        {"--strategy-store 5 --test-alpha 0.9", "refused: Invalid value 5 used for --strategy-store"},
        {"--qlearning-alpha 0 --good-runs 0 --total-runs 0", "accepted: goodRuns=0 totalRuns=0 qlearningAlpha=1"},
        {"--exploration 1 --rand-heur 4 --extrapolation 4 --backwards-order 0 --priority-order 4 --strategy-store 1 --learning-method -1 -S 3 -V -W --random-semantics 2", "accepted: exploration=1 backwardsOrder=0 priorityOrder=4 strategyStore=1 learningMethod=-1 randHeur=4 statespaceConsumption=3 extrapolation=4"},
    };
    // The left side is a std::string, so the comparison is by content and not by pointer. A
    // mismatch does not stop the loop, so one run lists every row that changed, with its option
    // string.
    for (const auto& [text, outcome] : cases)
        EXPECT_EQ(outcome_of(text), outcome) << text;
}

// Checks that parsing nothing still gives a complete record. Unlike the first row of the table
// above, it compares the whole record with operator== and starts from a plain VerificationOptions.
TEST(OptionStrings, EmptyStringGivesDefaultsWithEverySwitchFalse)
{
    VerificationOptions o = parsed("");
    VerificationOptions expected;
    // Taking the seed from the parsed record leaves it out of the comparison.
    expected.seed = o.seed;
    // A switch made with bool_switch writes false when it is absent from the string, because the
    // notification stores its default. The expected record gets false for these two fields,
    // whatever a newly built one holds.
    expected.reuseStatespace = false;
    expected.silenceProgress = false;
    EXPECT_EQ(o, expected);
}

// Each row names the fields it cares about in a predicate, so unlike the pinned outcomes it says
// nothing about side effects on other fields. It adds forms the other table lacks, among them a
// value glued to its short name ("-o4"), escaped quotes inside a quoted value, and the largest
// unsigned values with an optional plus sign.
TEST(OptionStrings, AcceptedStrings)
{
    struct Case
    {
        const char* text;
        // The lambdas in the rows are generic and receive the record as const. A null entry marks
        // a string that the loop must skip.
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
             // Four options with values in one string: each text must land in its own field, and
             // none may swallow the option that follows it.
             return o.queryIndex == 3 && o.smc.probabilityLog == "log.txt" && o.saveDocument == "doc.xml" &&
                    o.fmu == "f.fmu";
         }},
        {"--exploration 1 --rand-heur 4 --extrapolation 4 --backwards-order 0 --priority-order 4 "
         "--strategy-store 1 --learning-method -1 -S 3 -V -W --random-semantics 2",
         [](auto& o) {
             // The string also holds -V, -W and --random-semantics 2, which this check does not
             // mention: they are accepted and, as the pinned rows show, change no field.
             return o.exploration == 1 && o.randHeur == 4 && o.extrapolation == 4 && o.backwardsOrder == 0 &&
                    o.priorityOrder == 4 && o.strategyStore == 1 && o.learningMethod == -1 &&
                    o.statespaceConsumption == 3;
         }},
    };
    for (const Case& c : cases) {
        // Calling an empty std::function throws std::bad_function_call, so the row without a check
        // has to be passed over before the parse. Its string is refused, and the next test covers
        // it.
        if (!c.check)
            continue;
        // A new record for each row, so a value set by one string cannot make the check of a later
        // one pass.
        VerificationOptions o;
        try {
            parseOptionString(o, c.text);
        } catch (const std::exception& e) {
            // The failure is recorded without ending the test. The row is then left, because the
            // record may be half filled and its check would only add a misleading second failure.
            ADD_FAILURE() << c.text << ": " << e.what();
            continue;
        }
        EXPECT_TRUE(c.check(o)) << c.text;
    }
}

// Values are refused by two parties. The option table's checks write "Invalid value ... used for
// ...", with the number as they format it: 0.6 appears as 0.600000 for --test-alpha, and
// -2147483648 as -2.14748e+09 for the bar count. Unreadable values are refused earlier and quoted
// as typed. For unsigned options std::from_chars takes no minus sign, so even "-0" fails; "5x"
// stops before the x, and 4294967296 is one more than 32 bits can hold.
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
        // An accepted string comes back as an empty message and fails in both branches below, so a
        // row cannot pass by being accepted.
        std::string message = error_of(c.text);
        // Looks at the first character: a row with an empty expected message asks for some refusal
        // without fixing its wording.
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
    // The rows reach the message by two paths. For a signed number, a double or a boolean,
    // checked_value::xparse catches the library's error and throws refused_value with the token.
    // For an unsigned option, validate throws refused_value itself. Both end in
    // validation_message, which joins the parts once and substitutes nothing. The name in the
    // message is the long one even when the string used the short form, so "-r%value%" is reported
    // for '--seed'.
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
        // Stays empty if the string is accepted, and the comparison below then fails, since every
        // row expects a text.
        std::string message;
        try {
            // Uses parsed and not error_of, because the class matters here: error_of would also
            // accept an error thrown by the options library itself, whose what() builds its text
            // by the substitution this test guards against.
            parsed(c.text);
        } catch (const OptionsException& e) {
            message = e.what();
        } catch (const std::exception& e) {
            // Reports the wrong class; the comparison after the handlers then fails too, as the
            // message was not taken over.
            ADD_FAILURE() << c.text << ": not an OptionsException: " << e.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// A long refused value comes back once: the message grows with the value, not
// with the number of placeholders in it.
TEST(OptionStrings, MessageOfARefusedValueIsLinearInItsLength)
{
    // 2000 copies of a seven-character placeholder make a value of 14000 characters without a
    // blank, so it stays one token.
    std::string value;
    for (int i = 0; i < 2000; ++i)
        value += "%value%";
    const std::string message = error_of("--seed " + value);
    // The fixed words around the value take 48 characters, so the whole message has 14048.
    // Comparing the full text also shows that no placeholder was replaced or repeated.
    EXPECT_EQ(message, "the argument ('" + value + "') for option '--seed' is invalid");
}

// Trace optimisation together with state-space reuse is the one combination that warns and goes
// on. The warning has to use standard error, since standard output carries the protocol's replies.
TEST(OptionStrings, WarningForTraceOptimisationWithReuseGoesToStandardError)
{
    testing::internal::CaptureStderr();
    VerificationOptions o = parsed("--diagnostic 1 -T");
    // Reading the captured text also ends the capture, so it comes before the last check, whose
    // failure output would otherwise not be affected but whose order keeps the capture as short as
    // possible.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot reuse state space when trace length optimisation is used.\n");
    // The warning changes nothing in the record: diagnostic 1 still gives optimality 3.
    EXPECT_EQ(o.optimality, 3);
}

// A second reset must not build on the first. The first string moves alpha to 0.3 and, through -d,
// the search order to 1; the second names neither, so both have to return to their defaults of
// 0.05 and 0 while beta takes its new value.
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

// parseOptionString may leave its record partly filled when it throws. Stored options such as
// alpha are written when the parsed map is notified, before applyOptions runs its checks, so a
// session that parsed straight into its own record would keep an alpha of 0.9 after the refusal.
// It has to parse into a copy and take that over only on success.
TEST(SessionOptions, InvalidStringLeavesTheOptionsUntouched)
{
    engine_session session;
    session.reset_options("--alpha 0.3 --diagnostic 2");
    // A copy by value, so that it keeps the old state whatever the session does to its own record
    // afterwards.
    const VerificationOptions before = session.get_options();
    // The string changes alpha and fails only at its search order.
    EXPECT_THROW(session.reset_options("--alpha 0.9 --search-order 9"), OptionsException);
    EXPECT_EQ(session.get_options(), before);
    // The same with the bad value first in the string. The position makes no difference to the
    // danger, since alpha is stored before the output format is checked.
    EXPECT_THROW(session.reset_options("--simulation-format bogus --alpha 0.9"), OptionsException);
    EXPECT_EQ(session.get_options(), before);
}

// One directory yields two search paths: its lib subdirectory first, then the directory itself. At
// start-up main passes the directory of the program.
TEST(SessionOptions, LibraryPaths)
{
    engine_session session;
    session.set_library_path("/opt/veltra/bin");
    // An assertion and not an expectation, because the lines below index the list and must not run
    // if it is shorter.
    ASSERT_EQ(session.get_library_paths().size(), 2u);
    EXPECT_EQ(session.get_library_paths()[0], "/opt/veltra/bin/lib");
    EXPECT_EQ(session.get_library_paths()[1], "/opt/veltra/bin");
}

// The schema as a client would get it after setting the options: the string goes through a new
// session, so the current values are those of the string over the defaults. A refused string
// throws out of this helper and fails the calling test.
std::string schema_of(const std::string& option_string)
{
    engine_session session;
    session.reset_options(option_string);
    std::ostringstream out;
    session.write_option_schema(out);
    return out.str();
}

// Checks the frame of the schema and samples of each kind of element, so that a failure here
// points to a smaller piece than the comparison of the whole text below.
TEST(OptionSchema, OneLineWithDefaultsAndCurrentValues)
{
    std::string s = schema_of("");
    // The schema must hold no line feed anywhere, not even at its end; the check of the last
    // characters below agrees with that.
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // the prefix that does not scan the rest of the text.
    EXPECT_EQ(s.rfind("<?xml version='1.0' encoding='UTF-8'?><server><option name='--search-order' type='choice' "
                      "default='0' value='0' display='m_option_searchOrder'><choice name='0' "
                      "display='m_option_breadthFirst'/>",
                      0),
              0u);
    // Nine is the length of "</server>", so the text has to stop right after the closing tag.
    EXPECT_EQ(s.substr(s.size() - 9), "</server>");
    // The samples cover the forms that write_schema_option distinguishes: a choice at the top
    // level is an option element, and the same form inside a set is a parameter element, as
    // --rand-heur shows. Decimals carry fracmin and fracmax, integers do not. The last sample
    // joins the end of the final set to the end of the document.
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

// The whole option schema of a fresh session and of one whose string changes every option the
// schema lists, taken from the server before its options became one table.
TEST(OptionSchema, WholeSchemaAsPinned)
{
    // The adjacent literals join without separators, so this is one line like the schema itself.
    // The order of attributes is part of what is pinned: a choice has its type, default and value
    // before the display key, while a number starts with the display key and its range. The
    // choices follow the option table and are not sorted, as --filter shows with 2, 0, 1.
    const std::string fresh =
        "<?xml version='1.0' encoding='UTF-8'?>"
        "<server>"
        "<option name='--search-order' type='choice' default='0' value='0' display='m_option_searchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/>"
        "<choice name='1' display='m_option_depthFirst'/>"
        "<choice name='2' display='m_option_randomDepthFirst'/>"
        "</option>"
        "<option name='--exploration' type='choice' default='0' value='0' display='m_option_exploration'>"
        "<choice name='0' display='m_option_exhaustive'/>"
        "<choice name='1' display='m_option_randomized'/>"
        "</option>"
        "<option name='--statespace-consumption' type='choice' default='1' value='1' display='m_option_reduction'>"
        "<choice name='0' display='m_option_none'/>"
        "<choice name='1' display='m_option_conservative'/>"
        "<choice name='2' display='m_option_aggressive'/>"
        "<choice name='3' display='m_option_extreme'/>"
        "</option>"
        "<option name='--state-representation' type='choice' default='1' value='1' display='m_option_representation'>"
        "<choice name='0' display='m_option_DBM'/>"
        "<choice name='1' display='m_option_compact'/>"
        "<choice name='2' display='m_option_underApproximation'/>"
        "<choice name='3' display='m_option_overApproximation'/>"
        "</option>"
        "<option name='--diagnostic' type='choice' default='-1' value='-1' display='m_option_trace'>"
        "<choice name='-1' display='m_option_none'/>"
        "<choice name='0' display='m_option_some'/>"
        "<choice name='1' display='m_option_shortest'/>"
        "<choice name='2' display='m_option_fastest'/>"
        "</option>"
        "<option name='--backwards-order' type='choice' default='1' value='1' display='m_option_kolu_backwardSearchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/>"
        "<choice name='1' display='m_option_depthFirst'/>"
        "</option>"
        "<option name='--priority-order' type='choice' default='0' value='0' display='m_option_kolu_searchPriority'>"
        "<choice name='0' display='m_option_automatic'/>"
        "<choice name='1' display='m_option_kolu_mixed'/>"
        "<choice name='2' display='m_option_kolu_forwardFirst'/>"
        "<choice name='3' display='m_option_kolu_backwardFirst'/>"
        "<choice name='4' display='m_option_kolu_alternate'/>"
        "</option>"
        "<option name='--generate-strategy' type='choice' default='2' value='2' display='m_option_strategy'>"
        "<choice name='-1' display='m_option_none'/>"
        "<choice name='0' display='m_option_some_strategy'/>"
        "<choice name='1' display='m_option_winning'/>"
        "<choice name='2' display='m_option_all_winning'/>"
        "</option>"
        "<option name='--extrapolation' type='choice' default='0' value='0' display='m_option_extrapolation'>"
        "<choice name='0' display='m_option_automatic'/>"
        "<choice name='1' display='m_option_none'/>"
        "<choice name='2' display='m_option_difference'/>"
        "<choice name='3' display='m_option_local'/>"
        "<choice name='4' display='m_option_lowerUpper'/>"
        "</option>"
        "<option name='--hashtable-size' type='choice' default='27' value='27' display='m_option_hashSize'>"
        "<choice name='25' display='4MB'/>"
        "<choice name='27' display='16MB'/>"
        "<choice name='29' display='64MB'/>"
        "<choice name='31' display='256MB'/>"
        "<choice name='32' display='512MB'/>"
        "</option>"
        "<option name='--filter' type='choice' default='0' value='0' display='m_option_learnFilter'>"
        "<choice name='2' display='m_option_globalFilter'/>"
        "<choice name='0' display='m_option_localFilter'/>"
        "<choice name='1' display='m_option_sweepFilter'/>"
        "</option>"
        "<option name='--learning-method' type='choice' default='4' value='4' display='m_option_learnMethod'>"
        "<choice name='-1' display='m_option_externalLearningMethod'/>"
        "<choice name='0' display='m_option_coVarianceLearnMethod'/>"
        "<choice name='1' display='m_option_splittingLearnMethod'/>"
        "<choice name='2' display='m_option_regressionLearnMethod'/>"
        "<choice name='3' display='m_option_naiveLearnMethod'/>"
        "<choice name='4' display='m_option_QLearnMethod'/>"
        "<choice name='5' display='m_option_graphLearnMethod'/>"
        "</option>"
        "<option name='learning' type='parameterset' display='m_option_learning'>"
        "<parameter name='--good-runs' display='m_option_successful_runs' type='integer' rangemin='1' rangemax='1000000' default='200' value='200'/>"
        "<parameter name='--total-runs' display='m_option_max_runs' type='integer' rangemin='1' rangemax='1000000' default='500' value='500'/>"
        "<parameter name='--runs-pr-state' display='m_option_good_runs' type='integer' rangemin='1' rangemax='1000000' default='100' value='100'/>"
        "<parameter name='--eval-runs' display='m_option_evaluate_runs' type='integer' rangemin='1' rangemax='1000000' default='100' value='100'/>"
        "<parameter name='--max-iterations' display='m_option_max_iterations' type='integer' rangemin='1' rangemax='1000000' default='30' value='30'/>"
        "<parameter name='--max-imitation' display='m_option_imitation_iterations' type='integer' rangemin='1' rangemax='1000000' default='5' value='5'/>"
        "<parameter name='--reset-no-better' display='m_option_reset_no_better' type='integer' rangemin='1' rangemax='1000000' default='10' value='10'/>"
        "<parameter name='--max-reset-learning' display='m_option_max_reset_learning' type='integer' rangemin='1' rangemax='1000000' default='3' value='3'/>"
        "<parameter name='--qlearning-alpha' display='m_option_q_learning_rate' type='integer' rangemin='1' rangemax='1000000' default='2' value='2'/>"
        "<parameter name='--split-upper-t' display='m_option_learning_upper_t' type='decimal' rangemin='1' rangemax='1000000' default='1.75' value='1.75' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-lower-t' display='m_option_learning_lower_t' type='decimal' rangemin='0' rangemax='1' default='0.15' value='0.15' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-ks' display='m_option_learning_ks_val' type='decimal' rangemin='1e-99' rangemax='1' default='0.25' value='0.25' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-filter-rate' display='m_option_filter_rate' type='decimal' rangemin='1e-99' rangemax='1' default='0.02' value='0.02' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-filter-val' display='m_option_filter_val' type='decimal' rangemin='1e-99' rangemax='1' default='0.99' value='0.99' fracmin='1' fracmax='9'/>"
        "<parameter name='--discount' display='m_option_discount' type='decimal' rangemin='1e-99' rangemax='1' default='0.99' value='0.99' fracmin='1' fracmax='9'/>"
        "<parameter name='--random-search-limit' display='m_option_randlim' type='decimal' rangemin='0' rangemax='1' default='0.5' value='0.5' fracmin='1' fracmax='9'/>"
        "<parameter name='--deterministic-search-limit' display='m_option_detlim' type='decimal' rangemin='0' rangemax='1' default='0.5' value='0.5' fracmin='1' fracmax='9'/>"
        "<parameter name='--indifference-scale' display='m_option_indefference' type='decimal' rangemin='0' rangemax='1' default='0.005' value='0.005' fracmin='1' fracmax='9'/>"
        "<parameter name='--indifference-smoothing' display='m_option_indef_smoothing' type='integer' rangemin='1' rangemax='2000000000' default='10' value='10'/>"
        "</option>"
        "<option name='statistical' type='parameterset' display='m_option_statistical'>"
        "<parameter name='--lower-delta' display='m_option_delta_minus' type='decimal' rangemin='1e-99' rangemax='1' default='0.01' value='0.01' fracmin='1' fracmax='9'/>"
        "<parameter name='--upper-delta' display='m_option_delta_plus' type='decimal' rangemin='1e-99' rangemax='1' default='0.01' value='0.01' fracmin='1' fracmax='9'/>"
        "<parameter name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.05' fracmin='1' fracmax='9'/>"
        "<parameter name='--beta' display='m_option_beta' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.05' fracmin='1' fracmax='9'/>"
        "<parameter name='--epsilon' display='m_option_epsilon' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.05' fracmin='1' fracmax='9'/>"
        "<parameter name='--u0' display='m_option_u0' type='decimal' rangemin='1e-99' rangemax='1e99' default='0.9' value='0.9' fracmin='1' fracmax='9'/>"
        "<parameter name='--u1' display='m_option_u1' type='decimal' rangemin='1e-99' rangemax='1e99' default='1.1' value='1.1' fracmin='1' fracmax='9'/>"
        "<parameter name='--histogram-bar-width' display='m_option_bucket_width' type='decimal' rangemin='0' rangemax='1e9' default='0' value='0' fracmin='1' fracmax='9'/>"
        "<parameter name='--histogram-bar-count' display='m_option_bucket_count' type='integer' rangemin='0' rangemax='2000' default='0' value='0'/>"
        "<parameter name='--resolution' display='m_option_resolution' type='integer' rangemin='256' rangemax='20000' default='4000' value='4000'/>"
        "<parameter name='--discretization' display='m_option_dt' type='decimal' rangemin='1e-10' rangemax='1e6' default='0.01' value='0.01' fracmin='1' fracmax='9'/>"
        "<parameter name='--truncation-error' display='m_option_trunc_error' type='decimal' rangemin='0' rangemax='1e6' default='0.01' value='0.01' fracmin='1' fracmax='9'/>"
        "<parameter name='--truncation-time-error' display='m_option_trunc_time_error' type='decimal' rangemin='0' rangemax='1e6' default='0.01' value='0.01' fracmin='1' fracmax='9'/>"
        "</option>"
        "<option name='randomized' type='parameterset' display='m_option_randomized_param'>"
        "<parameter name='--rand-heur' type='choice' default='0' value='0' display='m_option_rand_heur'>"
        "<choice name='0' display='m_option_RET'/>"
        "<choice name='1' display='m_option_RLC'/>"
        "<choice name='2' display='m_option_RLC_A'/>"
        "<choice name='3' display='m_option_tokenized'/>"
        "<choice name='4' display='m_option_semantic'/>"
        "</parameter>"
        "<parameter name='--rdepth' display='m_option_rand_depth' type='integer' rangemin='1' rangemax='2000000000' default='262144' value='262144'/>"
        "<parameter name='--rtimeout' display='m_option_rand_timeout' type='integer' rangemin='1' rangemax='2000000000' default='300' value='300'/>"
        "</option>"
        "</server>";
    // The empty string still resets the options, so this also pins that each default, once stored,
    // is written back as the same number in both attributes.
    EXPECT_EQ(schema_of(""), fresh);
    // Here the value attributes move while the default attributes stay as above, except for
    // --exploration and --rand-heur. Those two show the current value in both places, because
    // write_schema_option takes the default text from the current record when the row sets
    // schemaDefaultIsCurrent.
    const std::string changed =
        "<?xml version='1.0' encoding='UTF-8'?>"
        "<server>"
        "<option name='--search-order' type='choice' default='0' value='2' display='m_option_searchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/>"
        "<choice name='1' display='m_option_depthFirst'/>"
        "<choice name='2' display='m_option_randomDepthFirst'/>"
        "</option>"
        "<option name='--exploration' type='choice' default='1' value='1' display='m_option_exploration'>"
        "<choice name='0' display='m_option_exhaustive'/>"
        "<choice name='1' display='m_option_randomized'/>"
        "</option>"
        "<option name='--statespace-consumption' type='choice' default='1' value='3' display='m_option_reduction'>"
        "<choice name='0' display='m_option_none'/>"
        "<choice name='1' display='m_option_conservative'/>"
        "<choice name='2' display='m_option_aggressive'/>"
        "<choice name='3' display='m_option_extreme'/>"
        "</option>"
        "<option name='--state-representation' type='choice' default='1' value='0' display='m_option_representation'>"
        "<choice name='0' display='m_option_DBM'/>"
        "<choice name='1' display='m_option_compact'/>"
        "<choice name='2' display='m_option_underApproximation'/>"
        "<choice name='3' display='m_option_overApproximation'/>"
        "</option>"
        "<option name='--diagnostic' type='choice' default='-1' value='1' display='m_option_trace'>"
        "<choice name='-1' display='m_option_none'/>"
        "<choice name='0' display='m_option_some'/>"
        "<choice name='1' display='m_option_shortest'/>"
        "<choice name='2' display='m_option_fastest'/>"
        "</option>"
        "<option name='--backwards-order' type='choice' default='1' value='0' display='m_option_kolu_backwardSearchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/>"
        "<choice name='1' display='m_option_depthFirst'/>"
        "</option>"
        "<option name='--priority-order' type='choice' default='0' value='4' display='m_option_kolu_searchPriority'>"
        "<choice name='0' display='m_option_automatic'/>"
        "<choice name='1' display='m_option_kolu_mixed'/>"
        "<choice name='2' display='m_option_kolu_forwardFirst'/>"
        "<choice name='3' display='m_option_kolu_backwardFirst'/>"
        "<choice name='4' display='m_option_kolu_alternate'/>"
        "</option>"
        "<option name='--generate-strategy' type='choice' default='2' value='0' display='m_option_strategy'>"
        "<choice name='-1' display='m_option_none'/>"
        "<choice name='0' display='m_option_some_strategy'/>"
        "<choice name='1' display='m_option_winning'/>"
        "<choice name='2' display='m_option_all_winning'/>"
        "</option>"
        "<option name='--extrapolation' type='choice' default='0' value='4' display='m_option_extrapolation'>"
        "<choice name='0' display='m_option_automatic'/>"
        "<choice name='1' display='m_option_none'/>"
        "<choice name='2' display='m_option_difference'/>"
        "<choice name='3' display='m_option_local'/>"
        "<choice name='4' display='m_option_lowerUpper'/>"
        "</option>"
        "<option name='--hashtable-size' type='choice' default='27' value='31' display='m_option_hashSize'>"
        "<choice name='25' display='4MB'/>"
        "<choice name='27' display='16MB'/>"
        "<choice name='29' display='64MB'/>"
        "<choice name='31' display='256MB'/>"
        "<choice name='32' display='512MB'/>"
        "</option>"
        "<option name='--filter' type='choice' default='0' value='1' display='m_option_learnFilter'>"
        "<choice name='2' display='m_option_globalFilter'/>"
        "<choice name='0' display='m_option_localFilter'/>"
        "<choice name='1' display='m_option_sweepFilter'/>"
        "</option>"
        "<option name='--learning-method' type='choice' default='4' value='5' display='m_option_learnMethod'>"
        "<choice name='-1' display='m_option_externalLearningMethod'/>"
        "<choice name='0' display='m_option_coVarianceLearnMethod'/>"
        "<choice name='1' display='m_option_splittingLearnMethod'/>"
        "<choice name='2' display='m_option_regressionLearnMethod'/>"
        "<choice name='3' display='m_option_naiveLearnMethod'/>"
        "<choice name='4' display='m_option_QLearnMethod'/>"
        "<choice name='5' display='m_option_graphLearnMethod'/>"
        "</option>"
        "<option name='learning' type='parameterset' display='m_option_learning'>"
        "<parameter name='--good-runs' display='m_option_successful_runs' type='integer' rangemin='1' rangemax='1000000' default='200' value='11'/>"
        "<parameter name='--total-runs' display='m_option_max_runs' type='integer' rangemin='1' rangemax='1000000' default='500' value='12'/>"
        "<parameter name='--runs-pr-state' display='m_option_good_runs' type='integer' rangemin='1' rangemax='1000000' default='100' value='13'/>"
        "<parameter name='--eval-runs' display='m_option_evaluate_runs' type='integer' rangemin='1' rangemax='1000000' default='100' value='14'/>"
        "<parameter name='--max-iterations' display='m_option_max_iterations' type='integer' rangemin='1' rangemax='1000000' default='30' value='15'/>"
        "<parameter name='--max-imitation' display='m_option_imitation_iterations' type='integer' rangemin='1' rangemax='1000000' default='5' value='16'/>"
        "<parameter name='--reset-no-better' display='m_option_reset_no_better' type='integer' rangemin='1' rangemax='1000000' default='10' value='17'/>"
        "<parameter name='--max-reset-learning' display='m_option_max_reset_learning' type='integer' rangemin='1' rangemax='1000000' default='3' value='18'/>"
        "<parameter name='--qlearning-alpha' display='m_option_q_learning_rate' type='integer' rangemin='1' rangemax='1000000' default='2' value='19'/>"
        "<parameter name='--split-upper-t' display='m_option_learning_upper_t' type='decimal' rangemin='1' rangemax='1000000' default='1.75' value='2.5' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-lower-t' display='m_option_learning_lower_t' type='decimal' rangemin='0' rangemax='1' default='0.15' value='0.25' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-ks' display='m_option_learning_ks_val' type='decimal' rangemin='1e-99' rangemax='1' default='0.25' value='0.125' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-filter-rate' display='m_option_filter_rate' type='decimal' rangemin='1e-99' rangemax='1' default='0.02' value='0.0625' fracmin='1' fracmax='9'/>"
        "<parameter name='--split-filter-val' display='m_option_filter_val' type='decimal' rangemin='1e-99' rangemax='1' default='0.99' value='0.5' fracmin='1' fracmax='9'/>"
        "<parameter name='--discount' display='m_option_discount' type='decimal' rangemin='1e-99' rangemax='1' default='0.99' value='0.75' fracmin='1' fracmax='9'/>"
        "<parameter name='--random-search-limit' display='m_option_randlim' type='decimal' rangemin='0' rangemax='1' default='0.5' value='0.3' fracmin='1' fracmax='9'/>"
        "<parameter name='--deterministic-search-limit' display='m_option_detlim' type='decimal' rangemin='0' rangemax='1' default='0.5' value='0.4' fracmin='1' fracmax='9'/>"
        "<parameter name='--indifference-scale' display='m_option_indefference' type='decimal' rangemin='0' rangemax='1' default='0.005' value='0.0078125' fracmin='1' fracmax='9'/>"
        "<parameter name='--indifference-smoothing' display='m_option_indef_smoothing' type='integer' rangemin='1' rangemax='2000000000' default='10' value='21'/>"
        "</option>"
        "<option name='statistical' type='parameterset' display='m_option_statistical'>"
        "<parameter name='--lower-delta' display='m_option_delta_minus' type='decimal' rangemin='1e-99' rangemax='1' default='0.01' value='0.02' fracmin='1' fracmax='9'/>"
        "<parameter name='--upper-delta' display='m_option_delta_plus' type='decimal' rangemin='1e-99' rangemax='1' default='0.01' value='0.03' fracmin='1' fracmax='9'/>"
        "<parameter name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.04' fracmin='1' fracmax='9'/>"
        "<parameter name='--beta' display='m_option_beta' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.06' fracmin='1' fracmax='9'/>"
        "<parameter name='--epsilon' display='m_option_epsilon' type='decimal' rangemin='1e-99' rangemax='1' default='0.05' value='0.07' fracmin='1' fracmax='9'/>"
        "<parameter name='--u0' display='m_option_u0' type='decimal' rangemin='1e-99' rangemax='1e99' default='0.9' value='0.8' fracmin='1' fracmax='9'/>"
        "<parameter name='--u1' display='m_option_u1' type='decimal' rangemin='1e-99' rangemax='1e99' default='1.1' value='1.2' fracmin='1' fracmax='9'/>"
        "<parameter name='--histogram-bar-width' display='m_option_bucket_width' type='decimal' rangemin='0' rangemax='1e9' default='0' value='0.5' fracmin='1' fracmax='9'/>"
        "<parameter name='--histogram-bar-count' display='m_option_bucket_count' type='integer' rangemin='0' rangemax='2000' default='0' value='22'/>"
        "<parameter name='--resolution' display='m_option_resolution' type='integer' rangemin='256' rangemax='20000' default='4000' value='2300'/>"
        "<parameter name='--discretization' display='m_option_dt' type='decimal' rangemin='1e-10' rangemax='1e6' default='0.01' value='0.001' fracmin='1' fracmax='9'/>"
        "<parameter name='--truncation-error' display='m_option_trunc_error' type='decimal' rangemin='0' rangemax='1e6' default='0.01' value='0.002' fracmin='1' fracmax='9'/>"
        "<parameter name='--truncation-time-error' display='m_option_trunc_time_error' type='decimal' rangemin='0' rangemax='1e6' default='0.01' value='0.003' fracmin='1' fracmax='9'/>"
        "</option>"
        "<option name='randomized' type='parameterset' display='m_option_randomized_param'>"
        "<parameter name='--rand-heur' type='choice' default='3' value='3' display='m_option_rand_heur'>"
        "<choice name='0' display='m_option_RET'/>"
        "<choice name='1' display='m_option_RLC'/>"
        "<choice name='2' display='m_option_RLC_A'/>"
        "<choice name='3' display='m_option_tokenized'/>"
        "<choice name='4' display='m_option_semantic'/>"
        "</parameter>"
        "<parameter name='--rdepth' display='m_option_rand_depth' type='integer' rangemin='1' rangemax='2000000000' default='262144' value='24'/>"
        "<parameter name='--rtimeout' display='m_option_rand_timeout' type='integer' rangemin='1' rangemax='2000000000' default='300' value='25'/>"
        "</option>"
        "</server>";
    // The numeric parameters of integer type get different values, so two options that read each
    // other's field would be noticed. The values also avoid adjustment: the random limit of 0.3 is
    // below the deterministic 0.4, which is therefore not raised, and the decimals fit the six
    // significant digits the schema writes, 0.0078125 needing five.
    EXPECT_EQ(schema_of("--search-order 2 --exploration 1 -S 3 --state-representation 0 --diagnostic 1 "
                        "--backwards-order 0 --priority-order 4 --generate-strategy 0 --extrapolation 4 -H 31 "
                        "--filter 1 --learning-method 5 --good-runs 11 --total-runs 12 --runs-pr-state 13 "
                        "--eval-runs 14 --max-iterations 15 --max-imitation 16 --reset-no-better 17 "
                        "--max-reset-learning 18 --qlearning-alpha 19 --split-upper-t 2.5 --split-lower-t 0.25 "
                        "--split-ks 0.125 --split-filter-rate 0.0625 --split-filter-val 0.5 --discount 0.75 "
                        "--random-search-limit 0.3 --deterministic-search-limit 0.4 --indifference-scale 0.0078125 "
                        "--indifference-smoothing 21 --lower-delta 0.02 --upper-delta 0.03 --alpha 0.04 --beta 0.06 "
                        "--epsilon 0.07 --u0 0.8 --u1 1.2 --histogram-bar-width 0.5 --histogram-bar-count 22 "
                        "--resolution 2300 --discretization 0.001 --truncation-error 0.002 "
                        "--truncation-time-error 0.003 --rand-heur 3 --rdepth 24 --rtimeout 25"),
              changed);
}

// Covers values that have to be mapped back from the record or that are easily written wrongly.
// The record shows --diagnostic as traceKind and optimality, so the schema must turn 2 and 3 back
// into 1, and 2 and 1 back into 2. The last row gives a number above the range shown in the
// schema: the parser does not enforce that range, and the integer appears in full, where a double
// would be shortened to 1.23457e+06.
TEST(OptionSchema, ShowsTheCurrentValues)
{
    struct Case
    {
        const char* options;
        // A piece of the expected schema, long enough to tie the value to its option or, in the
        // last row, to a default and value pair that identifies it.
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
    // Each row builds its own session through schema_of, so no value carries over from the row
    // before.
    for (const Case& c : cases)
        EXPECT_NE(schema_of(c.options).find(c.part), std::string::npos) << c.options;
}
}  // namespace
