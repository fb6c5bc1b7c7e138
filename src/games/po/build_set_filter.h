#pragma once
// The observation-set builder: during the forward exploration of one set (the
// driver's current set) it collects every successor that leaves the set's
// observation, grouped by the controller choice under which it is reached and
// by its mask; at the end (a null put) it turns every group into a set of the
// graph (an existing set with exactly the same states, or a new one), links the
// current set to it under the choice, decides new sets that are terminal or
// covered by a decided set, queues undecided new sets forward and the current
// set backward, and records the current set's deadlock actions.
//
// The objective predicates are the job's last two arguments: the losing one
// (n-2) and the winning one (n-1); their mask bits decide terminal sets (a
// winning bit wins over a losing bit).

#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

class POKoluSetGraph;
class POKoluStateStorage;

class POBuildSetFilter : public pipeline::AbstractFilter<POSuccessor, setkey_t>
{
public:
    POBuildSetFilter();
    ~POBuildSetFilter() override;

    void prepare() override;
    void finish() override;
    /** "kolu:POKOLUSETGRAPH", "kolu:POKOLUSTATESTORAGE", "verifier:SYSTEM", "verifier:JOB". */
    void setProperty(const char* key, void* value) override;
    /** A successor (its state released afterwards), a withdraw request, or null: the flush. */
    bool put(POSuccessor* successor) override;
    /** The driver's current-set field. */
    void setCurrent(POSetNode* const* current) noexcept { currentSet = current; }

    /** Measurements: set comparisons (relationMemberwise calls) made so far. */
    uint64_t comparisons() const noexcept { return comparisonCount; }

private:
    POSetNode* const* currentSet = nullptr;
    uint64_t comparisonCount = 0;
};

} // namespace kolu
