#pragma once
// Back-propagation over observation sets: re-evaluates one set from the marks
// of its successor sets. The controller picks one choice per set (an action id,
// or -1 for the default choice); the set is winning when some choice leads only
// to winning sets, and losing when every explored choice meets a losing set.
// A set that becomes decided queues its undecided predecessors backward.

#include "games/po/po_types.h"
#include "pipeline/pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

class POKoluSetGraph;

class POBackPropagateFilter : public pipeline::AbstractFilter<setkey_t, setkey_t>
{
public:
    /** Both arrays in their neutral state. */
    void prepare() override;
    /** "kolu:POKOLUSETGRAPH": a shared copy; "verifier:SYSTEM": the number of action ids. */
    void setProperty(const char* key, void* value) override;
    /** Re-evaluates the key's set. True. */
    bool put(setkey_t* key) override;

private:
    std::shared_ptr<POKoluSetGraph> graph;
    uint32_t actionIds = 0;
};

} // namespace kolu
