#include "qova/document/type.h"

#include "base/errors.h"

#include <algorithm>
#include <limits>
#include <ostream>

namespace QOVA {

struct type_t::type_data
{
    kind_t kind;
    position_t position;
    expression_t expression;
    std::vector<child_t> children;
    uint32_t depth{1};   ///< levels from this node down, as built by the factories
    uint64_t nodes{1};   ///< nodes of the tree with shared children counted per use (saturating)

    type_data(kind_t kind, position_t position, std::size_t count): kind(kind), position(position), children(count)
    {}
};

namespace {

bool isBaseKind(int32_t k)
{
    return k == RATE || k == FRACTION || k == ARRAY || (k >= UNKNOWN && k <= BRANCHPOINT) ||
           (k >= INSTANCE_LINE && k <= REF) || k == TYPEDEF || k == PROCESS || k == PROCESS_SET ||
           k == INSTANCE || k == FUNCTION || k == EXTERNAL_FUNCTION || k == LSC_INSTANCE;
}

}  // namespace

type_t type_t::measured(type_t t)
{
    uint32_t deepest = 0;
    uint64_t nodes = 1;
    for (const child_t& child : t.data->children) {
        deepest = std::max(deepest, child.child.getDepth());
        nodes = std::min<uint64_t>(nodes + child.child.getNodeCount(), std::numeric_limits<uint32_t>::max());
    }
    t.data->depth = deepest + 1;
    t.data->nodes = nodes;
    return t;
}

uint32_t type_t::getDepth() const
{
    return data ? data->depth : 0;
}

uint64_t type_t::getNodeCount() const
{
    return data ? data->nodes : 0;
}

type_t::type_t(kind_t kind, const position_t& position, std::size_t children):
    data(std::make_shared<type_data>(kind, position, children))
{}

// ---- factories -------------------------------------------------------------

type_t type_t::createPrimitive(kind_t kind, position_t position)
{
    return type_t(kind, position, 0);
}

type_t type_t::createPrefix(kind_t kind, position_t position) const
{
    return createPrefix(kind, *this, position);
}

type_t type_t::createPrefix(kind_t kind, const type_t& type, position_t position)
{
    type_t t(kind, position, 1);
    t.data->children[0].child = type;
    return measured(std::move(t));
}

type_t type_t::createLabel(const std::string& name, position_t position) const
{
    type_t t(LABEL, position, 1);
    t.data->children[0] = child_t{name, *this};
    return measured(std::move(t));
}

type_t type_t::createTypeDef(const std::string& name, type_t type, position_t position)
{
    type_t t(TYPEDEF, position, 1);
    t.data->children[0] = child_t{name, std::move(type)};
    return measured(std::move(t));
}

type_t type_t::createRange(expression_t lower, expression_t upper, position_t position) const
{
    return createRange(*this, std::move(lower), std::move(upper), position);
}

type_t type_t::createRange(const type_t& base, expression_t lower, expression_t upper, position_t position)
{
    type_t t(RANGE, position, 3);
    t.data->children[0].child = base;
    type_t low(UNKNOWN, position, 0);
    low.data->expression = std::move(lower);
    type_t high(UNKNOWN, position, 0);
    high.data->expression = std::move(upper);
    t.data->children[1].child = std::move(low);
    t.data->children[2].child = std::move(high);
    return measured(std::move(t));
}

type_t type_t::createArray(type_t element, type_t size, position_t position)
{
    type_t t(ARRAY, position, 2);
    t.data->children[0].child = std::move(element);
    t.data->children[1].child = std::move(size);
    return measured(std::move(t));
}

type_t type_t::createRecord(const std::vector<type_t>& fields, const std::vector<std::string>& names,
                            position_t position)
{
    type_t t(RECORD, position, fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        t.data->children[i] = child_t{i < names.size() ? names[i] : std::string(), fields[i]};
    return measured(std::move(t));
}

type_t type_t::createFunction(type_t result, const std::vector<type_t>& parameters,
                              const std::vector<std::string>& names, position_t position)
{
    type_t t(FUNCTION, position, parameters.size() + 1);
    t.data->children[0].child = std::move(result);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        t.data->children[i + 1] = child_t{i < names.size() ? names[i] : std::string(), parameters[i]};
    return measured(std::move(t));
}

type_t type_t::createExternalFunction(type_t result, const std::vector<type_t>& parameters,
                                      const std::vector<std::string>& names, position_t position)
{
    type_t t = createFunction(std::move(result), parameters, names, position);
    t.data->kind = EXTERNAL_FUNCTION;
    return t;
}

type_t type_t::createInstance(const frame_t& parameters, position_t position)
{
    type_t t(INSTANCE, position, parameters.getSize());
    for (uint32_t i = 0; i < parameters.getSize(); ++i) {
        const symbol_t& s = parameters[static_cast<int32_t>(i)];
        t.data->children[i] = child_t{s.getName(), s.getType()};
    }
    return measured(std::move(t));
}

type_t type_t::createProcess(const frame_t& parameters, position_t position)
{
    type_t t = createInstance(parameters, position);
    t.data->kind = PROCESS;
    return t;
}

type_t type_t::createLscInstance(const frame_t& parameters, position_t position)
{
    type_t t = createInstance(parameters, position);
    t.data->kind = LSC_INSTANCE;
    return t;
}

type_t type_t::createProcessSet(const type_t& type, position_t position)
{
    type_t t(PROCESS_SET, position, 0);
    if (type.data)
        t.data->children = type.data->children;
    return measured(std::move(t));
}

// ---- access ----------------------------------------------------------------

kind_t type_t::getKind() const
{
    return data ? data->kind : UNKNOWN;
}

position_t type_t::getPosition() const
{
    return data ? data->position : position_t();
}

expression_t type_t::getExpression() const
{
    return data ? data->expression : expression_t();
}

std::size_t type_t::size() const
{
    return data ? data->children.size() : 0;
}

type_t type_t::operator[](uint32_t i) const
{
    return getChild(i).child;
}

const type_t::child_t& type_t::getChild(uint32_t i) const
{
    if (!data)
        throw Bug("type_t: child of the empty type");
    return data->children.at(i);
}

const std::string& type_t::getLabel(uint32_t i) const
{
    return getChild(i).label;
}

bool type_t::unknown() const
{
    return !data || data->kind == UNKNOWN;
}

bool type_t::isPrefix() const
{
    return data && !isBaseKind(data->kind);
}

bool type_t::isWrapper() const
{
    return isPrefix() && !data->children.empty();
}

namespace {

/** True when looking-through operations step from t to its child 0 because t
 * is a prefix with a child, or one of the given extra kinds with a child. */
bool looksThrough(const type_t& t, bool range)
{
    if (t.empty() || t.size() == 0)
        return false;
    kind_t k = t.getKind();
    return t.isPrefix() || k == LABEL || k == REF || (range && k == RANGE);
}

}  // namespace

bool type_t::is(kind_t kind) const
{
    type_t t = *this;
    for (;;) {
        if (t.empty())
            return kind == UNKNOWN;
        kind_t own = t.data->kind;
        if (own == PROCESS_VAR || own == DYNAMIC_SUM_TYPE)
            return kind == own;
        if (own == kind)
            return true;
        if (own == UNKNOWN)
            return false;
        if (!looksThrough(t, true))
            return false;
        t = t.data->children[0].child;
    }
}

bool type_t::isIntegral() const
{
    return is(INT) || is(BOOL) || is(PROCESS_VAR) || is(LOCATION) || is(LOCATION_EXPR);
}

bool type_t::isInvariant() const
{
    return is(INVARIANT) || isIntegral();
}

bool type_t::isGuard() const
{
    return is(GUARD) || isInvariant();
}

bool type_t::isConstraint() const
{
    return is(CONSTRAINT) || isGuard();
}

bool type_t::isFormula() const
{
    return is(FORMULA) || isConstraint();
}

bool type_t::isClockOrNumber() const
{
    return is(NUMBER) || is(INT) || is(DOUBLE) || is(CLOCK);
}

bool type_t::isConstant() const
{
    if (!data)
        return false;
    switch (data->kind) {
    case RECORD:
        for (const child_t& c : data->children)
            if (!c.child.isConstant())
                return false;
        return true;
    case CONSTANT: return true;
    case PROCESS:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    default: return !data->children.empty() && data->children[0].child.isConstant();
    }
}

bool type_t::isAssignable() const
{
    if (!data)
        return false;
    switch (data->kind) {
    case CONSTANT:
    case PROCESS:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    case RECORD:
        for (const child_t& c : data->children)
            if (!c.child.isAssignable())
                return false;
        return true;
    default: return data->children.empty() || data->children[0].child.isAssignable();
    }
}

type_t type_t::strip() const
{
    type_t t = *this;
    while (looksThrough(t, true))
        t = t.data->children[0].child;
    return t;
}

type_t type_t::stripPrefixes() const
{
    type_t t = *this;
    while (t.isWrapper())
        t = t.data->children[0].child;
    return t;
}

type_t type_t::stripArray() const
{
    type_t t = strip();
    while (!t.empty() && t.data->kind == ARRAY && !t.data->children.empty())
        t = t.data->children[0].child.strip();
    return t;
}

type_t type_t::getSub(uint32_t i) const
{
    if (!data)
        return type_t();
    kind_t k = data->kind;
    if ((k == LABEL || k == REF) && !data->children.empty())
        return data->children[0].child.getSub(i);
    if (isWrapper()) {
        type_t s = data->children[0].child.getSub(i);
        return createPrefix(k, s, position_t::unknown());
    }
    // A base kind, or a childless type of a prefix kind, which is a leaf.
    return i < data->children.size() ? data->children[i].child : type_t();
}

static type_t lookThroughNoRange(const type_t& type)
{
    type_t t = type;
    while (looksThrough(t, false))
        t = t[0];
    return t;
}

type_t type_t::getArraySize() const
{
    type_t t = lookThroughNoRange(*this);
    return t.size() > 1 ? t[1] : type_t();
}

type_t type_t::indexType() const
{
    return getArraySize();
}

std::pair<expression_t, expression_t> type_t::getRange() const
{
    type_t t = *this;
    while (!t.empty()) {
        if (t.data->kind == RANGE && t.data->children.size() >= 3)
            return {t.data->children[1].child.getExpression(), t.data->children[2].child.getExpression()};
        if (t.data->children.empty())
            break;
        t = t.data->children[0].child;
    }
    return {expression_t(), expression_t()};
}

std::size_t type_t::getRecordSize() const
{
    return lookThroughNoRange(*this).size();
}

std::string type_t::getRecordLabel(uint32_t i) const
{
    if (i == 2147483647u)
        return "location";
    type_t t = lookThroughNoRange(*this);
    return i < t.size() ? t.getLabel(i) : std::string();
}

int32_t type_t::findIndexOf(const std::string& name) const
{
    type_t t = strip();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t.data->children[i].label == name)
            return static_cast<int32_t>(i);
    return -1;
}

type_t type_t::rename(const std::string& from, const std::string& to) const
{
    if (!data)
        return type_t();
    type_t t(data->kind, data->position, data->children.size());
    t.data->expression = data->expression;
    for (std::size_t i = 0; i < data->children.size(); ++i) {
        t.data->children[i].label = data->children[i].label;
        t.data->children[i].child = data->children[i].child.rename(from, to);
    }
    if (data->kind == LABEL && !t.data->children.empty() && t.data->children[0].label == from)
        t.data->children[0].label = to;
    return t;
}

type_t type_t::subst(const symbol_t& symbol, const expression_t& expression) const
{
    if (!data)
        return type_t();
    type_t t(data->kind, data->position, data->children.size());
    for (std::size_t i = 0; i < data->children.size(); ++i) {
        t.data->children[i].label = data->children[i].label;
        t.data->children[i].child = data->children[i].child.subst(symbol, expression);
    }
    if (!data->expression.empty())
        t.data->expression = data->expression.subst(symbol, expression);
    return t;
}

}  // namespace QOVA
