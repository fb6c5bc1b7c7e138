// The feature checker: one walk over the locations and edges of every
// template, then the channel declarations and the dynamic templates.
#include "qova/checking/feature_checker.h"

#include <optional>

namespace QOVA {

namespace {

/** Steps from a type to the type it wraps: prefixes, labels, references,
 * ranges, type names and arrays (the element). Empty when there is none. */
type_t inner(const type_t& type)
{
    if (type.empty() || type.size() == 0)
        return type_t();
    const kind_t k = type.getKind();
    if (type.isPrefix() || k == LABEL || k == REF || k == RANGE || k == ARRAY || k == TYPEDEF)
        return type[0];
    return type_t();
}

/** True when some node on the chain from the type down to its element type
 * has the kind. */
bool chainHas(type_t type, kind_t kind)
{
    for (; !type.empty(); type = inner(type))
        if (type.getKind() == kind)
            return true;
    return false;
}

/** A channel (or array of channels) without the broadcast prefix, declared
 * here rather than passed by reference. */
bool isBinaryChannel(const type_t& type)
{
    return chainHas(type, CHANNEL) && !chainHas(type, BROADCAST) && !chainHas(type, REF);
}

/** The value of an expression known before any run: a literal, a negated
 * one, or a constant variable whose initialiser is known. Depth-limited so
 * that a faulty self-referring constant cannot loop. */
std::optional<double> knownValue(const expression_t& e, int depth = 0)
{
    if (e.empty() || depth > 32)
        return std::nullopt;
    switch (e.getKind()) {
    case CONSTANT:
        return e.getType().is(STRING) ? std::nullopt : std::optional<double>(e.getDoubleValue());
    case UNARY_MINUS:
        if (auto v = knownValue(e[0], depth + 1))
            return -*v;
        return std::nullopt;
    case IDENTIFIER: {
        const symbol_t symbol = e.getSymbol();
        if (symbol.empty() || !symbol.getType().isConstant())
            return std::nullopt;
        const type_t base = symbol.getType().strip();
        if (base.getKind() != INT && base.getKind() != DOUBLE && base.getKind() != BOOL)
            return std::nullopt;  // arrays, records and the like are not followed
        const auto* variable = static_cast<const variable_t*>(symbol.getData());
        if (variable == nullptr || variable->uid != symbol)
            return std::nullopt;
        return knownValue(variable->init, depth + 1);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

FeatureChecker::FeatureChecker(Document& document)
{
    document.accept(*this);
    checkGlobalChannels(document.globals);
    // Channels declared inside templates are binary channels all the same.
    for (template_t& t : document.templates)
        checkGlobalChannels(t);
    for (template_t& t : document.dynamicTemplates)
        checkGlobalChannels(t);
    if (!document.getDynamicTemplates().empty())
        symbolic = false;
}

FeatureChecker::~FeatureChecker() = default;

void FeatureChecker::visitLocation(location_t& location)
{
    if (!location.invariant.empty() && hasUnsupportedClockRate(location.invariant))
        symbolic = false;
}

bool FeatureChecker::hasUnsupportedClockRate(const expression_t& e) const
{
    if (e.empty())
        return false;
    if (e.getKind() == AND) {
        for (uint32_t i = 0; i < e.getSize(); ++i)
            if (hasUnsupportedClockRate(e[i]))
                return true;
        return false;
    }
    if (e.getKind() != EQ || e.getSize() != 2)
        return false;
    expression_t rate, value;
    if (e[0].getKind() == RATE) {
        rate = e[0];
        value = e[1];
    } else if (e[1].getKind() == RATE) {
        rate = e[1];
        value = e[0];
    } else {
        return false;
    }
    if (rate.getSize() < 1)
        return false;
    const symbol_t clock = rate[0].getSymbol();
    if (!clock.empty() && chainHas(clock.getType(), HYBRID))
        return false;
    // A rate known before the run must be 0 (stopped) or 1; a double such as
    // 0.5 counts by its value. A rate computed at run time is evaluated by
    // the engine, which accepts it when it is 0 or 1.
    const std::optional<double> v = knownValue(value);
    return v && *v != 0.0 && *v != 1.0;
}

void FeatureChecker::visitEdge(edge_t& edge)
{
    checkUpdate(edge.assign);
    checkGuard(edge.guard);
}

void FeatureChecker::checkUpdate(const expression_t& e)
{
    if (e.empty())
        return;
    if (e.getKind() == ASSIGN) {
        if (e.usesFP() && !e.usesHybrid() && !e[0].getType().is(CLOCK))
            symbolic = false;
    } else if (e.getKind() == COMMA) {
        for (uint32_t i = 0; i < e.getSize(); ++i)
            checkUpdate(e[i]);
    }
}

void FeatureChecker::checkGuard(const expression_t& e)
{
    if (e.empty() || !symbolic)
        return;
    if (isComparisonKind(e.getKind())) {
        for (uint32_t i = 0; i < e.getSize(); ++i)
            if (e[i].usesFP()) {
                symbolic = false;
                return;
            }
    }
    // Conjunctions, disjunctions, negations and any other node: every
    // comparison inside the guard counts.
    for (uint32_t i = 0; i < e.getSize(); ++i)
        checkGuard(e[i]);
}

void FeatureChecker::checkGlobalChannels(const declarations_t& declarations)
{
    for (const symbol_t& symbol : declarations.frame)
        if (isBinaryChannel(symbol.getType()))
            stochastic = false;
}

}  // namespace QOVA
