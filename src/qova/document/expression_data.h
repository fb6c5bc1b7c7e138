#pragma once
// The node behind expression_t. Only the model document's own sources include
// this header; everyone else goes through the handle.
//
// A node is one heap block: the fields below, then its operand handles, whose
// number is fixed when the node is made (make, copy). Documents hold millions
// of nodes, most of them leaves or binary operators, so a node carries no
// separate operand vector.

#include "qova/document/expression.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace QOVA {

struct expression_t::expression_data : node_base
{
    kind_t kind : 12;          ///< kinds lie well within [-2048, 2048)
    uint32_t hasValue : 1;     ///< a value slot follows the operands (and the symbol)
    uint32_t isDouble : 1;     ///< the value slot holds a double, else an integer
    uint32_t hasSymbol : 1;    ///< a symbol handle follows the operands
    uint32_t shortCount : 2;   ///< the number of operands when below 3; 3: the count leads the block
    uint32_t depth : 15;       ///< levels of the tree from this node down, as built by the factories (saturating)
    position_t position;
    type_t type;
    // After the node: the operand count when shortCount is 3, the operand
    // handles, the symbol when hasSymbol, and the value when hasValue. Most
    // nodes are identifiers, constants and binary operators: each carries
    // room only for what it holds.

    /** What the value slot of a new node holds. */
    enum class Value { none, integer, real };

    /** Largest depth a node records; deeper trees record this. */
    static constexpr uint32_t depthLimit = (1u << 15) - 1;

    /** A new node of the kind at the position with `operands` empty operand
     * handles, value 0 (room for one as asked), no type, and with `named`
     * room for a symbol (empty). */
    static node_ptr<expression_data> make(kind_t kind, position_t position, std::size_t operands,
                                          Value value = Value::none, bool named = false);
    /** A new node with the same fields and operand handles (shared). */
    static node_ptr<expression_data> copy(const expression_data& from);
    /** The same with the given symbol instead of the node's own. */
    static node_ptr<expression_data> copy(const expression_data& from, const symbol_t& symbol);
    /** Bytes of a node with the operands and, when asked, a symbol and a value. */
    static std::size_t bytesOf(std::size_t operands, bool value, bool named)
    {
        return sizeof(expression_data) + (operands >= 3 ? sizeof(uint64_t) : 0) + operands * sizeof(expression_t) +
               (named ? sizeof(symbol_t) : 0) + (value ? sizeof(double) : 0);
    }

    /** Number of operand handles stored. */
    uint32_t count() const
    {
        return shortCount < 3 ? shortCount : static_cast<uint32_t>(*reinterpret_cast<const uint64_t*>(this + 1));
    }
    std::span<expression_t> sub() { return {operands(), count()}; }
    std::span<const expression_t> sub() const { return {operands(), count()}; }
    /** Operand i; std::out_of_range past the stored operands. */
    expression_t& at(std::size_t i);

    /** The symbol the node names; the empty symbol when it has no room for one. */
    const symbol_t& symbol() const { return hasSymbol ? *symbolSlot() : noSymbol; }
    /** The room for the symbol (only when hasSymbol). */
    symbol_t* symbolSlot() { return reinterpret_cast<symbol_t*>(end()); }
    const symbol_t* symbolSlot() const { return reinterpret_cast<const symbol_t*>(end()); }

    /** The integer value: 0 without an integer slot. */
    int32_t integer() const { return hasValue && !isDouble ? *reinterpret_cast<const int32_t*>(valueSlot()) : 0; }
    /** Sets the integer of a node made with an integer slot. */
    void setInteger(int32_t value) { *reinterpret_cast<int32_t*>(valueSlot()) = value; }
    /** The double of a node made with a double slot (isDouble). */
    double& real() { return *reinterpret_cast<double*>(valueSlot()); }
    double real() const { return *reinterpret_cast<const double*>(valueSlot()); }

    /** Sets the depth, saturating at depthLimit. */
    void setDepth(uint32_t levels) { depth = levels < depthLimit ? levels : depthLimit; }

    expression_data(const expression_data&) = delete;
    expression_data& operator=(const expression_data&) = delete;

private:
    expression_data(kind_t kind, position_t position, std::size_t operands, Value value, bool named):
        kind(kind), hasValue(value != Value::none ? 1 : 0), isDouble(value == Value::real ? 1 : 0),
        hasSymbol(named ? 1 : 0), shortCount(operands < 3 ? static_cast<uint32_t>(operands) : 3), depth(1),
        position(position)
    {}
    ~expression_data() = default;
    expression_t* operands()
    {
        return reinterpret_cast<expression_t*>(reinterpret_cast<char*>(this + 1) +
                                               (shortCount == 3 ? sizeof(uint64_t) : 0));
    }
    const expression_t* operands() const
    {
        return reinterpret_cast<const expression_t*>(reinterpret_cast<const char*>(this + 1) +
                                                     (shortCount == 3 ? sizeof(uint64_t) : 0));
    }
    /** The first byte after the operands. */
    char* end() { return reinterpret_cast<char*>(operands() + count()); }
    const char* end() const { return reinterpret_cast<const char*>(operands() + count()); }
    char* valueSlot() { return end() + (hasSymbol ? sizeof(symbol_t) : 0); }
    const char* valueSlot() const { return end() + (hasSymbol ? sizeof(symbol_t) : 0); }

    static const symbol_t noSymbol;
    friend void destroyNode<expression_data>(node_base* node) noexcept;
};

/** What the document's other node types may ask of an expression's node. */
struct expression_internals
{
    /** True when the expression is exactly what createConstant(value,
     * position) makes (an integer constant of the shared int type, no
     * operands, no symbol) and no other handle holds its node, with its
     * value and position: a new one made from them cannot be told apart
     * from it. */
    static bool isOwnIntConstant(const expression_t& e, int32_t& value, position_t& position)
    {
        const expression_t::expression_data* d = e.data.get();
        if (d == nullptr || d->kind != CONSTANT || !d->hasValue || d->isDouble || d->hasSymbol || d->count() != 0 ||
            d->depth != 1 || d->type != type_t::createPrimitive(INT) ||
            d->references.load(std::memory_order_relaxed) != 1)
            return false;
        value = d->integer();
        position = d->position;
        return true;
    }
};

}  // namespace QOVA
