#include "verifier/property_builder.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "model/network/system.h"
#include "qova/builders/parser_builder.h"
#include "qova/document/kind.h"
#include "qova/document/type_exception.h"
#include "qova/parser/parser.h"

#include <boost/format.hpp>

#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

using QOVA::Document;
using QOVA::expression_t;
using QOVA::NotSupportedException;
using QOVA::option_t;
using QOVA::position_t;
using QOVA::symbol_t;
using QOVA::type_t;
using QOVA::TypeException;
using QOVA::variable_t;
using enum QOVA::kind_t;

namespace {

std::ostream* diagnostics = nullptr; // null: standard error

std::ostream& diagnosticStream()
{
    return diagnostics != nullptr ? *diagnostics : std::cerr;
}

/** Parser kinds of the statistical queries. */
bool isStatisticalKind(int32_t kind)
{
    return (kind >= PMAX && kind <= SIMULATE_WITH_PREDICATE) || kind == MIN_EXP || kind == MAX_EXP ||
           kind == MITL_FORMULA;
}

/** Parser kinds of the queries answered from random runs: the statistical ones and the
 * learning of a bounded control objective. */
bool drawsRandomRuns(int32_t kind)
{
    return isStatisticalKind(kind) || kind == CONTROL_BOUNDED;
}

/** Parser kinds of the symbolic queries. */
bool isSymbolicKind(int32_t kind)
{
    return (kind >= EF && kind <= LEADSTO) || (kind >= SUP && kind <= SCENARIO_BOUNDS);
}

/** Checker kind of a parser kind the base builder knows; -1 for the others. */
int32_t checkerKindOf(int32_t kind)
{
    switch (kind) {
    case AG: return checker_kind::AG;
    case EF: return checker_kind::EF;
    case EG: return checker_kind::EG;
    case AF: return checker_kind::AF;
    case LEADSTO: return checker_kind::LEADSTO;
    case PROBA_QUALITATIVE_BOX: return checker_kind::PROBA_TEST_BOX;
    case PROBA_QUALITATIVE_DIAMOND: return checker_kind::PROBA_TEST_DIAMOND;
    case PROBA_QUANTITATIVE_BOX: return checker_kind::PROBA_BOX;
    case PROBA_QUANTITATIVE_DIAMOND: return checker_kind::PROBA_DIAMOND;
    case PROBA_COMPARE: return checker_kind::PROBA_COMPARE;
    case PROBA_EXPECTED: return checker_kind::EXPECTATION;
    case SIMULATE: return checker_kind::SIMULATE;
    case SIMULATE_WITH_PREDICATE: return checker_kind::SIMULATE_PREDICATE;
    case MITL_FORMULA: return checker_kind::MITL;
    case SUP: return checker_kind::SUP;
    case INF: return checker_kind::INF;
    case SCENARIO:
    case SCENARIO_BOUNDS: return checker_kind::SCENARIO;
    default: return -1;
    }
}

/** Outcome of an outcome word, 0 when the token is none. */
int32_t outcomeOf(const std::string& token)
{
    static const struct
    {
        const char* word;
        int32_t outcome;
    } words[] = {
        {"T", 2},  {"SAT", 2},    {"SATISFIED", 2},         {"TRUE", 2},
        {"F", 3},  {"UNSAT", 3},  {"UNSATISFIED", 3},       {"FALSE", 3},
        {"MT", 4}, {"MSAT", 4},   {"MAYBE_SATISFIED", 4},   {"MAYBE_TRUE", 4},
        {"MF", 5}, {"MUNSAT", 5}, {"MAYBE_UNSATISFIED", 5}, {"MAYBE_FALSE", 5},
        {"E", 6},  {"ERR", 6},    {"ERROR", 6},
    };
    for (const auto& w : words)
        if (token == w.word)
            return w.outcome;
    return 0;
}

/** Limit units: the factor to KiB (memory) or milliseconds (time). */
struct Unit
{
    const char* name;
    double factor;
    bool memory;
};
constexpr Unit units[] = {
    {"B", 1.0 / 1024, true},
    {"KB", 1, true},
    {"MB", 1024, true},
    {"GB", 1024.0 * 1024, true},
    {"TB", 1024.0 * 1024 * 1024, true},
    {"MS", 1, false},
    {"S", 1000, false},
    {"M", 60'000, false},
    {"H", 3'600'000, false},
    {"D", 86'400'000, false},
};

void reportBadToken(const std::string& token)
{
    diagnosticStream() << property_text::BAD_EXPECT_TOKEN << token << '\n';
}

} // namespace

PropertyBuilder::PropertyBuilder(Document& document, std::shared_ptr<System> system)
    : StatementBuilder(document), typeChecker(document, false), system(std::move(system))
{}

PropertyBuilder::~PropertyBuilder() = default;

void PropertyBuilder::setDiagnostics(std::ostream* stream) noexcept
{
    diagnostics = stream;
}

void PropertyBuilder::expectationComment(const char* text)
{
    if (text == nullptr || *text == '\0')
        return;
    if (!getExpressions().empty()) { // a query is being read: the comment is its own
        pendingExpectations.emplace_back(text);
        return;
    }
    if (!properties.empty())
        parseExpectation(text, properties.back());
}

void PropertyBuilder::property()
{
    std::vector<std::string> expectations;
    expectations.swap(pendingExpectations); // they belong to this query, kept or refused
    if (getExpressions().empty())
        return;
    expression_t formula = popExpression();
    Document& document = getDocument();
    typeChecker.checkProperty(formula);
    if (document.hasErrors())
        return;

    const int32_t kind = formula.getKind();
    if (document.hasPriorityDeclaration() || document.guardedBroadcastReceivers) {
        if (kind == SCENARIO || kind == SCENARIO_BOUNDS)
            throw TypeException(property_text::PRIORITIES_SCENARIO);
        if (formula.containsDeadlock())
            throw TypeException(property_text::PRIORITIES_DEADLOCK);
    }
    if (formula.containsDeadlock() && kind != EF && kind != AG)
        throw TypeException(property_text::DEADLOCK_PREDICATE);
    // Random runs choose among the enabled edges without regard to priorities: every query
    // answered from them (probabilities, values, simulations, MITL, learning) is refused
    // here, at the one place all queries pass, rather than answered from runs the model
    // does not allow.
    if (document.hasPriorityDeclaration() && drawsRandomRuns(kind))
        throw TypeException(property_text::PRIORITIES_NOT_SUPPORTED);
    if (!document.dynamicTemplates.empty() && !isStatisticalKind(kind))
        throw TypeException(property_text::DYNAMIC_TEMPLATES);

    PropertyRecord record;
    record.line = static_cast<int32_t>(document.findPosition(position.start).line);
    record.number = static_cast<int32_t>(properties.size());
    record.formula = formula;
    properties.push_back(std::move(record));
    for (const std::string& text : expectations)
        parseExpectation(text.c_str(), properties.back());
    propertyKind(formula);
}

void PropertyBuilder::propertyKind(const expression_t& formula)
{
    assert(!properties.empty() && "propertyKind without a record");
    PropertyRecord& record = properties.back();
    const Document& document = getDocument();
    const int32_t kind = formula.getKind();

    const int32_t checkerKind = checkerKindOf(kind);
    if (checkerKind < 0)
        throw TypeException(property_text::INVALID_PROPERTY_TYPE);
    record.kind = checkerKind;

    if (kind >= PROBA_QUALITATIVE_BOX && kind <= SIMULATE_WITH_PREDICATE && system)
        for (const ChannelLibrary::Channel& channel : system->channels)
            if (!channel.broadcast)
                throw TypeException(property_text::ALL_BROADCAST);
    // A negative run count can never be simulated (0 is refused when the query is compiled).
    if ((kind == SIMULATE || kind == SIMULATE_WITH_PREDICATE) && formula.getSize() > 0 &&
        formula[0].getKind() == CONSTANT && formula[0].getValue() < 0)
        throw TypeException(property_text::SIMULATION_RUNS);
    if (document.syncStyle == 2 && document.hasPriorityDeclaration())
        throw TypeException(property_text::CSP_PRIORITIES);
    if (isSymbolicKind(kind) && (formula.usesHybrid() || formula.usesFP()))
        throw TypeException(property_text::NO_DOUBLES);
}

void PropertyBuilder::scenario(const char* name)
{
    symbol_t symbol;
    if (!resolve(name, symbol))
        throw std::runtime_error((boost::format(property_text::NO_SUCH_SCENARIO) % name).str());
    if (symbol.getType().getKind() != LSC_INSTANCE)
        throw std::runtime_error((boost::format(property_text::NOT_A_LSC_TEMPLATE) % symbol.getName()).str());
}

template <typename Parse>
void PropertyBuilder::refuseEscapes(Parse&& parse)
{
    // The grammar turns TypeExceptions into document errors and goes on; anything else a
    // builder operation throws leaves the parse. The forms this builder does not handle
    // (an under or imitate clause, a strategy declaration: NotSupportedException) and the
    // library exceptions of an operation (an unknown chart: std::runtime_error) are the
    // query's fault: they become a document error at the range of the refused call, as a
    // TypeException would, so the query is answered with its position. The engine's own
    // failures keep their way to the command loop.
    try {
        parse();
    } catch (const TypeException&) {
        throw;
    } catch (const VeltraException&) {
        throw;
    } catch (const Bug&) {
        throw;
    } catch (const LogicError&) {
        throw;
    } catch (const CannotEvaluateExpression&) {
        throw;
    } catch (const InitialStateUndefinedException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        handleError(e);
    }
}

void PropertyBuilder::parse(const char* text)
{
    pendingExpectations.clear();
    refuseEscapes([&] { parseProperty(text, this, ""); });
}

bool PropertyBuilder::allowProcessReferences()
{
    return true;
}

variable_t* PropertyBuilder::addVariable(type_t, const std::string&, expression_t, position_t)
{
    throw NotSupportedException(property_text::ADD_VARIABLE);
}

bool PropertyBuilder::addFunction(type_t, const std::string&, position_t)
{
    throw NotSupportedException(property_text::ADD_FUNCTION);
}

void PropertyBuilder::discardAfter(size_t count)
{
    while (properties.size() > count)
        properties.pop_back();
}

PropertyBuilder::QueryCount PropertyBuilder::parseSingle(const char* text)
{
    const size_t before = properties.size();
    parse(text);
    const size_t added = properties.size() - before;
    if (getDocument().hasErrors() || added > 1) {
        discardAfter(before);
        return added > 1 ? QueryCount::several : QueryCount::none;
    }
    return added == 1 ? QueryCount::one : QueryCount::none;
}

void PropertyBuilder::parseFile(FILE* file)
{
    properties.clear();
    refuseEscapes([&] { parseProperty(file, this); });
}

void PropertyBuilder::parseWithOptions(const char* text, const std::string& path, const std::vector<option_t>& options)
{
    const size_t before = properties.size();
    refuseEscapes([&] { parseProperty(text, this, path); });
    if (properties.size() > before)
        properties.back().options = options;
}

bool PropertyBuilder::isStatistical(const expression_t& formula)
{
    if (!formula.empty())
        return isStatisticalKind(formula.getKind());
    if (getExpressions().empty())
        return false;
    return isStatisticalKind(getExpressions().back().getKind());
}

void PropertyBuilder::typeCheck(const expression_t& formula)
{
    typeChecker.checkProperty(formula);
}

void PropertyBuilder::parseExpectation(const char* text, PropertyRecord& record)
{
    if (text == nullptr || *text == '\0')
        return;
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    size_t start = 0;
    for (;;) {
        const size_t comma = upper.find(',', start);
        const std::string token = upper.substr(start, comma == std::string::npos ? std::string::npos : comma - start);

        if (const int32_t outcome = outcomeOf(token); outcome != 0) {
            record.expectation = Expectation{};
            record.expectation->outcome = outcome;
        } else {
            std::istringstream in(token);
            double number = 0;
            std::string unitName;
            if (!(in >> number) || !std::isfinite(number)) {
                reportBadToken(token);
            } else if (!(in >> unitName)) {
                record.expectation = Expectation{};
                record.expectation->value = number;
                record.expectation->hasValue = true;
            } else {
                const Unit* unit = nullptr;
                for (const Unit& u : units)
                    if (unitName == u.name)
                        unit = &u;
                const double scaled = unit != nullptr ? number * unit->factor : 0;
                // A limit is a count of units: a negative one, or one beyond 64 bits, is no limit
                // that can be held and is refused like an unknown unit.
                if (unit == nullptr || scaled < 0 || scaled >= 18446744073709551616.0) {
                    reportBadToken(token);
                } else {
                    if (!record.expectation)
                        record.expectation = Expectation{};
                    (unit->memory ? record.expectation->memoryLimit : record.expectation->timeLimit) =
                        static_cast<uint64_t>(scaled);
                }
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}
