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
#include <span>

namespace QOVA {

struct expression_t::expression_data : node_base
{
    kind_t kind;
    position_t position;
    union {
        int32_t integer;
        double real;
    } value{};
    uint32_t depth{1};       ///< levels of the tree from this node down, as built by the factories
    uint32_t count : 31;     ///< number of operand handles stored after the node
    uint32_t isDouble : 1;   ///< which member of the value slot is set
    symbol_t symbol;
    type_t type;

    /** A new node of the kind at the position with `operands` empty operand
     * handles, value 0 and no type. */
    static node_ptr<expression_data> make(kind_t kind, position_t position, std::size_t operands);
    /** A new node with the same fields and operand handles (shared). */
    static node_ptr<expression_data> copy(const expression_data& from);

    std::span<expression_t> sub() { return {reinterpret_cast<expression_t*>(this + 1), count}; }
    std::span<const expression_t> sub() const { return {reinterpret_cast<const expression_t*>(this + 1), count}; }
    /** Operand i; std::out_of_range past the stored operands. */
    expression_t& at(std::size_t i);

    expression_data(const expression_data&) = delete;
    expression_data& operator=(const expression_data&) = delete;

private:
    expression_data(kind_t kind, position_t position, std::size_t operands):
        kind(kind), position(position), count(static_cast<uint32_t>(operands) & 0x7fffffffu), isDouble(0)
    {
        value.integer = 0;
    }
    ~expression_data() = default;
    friend void destroyNode<expression_data>(node_base* node) noexcept;
};

}  // namespace QOVA
