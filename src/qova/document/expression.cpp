/*
 * Builds, reads, copies and destroys the nodes behind expression handles. A node and the value,
 * symbol and operands it holds share one pool block, whose size is fixed by the choices passed to
 * make() and computed again from the node's own flags in destroyNode(). The factories call make(),
 * fill the slots it prepared and then derive the depth from the finished operands. Handles share
 * nodes, so a write through one handle shows in the others, while the cloning functions and
 * subst() work on new nodes. Most getters answer a neutral value for the empty handle.
 */
#include "qova/document/expression.h"

#include "qova/document/expression_data.h"
#include "qova/document/node_pool.h"

#include "base/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <new>
#include <stdexcept>
#include <string>

namespace QOVA {

namespace {

// Converts with truncation toward zero, so 2.9 gives 2 and -2.9 gives -2. The range tests come
// first because casting an out-of-range double or a NaN to int32_t is undefined behaviour; 3e9
// therefore gives 2147483647.
int32_t clampToInt32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

/** Sets the depth of a node from the depths of its operands. */
void updateDepth(expression_t::expression_data& node)
{
    // Starting from 0 gives a node without operands, or with only empty ones, depth 1. Only the
    // direct operands are asked for their stored depth, so they must be in place, with their own
    // depths settled, before this runs.
    uint32_t deepest = 0;
    for (const expression_t& operand : node.sub()) deepest = std::max(deepest, operand.getDepth());
    node.setDepth(deepest + 1);
}

}  // namespace

static_assert(sizeof(expression_t) == sizeof(void*), "an expression handle is one pointer");
// Checked only where pointers are 8 bytes wide; a new field that enlarges the node there stops the
// build.
static_assert(sizeof(void*) != 8 || sizeof(expression_t::expression_data) == 24,
              "a node is three words before what it holds: count, kind and flags; position; type");
static_assert(sizeof(expression_t::expression_data) % alignof(expression_t) == 0,
              "the operands follow the node aligned");

// Undoes make(): the parts placed in the block by hand are destroyed by hand, then the node
// itself, then the block goes back to the pool.
template <>
void destroyNode<expression_t::expression_data>(node_base* node) noexcept
{
    auto* d = static_cast<expression_t::expression_data*>(node);
    std::span<expression_t> operands = d->sub();
    // The size must equal the one make() allocated with. It is taken before any destructor runs,
    // because the operand count and both flags live in the node being torn down.
    const std::size_t bytes = expression_t::expression_data::bytesOf(operands.size(), d->hasValue, d->hasSymbol);
    if (d->hasSymbol)
        d->symbolSlot()->~symbol_t();
    for (std::size_t i = operands.size(); i-- > 0;) operands[i].~expression_t();
    d->~expression_data();
    NodePool::releaseNode(static_cast<void*>(d), bytes);
}

// Allocates the block and leaves every requested slot constructed, so callers may assign to
// operands and symbol straight away. Which slots exist is settled here: a node made without a
// value or symbol has no room for one later.
node_ptr<expression_t::expression_data> expression_t::expression_data::make(kind_t kind, position_t position,
                                                                          std::size_t operands, Value value,
                                                                          bool named)
{
    // The limit is the largest int32_t, so createNary() can store the operand count as the node's
    // integer without overflow.
    if (operands > 0x7fffffffu)
        throw std::length_error("expression_t: too many operands");
    void* block = NodePool::allocateNode(bytesOf(operands, value != Value::none, named));
    auto* d = new (block) expression_data(kind, position, operands, value, named);
    // A count of three or more is written to a 64-bit word directly behind the node; a ternary
    // node has this word, a binary one does not. It is set before sub() is first called.
    if (operands >= 3)
        *reinterpret_cast<uint64_t*>(d + 1) = operands;
    // Empty handles are null pointers: value-initialise them in place.
    for (expression_t& operand : d->sub()) new (&operand) expression_t();
    // Constructs an empty symbol in the raw slot, so that later assignments and the destructor
    // call in destroyNode() act on a live object.
    if (named)
        new (d->symbolSlot()) symbol_t();
    if (value == Value::real)
        d->real() = 0.0;
    else if (value == Value::integer)
        d->setInteger(0);
    return node_ptr<expression_data>::adopt(d);
}

const symbol_t expression_t::expression_data::noSymbol;

node_ptr<expression_t::expression_data> expression_t::expression_data::copy(const expression_data& from)
{
    return copy(from, from.symbol());
}

// Copies the node but gives it the passed symbol. An empty symbol means no slot is allocated, so
// the copy can be smaller than its source, or larger when the source had none. The operands are
// copied as handles, and the type stays the source's even when the symbol differs.
node_ptr<expression_t::expression_data> expression_t::expression_data::copy(const expression_data& from,
                                                                          const symbol_t& symbol)
{
    // hasValue is tested first, since isDouble only tells apart the two sorts of value.
    const Value value = !from.hasValue ? Value::none : from.isDouble ? Value::real : Value::integer;
    node_ptr<expression_data> d = make(from.kind, from.position, from.count(), value, !symbol.empty());
    if (value == Value::real)
        d->real() = from.real();
    else if (value == Value::integer)
        d->setInteger(from.integer());
    // Taken over without recomputing: the operands are the same here, and the deep clones replace
    // them by trees of the same shape.
    d->depth = from.depth;
    if (!symbol.empty())
        *d->symbolSlot() = symbol;
    d->type = from.type;
    std::span<const expression_t> source = from.sub();
    std::span<expression_t> target = d->sub();
    for (std::size_t i = 0; i < source.size(); ++i) target[i] = source[i];
    return d;
}

// Checks against the slots the node really holds, not against getSize().
expression_t& expression_t::expression_data::at(std::size_t i)
{
    const uint32_t n = count();
    if (i >= n)
        throw std::out_of_range("expression_t: operand " + std::to_string(i) + " of " + std::to_string(n));
    return sub()[i];
}

// An n-ary kind starts with no slots, so operator[] throws for any index on such a node;
// createNary() is the way to give it operands. The max() keeps a negative count from turning into
// a huge size_t.
expression_t::expression_t(kind_t kind, const position_t& position):
    // Fixed-count kinds get their operand slots so that operator[] can fill them.
    data(expression_data::make(kind, position,
                               isNaryKind(kind) ? 0 : static_cast<std::size_t>(std::max(0, kindOperandCount(kind)))))
{}

// ---- factories ---------------------------------------------------------------

expression_t expression_t::createConstant(int32_t value, position_t position)
{
    expression_t e(expression_data::make(CONSTANT, position, 0, expression_data::Value::integer));
    e.data->setInteger(value);
    e.data->type = type_t::createPrimitive(INT);
    return e;
}

expression_t expression_t::createVarIndex(int32_t index, position_t position)
{
    expression_t e(expression_data::make(VAR_INDEX, position, 0, expression_data::Value::integer));
    e.data->setInteger(index);
    e.data->type = type_t::createPrimitive(INT);
    return e;
}

expression_t expression_t::createDouble(double value, position_t position)
{
    expression_t e(expression_data::make(CONSTANT, position, 0, expression_data::Value::real));
    e.data->real() = value;
    e.data->type = type_t::createPrimitive(DOUBLE);
    return e;
}

expression_t expression_t::createDouble(position_t position, double value)
{
    return createDouble(value, position);
}

expression_t expression_t::createIdentifier(const symbol_t& symbol, position_t position)
{
    expression_t e(expression_data::make(IDENTIFIER, position, 0, expression_data::Value::none, !symbol.empty()));
    // The slot was requested under the same condition, so it may be written only here.
    if (!symbol.empty()) {
        *e.data->symbolSlot() = symbol;
        e.data->type = symbol.getType();
    }
    return e;
}

expression_t expression_t::createExit(position_t position)
{
    expression_t e(expression_data::make(EXIT, position, 0));
    e.data->type = type_t::createPrimitive(VOID);
    return e;
}

expression_t expression_t::createDeadlock(position_t position)
{
    expression_t e(expression_data::make(DEADLOCK, position, 0));
    e.data->type = type_t::createPrimitive(CONSTRAINT);
    return e;
}

expression_t expression_t::createSync(expression_t channel, int32_t sync, position_t position)
{
    expression_t e(expression_data::make(SYNC, position, 1, expression_data::Value::integer));
    e.data->setInteger(sync);
    e.data->sub()[0] = std::move(channel);
    updateDepth(*e.data);
    return e;
}

expression_t expression_t::createDot(expression_t operand, int32_t index, position_t position, type_t type)
{
    expression_t e(expression_data::make(DOT, position, 1, expression_data::Value::integer));
    e.data->setInteger(index);
    e.data->type = std::move(type);
    e.data->sub()[0] = std::move(operand);
    updateDepth(*e.data);
    return e;
}

expression_t expression_t::createUnary(kind_t kind, expression_t operand, position_t position, type_t type)
{
    expression_t e(expression_data::make(kind, position, 1));
    e.data->type = std::move(type);
    e.data->sub()[0] = std::move(operand);
    updateDepth(*e.data);
    return e;
}

expression_t expression_t::createBinary(kind_t kind, expression_t left, expression_t right, position_t position,
                                        type_t type)
{
    expression_t e(expression_data::make(kind, position, 2));
    e.data->type = std::move(type);
    e.data->sub()[0] = std::move(left);
    e.data->sub()[1] = std::move(right);
    updateDepth(*e.data);
    return e;
}

expression_t expression_t::createTernary(kind_t kind, expression_t first, expression_t second, expression_t third,
                                         position_t position, type_t type)
{
    expression_t e(expression_data::make(kind, position, 3));
    e.data->type = std::move(type);
    e.data->sub()[0] = std::move(first);
    e.data->sub()[1] = std::move(second);
    e.data->sub()[2] = std::move(third);
    updateDepth(*e.data);
    return e;
}

// The count is kept twice: as the number of slots held and as the node's integer, which getSize()
// reads for n-ary kinds. An empty vector gives value 0 and depth 1.
expression_t expression_t::createNary(kind_t kind, std::vector<expression_t> operands, position_t position,
                                      type_t type)
{
    expression_t e(expression_data::make(kind, position, operands.size(), expression_data::Value::integer));
    e.data->type = std::move(type);
    e.data->setInteger(static_cast<int32_t>(operands.size()));
    std::span<expression_t> slots = e.data->sub();
    for (std::size_t i = 0; i < operands.size(); ++i) slots[i] = std::move(operands[i]);
    updateDepth(*e.data);
    return e;
}

// ---- access ------------------------------------------------------------------

uint32_t expression_t::getDepth() const
{
    return data ? data->depth : 0;
}

kind_t expression_t::getKind() const
{
    return data ? data->kind : UNKNOWN;
}

// The reference points into the node, so it is valid only while some handle keeps that node alive.
const position_t& expression_t::getPosition() const
{
    static const position_t nowhere;
    return data ? data->position : nowhere;
}

type_t expression_t::getType() const
{
    return data ? data->type : type_t();
}

void expression_t::setType(type_t type)
{
    if (!data)
        throw Bug("expression_t::setType on the empty expression");
    data->type = std::move(type);
}

int32_t expression_t::getValue() const
{
    if (!data)
        return 0;
    // The type, not the stored form, picks the reading: a stored 2.9 gives 2 when typed INT but 1
    // when typed DOUBLE. A NaN gives 0 in the first case and 1 in the second, as it compares
    // unequal to 0.0.
    bool whole = data->type.is(INT) || data->type.is(STRING);
    if (data->isDouble)
        return whole ? clampToInt32(data->real()) : (data->real() != 0.0 ? 1 : 0);
    return whole ? data->integer() : (data->integer() != 0 ? 1 : 0);
}

double expression_t::getDoubleValue() const
{
    if (!data)
        return 0.0;
    return data->isDouble ? data->real() : static_cast<double>(data->integer());
}

bool expression_t::holdsDouble() const
{
    return data && data->isDouble;
}

// Ignores the type, unlike getValue(): a DOT with field index 3 and a type other than INT or
// STRING answers 3 here and 1 there.
int32_t expression_t::getIndex() const
{
    if (!data)
        return 0;
    return data->isDouble ? clampToInt32(data->real()) : data->integer();
}

int32_t expression_t::getRecordLabelIndex() const
{
    return getIndex();
}

int32_t expression_t::getSync() const
{
    return getIndex();
}

std::size_t expression_t::getSize() const
{
    if (!data)
        return 0;
    int32_t k = data->kind;
    if (k > DYNAMIC_EVAL)
        return 0;
    std::size_t n;
    // A double or a negative integer cannot be an operand count, so both read as 0.
    if (isNaryKind(k))
        n = data->isDouble || data->integer() < 0 ? 0 : static_cast<std::size_t>(data->integer());
    else
        n = static_cast<std::size_t>(kindOperandCount(k));
    // Never report operands the node does not hold.
    return std::min<std::size_t>(n, data->count());
}

// Needs a non-empty handle; unlike the getters, it does not test for one. Replacing an operand
// through the reference leaves the stored depth as it was.
expression_t& expression_t::operator[](uint32_t i)
{
    return data->at(i);
}

const expression_t& expression_t::operator[](uint32_t i) const
{
    return data->at(i);
}

expression_t expression_t::get(uint32_t i) const
{
    return data->at(i);
}

// The order follows memory addresses, so it can differ between runs and says nothing about
// content.
bool expression_t::operator<(const expression_t& other) const
{
    return data && other.data && data.get() < other.data.get();
}

// ---- copies --------------------------------------------------------------------

expression_t expression_t::clone() const
{
    if (!data)
        return expression_t();
    return expression_t(expression_data::copy(*data));
}

expression_t expression_t::deepClone() const
{
    if (!data)
        return expression_t();
    auto d = expression_data::copy(*data);
    // The copy first shares its operands, then each handle is overwritten by its own clone. A
    // subtree reached through two operands is cloned twice, so the result shares no nodes within
    // itself.
    for (expression_t& e : d->sub())
        e = e.deepClone();
    return expression_t(std::move(d));
}

expression_t expression_t::deepCloneWithSymbol(const symbol_t& from, const symbol_t& to) const
{
    if (!data)
        return expression_t();
    // Only the symbol is exchanged; the node keeps its old type even if the new symbol has another
    // one.
    auto d = expression_data::copy(*data, data->symbol() == from ? to : data->symbol());
    for (expression_t& e : d->sub())
        e = e.deepCloneWithSymbol(from, to);
    return expression_t(std::move(d));
}

expression_t expression_t::deepCloneInFrames(const frame_t& frame, const frame_t& fallback) const
{
    if (!data)
        return expression_t();
    symbol_t found;
    if (!data->symbol().empty()) {
        const std::string& name = data->symbol().getName();
        bool ok = !frame.isNull() && frame.resolve(name, found);
        if (!ok && !fallback.isNull())
            ok = fallback.resolve(name, found);
        // Clears whatever the failed lookups may have left, so the copy is made without a symbol.
        // Its type is kept.
        if (!ok)
            found = symbol_t();
    }
    auto d = expression_data::copy(*data, found);
    for (expression_t& e : d->sub())
        e = e.deepCloneInFrames(frame, fallback);
    return expression_t(std::move(d));
}

expression_t expression_t::subst(const symbol_t& symbol, const expression_t& replacement) const
{
    if (!data)
        return expression_t();
    // The replacement is returned as it is and not searched again, so putting x + 1 for x ends
    // after one pass.
    if (data->kind == IDENTIFIER && data->symbol() == symbol)
        return replacement;
    std::size_t n = getSize();
    if (n == 0)
        return *this;
    expression_t e = clone();
    for (std::size_t i = 0; i < n; ++i)
        e.data->sub()[i] = data->sub()[i].subst(symbol, replacement);
    // The replacement may be deeper or shallower than the identifier: x + 1 has depth 2, and with
    // a * b for x it has depth 3.
    updateDepth(*e.data);
    return e;
}

std::ostream& operator<<(std::ostream& out, const expression_t& e)
{
    return out << e.toString();
}

}  // namespace QOVA
