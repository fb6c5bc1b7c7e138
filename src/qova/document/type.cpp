#include "qova/document/type.h"

#include "qova/document/expression_data.h"
#include "qova/document/node_pool.h"

#include "base/errors.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <span>
#include <stdexcept>
#include <unordered_map>

namespace QOVA {

struct alignas(8) type_t::type_data : node_base
{
    kind_t kind : 11;              ///< kinds lie well within [-1024, 1024)
    uint32_t isLeaf : 1;           ///< no children and no expression: the block ends before `nodes`
    uint32_t isRange : 1;          ///< made by createRange: a range_data whose children are made on demand
    uint32_t hasExpression : 1;    ///< an expression handle follows the children
    uint32_t depth : 16;           ///< levels from this node down, as built by the factories (saturating)
    uint32_t rangeForm : 2;        ///< what a range keeps of its bounds (range_data::Form)
    position_t position;
    // A leaf ends here: its counts are known (one node, no children). A
    // range keeps its base in the room of the two counts.
    uint32_t nodes;                ///< nodes of the tree with shared children counted per use (saturating)
    uint32_t count;                ///< children stored after the node
    // After the node: `count` children, then the expression when hasExpression.

    /** Largest depth a node records; deeper types record this. Far above
     * the deepest type a model may declare. */
    static constexpr uint32_t depthLimit = (1u << 16) - 1;
    /** Bytes of a leaf's block. Every keyword of a declaration (`int`,
     * `bool`, `clock`) makes a leaf at its position, so a large model has
     * about as many of them as declarations. */
    static constexpr std::size_t leafBytes = sizeof(node_base) + sizeof(uint32_t) + sizeof(position_t);

    /** Where the two counts lie (a range's base). */
    void* countsRoom() { return reinterpret_cast<char*>(this) + leafBytes; }
    const void* countsRoom() const { return reinterpret_cast<const char*>(this) + leafBytes; }
    /** Children stored after the node (none for a leaf or a range). */
    uint32_t childSlots() const { return isLeaf || isRange ? 0 : count; }

    /** A node of the kind with `count` empty, unlabelled children, and room
     * for an expression when asked. Most types are leaves or one-child
     * prefixes, so the children live in the node's own block. */
    static node_ptr<type_data> make(kind_t kind, position_t position, std::size_t count, bool expression = false);
    /** Bytes of a node with that many children and, when asked, an expression. */
    static std::size_t bytesOf(std::size_t count, bool expression)
    {
        return sizeof(type_data) + count * sizeof(child_t) + (expression ? sizeof(expression_t) : 0);
    }

    child_t* children() { return reinterpret_cast<child_t*>(this + 1); }
    const child_t* children() const { return reinterpret_cast<const child_t*>(this + 1); }
    /** The bound of a range's bound holder (only when hasExpression). */
    expression_t& expression() { return *reinterpret_cast<expression_t*>(children() + count); }
    const expression_t& expression() const { return *reinterpret_cast<const expression_t*>(children() + count); }

protected:
    /** A leaf writes nothing past leafBytes (its block is no longer). */
    type_data(kind_t kind, position_t position, bool leaf = false):
        kind(kind), isLeaf(leaf ? 1 : 0), isRange(0), hasExpression(0), depth(1), rangeForm(0), position(position)
    {
        if (!leaf) {
            nodes = 1;
            count = 0;
        }
    }
    ~type_data() = default;
    friend void destroyNode<type_data>(node_base* node) noexcept;
};

static_assert(alignof(type_t::child_t) <= 8 && sizeof(type_t::type_data) % 8 == 0, "children follow the node aligned");
static_assert(type_t::type_data::leafBytes % 8 == 0 && type_t::type_data::leafBytes + 2 * sizeof(uint32_t) ==
                                                           sizeof(type_t::type_data),
              "a leaf is its node without the two counts");
static_assert(sizeof(void*) != 8 || sizeof(type_t::type_data) == 24,
              "a type is three words before its children: count, kind and flags; position; node and child counts");

node_ptr<type_t::type_data> type_t::type_data::make(kind_t kind, position_t position, std::size_t count,
                                                     bool expression)
{
    if (count > 0xffffffffu)
        throw std::length_error("type_t: too many children");
    const bool leaf = count == 0 && !expression;
    void* block = NodePool::allocateNode(leaf ? leafBytes : bytesOf(count, expression));
    auto* d = new (block) type_data(kind, position, leaf);
    if (leaf)
        return node_ptr<type_data>::adopt(d);
    d->count = static_cast<uint32_t>(count);
    d->hasExpression = expression ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i) new (d->children() + i) child_t();
    if (expression)
        new (&d->expression()) expression_t();
    return node_ptr<type_data>::adopt(d);
}

/** What the helpers below may do with a type's node. */
struct type_internals
{
    /** A bound holder of a range: a childless UNKNOWN at the position
     * carrying the bound. */
    static type_t boundHolder(expression_t bound, position_t position)
    {
        type_t holder(type_t::type_data::make(UNKNOWN, position, 0, true));
        holder.data->expression() = std::move(bound);
        return holder;
    }
    /** A copy of the node's kind, position and expression with as many
     * (empty) children. */
    static type_t emptyCopy(const type_t::type_data& from, std::size_t count)
    {
        return type_t(type_t::type_data::make(from.kind, from.position, count, from.hasExpression));
    }
};

namespace {

/** A RANGE made by createRange. Most ranges are only ever asked for their
 * base and their bounds, so the three children (the base and two bound
 * holders, all at the range's position) are made the first time a child
 * other than the base is asked for.
 *
 * Every plain `int` declares the range [-32768, 32767] with two constants of
 * its own at the keyword's position, and most other ranges (`int[0,5]`, a
 * select's `int[0,3]`) have two constants of their own as bounds; a large
 * model would spend much of a declaration or an edge on them. A bound of
 * that kind is a value: it has no operands and no symbol, nothing else holds
 * it, and nothing types or changes it afterwards. So a range of such bounds
 * keeps only their values and positions (a constant_range_data) or, for a
 * plain int, nothing at all (a range_data), and makes two equal constants
 * each time it is asked for them. Other ranges store their bounds (a
 * bounded_range_data). `rangeForm` tells the three apart. A range stores
 * no counts: its base lies where they would, and its node count follows
 * from the base's. */
struct range_data : type_t::type_data
{
    /** `count` of a range: what it keeps of its bounds. */
    enum Form : uint32_t { storedBounds = 0, defaultIntBounds = 1, constantBounds = 2 };
    static constexpr int32_t intMin = -32768;
    static constexpr int32_t intMax = 32767;

    // The base lies in the room of the counts; the three children, once
    // asked for, are kept in madeChildren().
    range_data(position_t position, type_t base): type_data(RANGE, position)
    {
        isRange = 1;
        rangeForm = defaultIntBounds;
        new (countsRoom()) type_t(std::move(base));
    }
    ~range_data() { std::launder(static_cast<type_t*>(countsRoom()))->~type_t(); }
    range_data(const range_data&) = delete;
    range_data& operator=(const range_data&) = delete;

    const type_t& base() const { return *std::launder(static_cast<const type_t*>(countsRoom())); }
    Form form() const { return static_cast<Form>(rangeForm); }
    /** The lower and upper bound. */
    std::pair<expression_t, expression_t> bounds() const;

    // Ranges come from the node pool like the other nodes.
    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

struct bounded_range_data : range_data
{
    expression_t lower;
    expression_t upper;

    bounded_range_data(position_t position, type_t base, expression_t lower, expression_t upper):
        range_data(position, std::move(base)), lower(std::move(lower)), upper(std::move(upper))
    {
        rangeForm = storedBounds;
    }

    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

struct constant_range_data : range_data
{
    position_t lowerAt;
    position_t upperAt;
    int32_t lower;
    int32_t upper;

    constant_range_data(position_t position, type_t base, int32_t lower, position_t lowerAt, int32_t upper,
                        position_t upperAt):
        range_data(position, std::move(base)), lowerAt(lowerAt), upperAt(upperAt), lower(lower), upper(upper)
    {
        rangeForm = constantBounds;
    }

    static void* operator new(std::size_t bytes) { return NodePool::allocateNode(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { NodePool::releaseNode(block, bytes); }
};

static_assert(sizeof(range_data) == sizeof(type_t::type_data) && sizeof(type_t) == 2 * sizeof(uint32_t) &&
                  alignof(type_t) <= alignof(type_t::type_data),
              "a range's base takes the room of the counts");

std::pair<expression_t, expression_t> range_data::bounds() const
{
    switch (form()) {
    case storedBounds: {
        const auto& r = static_cast<const bounded_range_data&>(*this);
        return {r.lower, r.upper};
    }
    case constantBounds: {
        const auto& r = static_cast<const constant_range_data&>(*this);
        return {expression_t::createConstant(r.lower, r.lowerAt), expression_t::createConstant(r.upper, r.upperAt)};
    }
    case defaultIntBounds: break;
    }
    return {expression_t::createConstant(intMin, position), expression_t::createConstant(intMax, position)};
}

/** True when the bound can be made again from its value and position (set). */
bool isOwnIntConstant(const expression_t& bound, int32_t& value, position_t& position)
{
    return expression_internals::isOwnIntConstant(bound, value, position);
}

/** The children made for ranges, by range. Few ranges are ever asked for
 * them, so they are kept aside rather than a pointer in every range. Made
 * once and never destroyed: nodes may be released while the process ends. */
struct MadeChildren
{
    std::mutex lock;
    std::unordered_map<const type_t::type_data*, std::unique_ptr<type_t::child_t[]>> byRange;
    std::atomic<bool> any{false};  ///< some range has its children here
};

MadeChildren& madeChildren()
{
    static MadeChildren* const shared = new MadeChildren;
    return *shared;
}

/** Drops the children made for the range that goes, if any. */
void forgetChildren(const type_t::type_data* range) noexcept
{
    MadeChildren& made = madeChildren();
    if (!made.any.load(std::memory_order_acquire))
        return;
    std::unique_ptr<type_t::child_t[]> children;
    {
        std::lock_guard<std::mutex> guard(made.lock);
        auto found = made.byRange.find(range);
        if (found == made.byRange.end())
            return;
        children = std::move(found->second);
        made.byRange.erase(found);
    }
    // Released outside the lock: a child may be a range with children too.
}

/** The children of the node, made now for a range that has not made them. */
std::span<const type_t::child_t> childrenOf(const type_t::type_data& d)
{
    if (!d.isRange)
        return {d.children(), d.childSlots()};
    const auto& r = static_cast<const range_data&>(d);
    MadeChildren& made = madeChildren();
    {
        std::lock_guard<std::mutex> guard(made.lock);
        if (auto found = made.byRange.find(&d); found != made.byRange.end())
            return {found->second.get(), 3};
    }
    auto children = std::make_unique<type_t::child_t[]>(3);
    children[0].child = r.base();
    auto [lower, upper] = r.bounds();
    children[1].child = type_internals::boundHolder(std::move(lower), r.position);
    children[2].child = type_internals::boundHolder(std::move(upper), r.position);
    std::lock_guard<std::mutex> guard(made.lock);
    // Another thread may have made them meanwhile: the first ones stay (the
    // loser's are released when this returns, after the lock).
    auto [at, added] = made.byRange.try_emplace(&d, std::move(children));
    made.any.store(true, std::memory_order_release);
    return {at->second.get(), 3};
}

/** Number of children, without making a range's. */
std::size_t childCount(const type_t::type_data& d)
{
    return d.isRange ? 3 : d.childSlots();
}

/** Child 0 (there must be one), without making a range's children. */
const type_t& firstChild(const type_t::type_data& d)
{
    return d.isRange ? static_cast<const range_data&>(d).base() : d.children()[0].child;
}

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
    const auto count = [&](const type_t& child) {
        deepest = std::max(deepest, child.getDepth());
        nodes = std::min<uint64_t>(nodes + child.getNodeCount(), std::numeric_limits<uint32_t>::max());
    };
    if (t.data->isRange) {
        // The base, and two bound holders of one node each.
        count(firstChild(*t.data));
        deepest = std::max<uint32_t>(deepest, 1);
        nodes = std::min<uint64_t>(nodes + 2, std::numeric_limits<uint32_t>::max());
    } else {
        for (const child_t& child : childrenOf(*t.data)) count(child.child);
    }
    t.data->depth = std::min<uint32_t>(deepest, type_data::depthLimit - 1) + 1;
    if (!t.data->isLeaf && !t.data->isRange)
        t.data->nodes = static_cast<uint32_t>(nodes);
    return t;
}

uint32_t type_t::getDepth() const
{
    return data ? data->depth : 0;
}

uint64_t type_t::getNodeCount() const
{
    if (!data)
        return 0;
    if (data->isLeaf)
        return 1;
    if (data->isRange) {
        // The base, and two bound holders of one node each, as measured counts them.
        const uint64_t nodes = std::min<uint64_t>(1 + firstChild(*data).getNodeCount(), std::numeric_limits<uint32_t>::max());
        return std::min<uint64_t>(nodes + 2, std::numeric_limits<uint32_t>::max());
    }
    return data->nodes;
}

template <>
void destroyNode<type_t::type_data>(node_base* node) noexcept
{
    auto* d = static_cast<type_t::type_data*>(node);
    if (d->isRange) {
        forgetChildren(d);
        auto* r = static_cast<range_data*>(d);
        switch (r->form()) {
        case range_data::storedBounds: delete static_cast<bounded_range_data*>(r); break;
        case range_data::constantBounds: delete static_cast<constant_range_data*>(r); break;
        case range_data::defaultIntBounds: delete r; break;
        }
        return;
    }
    const std::size_t bytes =
        d->isLeaf ? type_t::type_data::leafBytes : type_t::type_data::bytesOf(d->count, d->hasExpression);
    if (d->hasExpression)
        d->expression().~expression_t();
    for (std::size_t i = d->childSlots(); i-- > 0;) d->children()[i].~child_t();
    d->~type_data();
    NodePool::releaseNode(static_cast<void*>(d), bytes);
}

type_t::type_t(kind_t kind, const position_t& position, std::size_t children):
    data(type_data::make(kind, position, children))
{}

// ---- factories -------------------------------------------------------------

type_t type_t::createPrimitive(kind_t kind, position_t position)
{
    // A childless type at no position is fully given by its kind, and types
    // never change once made: one node per kind serves every such request
    // (the type checker and the constant factories make millions of them).
    constexpr int32_t sharedKinds = 256;
    if (position.isUnknown() && kind >= 0 && kind < sharedKinds) {
        // Made at once (thread-safe static initialisation) and kept to the
        // end of the process.
        static const type_t* const shared = [] {
            auto* all = new type_t[sharedKinds];
            for (int32_t k = 0; k < sharedKinds; ++k) all[k] = type_t(static_cast<kind_t>(k), position_t(), 0);
            return all;
        }();
        return shared[kind];
    }
    return type_t(kind, position, 0);
}

type_t type_t::createPrefix(kind_t kind, position_t position) const
{
    return createPrefix(kind, *this, position);
}

type_t type_t::createPrefix(kind_t kind, const type_t& type, position_t position)
{
    type_t t(kind, position, 1);
    t.data->children()[0].child = type;
    return measured(std::move(t));
}

type_t type_t::createLabel(const std::string& name, position_t position) const
{
    type_t t(LABEL, position, 1);
    t.data->children()[0] = child_t{name, *this};
    return measured(std::move(t));
}

type_t type_t::createTypeDef(const std::string& name, type_t type, position_t position)
{
    type_t t(TYPEDEF, position, 1);
    t.data->children()[0] = child_t{name, std::move(type)};
    return measured(std::move(t));
}

type_t type_t::createRange(expression_t lower, expression_t upper, position_t position) const
{
    return createRange(*this, std::move(lower), std::move(upper), position);
}

type_t type_t::createRange(const type_t& base, expression_t lower, expression_t upper, position_t position)
{
    range_data* r;
    int32_t low = 0;
    int32_t high = 0;
    position_t lowAt;
    position_t highAt;
    if (!isOwnIntConstant(lower, low, lowAt) || !isOwnIntConstant(upper, high, highAt))
        r = new bounded_range_data(position, base, std::move(lower), std::move(upper));
    else if (low == range_data::intMin && high == range_data::intMax && lowAt == position && highAt == position)
        r = new range_data(position, base);
    else
        r = new constant_range_data(position, base, low, lowAt, high, highAt);
    type_t t(node_ptr<type_data>::adopt(r));
    return measured(std::move(t));
}

type_t type_t::createArray(type_t element, type_t size, position_t position)
{
    type_t t(ARRAY, position, 2);
    t.data->children()[0].child = std::move(element);
    t.data->children()[1].child = std::move(size);
    return measured(std::move(t));
}

type_t type_t::createRecord(const std::vector<type_t>& fields, const std::vector<std::string>& names,
                            position_t position)
{
    type_t t(RECORD, position, fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        t.data->children()[i] = child_t{i < names.size() ? names[i] : std::string(), fields[i]};
    return measured(std::move(t));
}

type_t type_t::createFunction(type_t result, const std::vector<type_t>& parameters,
                              const std::vector<std::string>& names, position_t position)
{
    type_t t(FUNCTION, position, parameters.size() + 1);
    t.data->children()[0].child = std::move(result);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        t.data->children()[i + 1] = child_t{i < names.size() ? names[i] : std::string(), parameters[i]};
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
        t.data->children()[i] = child_t{s.getName(), s.getType()};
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
    const std::span<const child_t> children =
        type.data ? childrenOf(*type.data) : std::span<const child_t>();
    type_t t(PROCESS_SET, position, children.size());
    std::copy(children.begin(), children.end(), t.data->children());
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
    return data && data->hasExpression ? data->expression() : expression_t();
}

std::size_t type_t::size() const
{
    return data ? childCount(*data) : 0;
}

type_t type_t::operator[](uint32_t i) const
{
    if (i == 0 && data && data->isRange)
        return firstChild(*data);
    return getChild(i).child;
}

const type_t::child_t& type_t::getChild(uint32_t i) const
{
    if (!data)
        throw Bug("type_t: child of the empty type");
    const std::span<const child_t> children = childrenOf(*data);
    if (i >= children.size())
        throw std::out_of_range("type_t: child " + std::to_string(i) + " of " + std::to_string(children.size()));
    return children[i];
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
    return isPrefix() && childCount(*data) > 0;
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

// The walks below step through the children by address: the chain is held
// by this type, and copying handles on the way would only count references.

bool type_t::is(kind_t kind) const
{
    const type_t* t = this;
    for (;;) {
        if (t->empty())
            return kind == UNKNOWN;
        kind_t own = t->data->kind;
        if (own == PROCESS_VAR || own == DYNAMIC_SUM_TYPE)
            return kind == own;
        if (own == kind)
            return true;
        if (own == UNKNOWN)
            return false;
        if (!looksThrough(*t, true))
            return false;
        t = &firstChild(*t->data);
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
        for (const child_t& c : childrenOf(*data))
            if (!c.child.isConstant())
                return false;
        return true;
    case CONSTANT: return true;
    case PROCESS:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    default: return childCount(*data) > 0 && firstChild(*data).isConstant();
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
        for (const child_t& c : childrenOf(*data))
            if (!c.child.isAssignable())
                return false;
        return true;
    default: return childCount(*data) == 0 || firstChild(*data).isAssignable();
    }
}

type_t type_t::strip() const
{
    const type_t* t = this;
    while (looksThrough(*t, true))
        t = &firstChild(*t->data);
    return *t;
}

type_t type_t::stripPrefixes() const
{
    const type_t* t = this;
    while (t->isWrapper())
        t = &firstChild(*t->data);
    return *t;
}

type_t type_t::stripArray() const
{
    type_t t = strip();
    while (!t.empty() && t.data->kind == ARRAY && childCount(*t.data) > 0)
        t = firstChild(*t.data).strip();
    return t;
}

type_t type_t::getSub(uint32_t i) const
{
    if (!data)
        return type_t();
    kind_t k = data->kind;
    if ((k == LABEL || k == REF) && childCount(*data) > 0)
        return firstChild(*data).getSub(i);
    if (isWrapper()) {
        type_t s = firstChild(*data).getSub(i);
        return createPrefix(k, s, position_t::unknown());
    }
    // A base kind, or a childless type of a prefix kind, which is a leaf.
    if (i >= childCount(*data))
        return type_t();
    return i == 0 ? firstChild(*data) : childrenOf(*data)[i].child;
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
        if (t.data->isRange) {
            return static_cast<const range_data&>(*t.data).bounds();
        }
        if (t.data->kind == RANGE && t.data->childSlots() >= 3)
            return {t.data->children()[1].child.getExpression(), t.data->children()[2].child.getExpression()};
        if (childCount(*t.data) == 0)
            break;
        t = firstChild(*t.data);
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
        if (childrenOf(*t.data)[i].label == name)
            return static_cast<int32_t>(i);
    return -1;
}

type_t type_t::rename(const std::string& from, const std::string& to) const
{
    if (!data)
        return type_t();
    const std::span<const child_t> children = childrenOf(*data);
    type_t t = type_internals::emptyCopy(*data, children.size());
    if (data->hasExpression)
        t.data->expression() = data->expression();
    child_t* copies = t.data->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        copies[i].label = children[i].label;
        copies[i].child = children[i].child.rename(from, to);
    }
    if (data->kind == LABEL && !children.empty() && copies[0].label == from)
        copies[0].label = to;
    return t;
}

type_t type_t::subst(const symbol_t& symbol, const expression_t& expression) const
{
    if (!data)
        return type_t();
    const std::span<const child_t> children = childrenOf(*data);
    type_t t = type_internals::emptyCopy(*data, children.size());
    child_t* copies = t.data->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        copies[i].label = children[i].label;
        copies[i].child = children[i].child.subst(symbol, expression);
    }
    if (data->hasExpression && !data->expression().empty())
        t.data->expression() = data->expression().subst(symbol, expression);
    return t;
}

}  // namespace QOVA
