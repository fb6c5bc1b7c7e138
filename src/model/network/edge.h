#pragma once
// Edge: one edge of one process of the compiled System.
//
// The guard is split in two: `guard` is the whole guard compiled as one
// integer expression (evaluated on the discrete part), `clockGuard` the clock
// constraints of the guard as one convex clock formula (narrows the clock
// valuation). `sync` evaluates to +id to send on channel id, -id to receive,
// 0 for none (ids start at 1).
//
// One run-time edge can stand for more than one edge of the model (an edge
// into a branch point together with one branch leaving it): `identities`
// lists them, and the client designates edges by these identities
// (System::findEdge), in any order.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "model/network/interval_set.h"
#include "model/network/model_element.h"
#include "qova/document/expression.h"

class Expression;
class EvaluationContext;
class Location;
class Process;

class Edge : public ModelElement, public std::enable_shared_from_this<Edge>
{
public:
    /** A model edge this edge stands for. */
    struct Identity
    {
        int32_t edgeNumber;                ///< the edge's number within its template
        std::vector<int32_t> selectValues; ///< values bound to its select variables, in declaration order
        friend bool operator==(const Identity&, const Identity&) = default;
        friend auto operator<=>(const Identity&, const Identity&) = default;
    };

    /** A model edge as the client names it. */
    struct Id
    {
        int32_t processIndex;              ///< global process index
        int32_t edgeNumber;                ///< the edge's number within its template
        std::vector<int32_t> selectValues; ///< values of its select variables
    };

    static constexpr int32_t no_action = -2;

    Edge();
    ~Edge() override;

    /** Calls visitEdge with this edge. */
    void accept(ModelVisitor& visitor) override;

    /** Stores the whole guard, its clock part and the model text. */
    void setGuard(std::shared_ptr<Expression> guard, std::shared_ptr<Expression> clockGuard,
                  QOVA::expression_t source);
    /** Stores the synchronisation, the values it can take and the model text. */
    void setSync(std::shared_ptr<Expression> sync, const IntervalSet& values, QOVA::expression_t source);
    void setUpdate(std::shared_ptr<Expression> update, QOVA::expression_t source);
    void setProbability(std::shared_ptr<Expression> probability, QOVA::expression_t source);
    void setProcess(Process* owner) noexcept { process = owner; }

    /** The data guard holds in the context; evaluation errors carry the guard's position. */
    bool evalGuard(EvaluationContext& context) const;
    /** Narrows the context's clock valuation by the clock guard; false when nothing remains.
     * Evaluation errors carry the clock guard's position. */
    bool evalClockGuard(EvaluationContext& context) const;

    /** "P.a->P.b { guard, sync, update }" after n tabs (and n tabs again before the guard). */
    std::ostream& print(std::ostream& out, int indentation) const;

    QOVA::expression_t guardSource;          ///< guard as written (empty when none)
    QOVA::expression_t syncSource;           ///< synchronisation as written (constant 0 when none)
    QOVA::expression_t updateSource;         ///< update as written
    QOVA::expression_t probabilitySource;    ///< branch weight as written
    Location* source = nullptr;              ///< source location
    Location* target = nullptr;              ///< target location
    Process* process = nullptr;              ///< owning process (set by the process analysis)
    int32_t placeInProcess = -1;             ///< index in the owner's `edges` (set with process); -1 before
    std::vector<Identity> identities;        ///< model edges this edge stands for (order not significant)
    bool controllable = false;               ///< controller's move in a timed game
    int32_t actionId = no_action;            ///< action-name index; -2 when none
    /** Learning's action group: edges of one process with the same nonzero group stand for one
     * action. actionId + 1 for an edge that names its action; 0 for an edge without a name and
     * for the default name "SKIP", which the model reader gives every edge that names none
     * (grouping those would make all unnamed edges of a process one action). */
    int32_t actionGroup = 0;
    std::shared_ptr<Expression> clockGuard;  ///< clock part of the guard (constant true when none)
    std::shared_ptr<Expression> guard;       ///< whole guard as an integer expression
    std::shared_ptr<Expression> sync;        ///< +id send, -id receive, 0 none
    std::shared_ptr<Expression> update;      ///< the update code
    std::shared_ptr<Expression> probability; ///< branch weight (double expression)
    int32_t branchGroup = 0;                 ///< branch point number + 1; 0 when not a branch
    IntervalSet guardClocks;                 ///< table indices of the clocks clockGuard reads
    IntervalSet syncValues;                  ///< values sync can take; empty without synchronisation
    uint64_t visitCount = 0;                 ///< statistics: runs that took the edge
    bool writesShared = false;               ///< the update writes a non-local variable or clock
};
