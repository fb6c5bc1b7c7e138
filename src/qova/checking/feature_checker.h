#pragma once
// Decides which analysis methods a loaded model allows: symbolic (zone-based)
// model checking, stochastic simulation with statistical model checking, and
// concrete simulation. Every method starts allowed; a construct that an
// engine cannot handle clears that engine's flag.

#include "qova/document/document.h"
#include "qova/document/statement_visitor.h"
#include "qova/document/system_visitor.h"

namespace QOVA {

class FeatureChecker : public SystemVisitor, public AbstractStatementVisitor
{
public:
    /** Walks the whole document; the flags are then read by the caller. */
    explicit FeatureChecker(Document& document);
    ~FeatureChecker() override;

    void visitLocation(location_t& location) override;
    void visitEdge(edge_t& edge) override;

    /** True when the invariant gives a normal (non-hybrid) clock a known rate
     * other than 0 and 1, which the zone engine refuses. */
    bool hasUnsupportedClockRate(const expression_t& invariant) const;
    /** Clears symbolic for a plain floating-point assignment to a non-clock. */
    void checkUpdate(const expression_t& update);
    /** Clears symbolic when some comparison anywhere in the guard has a
     * floating-point operand. */
    void checkGuard(const expression_t& guard);
    /** Clears stochastic for every binary (non-broadcast) channel of the
     * declarations, channel arrays included. */
    void checkGlobalChannels(const declarations_t& declarations);

    SupportedMethods getSupportedMethods() const { return {symbolic, stochastic, concrete}; }

    bool symbolic{true};
    bool stochastic{true};
    bool concrete{true};
};

}  // namespace QOVA
