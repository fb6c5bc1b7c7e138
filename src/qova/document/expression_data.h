#pragma once
// The node behind expression_t. Only the model document's own sources include
// this header; everyone else goes through the handle.

#include "qova/document/expression.h"

namespace QOVA {

struct expression_t::expression_data
{
    position_t position;
    kind_t kind;
    bool isDouble{false};  ///< which member of the value slot is set
    union {
        int32_t integer;
        double real;
    } value{};
    symbol_t symbol;
    type_t type;
    std::vector<expression_t> sub;
    uint32_t depth{1};  ///< levels of the tree from this node down, as built by the factories

    expression_data(kind_t kind, position_t position): position(position), kind(kind) { value.integer = 0; }
};

}  // namespace QOVA
