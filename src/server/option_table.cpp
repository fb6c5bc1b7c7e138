/*
 * Builds one table that ties options to the fields they set in a VerificationOptions record, and
 * answers questions from its rows. make_table() writes a row as a chain of Row calls: first how
 * the value is read, then how it is applied, shown and offered in the schema. The apply functions
 * look into the parsed map or the record, check or convert the value and write it to the record,
 * throwing OptionsException on a refused one. The order of the rows matters, since some of them
 * read fields that earlier rows have settled. optionTable() builds the table on first use; looking
 * up an option, showing its value and deciding on a recompilation go through its rows.
 */
#include "server/option_table.h"

#include "server/option_parser.h"

#include <boost/program_options/variables_map.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace po = boost::program_options;

namespace
{
using Map = po::variables_map;

// Calls fn with the field the option names in the record; nothing for an option without one.
template <typename Fn>
void with_field(const OptionField& field, VerificationOptions& record, Fn&& fn)
{
    // fn receives a reference to the field itself, so what it assigns lands in the record. It is
    // instantiated for every field type the variant can hold, which is why callers test the type
    // with if constexpr before doing anything type-specific.
    std::visit(
        [&](auto access) {
            // The test must be made at compile time: std::monostate cannot be called, so a plain
            // if would not compile for that alternative.
            if constexpr (!std::is_same_v<decltype(access), std::monostate>)
                fn(access(record));
        },
        field);
}

// An entry that is in the map merely because the option has a default value counts as not given.
// The application functions rely on this to leave the record alone unless the user named the
// option.
bool given(const Map& map, const std::string& key)
{
    auto it = map.find(key);
    return it != map.end() && !it->second.defaulted();
}

// Writes out only when the option was given, so a caller may pass the record's field directly and
// keep its old value otherwise. The requested type must be exactly the one the parser stored:
// as<>() does not convert, it throws on a mismatch, for example when an int32_t is asked of a
// stored double.
template <typename T>
bool value_of(const Map& map, const std::string& key, T& out)
{
    if (!given(map, key))
        return false;
    out = map[key].as<T>();
    return true;
}

// Default stream formatting gives six significant digits and switches to an exponent, so a refused
// 1e300 reads "1e+300" in the message, where std::to_string would write out some three hundred
// digits.
std::string double_text(double value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

// The read integer option limited to [low, high], refused naming `what` outside it; answers
// whether it was given.
bool ranged(const Map& map, const std::string& key, int32_t low, int32_t high, const char* what, int32_t& out)
{
    // The value goes through a local variable and reaches out only after the check, so a refused
    // value leaves the caller's variable as it was.
    int32_t value = 0;
    if (!value_of(map, key, value))
        return false;
    // Both limits are themselves accepted: with low -1 and high 2, the values -1 and 2 pass while
    // -2 and 3 throw.
    if (value < low || value > high)
        throw OptionsException::invalidValue(std::to_string(value), what);
    out = value;
    return true;
}

// Upper limit for clamped() where just the lower one matters. An infinite value is brought down to
// this largest finite double.
constexpr double largest = std::numeric_limits<double>::max();

// One row of the table as it is written: the option's names, group and help text, then what
// the builders below add.
class Row
{
public:
    Row(const char* names, OptionGroup group, const char* help)
    {
        s.names = names;
        s.group = group;
        s.help = help;
        // The key is the name under which the parsed map files the value. "alpha,a" gives "alpha",
        // and "truncation-error", having no comma, is taken whole. A name with a short form alone,
        // such as ",b", has an empty long part and gives "-b", the form that apply_search_order()
        // looks up.
        const std::string_view all = names;
        const std::string_view longName = all.substr(0, all.find(','));
        s.key = longName.empty() ? std::string("-") + std::string(all.substr(all.find(',') + 1)) : std::string(longName);
    }

    /** A rule between options, applied at its place in the table. */
    explicit Row(void (*rule)(const Map&, VerificationOptions&)) { s.apply = rule; }

    // How the value is read.
    Row&& stored(OptionField field) &&
    {
        // This and the other reading builders set the field that the application builders copy, so
        // they come first in a chain. Each builder works on a temporary Row and hands it on by
        // std::move, which lets the calls be strung together.
        s.reading = OptionReading::stored;
        s.field = field;
        return std::move(*this);
    }
    Row&& read(OptionReadType type, OptionField field = {}) &&
    {
        // Unlike stored(), this comes with a separate application that takes the value from the
        // map, so that it can be checked or translated before it touches the field. Without a
        // field, as for random-semantics, there is nothing to show or compare.
        s.reading = OptionReading::read;
        s.readType = type;
        s.field = field;
        return std::move(*this);
    }
    Row&& onSwitch(OptionFieldOf<bool> field) &&
    {
        // The parameter type admits accessors of bool fields alone, so naming a field of another
        // type is a compile error.
        s.reading = OptionReading::onSwitch;
        s.field = field;
        return std::move(*this);
    }
    Row&& flag(OptionField field = {}) &&
    {
        // The field named here is the one differs() compares. Several flags may share it: the
        // three state representation flags all name stateRepresentation, which the row of
        // --state-representation sets on their behalf.
        s.reading = OptionReading::flag;
        s.field = field;
        return std::move(*this);
    }

    // How the value is applied.
    /** The stored value is moved into [low, high]. */
    Row&& clamped(double low, double high) &&
    {
        // Copied into the lambda by value, because the Row is a temporary that is gone when the
        // lambda runs. The copy is taken now, so a field set later in the chain would not be seen
        // and the clamp would do nothing.
        const OptionField field = s.field;
        // A row has a single apply function. Calling a second application builder, or applied(),
        // on the same row replaces the first instead of adding to it.
        s.apply = [field, low, high](const Map&, VerificationOptions& o) {
            with_field(field, o, [&](auto& v) {
                // Fields of other types pass through unchanged. The test is also needed to
                // compile, since std::clamp wants the value and both limits in one type.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>)
                    v = std::clamp(v, low, high);
            });
        };
        return std::move(*this);
    }
    /** The stored value, given or not, must lie in [low, high]: else refused naming `what`. */
    Row&& within(double low, double high, const char* what) &&
    {
        // Works on the record and ignores the map, so a default value is checked just like a given
        // one. The reader must therefore have stored the value before this runs.
        const OptionField field = s.field;
        s.apply = [field, low, high, what](const Map&, VerificationOptions& o) {
            with_field(field, o, [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Keeps the body from being instantiated for text fields, for which neither the
                // cast to double nor std::to_string exists.
                if constexpr (std::is_arithmetic_v<T>) {
                    // Written as a negated "inside" test so that a NaN, which fails every
                    // comparison, is refused too. Comparing as double loses nothing for 32-bit
                    // integers. For the limits 0 and 0.5, 0.5 passes and 0.75 is refused, reported
                    // as "0.750000".
                    if (!(static_cast<double>(v) >= low && static_cast<double>(v) <= high))
                        throw OptionsException::invalidValue(std::to_string(v), what);
                }
            });
        };
        return std::move(*this);
    }
    /** The read integer, when given, must lie in [low, high] (else refused naming `what`)
     * and is stored in the field. */
    Row&& chosen(int32_t low, int32_t high, const char* what) &&
    {
        const OptionField field = s.field;
        // The key is copied for the same reason as the field: the lambda outlives this Row.
        const std::string key = s.key;
        s.apply = [field, key, low, high, what](const Map& map, VerificationOptions& o) {
            int32_t value = 0;
            // The range check comes before the narrowing cast below, so the limits in the table
            // have to fit the field's type. When the option is not given, the field keeps what it
            // had.
            if (ranged(map, key, low, high, what, value))
                with_field(field, o, [&](auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    // A negative choice such as -1 for the learning method may end up in a
                    // one-byte field. If that field is unsigned it holds 255, which valueText()
                    // turns back into -1.
                    if constexpr (std::is_integral_v<T>)
                        v = static_cast<T>(value);
                });
        };
        return std::move(*this);
    }
    /** The read double, when given, is rounded to the nearest integer, a count: a value that
     * rounds below 0 is refused (the engines take these counts as unsigned, where -1 would
     * become a count of four billion), and so is a value that no 32-bit integer can hold (a
     * NaN, an infinity, a huge number), rather than converted with undefined results. */
    Row&& counted(const char* what) &&
    {
        const OptionField field = s.field;
        const std::string key = s.key;
        s.apply = [field, key, what](const Map& map, VerificationOptions& o) {
            double value = 0;
            if (!value_of(map, key, value))
                return;
            // std::round takes halves away from zero: 2.5 becomes 3 and -0.5 becomes -1, which is
            // refused, while -0.4 becomes a negative zero that passes the test and is stored as 0.
            const double r = std::round(value);
            // The test is made on the rounded value, before the cast: 2147483647.4 rounds down to
            // the largest int32_t and is accepted, 2147483647.5 rounds up past it and is refused.
            // The message shows the value as it was read, not the rounded one.
            if (!(r >= 0 && r <= std::numeric_limits<int32_t>::max()))
                throw OptionsException::invalidValue(double_text(value), what);
            with_field(field, o, [&](auto& v) {
                // Exactly int32_t, not any integer type: a field of another type given to
                // counted() would compile and stay unset.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int32_t>)
                    v = static_cast<int32_t>(r);
            });
        };
        return std::move(*this);
    }
    /** The read text, when given, is stored in the field. */
    Row&& kept() &&
    {
        const OptionField field = s.field;
        const std::string key = s.key;
        s.apply = [field, key](const Map& map, VerificationOptions& o) {
            with_field(field, o, [&](auto& v) {
                // value_of() gets the field itself as its output, so the text already in the
                // record stays when the option is absent.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    value_of(map, key, v);
            });
        };
        return std::move(*this);
    }
    /** When the option is given, the marker is set. */
    Row&& marks(OptionFieldOf<bool> marker) &&
    {
        const std::string key = s.key;
        // The marker tells a value the user gave from a default that happens to be equal. The
        // value itself is not handled here; the rows that use this read it with stored(). The
        // marker is set but not cleared when the option is absent.
        s.apply = [key, marker](const Map& map, VerificationOptions& o) {
            if (given(map, key))
                marker(o) = true;
        };
        return std::move(*this);
    }
    /** Its own application, given the map key. */
    Row&& applied(void (*fn)(const Map&, const std::string& key, VerificationOptions&)) &&
    {
        const std::string key = s.key;
        // The key is bound here, so the function needs no knowledge of the row's names. It is
        // called whether or not the option was given and has to test that itself, or work on the
        // record alone as apply_qlearning_alpha() does.
        s.apply = [fn, key](const Map& map, VerificationOptions& o) { fn(map, key, o); };
        return std::move(*this);
    }
    Row&& shown(std::string (*fn)(const VerificationOptions&)) &&
    {
        // Replaces the text valueText() would make from the field. A row needs it when the field
        // holds another coding than the option, as with discreteStorage, where option 0 is stored
        // as 1.
        s.shownAs = fn;
        return std::move(*this);
    }

    Row&& recompiles(OptionRecompile when = OptionRecompile::always) &&
    {
        // Without an argument any change of the row's field asks for a recompilation. With
        // OptionRecompile::randomized a change counts just while randomized exploration is on;
        // optionsRecompile() makes that decision.
        s.recompile = when;
        return std::move(*this);
    }

    // The option schema.
    Row&& choices(const char* display, std::vector<OptionChoice> choices) &&
    {
        // Each choice pairs the option's value, as text, with its label. The list keeps the order
        // written in the table, which need not be numeric: the filter option puts 2 first. The
        // list has no part in checking a value.
        s.schema = SchemaForm::choice;
        s.display = display;
        s.choices = std::move(choices);
        return std::move(*this);
    }
    Row&& integers(const char* display, const char* min, const char* max) &&
    {
        // The limits are texts for the schema and are not consulted when a value is applied. The
        // resolution option offers 256 to 20000 here, while counted() accepts any count from 0 up.
        s.schema = SchemaForm::integer;
        s.display = display;
        s.rangeMin = min;
        s.rangeMax = max;
        return std::move(*this);
    }
    Row&& decimals(const char* display, const char* min, const char* max) &&
    {
        // Same as integers() but for decimal values. Since the limits are kept as text, "1e-99"
        // stays in the form written in the table.
        s.schema = SchemaForm::decimal;
        s.display = display;
        s.rangeMin = min;
        s.rangeMax = max;
        return std::move(*this);
    }
    /** The schema shows the current value as the default too. */
    Row&& currentAsDefault() &&
    {
        s.schemaDefaultIsCurrent = true;
        return std::move(*this);
    }

    // Lets a finished chain stand directly in the list of OptionRow in make_table(). It moves the
    // row out, so it can be applied to a temporary Row alone, whose contents are spent afterwards.
    operator OptionRow() && { return std::move(s); }

private:
    OptionRow s;
};

Row option(const char* names, OptionGroup group, const char* help) { return Row(names, group, help); }

// The applications of their own.

void apply_diagnostic(const Map& map, const std::string& key, VerificationOptions& o)
{
    // One option is spread over two fields. -1 and 0 set traceKind to 0 and 1 and leave optimality
    // as it is; 1 and 2 both set traceKind to 2 and differ in optimality, 3 for the shortest trace
    // and 1 for the fastest.
    int32_t value = 0;
    if (!ranged(map, key, -1, 2, "diagnostic", value))
        return;
    switch (value) {
    case -1: o.traceKind = 0; break;
    case 0: o.traceKind = 1; break;
    case 1:
        o.traceKind = 2;
        o.optimality = 3;
        break;
    // Reached by 2 alone, because ranged() has already refused everything outside -1 to 2.
    default:
        o.traceKind = 2;
        o.optimality = 1;
        break;
    }
}

// The inverse of apply_diagnostic(): traceKind 2 with optimality 3 reads "1", and with another
// optimality "2". A change to the coding must be made in both functions.
std::string show_diagnostic(const VerificationOptions& o)
{
    if (o.traceKind == 0)
        return "-1";
    if (o.traceKind == 1)
        return "0";
    return o.optimality == 3 ? "1" : "2";
}

// The explicit option wins over the three flags; values outside 0 to 3 are ignored.
void apply_state_representation(const Map& map, const std::string& key, VerificationOptions& o)
{
    // Once the explicit option is given the flags are not looked at, even if its value is ignored:
    // with the value 7 and --convex-hull together, the field keeps what it held before. Among the
    // flags the first one tested wins, so --disable-memory-reduction beats --bit-state-hashing.
    int32_t value = 0;
    if (value_of(map, key, value)) {
        if (value >= 0 && value <= 3)
            o.stateRepresentation = value;
    } else if (given(map, "disable-memory-reduction")) {
        o.stateRepresentation = 0;
    } else if (given(map, "bit-state-hashing")) {
        o.stateRepresentation = 2;
    } else if (given(map, "convex-hull")) {
        o.stateRepresentation = 3;
    }
}

void apply_discrete_representation(const Map& map, const std::string& key, VerificationOptions& o)
{
    int32_t value = 0;
    // The option and the field count in opposite directions: option 0, compressed, is stored as 1,
    // and option 1, raw, as 0. show_discrete_representation() turns it back.
    if (ranged(map, key, 0, 1, "discrete representation", value))
        o.discreteStorage = value == 0 ? 1 : 0;
}

std::string show_discrete_representation(const VerificationOptions& o) { return o.discreteStorage == 1 ? "0" : "1"; }

// -b, then -d, then the option.
void apply_search_order(const Map& map, const std::string& key, VerificationOptions& o)
{
    // The two flags have no long name, so their keys carry a dash. When either is given the option
    // is not read at all, and so not range-checked either. The limits 0 to 4 make the narrowing to
    // uint8_t lossless.
    int32_t value = 0;
    if (given(map, "-b"))
        o.searchOrder = 0;
    else if (given(map, "-d"))
        o.searchOrder = 1;
    else if (ranged(map, key, 0, 4, "search order", value))
        o.searchOrder = static_cast<uint8_t>(value);
}

void apply_prefix(const Map& map, const std::string& key, VerificationOptions& o)
{
    // The prefix is written straight into the record. Giving one also turns the symbolic trace on,
    // so no separate option is needed for that.
    if (value_of(map, key, o.prefix)) {
        o.prefixGiven = true;
        o.symbolicTrace = true;
    }
}

void apply_post_symbolic(const Map& map, const std::string& key, VerificationOptions& o)
{
    // preStable is cleared explicitly instead of being left alone, so this option also undoes a
    // value the record had before.
    if (given(map, key)) {
        o.symbolicTrace = true;
        o.preStable = false;
    }
}

void apply_pre_symbolic(const Map& map, const std::string& key, VerificationOptions& o)
{
    // Sets both fields itself and does not need --post-symbolic to be given as well.
    if (given(map, key)) {
        o.symbolicTrace = true;
        o.preStable = true;
    }
}

void apply_simulation_format(const Map& map, const std::string& key, VerificationOptions& o)
{
    std::string format;
    if (!value_of(map, key, format))
        return;
    // Three leading characters decide, so "csv" followed by more text is still taken as csv. A
    // shorter text is compared whole: "cs" or an empty value matches neither and is refused. The
    // view points into format, which must stay alive until the comparisons are done.
    const std::string_view head = std::string_view(format).substr(0, 3);
    if (head == "std")
        o.simulationFormat = 0;
    else if (head == "csv")
        o.simulationFormat = 1;
    else  // refused like every other bad value: the server keeps running
        throw OptionsException("Could not recognize the output format: " + format);
}

std::string show_simulation_format(const VerificationOptions& o) { return o.simulationFormat == 1 ? "csv" : "std"; }

// The lower limit is another option's field, so the row of random-search-limit has to come earlier
// and have clamped it to at most 1; a lower limit above the upper one is undefined behaviour in
// std::clamp. With a random limit of 0.6, a deterministic limit of 0.4 is raised to 0.6.
void apply_deterministic_search_limit(const Map&, const std::string&, VerificationOptions& o)
{
    // After the random-search limit, which it never goes below.
    o.deterministicSearchLimit = std::clamp(o.deterministicSearchLimit, o.randomSearchLimit, 1.0);
}

void apply_qlearning_alpha(const Map&, const std::string&, VerificationOptions& o)
{
    // The learning rate is 1/n with this value as n, so 0 would mean a division by zero; it is
    // turned into 1, a rate of 1.
    if (o.qlearningAlpha == 0)
        o.qlearningAlpha = 1;
}

void refuse_reuse_with_bit_state_hashing(const Map&, VerificationOptions& o)
{
    // Tests the settled record, not the map, so it holds however the two fields got their values,
    // for instance through the --bit-state-hashing flag. Its row therefore stands after those of
    // the state representation and of the reuse option.
    if (o.reuseStatespace && o.stateRepresentation == 2)
        throw OptionsException("Cannot optimize time consumption when bit-state hashing is used.");
}

void warn_reuse_with_trace_optimisation(const Map&, VerificationOptions& o)
{
    // Unlike the rule above this one just reports: it writes to the error stream, leaves both
    // fields as they are and lets the remaining rows be applied. It reads optimality, so it has to
    // follow the diagnostic option.
    if (o.optimality != 0 && o.reuseStatespace)
        std::cerr << "Cannot reuse state space when trace length optimisation is used." << std::endl;
}

// The unary plus turns the captureless lambda into a plain function pointer, and the auto& return
// type makes that pointer's type follow the field's. This is how OptionField picks its alternative
// without the table naming a type. The path may be nested, as in smc.alpha; a field type the
// variant does not know fails to compile.
#define FIELD(path) +[](VerificationOptions& o) -> auto& { return o.path; }

// A new option gets a reading builder first, then at most one application builder, then its
// display, recompilation and schema calls. Choice texts are written by hand and have to agree with
// the value: hash table size 25 means 2^25 bits, which is 4 MB, and 32 means 2^32 bits, or 512 MB.
std::vector<OptionRow> make_table()
{
    using G = OptionGroup;
    using T = OptionReadType;
    using R = OptionRecompile;
    // Think of the dependencies before moving a row. The random-search limit stands before the
    // deterministic one, the state representation and the reuse option before the rule that
    // refuses their combination, the diagnostic option before the rule that warns about reuse, and
    // --post-symbolic before --pre-symbolic.
    std::vector<OptionRow> rows = {
        // Doubles the reader stores, clamped where a value outside means nothing. A stored
        // double is refused as "nan" before anything else is applied, in this order.
        option("lower-delta,p", G::smc, "lower probabilistic uncertainty")
            .stored(FIELD(smc.lowerDelta)).clamped(0, 1).decimals("m_option_delta_minus", "1e-99", "1"),
        option("upper-delta,P", G::smc, "upper probabilistic uncertainty")
            .stored(FIELD(smc.upperDelta)).clamped(0, 1).decimals("m_option_delta_plus", "1e-99", "1"),
        option("alpha,a", G::smc, "probability of false negatives")
            .stored(FIELD(smc.alpha)).clamped(0, 1).decimals("m_option_alpha", "1e-99", "1"),
        option("beta,B", G::smc, "probability of false positives")
            .stored(FIELD(smc.beta)).clamped(0, 1).decimals("m_option_beta", "1e-99", "1"),
        option("epsilon,E", G::smc, "probability uncertainty")
            .stored(FIELD(smc.epsilon)).clamped(0, 1).decimals("m_option_epsilon", "1e-99", "1"),
        option("u0,i", G::smc, "threshold u0 for comparing probabilities")
            .stored(FIELD(smc.u0)).decimals("m_option_u0", "1e-99", "1e99"),
        option("u1,j", G::smc, "threshold u1 for comparing probabilities")
            .stored(FIELD(smc.u1)).decimals("m_option_u1", "1e-99", "1e99"),
        option("histogram-bar-width,w", G::smc, "histogram bucket width (0 automatic)")
            .stored(FIELD(smc.histogramBarWidth)).decimals("m_option_bucket_width", "0", "1e9"),
        option("discretization,D", G::smc, "time step for hybrid systems")
            .stored(FIELD(smc.discretization)).clamped(0, largest).decimals("m_option_dt", "1e-10", "1e6"),
        option("truncation-error", G::smc, "error bound of adaptive integration")
            .stored(FIELD(smc.truncationError)).decimals("m_option_trunc_error", "0", "1e6"),
        option("truncation-time-error", G::smc, "error bound of adaptive integration over time")
            .stored(FIELD(smc.truncationTimeError)).decimals("m_option_trunc_time_error", "0", "1e6"),
        option("sampling-time,F", G::smc, "sampling period of simulation output").stored(FIELD(smc.samplingTime)),
        option("random-search-limit", G::kolu, "share sampled fully at random")
            .stored(FIELD(randomSearchLimit)).clamped(0, 1).decimals("m_option_randlim", "0", "1"),
        option("deterministic-search-limit", G::kolu, "share after which sampling is deterministic")
            .stored(FIELD(deterministicSearchLimit)).applied(apply_deterministic_search_limit)
            .decimals("m_option_detlim", "0", "1"),
        option("split-upper-t", G::kolu, "upper limit of the t-measure")
            .stored(FIELD(splitUpperT)).clamped(1, largest).decimals("m_option_learning_upper_t", "1", "1000000"),
        option("split-lower-t", G::kolu, "lower limit of the t-measure")
            .stored(FIELD(splitLowerT)).clamped(0, 1).decimals("m_option_learning_lower_t", "0", "1"),
        option("split-ks", G::kolu, "critical value of the Kolmogorov-Smirnov test")
            .stored(FIELD(splitKs)).clamped(0, 1).decimals("m_option_learning_ks_val", "1e-99", "1"),
        option("split-filter-rate", G::kolu, "rate of increase of the splitting filter")
            .stored(FIELD(splitFilterRate)).clamped(0, 1).decimals("m_option_filter_rate", "1e-99", "1"),
        option("split-filter-val", G::kolu, "critical value of the splitting filter")
            .stored(FIELD(splitFilterVal)).clamped(0, 1).decimals("m_option_filter_val", "1e-99", "1"),
        option("discount", G::kolu, "discount against infinite cycles")
            .stored(FIELD(discount)).clamped(0, 1).decimals("m_option_discount", "1e-99", "1"),
        option("indifference-scale", G::kolu, "multiplier of indifference")
            .stored(FIELD(indifferenceScale)).clamped(0, 1).decimals("m_option_indefference", "0", "1"),
        option("qlearning-alpha", G::kolu, "n of the Q-learning rate 1/n")
            .stored(FIELD(qlearningAlpha)).applied(apply_qlearning_alpha)
            .integers("m_option_q_learning_rate", "1", "1000000"),

        // General and output settings.
        option("query-index", G::general, "index of the one query to verify (-1: all)")
            .read(T::integer, FIELD(queryIndex)).chosen(0, std::numeric_limits<int32_t>::max(), "query-index"),
        option("hashtable-size,H", G::general, "bit-state hash table of 2^n bits (5 to 32)")
            .stored(FIELD(hashtableSize)).within(5, 32, "hash table size").recompiles()
            .choices("m_option_hashSize", {{"25", "4MB"}, {"27", "16MB"}, {"29", "64MB"}, {"31", "256MB"}, {"32", "512MB"}}),
        option("statespace-consumption,S", G::general, "0 none, 1 conservative, 2 aggressive, 3 extreme")
            .read(T::integer, FIELD(statespaceConsumption)).chosen(0, 3, "state-space optimization").recompiles()
            .choices("m_option_reduction", {{"0", "m_option_none"}, {"1", "m_option_conservative"},
                                            {"2", "m_option_aggressive"}, {"3", "m_option_extreme"}}),
        option("save-trace,X", G::output, "file for the symbolic trace")
            .stored(FIELD(saveTrace)).marks(FIELD(saveTraceGiven)),
        option("seed,r", G::smc, "seed of the random number generators").stored(FIELD(seed)).marks(FIELD(seedGiven)),
        option("prefix,f", G::output, "prefix of trace files").read(T::text, FIELD(prefix)).applied(apply_prefix),
        // A change between the two optimal traces (1, 2) changes the optimality criterion only,
        // which the randomized checker takes without compiling anew.
        option("diagnostic,t", G::general, "-1 no trace, 0 some, 1 shortest, 2 fastest")
            .read(T::integer, FIELD(traceKind)).applied(apply_diagnostic).shown(show_diagnostic)
            .recompiles(R::randomized)
            .choices("m_option_trace", {{"-1", "m_option_none"}, {"0", "m_option_some"}, {"1", "m_option_shortest"},
                                        {"2", "m_option_fastest"}}),
        option("resolution,R", G::smc, "simulation resolution in points")
            .read(T::decimal, FIELD(smc.resolution)).counted("resolution")
            .integers("m_option_resolution", "256", "20000"),
        option("histogram-bar-count", G::smc, "number of histogram buckets (0 automatic)")
            .read(T::decimal, FIELD(smc.histogramBarCount)).counted("histogram bar count")
            .integers("m_option_bucket_count", "0", "2000"),

        // State representation: the option, else the first of the three flags given.
        option("state-representation", G::general, "0 DBM, 1 compact, 2 bit-state hashing, 3 convex hull")
            .read(T::integer, FIELD(stateRepresentation)).applied(apply_state_representation).recompiles()
            .choices("m_option_representation", {{"0", "m_option_DBM"}, {"1", "m_option_compact"},
                                                 {"2", "m_option_underApproximation"},
                                                 {"3", "m_option_overApproximation"}}),
        option("disable-memory-reduction,C", G::hidden, "DBM state representation")
            .flag(FIELD(stateRepresentation)).recompiles(),
        option("bit-state-hashing,Z", G::hidden, "bit-state hashing state representation")
            .flag(FIELD(stateRepresentation)).recompiles(),
        option("convex-hull,A", G::hidden, "convex-hull state representation")
            .flag(FIELD(stateRepresentation)).recompiles(),

        option("exploration", G::general, "0 exhaustive, 1 randomized")
            .read(T::integer, FIELD(exploration)).chosen(0, 1, "exploration").recompiles()
            .choices("m_option_exploration", {{"0", "m_option_exhaustive"}, {"1", "m_option_randomized"}})
            .currentAsDefault(),
        option("rand-heur", G::randomized, "heuristic of randomized exploration (0 to 4)")
            .read(T::integer, FIELD(randHeur)).chosen(0, 4, "randomized heuristic").recompiles(R::randomized)
            .choices("m_option_rand_heur", {{"0", "m_option_RET"}, {"1", "m_option_RLC"}, {"2", "m_option_RLC_A"},
                                            {"3", "m_option_tokenized"}, {"4", "m_option_semantic"}})
            .currentAsDefault(),
        option("discrete-representation", G::general, "0 compressed, 1 raw")
            .read(T::integer, FIELD(discreteStorage)).applied(apply_discrete_representation)
            .shown(show_discrete_representation).recompiles(),
        option("extrapolation,n", G::general, "0 automatic, 1 none, 2 difference, 3 local, 4 lower/upper")
            .read(T::integer, FIELD(extrapolation)).chosen(0, 4, "extrapolation").recompiles()
            .choices("m_option_extrapolation", {{"0", "m_option_automatic"}, {"1", "m_option_none"},
                                                {"2", "m_option_difference"}, {"3", "m_option_local"},
                                                {"4", "m_option_lowerUpper"}}),
        option("reuse-statespace,T", G::general, "reuse the state space across queries")
            .onSwitch(FIELD(reuseStatespace)).recompiles(),
        Row(refuse_reuse_with_bit_state_hashing),

        // Search order: -b, then -d, then the option.
        option("search-order,o", G::general,
               "0 breadth first, 1 depth first, 2 random depth first, 3 optimal first, 4 random optimal depth first")
            .read(T::integer, FIELD(searchOrder)).applied(apply_search_order)
            .choices("m_option_searchOrder", {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"},
                                              {"2", "m_option_randomDepthFirst"}}),
        option(",b", G::hidden, "breadth-first search").flag(FIELD(searchOrder)),
        option(",d", G::hidden, "depth-first search").flag(FIELD(searchOrder)),

        option("probability-log,L", G::smc, "file of one line per statistical run")
            .read(T::text, FIELD(smc.probabilityLog)).kept(),
        option("learning-method", G::kolu, "learning method (-1 to 5)")
            .read(T::integer, FIELD(learningMethod)).chosen(-1, 5, "learning method")
            .choices("m_option_learnMethod", {{"-1", "m_option_externalLearningMethod"},
                                              {"0", "m_option_coVarianceLearnMethod"},
                                              {"1", "m_option_splittingLearnMethod"},
                                              {"2", "m_option_regressionLearnMethod"},
                                              {"3", "m_option_naiveLearnMethod"}, {"4", "m_option_QLearnMethod"},
                                              {"5", "m_option_graphLearnMethod"}}),
        // In this order, so that with both the pre-stable display stays set.
        option("post-symbolic,y", G::output, "display traces symbolically").flag().applied(apply_post_symbolic),
        option("pre-symbolic,Y", G::output, "display traces symbolically with pre- and post-stable states")
            .flag().applied(apply_pre_symbolic),
        option("backwards-order", G::kolu, "backward search order: 0 breadth first, 1 depth first")
            .read(T::integer, FIELD(backwardsOrder)).chosen(0, 1, "backward order")
            .choices("m_option_kolu_backwardSearchOrder", {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"}}),
        option("generate-strategy", G::kolu, "-1 none, 0 some, 1 winning, 2 all winning")
            .read(T::integer, FIELD(generateStrategy)).chosen(-1, 2, "strategy type")
            .choices("m_option_strategy", {{"-1", "m_option_none"}, {"0", "m_option_some_strategy"},
                                           {"1", "m_option_winning"}, {"2", "m_option_all_winning"}}),
        option("priority-order", G::kolu, "search priority of the game solver (0 to 4)")
            .read(T::integer, FIELD(priorityOrder)).chosen(0, 4, "KOLU search priority")
            .choices("m_option_kolu_searchPriority", {{"0", "m_option_automatic"}, {"1", "m_option_kolu_mixed"},
                                                      {"2", "m_option_kolu_forwardFirst"},
                                                      {"3", "m_option_kolu_backwardFirst"},
                                                      {"4", "m_option_kolu_alternate"}}),
        option("filter", G::kolu, "filter of learning runs (0 to 2)")
            .stored(FIELD(filter)).within(0, 2, "--filter")
            .choices("m_option_learnFilter", {{"2", "m_option_globalFilter"}, {"0", "m_option_localFilter"},
                                              {"1", "m_option_sweepFilter"}}),
        option("simulation-format,O", G::output, "std or csv")
            .read(T::text, FIELD(simulationFormat)).applied(apply_simulation_format).shown(show_simulation_format),
        option("strategy-store", G::kolu, "0 federations, 1 clock decision diagrams")
            .read(T::integer, FIELD(strategyStore)).chosen(0, 1, "--strategy-store").recompiles(),
        Row(warn_reuse_with_trace_optimisation),
        option("test-alpha", G::misc, "level of significance of test mode (0 to 0.5)")
            .stored(FIELD(testAlpha)).within(0, 0.5, "--test-alpha"),

        // Options the reader stores and nothing applies.
        option("modest,M", G::general, "Modest semantics for updates").onSwitch(FIELD(modest)).recompiles(),
        option("random-semantics", G::general, "accepted and not used").read(T::integer),
        option("rdepth", G::randomized, "maximal depth of a random walk")
            .stored(FIELD(rdepth)).recompiles(R::randomized).integers("m_option_rand_depth", "1", "2000000000"),
        option("rtimeout", G::randomized, "time-out of randomized exploration in seconds")
            .stored(FIELD(rtimeout)).recompiles(R::randomized).integers("m_option_rand_timeout", "1", "2000000000"),
        option("parametric-comp,c", G::smc, "parametric comparison").stored(FIELD(smc.parametricComp)),
        option("smc-coverage,V", G::smc, "accepted and not used").flag(),
        option("good-runs", G::kolu, "good runs per learning step")
            .stored(FIELD(goodRuns)).integers("m_option_successful_runs", "1", "1000000"),
        option("total-runs", G::kolu, "runs attempted per learning step")
            .stored(FIELD(totalRuns)).integers("m_option_max_runs", "1", "1000000"),
        option("runs-pr-state", G::kolu, "good runs kept per discrete state")
            .stored(FIELD(runsPrState)).integers("m_option_good_runs", "1", "1000000"),
        option("eval-runs", G::kolu, "runs used to evaluate a strategy")
            .stored(FIELD(evalRuns)).integers("m_option_evaluate_runs", "1", "1000000"),
        option("max-iterations", G::kolu, "iterations of the learning algorithm")
            .stored(FIELD(maxIterations)).integers("m_option_max_iterations", "1", "1000000"),
        option("max-imitation", G::kolu, "iterations used for imitation")
            .stored(FIELD(maxImitation)).integers("m_option_imitation_iterations", "1", "1000000"),
        option("reset-no-better", G::kolu, "iterations without improvement before a reset")
            .stored(FIELD(resetNoBetter)).integers("m_option_reset_no_better", "1", "1000000"),
        option("max-reset-learning", G::kolu, "resets of the learning algorithm")
            .stored(FIELD(maxResetLearning)).integers("m_option_max_reset_learning", "1", "1000000"),
        option("indifference-smoothing", G::kolu, "previous runs over which indifference is smoothed")
            .stored(FIELD(indifferenceSmoothing)).integers("m_option_indef_smoothing", "1", "2000000000"),
        option(",W", G::output, "accepted; no effect").flag(),
        option("nosummary,q", G::output, "no option summary").onSwitch(FIELD(nosummary)),
        option("save-document,x", G::output, "file to save the document in").stored(FIELD(saveDocument)),
        option("fmu,G", G::output, "location of a generated FMU").stored(FIELD(fmu)),
        option("silence-progress,s", G::misc, "no progress reports").onSwitch(FIELD(silenceProgress)),
        option("summary,u", G::misc, "verification summary at the end").onSwitch(FIELD(summary)),
    };
    return rows;
}

#undef FIELD
}  // namespace

std::string OptionRow::longName() const
{
    // A rule row has no names and yields an empty text. For the others the key already has its
    // dash when there is a short form alone: "alpha" becomes "--alpha", while "-b" is returned
    // unchanged.
    if (names == nullptr)
        return "";
    return key.front() == '-' ? key : "--" + key;
}

char OptionRow::shortName() const
{
    if (names == nullptr)
        return 0;
    const std::string_view all = names;
    const size_t comma = all.find(',');
    // The character after the comma, or 0 when there is none: "alpha,a" gives 'a', ",W" gives 'W'
    // and "rdepth" gives 0. The size test also covers a name that ends in its comma.
    return comma == std::string_view::npos || comma + 1 >= all.size() ? 0 : all[comma + 1];
}

std::string OptionRow::valueText(const VerificationOptions& record) const
{
    if (!takesValue())
        return "";
    // A row's own display function comes before the general text, since the raw field would show
    // the internal coding.
    if (shownAs != nullptr)
        return shownAs(record);
    // Doubles come out with the stream's default six significant digits and bools as 0 or 1. A row
    // without a field leaves the stream empty, so the result is an empty text.
    std::ostringstream out;
    // Only read: the accessors take the record as it is written to.
    with_field(field, const_cast<VerificationOptions&>(record), [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A stream would print a one-byte integer as a character. Going through int8_t first
        // brings a stored 255 back to -1, and it also means that a one-byte field cannot show
        // values above 127. bool is left out because it prints as a number already.
        if constexpr (sizeof(T) == 1 && !std::is_same_v<T, bool>)
            out << static_cast<int>(static_cast<int8_t>(v));  // 8-bit fields are shown signed
        else
            out << v;
    });
    return out.str();
}

bool OptionRow::differs(const VerificationOptions& a, const VerificationOptions& b) const
{
    // Stays false for a row without a field, such as the rules between options.
    bool result = false;
    std::visit(
        [&](auto access) {
            // Compares the row's one field exactly, and the casts merely satisfy the accessors, as
            // nothing is written. Other fields the option sets go unnoticed: going from the
            // shortest to the fastest trace keeps traceKind at 2, so the diagnostic row reports no
            // difference.
            if constexpr (!std::is_same_v<decltype(access), std::monostate>)
                result = access(const_cast<VerificationOptions&>(a)) != access(const_cast<VerificationOptions&>(b));
        },
        field);
    return result;
}

const std::vector<OptionRow>& optionTable()
{
    // A function-local static is built once, at the first call, and that is thread-safe. The table
    // is const and lives until the program ends, so references to its rows can be kept.
    static const std::vector<OptionRow> table = make_table();
    return table;
}

// The name is expected with its dashes, as longName() returns it: "--alpha", or "-b" for an option
// with a short form alone. The short form of an option that also has a long one is not found, so
// "-a" ends in the exception.
const OptionRow& optionNamed(std::string_view longName)
{
    // Rule rows are skipped by their null names; otherwise an empty name would match the first of
    // them, because their longName() is empty as well.
    for (const OptionRow& row : optionTable())
        if (row.names != nullptr && row.longName() == longName)
            return row;
    throw std::logic_error("no option " + std::string(longName) + " in the option table");
}

const std::vector<OptionSchemaSection>& optionSchemaLayout()
{
    // Names the options section by section in the order of the schema, which is independent of the
    // table's order. Each name must be spelled as longName() gives it, or optionNamed() throws for
    // it. The options listed here all have a choices(), integers() or decimals() call in their
    // row, so one added here needs such a call too. The first section has neither name nor label.
    static const std::vector<OptionSchemaSection> layout = {
        {nullptr, nullptr,
         {"--search-order", "--exploration", "--statespace-consumption", "--state-representation", "--diagnostic",
          "--backwards-order", "--priority-order", "--generate-strategy", "--extrapolation", "--hashtable-size",
          "--filter", "--learning-method"}},
        {"learning", "m_option_learning",
         {"--good-runs", "--total-runs", "--runs-pr-state", "--eval-runs", "--max-iterations", "--max-imitation",
          "--reset-no-better", "--max-reset-learning", "--qlearning-alpha", "--split-upper-t", "--split-lower-t",
          "--split-ks", "--split-filter-rate", "--split-filter-val", "--discount", "--random-search-limit",
          "--deterministic-search-limit", "--indifference-scale", "--indifference-smoothing"}},
        {"statistical", "m_option_statistical",
         {"--lower-delta", "--upper-delta", "--alpha", "--beta", "--epsilon", "--u0", "--u1", "--histogram-bar-width",
          "--histogram-bar-count", "--resolution", "--discretization", "--truncation-error",
          "--truncation-time-error"}},
        {"randomized", "m_option_randomized_param", {"--rand-heur", "--rdepth", "--rtimeout"}},
    };
    return layout;
}

bool optionsRecompile(const VerificationOptions& before, const VerificationOptions& after)
{
    // The options that randomized exploration reads count only while it is on (before and
    // after alike: a change of --exploration itself always counts).
    const bool randomized = before.exploration == 1;
    for (const OptionRow& row : optionTable()) {
        // For example, a new --rdepth is passed over while exploration is 0 and counts while it is
        // 1. Testing the state before the change is enough, because switching exploration on or
        // off makes the row of --exploration differ, and that row counts in either case.
        if (row.recompile == OptionRecompile::never ||
            (row.recompile == OptionRecompile::randomized && !randomized))
            continue;
        // One differing row settles the answer. Rows without a field do not differ, so the rules
        // in the table have no influence here.
        if (row.differs(before, after))
            return true;
    }
    return false;
}
