// IO declarations: compile-time parameters, input/output channels, and the
// synchronisation style shared with the edge check.

#include "qova/checking/type_checker.h"

#include <list>

namespace QOVA {

namespace {

/** Where to report the mixing of styles for a declaration: its first CSP
 * channel, else its first input/output channel, else its first parameter
 * (an empty expression records the error without a position). */
expression_t mixingErrorPlace(const iodecl_t& decl)
{
    if (!decl.csp.empty()) return decl.csp.front();
    if (!decl.inputs.empty()) return decl.inputs.front();
    if (!decl.outputs.empty()) return decl.outputs.front();
    if (!decl.param.empty()) return decl.param.front();
    return expression_t();
}

}  // namespace

void TypeChecker::visitIODecl(iodecl_t& decl)
{
    for (const expression_t& param : decl.param) {
        if (!checkExpression(param)) continue;
        if (!param.getType().is(INT))
            handleError(param, "$Integer_expected");
        else if (!computableAtCompileTime(param))
            handleError(param, "$Must_be_computable_at_compile_time");
        else if (param.changesAnyVariable())
            handleError(param, "$Index_must_be_side-effect_free");
    }

    const bool io = !decl.inputs.empty() || !decl.outputs.empty();
    const bool csp = !decl.csp.empty();
    bool mixed = false;
    switch (syncStyle) {
    case 0:
        if (io && csp)
            mixed = true;
        else if (io)
            syncStyle = 1;
        else if (csp)
            syncStyle = 2;
        break;
    case 1: mixed = csp; break;
    case 2: mixed = io; break;
    default: mixed = true; break;
    }
    if (mixed) {
        syncStyle = -1;
        handleError(mixingErrorPlace(decl), "$CSP_and_IO_synchronisations_cannot_be_mixed");
    }
    document->syncStyle = syncStyle;

    auto checkChannels = [this](const std::list<expression_t>& channels) {
        for (const expression_t& channel : channels) {
            if (!checkExpression(channel)) continue;
            type_t type = channel.getType();
            while (type.is(ARRAY)) type = type.getSub();
            if (!type.is(CHANNEL)) handleError(channel, "$Channel_expected");
            for (expression_t c = channel; c.getKind() == ARRAY; c = c.get(0)) {
                const expression_t& index = c[1];
                if (!computableAtCompileTime(index))
                    handleError(index, "$Must_be_computable_at_compile_time");
                else if (index.changesAnyVariable())
                    handleError(index, "$Index_must_be_side-effect_free");
            }
        }
    };
    checkChannels(decl.inputs);
    checkChannels(decl.outputs);
}

}  // namespace QOVA
