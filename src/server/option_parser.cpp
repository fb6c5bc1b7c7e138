#include "server/option_parser.h"

#include "server/option_tokens.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace po = boost::program_options;

namespace
{
// A value that an option's type refuses, with the refused text kept as given.
// The options library writes its messages by substituting the option name and
// the value into a template until no placeholder is left, so a value that holds
// a placeholder itself ("%value%") would never end that loop. Its messages are
// therefore written here from their parts (library_message below); this error
// carries the value, which the library keeps out of reach.
class refused_value : public po::validation_error
{
public:
    refused_value(kind_t kind, std::string text): po::validation_error(kind), value(std::move(text)) {}
    ~refused_value() noexcept override = default;

    std::string value;
};

// A typed option value whose refusals carry the refused text. The parse of the
// library's own types (integers, doubles, booleans) and of unsigned_value below
// runs unchanged; only its refusal is replaced.
template <typename T>
class checked_value : public po::typed_value<T>
{
public:
    explicit checked_value(T* store): po::typed_value<T>(store) {}

    void xparse(boost::any& out, const std::vector<std::string>& tokens) const override
    {
        try {
            po::typed_value<T>::xparse(out, tokens);
        } catch (const refused_value&) {
            throw;
        } catch (const po::validation_error& e) {
            if (tokens.size() != 1 || (e.kind() != po::validation_error::invalid_option_value &&
                                       e.kind() != po::validation_error::invalid_bool_value))
                throw;
            throw refused_value(e.kind(), tokens.front());
        }
    }
};

// The typed value of an option, stored into *store when the map is notified.
template <typename T>
checked_value<T>* typed(T* store = nullptr)
{
    return new checked_value<T>(store);
}

// The value of an unsigned option. The options library would read "-1" into an
// unsigned type as its wrap-around (4294967295, and "-4294967270" as 26), so these
// values are read here: decimal digits with an optional plus sign, within the range
// of the field.
template <typename T>
struct unsigned_value
{
    T value;
};

// Found by argument-dependent lookup from the options library.
template <typename T>
void validate(boost::any& out, const std::vector<std::string>& values, unsigned_value<T>*, int)
{
    po::validators::check_first_occurrence(out);
    const std::string& text = po::validators::get_single_string(values);
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    T value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw refused_value(po::validation_error::invalid_option_value, text);
    out = unsigned_value<T>{value};
}

// An unsigned option stored into the field when the parsed map is notified.
template <typename T>
po::typed_value<unsigned_value<T>>* unsigned_option(T& field)
{
    return typed<unsigned_value<T>>()->notifier([&field](const unsigned_value<T>& v) { field = v.value; });
}
}  // namespace

po::options_description describeAllOptions(VerificationOptions& o)
{
    po::options_description general("General");
    general.add_options()
        ("query-index", typed<int32_t>(), "index of the one query to verify (-1: all)")
        ("hashtable-size,H", unsigned_option(o.hashtableSize), "bit-state hash table of 2^n bits (5 to 32)")
        ("extrapolation,n", typed<int32_t>(), "0 automatic, 1 none, 2 difference, 3 local, 4 lower/upper")
        ("diagnostic,t", typed<int32_t>(), "-1 no trace, 0 some, 1 shortest, 2 fastest")
        ("search-order,o", typed<int32_t>(), "0 breadth first, 1 depth first, 2 random depth first, "
                                             "3 optimal first, 4 random optimal depth first")
        ("exploration", typed<int32_t>(), "0 exhaustive, 1 randomized")
        ("state-representation", typed<int32_t>(), "0 DBM, 1 compact, 2 bit-state hashing, 3 convex hull")
        ("discrete-representation", typed<int32_t>(), "0 compressed, 1 raw")
        ("statespace-consumption,S", typed<int32_t>(), "0 none, 1 conservative, 2 aggressive, 3 extreme")
        ("reuse-statespace,T", po::bool_switch(&o.reuseStatespace), "reuse the state space across queries")
        ("modest,M", po::bool_switch(&o.modest), "Modest semantics for updates")
        ("random-semantics", typed<int32_t>(), "accepted and not used");

    po::options_description randomized("Randomized Options");
    randomized.add_options()
        ("rand-heur", typed<int32_t>(), "heuristic of randomized exploration (0 to 4)")
        ("rdepth", unsigned_option(o.rdepth), "maximal depth of a random walk")
        ("rtimeout", typed<int32_t>(&o.rtimeout), "time-out of randomized exploration in seconds");

    po::options_description smc("SMC");
    smc.add_options()
        ("histogram-bar-count", typed<double>(), "number of histogram buckets (0 automatic)")
        ("parametric-comp,c", typed<bool>(&o.smc.parametricComp), "parametric comparison")
        ("smc-coverage,V", "accepted and not used")
        ("resolution,R", typed<double>(), "simulation resolution in points")
        ("probability-log,L", typed<std::string>(), "file of one line per statistical run")
        ("lower-delta,p", typed<double>(&o.smc.lowerDelta), "lower probabilistic uncertainty")
        ("upper-delta,P", typed<double>(&o.smc.upperDelta), "upper probabilistic uncertainty")
        ("alpha,a", typed<double>(&o.smc.alpha), "probability of false negatives")
        ("beta,B", typed<double>(&o.smc.beta), "probability of false positives")
        ("epsilon,E", typed<double>(&o.smc.epsilon), "probability uncertainty")
        ("u0,i", typed<double>(&o.smc.u0), "threshold u0 for comparing probabilities")
        ("u1,j", typed<double>(&o.smc.u1), "threshold u1 for comparing probabilities")
        ("histogram-bar-width,w", typed<double>(&o.smc.histogramBarWidth), "histogram bucket width (0 automatic)")
        ("discretization,D", typed<double>(&o.smc.discretization), "time step for hybrid systems")
        ("truncation-error", typed<double>(&o.smc.truncationError), "error bound of adaptive integration")
        ("truncation-time-error", typed<double>(&o.smc.truncationTimeError),
         "error bound of adaptive integration over time")
        ("sampling-time,F", typed<double>(&o.smc.samplingTime), "sampling period of simulation output")
        ("seed,r", typed<int64_t>(&o.seed), "seed of the random number generators");

    po::options_description kolu("KoLu");
    kolu.add_options()
        ("backwards-order", typed<int32_t>(), "backward search order: 0 breadth first, 1 depth first")
        ("priority-order", typed<int32_t>(), "search priority of the game solver (0 to 4)")
        ("strategy-store", typed<int32_t>(), "0 federations, 1 clock decision diagrams")
        ("generate-strategy", typed<int32_t>(), "-1 none, 0 some, 1 winning, 2 all winning")
        ("learning-method", typed<int32_t>(), "learning method (-1 to 5)")
        ("filter", unsigned_option(o.filter), "filter of learning runs (0 to 2)")
        ("good-runs", unsigned_option(o.goodRuns), "good runs per learning step")
        ("total-runs", unsigned_option(o.totalRuns), "runs attempted per learning step")
        ("runs-pr-state", unsigned_option(o.runsPrState), "good runs kept per discrete state")
        ("eval-runs", unsigned_option(o.evalRuns), "runs used to evaluate a strategy")
        ("max-iterations", unsigned_option(o.maxIterations), "iterations of the learning algorithm")
        ("max-imitation", unsigned_option(o.maxImitation), "iterations used for imitation")
        ("reset-no-better", unsigned_option(o.resetNoBetter), "iterations without improvement before a reset")
        ("max-reset-learning", unsigned_option(o.maxResetLearning), "resets of the learning algorithm")
        ("qlearning-alpha", unsigned_option(o.qlearningAlpha), "n of the Q-learning rate 1/n")
        ("indifference-smoothing", unsigned_option(o.indifferenceSmoothing),
         "previous runs over which indifference is smoothed")
        ("random-search-limit", typed<double>(&o.randomSearchLimit), "share sampled fully at random")
        ("deterministic-search-limit", typed<double>(&o.deterministicSearchLimit),
         "share after which sampling is deterministic")
        ("split-upper-t", typed<double>(&o.splitUpperT), "upper limit of the t-measure")
        ("split-lower-t", typed<double>(&o.splitLowerT), "lower limit of the t-measure")
        ("split-ks", typed<double>(&o.splitKs), "critical value of the Kolmogorov-Smirnov test")
        ("split-filter-rate", typed<double>(&o.splitFilterRate), "rate of increase of the splitting filter")
        ("split-filter-val", typed<double>(&o.splitFilterVal), "critical value of the splitting filter")
        ("discount", typed<double>(&o.discount), "discount against infinite cycles")
        ("indifference-scale", typed<double>(&o.indifferenceScale), "multiplier of indifference");

    po::options_description output("Output");
    output.add_options()
        ("prefix,f", typed<std::string>(), "prefix of trace files")
        (",W", "accepted; no effect")
        ("post-symbolic,y", "display traces symbolically")
        ("pre-symbolic,Y", "display traces symbolically with pre- and post-stable states")
        ("nosummary,q", po::bool_switch(&o.nosummary), "no option summary")
        ("save-trace,X", typed<std::string>(&o.saveTrace), "file for the symbolic trace")
        ("simulation-format,O", typed<std::string>(), "std or csv")
        ("save-document,x", typed<std::string>(&o.saveDocument), "file to save the document in")
        ("fmu,G", typed<std::string>(&o.fmu), "location of a generated FMU");

    po::options_description misc("Miscellaneous");
    misc.add_options()
        ("silence-progress,s", po::bool_switch(&o.silenceProgress), "no progress reports")
        ("summary,u", po::bool_switch(&o.summary), "verification summary at the end")
        ("test-alpha", typed<double>(&o.testAlpha), "level of significance of test mode (0 to 0.5)");

    po::options_description hidden("Hidden");
    hidden.add_options()
        ("convex-hull,A", "convex-hull state representation")
        ("disable-memory-reduction,C", "DBM state representation")
        ("bit-state-hashing,Z", "bit-state hashing state representation")
        (",b", "breadth-first search")
        (",d", "depth-first search");

    po::options_description all("All");
    all.add(general).add(randomized).add(smc).add(kolu).add(output).add(misc).add(hidden);
    return all;
}

namespace
{
bool given(const po::variables_map& map, const char* name)
{
    auto it = map.find(name);
    return it != map.end() && !it->second.defaulted();
}

template <typename T>
bool value_of(const po::variables_map& map, const char* name, T& out)
{
    if (!given(map, name))
        return false;
    out = map[name].as<T>();
    return true;
}

// A read integer option limited to [low, high]; answers whether it was given.
bool ranged(const po::variables_map& map, const char* name, int32_t low, int32_t high, const char* what,
            int32_t& out)
{
    int32_t value = 0;
    if (!value_of(map, name, value))
        return false;
    if (value < low || value > high)
        throw OptionsException::invalidValue(std::to_string(value), what);
    out = value;
    return true;
}

std::string double_text(double value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// A read double option rounded to the nearest integer, a count: a value that
// rounds below 0 is refused (the engines take these counts as unsigned, where
// -1 would become a count of four billion), and so is a value that no 32-bit
// integer can hold (a NaN, an infinity, a huge number), rather than converted
// with undefined results.
bool rounded_count(const po::variables_map& map, const char* name, const char* what, int32_t& out)
{
    double value = 0;
    if (!value_of(map, name, value))
        return false;
    double r = std::round(value);
    if (!(r >= 0 && r <= std::numeric_limits<int32_t>::max()))
        throw OptionsException::invalidValue(double_text(value), what);
    out = static_cast<int32_t>(r);
    return true;
}

void clamp(double& value, double low, double high) { value = std::clamp(value, low, high); }
}  // namespace

void applyOptions(const po::variables_map& map, VerificationOptions& o)
{
    // The library reads "nan" into a double; no option means anything by it, and
    // it would pass every clamp unchanged, so it is refused here.
    const std::pair<const char*, double*> doubles[] = {
        {"lower-delta", &o.smc.lowerDelta},
        {"upper-delta", &o.smc.upperDelta},
        {"alpha", &o.smc.alpha},
        {"beta", &o.smc.beta},
        {"epsilon", &o.smc.epsilon},
        {"u0", &o.smc.u0},
        {"u1", &o.smc.u1},
        {"histogram-bar-width", &o.smc.histogramBarWidth},
        {"discretization", &o.smc.discretization},
        {"truncation-error", &o.smc.truncationError},
        {"truncation-time-error", &o.smc.truncationTimeError},
        {"sampling-time", &o.smc.samplingTime},
        {"random-search-limit", &o.randomSearchLimit},
        {"deterministic-search-limit", &o.deterministicSearchLimit},
        {"split-upper-t", &o.splitUpperT},
        {"split-lower-t", &o.splitLowerT},
        {"split-ks", &o.splitKs},
        {"split-filter-rate", &o.splitFilterRate},
        {"split-filter-val", &o.splitFilterVal},
        {"discount", &o.discount},
        {"indifference-scale", &o.indifferenceScale},
        {"test-alpha", &o.testAlpha},
    };
    for (const auto& [name, field] : doubles)
        if (std::isnan(*field))
            throw OptionsException::invalidValue("nan", std::string("--") + name);

    // 1. Clamps of the stored doubles.
    const double largest = std::numeric_limits<double>::max();
    clamp(o.smc.discretization, 0, largest);
    clamp(o.smc.lowerDelta, 0, 1);
    clamp(o.smc.upperDelta, 0, 1);
    clamp(o.smc.alpha, 0, 1);
    clamp(o.smc.beta, 0, 1);
    clamp(o.smc.epsilon, 0, 1);
    clamp(o.randomSearchLimit, 0, 1);
    clamp(o.deterministicSearchLimit, o.randomSearchLimit, 1);
    if (o.qlearningAlpha == 0)
        o.qlearningAlpha = 1;
    clamp(o.splitUpperT, 1, largest);
    clamp(o.splitLowerT, 0, 1);
    clamp(o.splitKs, 0, 1);
    clamp(o.splitFilterRate, 0, 1);
    clamp(o.splitFilterVal, 0, 1);
    clamp(o.discount, 0, 1);
    clamp(o.indifferenceScale, 0, 1);

    // 2. General and output settings.
    int32_t value = 0;
    if (value_of(map, "query-index", value)) {
        if (value < 0)
            throw OptionsException::invalidValue(std::to_string(value), "query-index");
        o.queryIndex = value;
    }
    if (o.hashtableSize < 5 || o.hashtableSize > 32)
        throw OptionsException::invalidValue(std::to_string(o.hashtableSize), "hash table size");
    if (ranged(map, "statespace-consumption", 0, 3, "state-space optimization", value))
        o.statespaceConsumption = static_cast<uint8_t>(value);
    if (given(map, "save-trace"))
        o.saveTraceGiven = true;
    if (given(map, "seed"))
        o.seedGiven = true;
    if (value_of(map, "prefix", o.prefix)) {
        o.prefixGiven = true;
        o.symbolicTrace = true;
    }
    if (ranged(map, "diagnostic", -1, 2, "diagnostic", value)) {
        switch (value) {
        case -1: o.traceKind = 0; break;
        case 0: o.traceKind = 1; break;
        case 1:
            o.traceKind = 2;
            o.optimality = 3;
            break;
        default:
            o.traceKind = 2;
            o.optimality = 1;
            break;
        }
    }
    rounded_count(map, "resolution", "resolution", o.smc.resolution);
    rounded_count(map, "histogram-bar-count", "histogram bar count", o.smc.histogramBarCount);

    // 3. State representation: the explicit option wins over the three flags;
    // values outside 0 to 3 are ignored.
    if (value_of(map, "state-representation", value)) {
        if (value >= 0 && value <= 3)
            o.stateRepresentation = value;
    } else if (given(map, "disable-memory-reduction")) {
        o.stateRepresentation = 0;
    } else if (given(map, "bit-state-hashing")) {
        o.stateRepresentation = 2;
    } else if (given(map, "convex-hull")) {
        o.stateRepresentation = 3;
    }

    // 4.
    if (ranged(map, "exploration", 0, 1, "exploration", value))
        o.exploration = static_cast<uint8_t>(value);
    ranged(map, "rand-heur", 0, 4, "randomized heuristic", o.randHeur);
    if (ranged(map, "discrete-representation", 0, 1, "discrete representation", value))
        o.discreteStorage = value == 0 ? 1 : 0;
    if (ranged(map, "extrapolation", 0, 4, "extrapolation", value))
        o.extrapolation = static_cast<uint8_t>(value);

    // 5.
    if (o.reuseStatespace && o.stateRepresentation == 2)
        throw OptionsException("Cannot optimize time consumption when bit-state hashing is used.");

    // 6. Search order: -b, then -d, then the option.
    if (given(map, "-b"))
        o.searchOrder = 0;
    else if (given(map, "-d"))
        o.searchOrder = 1;
    else if (ranged(map, "search-order", 0, 4, "search order", value))
        o.searchOrder = static_cast<uint8_t>(value);

    // 7.
    value_of(map, "probability-log", o.smc.probabilityLog);
    ranged(map, "learning-method", -1, 5, "learning method", o.learningMethod);
    if (given(map, "post-symbolic")) {
        o.symbolicTrace = true;
        o.preStable = false;
    }
    if (given(map, "pre-symbolic")) {
        o.symbolicTrace = true;
        o.preStable = true;
    }
    if (ranged(map, "backwards-order", 0, 1, "backward order", value))
        o.backwardsOrder = static_cast<uint8_t>(value);
    if (ranged(map, "generate-strategy", -1, 2, "strategy type", value))
        o.generateStrategy = static_cast<int8_t>(value);
    if (ranged(map, "priority-order", 0, 4, "KOLU search priority", value))
        o.priorityOrder = static_cast<uint8_t>(value);

    // 8.
    if (o.filter > 2)
        throw OptionsException::invalidValue(std::to_string(o.filter), "--filter");
    std::string format;
    if (value_of(map, "simulation-format", format)) {
        std::string_view head = std::string_view(format).substr(0, 3);
        if (head == "std")
            o.simulationFormat = 0;
        else if (head == "csv")
            o.simulationFormat = 1;
        else  // refused like every other bad value: the server keeps running
            throw OptionsException("Could not recognize the output format: " + format);
    }
    if (ranged(map, "strategy-store", 0, 1, "--strategy-store", value))
        o.strategyStore = static_cast<uint8_t>(value);

    // 9.
    if (o.optimality != 0 && o.reuseStatespace)
        std::cerr << "Cannot reuse state space when trace length optimisation is used." << std::endl;

    // 10.
    if (!(o.testAlpha >= 0 && o.testAlpha <= 0.5))
        throw OptionsException::invalidValue(std::to_string(o.testAlpha), "--test-alpha");
}

namespace
{
std::string option_message(const std::string& name, const char* rest) { return "option '" + name + "' " + rest; }

std::string syntax_message(po::invalid_syntax::kind_t kind, const std::string& name)
{
    switch (kind) {
    case po::invalid_syntax::long_not_allowed: return "the unabbreviated option '" + name + "' is not valid";
    case po::invalid_syntax::long_adjacent_not_allowed:
        return "the unabbreviated option '" + name + "' does not take any arguments";
    case po::invalid_syntax::short_adjacent_not_allowed:
        return "the abbreviated option '" + name + "' does not take any arguments";
    case po::invalid_syntax::empty_adjacent_parameter:
        return "the argument for option '" + name + "' should follow immediately after the equal sign";
    case po::invalid_syntax::missing_parameter: return "the required argument for option '" + name + "' is missing";
    case po::invalid_syntax::extra_parameter: return option_message(name, "does not take any arguments");
    default: return option_message(name, "has a malformed value");
    }
}

std::string validation_message(const po::validation_error& e, const std::string& name)
{
    const auto* refused = dynamic_cast<const refused_value*>(&e);
    const std::string argument = refused ? "the argument ('" + refused->value + "')" : "the argument";
    switch (e.kind()) {
    case po::validation_error::multiple_values_not_allowed: return option_message(name, "only takes a single argument");
    case po::validation_error::at_least_one_value_required:
        return option_message(name, "requires at least one argument");
    case po::validation_error::invalid_bool_value:
        return argument + " for option '" + name +
               "' is invalid. Valid choices are 'on|off', 'yes|no', '1|0' and 'true|false'";
    case po::validation_error::invalid_option_value: return argument + " for option '" + name + "' is invalid";
    default: return option_message(name, "is not valid");
    }
}

// The message of an error of the options library, written from its parts: the
// option's name as the library resolved it, the kind of error and, for a refused
// value, the value once and verbatim. The library's own text (what()) is never
// built, so no client text is substituted into anything.
std::string library_message(const po::error_with_option_name& e)
{
    const std::string name = e.get_option_name();
    if (const auto* v = dynamic_cast<const po::validation_error*>(&e))
        return validation_message(*v, name);
    if (const auto* s = dynamic_cast<const po::invalid_syntax*>(&e))
        return syntax_message(s->kind(), name);
    if (dynamic_cast<const po::multiple_occurrences*>(&e))
        return option_message(name, "cannot be specified more than once");
    if (dynamic_cast<const po::multiple_values*>(&e))
        return option_message(name, "only takes a single argument");
    if (const auto* a = dynamic_cast<const po::ambiguous_option*>(&e)) {
        std::vector<std::string> names = a->alternatives();
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string text = option_message(name, "is ambiguous");
        for (size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? " and matches '--" : (i + 1 == names.size() ? "' and '--" : "', '--")) + names[i];
        return names.empty() ? text : text + "'";
    }
    if (dynamic_cast<const po::unknown_option*>(&e))
        return "unrecognised option '" + name + "'";
    return option_message(name, "is not valid");
}
}  // namespace

void parseOptionString(VerificationOptions& options, const std::string& text)
{
    // Split and read in one pass each: the library's own reader is quadratic in the number
    // of tokens, and its splitting several times slower.
    const std::vector<std::string> tokens = splitOptionString(text);
    po::options_description all = describeAllOptions(options);
    po::variables_map map;
    try {
        po::store(readOptionTokens(tokens, all), map);
        po::notify(map);
    } catch (const po::error_with_option_name& e) {
        throw OptionsException(library_message(e));
    }
    applyOptions(map, options);
}

namespace
{
struct choice_t
{
    const char* value;
    const char* display;
};

void write_choice_option(std::ostream& out, const char* name, const char* display, long long d, long long v,
                         std::initializer_list<choice_t> choices)
{
    out << "<option name='" << name << "' type='choice' default='" << d << "' value='" << v << "' display='"
        << display << "'>";
    for (const choice_t& c : choices)
        out << "<choice name='" << c.value << "' display='" << c.display << "'/>";
    out << "</option>";
}

template <typename T>
void write_integer_parameter(std::ostream& out, const char* name, const char* display, const char* min,
                             const char* max, T d, T v)
{
    out << "<parameter name='" << name << "' display='" << display << "' type='integer' rangemin='" << min
        << "' rangemax='" << max << "' default='" << d << "' value='" << v << "'/>";
}

void write_decimal_parameter(std::ostream& out, const char* name, const char* display, const char* min,
                             const char* max, double d, double v)
{
    out << "<parameter name='" << name << "' display='" << display << "' type='decimal' rangemin='" << min
        << "' rangemax='" << max << "' default='" << d << "' value='" << v << "' fracmin='1' fracmax='9'/>";
}

// 8-bit fields are shown as signed numbers.
long long signed8(uint8_t value) { return static_cast<int8_t>(value); }
long long signed8(int8_t value) { return value; }

int diagnostic_of(const VerificationOptions& o)
{
    if (o.traceKind == 0)
        return -1;
    if (o.traceKind == 1)
        return 0;
    return o.optimality == 3 ? 1 : 2;
}
}  // namespace

void writeOptionSchema(std::ostream& out, const VerificationOptions& D, const VerificationOptions& V)
{
    // Doubles in the default stream format (six significant digits); the caller's
    // stream settings play no part.
    std::ostringstream s;
    s << "<?xml version='1.0' encoding='UTF-8'?><server>";
    write_choice_option(s, "--search-order", "m_option_searchOrder", signed8(D.searchOrder), signed8(V.searchOrder),
                        {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"},
                         {"2", "m_option_randomDepthFirst"}});
    write_choice_option(s, "--exploration", "m_option_exploration", signed8(V.exploration), signed8(V.exploration),
                        {{"0", "m_option_exhaustive"}, {"1", "m_option_randomized"}});
    write_choice_option(s, "--statespace-consumption", "m_option_reduction", signed8(D.statespaceConsumption),
                        signed8(V.statespaceConsumption),
                        {{"0", "m_option_none"}, {"1", "m_option_conservative"}, {"2", "m_option_aggressive"},
                         {"3", "m_option_extreme"}});
    write_choice_option(s, "--state-representation", "m_option_representation", D.stateRepresentation,
                        V.stateRepresentation,
                        {{"0", "m_option_DBM"}, {"1", "m_option_compact"}, {"2", "m_option_underApproximation"},
                         {"3", "m_option_overApproximation"}});
    write_choice_option(s, "--diagnostic", "m_option_trace", diagnostic_of(D), diagnostic_of(V),
                        {{"-1", "m_option_none"}, {"0", "m_option_some"}, {"1", "m_option_shortest"},
                         {"2", "m_option_fastest"}});
    write_choice_option(s, "--backwards-order", "m_option_kolu_backwardSearchOrder", signed8(D.backwardsOrder),
                        signed8(V.backwardsOrder), {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"}});
    write_choice_option(s, "--priority-order", "m_option_kolu_searchPriority", signed8(D.priorityOrder),
                        signed8(V.priorityOrder),
                        {{"0", "m_option_automatic"}, {"1", "m_option_kolu_mixed"}, {"2", "m_option_kolu_forwardFirst"},
                         {"3", "m_option_kolu_backwardFirst"}, {"4", "m_option_kolu_alternate"}});
    write_choice_option(s, "--generate-strategy", "m_option_strategy", signed8(D.generateStrategy),
                        signed8(V.generateStrategy),
                        {{"-1", "m_option_none"}, {"0", "m_option_some_strategy"}, {"1", "m_option_winning"},
                         {"2", "m_option_all_winning"}});
    write_choice_option(s, "--extrapolation", "m_option_extrapolation", signed8(D.extrapolation),
                        signed8(V.extrapolation),
                        {{"0", "m_option_automatic"}, {"1", "m_option_none"}, {"2", "m_option_difference"},
                         {"3", "m_option_local"}, {"4", "m_option_lowerUpper"}});
    write_choice_option(s, "--hashtable-size", "m_option_hashSize", D.hashtableSize, V.hashtableSize,
                        {{"25", "4MB"}, {"27", "16MB"}, {"29", "64MB"}, {"31", "256MB"}, {"32", "512MB"}});
    write_choice_option(s, "--filter", "m_option_learnFilter", static_cast<long long>(D.filter),
                        static_cast<long long>(V.filter),
                        {{"2", "m_option_globalFilter"}, {"0", "m_option_localFilter"}, {"1", "m_option_sweepFilter"}});
    write_choice_option(s, "--learning-method", "m_option_learnMethod", D.learningMethod, V.learningMethod,
                        {{"-1", "m_option_externalLearningMethod"}, {"0", "m_option_coVarianceLearnMethod"},
                         {"1", "m_option_splittingLearnMethod"}, {"2", "m_option_regressionLearnMethod"},
                         {"3", "m_option_naiveLearnMethod"}, {"4", "m_option_QLearnMethod"},
                         {"5", "m_option_graphLearnMethod"}});

    s << "<option name='learning' type='parameterset' display='m_option_learning'>";
    write_integer_parameter(s, "--good-runs", "m_option_successful_runs", "1", "1000000", D.goodRuns, V.goodRuns);
    write_integer_parameter(s, "--total-runs", "m_option_max_runs", "1", "1000000", D.totalRuns, V.totalRuns);
    write_integer_parameter(s, "--runs-pr-state", "m_option_good_runs", "1", "1000000", D.runsPrState, V.runsPrState);
    write_integer_parameter(s, "--eval-runs", "m_option_evaluate_runs", "1", "1000000", D.evalRuns, V.evalRuns);
    write_integer_parameter(s, "--max-iterations", "m_option_max_iterations", "1", "1000000", D.maxIterations,
                            V.maxIterations);
    write_integer_parameter(s, "--max-imitation", "m_option_imitation_iterations", "1", "1000000", D.maxImitation,
                            V.maxImitation);
    write_integer_parameter(s, "--reset-no-better", "m_option_reset_no_better", "1", "1000000", D.resetNoBetter,
                            V.resetNoBetter);
    write_integer_parameter(s, "--max-reset-learning", "m_option_max_reset_learning", "1", "1000000",
                            D.maxResetLearning, V.maxResetLearning);
    write_integer_parameter(s, "--qlearning-alpha", "m_option_q_learning_rate", "1", "1000000", D.qlearningAlpha,
                            V.qlearningAlpha);
    write_decimal_parameter(s, "--split-upper-t", "m_option_learning_upper_t", "1", "1000000", D.splitUpperT,
                            V.splitUpperT);
    write_decimal_parameter(s, "--split-lower-t", "m_option_learning_lower_t", "0", "1", D.splitLowerT, V.splitLowerT);
    write_decimal_parameter(s, "--split-ks", "m_option_learning_ks_val", "1e-99", "1", D.splitKs, V.splitKs);
    write_decimal_parameter(s, "--split-filter-rate", "m_option_filter_rate", "1e-99", "1", D.splitFilterRate,
                            V.splitFilterRate);
    write_decimal_parameter(s, "--split-filter-val", "m_option_filter_val", "1e-99", "1", D.splitFilterVal,
                            V.splitFilterVal);
    write_decimal_parameter(s, "--discount", "m_option_discount", "1e-99", "1", D.discount, V.discount);
    write_decimal_parameter(s, "--random-search-limit", "m_option_randlim", "0", "1", D.randomSearchLimit,
                            V.randomSearchLimit);
    write_decimal_parameter(s, "--deterministic-search-limit", "m_option_detlim", "0", "1",
                            D.deterministicSearchLimit, V.deterministicSearchLimit);
    write_decimal_parameter(s, "--indifference-scale", "m_option_indefference", "0", "1", D.indifferenceScale,
                            V.indifferenceScale);
    write_integer_parameter(s, "--indifference-smoothing", "m_option_indef_smoothing", "1", "2000000000",
                            D.indifferenceSmoothing, V.indifferenceSmoothing);
    s << "</option>";

    s << "<option name='statistical' type='parameterset' display='m_option_statistical'>";
    write_decimal_parameter(s, "--lower-delta", "m_option_delta_minus", "1e-99", "1", D.smc.lowerDelta, V.smc.lowerDelta);
    write_decimal_parameter(s, "--upper-delta", "m_option_delta_plus", "1e-99", "1", D.smc.upperDelta, V.smc.upperDelta);
    write_decimal_parameter(s, "--alpha", "m_option_alpha", "1e-99", "1", D.smc.alpha, V.smc.alpha);
    write_decimal_parameter(s, "--beta", "m_option_beta", "1e-99", "1", D.smc.beta, V.smc.beta);
    write_decimal_parameter(s, "--epsilon", "m_option_epsilon", "1e-99", "1", D.smc.epsilon, V.smc.epsilon);
    write_decimal_parameter(s, "--u0", "m_option_u0", "1e-99", "1e99", D.smc.u0, V.smc.u0);
    write_decimal_parameter(s, "--u1", "m_option_u1", "1e-99", "1e99", D.smc.u1, V.smc.u1);
    write_decimal_parameter(s, "--histogram-bar-width", "m_option_bucket_width", "0", "1e9", D.smc.histogramBarWidth,
                            V.smc.histogramBarWidth);
    write_integer_parameter(s, "--histogram-bar-count", "m_option_bucket_count", "0", "2000", D.smc.histogramBarCount,
                            V.smc.histogramBarCount);
    write_integer_parameter(s, "--resolution", "m_option_resolution", "256", "20000", D.smc.resolution, V.smc.resolution);
    write_decimal_parameter(s, "--discretization", "m_option_dt", "1e-10", "1e6", D.smc.discretization, V.smc.discretization);
    write_decimal_parameter(s, "--truncation-error", "m_option_trunc_error", "0", "1e6", D.smc.truncationError,
                            V.smc.truncationError);
    write_decimal_parameter(s, "--truncation-time-error", "m_option_trunc_time_error", "0", "1e6",
                            D.smc.truncationTimeError, V.smc.truncationTimeError);
    s << "</option>";

    s << "<option name='randomized' type='parameterset' display='m_option_randomized_param'>";
    s << "<parameter name='--rand-heur' type='choice' default='" << V.randHeur << "' value='" << V.randHeur
      << "' display='m_option_rand_heur'>"
      << "<choice name='0' display='m_option_RET'/><choice name='1' display='m_option_RLC'/>"
      << "<choice name='2' display='m_option_RLC_A'/><choice name='3' display='m_option_tokenized'/>"
      << "<choice name='4' display='m_option_semantic'/></parameter>";
    write_integer_parameter(s, "--rdepth", "m_option_rand_depth", "1", "2000000000", D.rdepth, V.rdepth);
    write_integer_parameter(s, "--rtimeout", "m_option_rand_timeout", "1", "2000000000", D.rtimeout, V.rtimeout);
    s << "</option>";

    s << "</server>";
    out << s.str();
}
